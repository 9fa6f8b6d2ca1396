// libvips set-up, an owner for VipsImage handles, and error texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <vips/vips.h>

namespace korvale::photo_db::vips {

// Starts libvips once per process: no operation cache (buffers are the callers'),
// warnings kept off standard error, and only the loaders this module calls.
void ensure_started();

// Owns one reference to a VipsImage.
class Image {
public:
    Image() = default;
    explicit Image(VipsImage* adopted) : p_(adopted) {}
    Image(const Image& o) : p_(o.p_) { if (p_) g_object_ref(p_); }
    Image(Image&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Image& operator=(Image o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Image() { if (p_) g_object_unref(p_); }

    VipsImage* get() const { return p_; }
    VipsImage* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters of vips calls: drops what is held and hands out the slot.
    VipsImage** out() { *this = Image(); return &p_; }

private:
    VipsImage* p_ = nullptr;
};

// The libvips error text of the failure just reported (lines joined with "; "), and
// clears it; fallback when libvips left no text.
std::string take_error(std::string_view fallback = "unknown libvips error");

}  // namespace korvale::photo_db::vips
