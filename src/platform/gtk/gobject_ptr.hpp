// Owners of GLib handles: every reference taken is dropped on every path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace korvale::platform::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Adopts one reference.
    explicit GObjectPtr(T* p) : p_(p) {}
    // Takes a new reference.
    static GObjectPtr ref(T* p) {
        if (p) g_object_ref(p);
        return GObjectPtr(p);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    GObjectPtr& operator=(const GObjectPtr& o) {
        if (this != &o) *this = ref(o.p_);
        return *this;
    }
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }

private:
    T* p_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace korvale::platform::gtk
