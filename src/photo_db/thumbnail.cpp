// Thumbnails: scale arithmetic, the streaming resample, JPEG encoding, and the choice
// between a photo's embedded EXIF thumbnail and the photo itself.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <turbojpeg.h>

#include "common/turbojpeg_handle.hpp"
#include "photo_db/exif.hpp"
#include "photo_db/image_internal.hpp"

namespace korvale::photo_db {
namespace {

std::uint32_t saturate_u32(float v) {
    if (!(v >= 0.0f)) return 0;  // negative or not a number
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The block shrink a JPEG loader may do first, leaving at least a factor of two to
// the Lanczos3 step so the result stays that of the kernel.
int jpeg_shrink_for(std::uint32_t w, std::uint32_t h, Size target) {
    const double shrink = std::min(double(w) / target.width, double(h) / target.height);
    if (shrink >= 16) return 8;
    if (shrink >= 8) return 4;
    if (shrink >= 4) return 2;
    return 1;
}

// Exactly target: vips_resize can land one pixel off after rounding.
Result<vips::Image> fit_exactly(vips::Image in, Size target) {
    const int tw = static_cast<int>(target.width), th = static_cast<int>(target.height);
    vips::Image t;
    if (in->Xsize > tw || in->Ysize > th) {
        if (vips_crop(in.get(), t.out(), 0, 0, std::min(in->Xsize, tw), std::min(in->Ysize, th), nullptr))
            return err(vips::take_error());
        in = t;
    }
    if (in->Xsize < tw || in->Ysize < th) {
        if (vips_embed(in.get(), t.out(), 0, 0, tw, th, "extend", VIPS_EXTEND_COPY, nullptr))
            return err(vips::take_error());
        in = t;
    }
    return in;
}

Result<std::vector<std::uint8_t>> stored_rgb(const DecodedImage::Impl& impl) {
    auto src = open_stored(impl, VIPS_ACCESS_SEQUENTIAL);
    if (!src) return err(std::move(src).error());
    auto rgb = to_rgb8(*src);
    if (!rgb) return err(std::move(rgb).error());
    return read_pixels(*rgb);
}

// Rows of an RGB buffer that another thread is still filling, as a libvips image:
// a request waits until its rows are there, and fails once the filling failed.
class RowFeed {
public:
    RowFeed(std::uint8_t* data, int width, int height) : data_(data), line_(std::size_t(width) * 3) {
        VipsImage* img = vips_image_new();
        vips_image_init_fields(img, width, height, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
                               1.0, 1.0);
        vips_image_pipelinev(img, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
        if (vips_image_generate(img, nullptr, generate, nullptr, this, nullptr) == 0) image_ = vips::Image(img);
        else g_object_unref(img);
    }
    const vips::Image& image() const { return image_; }
    void rows_ready(int rows) {
        std::lock_guard lock(m_);
        rows_ = rows;
        cv_.notify_all();
    }
    void failed() {
        std::lock_guard lock(m_);
        failed_ = true;
        cv_.notify_all();
    }

private:
    static int generate(VipsRegion* out, void*, void* a, void*, gboolean*) {
        auto* self = static_cast<RowFeed*>(a);
        const VipsRect& r = out->valid;
        {
            std::unique_lock lock(self->m_);
            self->cv_.wait(lock, [&] { return self->failed_ || self->rows_ >= r.top + r.height; });
            if (self->failed_) return -1;
        }
        for (int y = r.top; y < r.top + r.height; ++y)
            std::memcpy(VIPS_REGION_ADDR(out, r.left, y), self->data_ + std::size_t(y) * self->line_ + std::size_t(r.left) * 3,
                        std::size_t(r.width) * 3);
        return 0;
    }

    std::uint8_t* data_;
    std::size_t line_;
    std::mutex m_;
    std::condition_variable cv_;
    int rows_ = 0;
    bool failed_ = false;
    vips::Image image_;
};

// Lanczos3 over the whole source; a box pre-shrink (vips_resize) only where the
// kernel would grow past 8 times its support.
Result<std::vector<std::uint8_t>> resample(const vips::Image& in, Size target) {
    vips::Image resized;
    const double hshrink = double(in->Xsize) / target.width, vshrink = double(in->Ysize) / target.height;
    const int rc = std::max(hshrink, vshrink) <= 8
                       ? vips_reduce(in.get(), resized.out(), hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)
                       : vips_resize(in.get(), resized.out(), 1 / hshrink, "vscale", 1 / vshrink, "kernel",
                                     VIPS_KERNEL_LANCZOS3, nullptr);
    if (rc != 0) return err(vips::take_error());
    auto exact = fit_exactly(std::move(resized), target);
    if (!exact) return err(std::move(exact).error());
    return to_memory(*exact);
}

// The stored pixels resampled to target (stored orientation), as 8-bit RGB. This
// thread decodes (a JPEG block-shrunk on load) into memory strip by strip, so a
// decoder's error is always seen (libvips 8.14 can lose one between its worker
// threads); libvips' threads resample the rows as they arrive.
ThumbnailResult resampled_rgb(const DecodedImage::Impl& impl, Size target) {
    const int shrink = impl.kind == ImageKind::Jpeg && !impl.pixels ? jpeg_shrink_for(impl.width, impl.height, target) : 1;
    auto src = open_stored(impl, VIPS_ACCESS_SEQUENTIAL, shrink);
    if (!src) return err(ThumbnailError{true, std::move(src).error()});
    auto rgb = to_rgb8(*src);
    if (!rgb) return err(ThumbnailError{true, std::move(rgb).error()});

    std::vector<std::uint8_t> decoded(VIPS_IMAGE_SIZEOF_IMAGE(rgb->get()));
    RowFeed feed(decoded.data(), (*rgb)->Xsize, (*rgb)->Ysize);
    if (!feed.image()) return err(ThumbnailError{false, "Failed to resize: " + vips::take_error()});
    Result<std::vector<std::uint8_t>> resampled = err(std::string("not run"));
    std::thread resampler;
    try {
        resampler = std::thread([&] { resampled = resample(feed.image(), target); });
    } catch (const std::system_error&) {  // no thread to spare: one step after the other
    }
    auto read = read_pixels_into(*rgb, decoded.data(), [&](int rows) { feed.rows_ready(rows); });
    if (!read) feed.failed();
    if (resampler.joinable()) resampler.join();
    else if (read) resampled = resample(feed.image(), target);
    if (!read) return err(ThumbnailError{true, std::move(read).error()});
    if (!resampled) return err(ThumbnailError{false, "Failed to resize: " + resampled.error()});
    return std::move(resampled).value();
}

}  // namespace

Size thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    Size out{width, height};
    const std::uint32_t m = std::max(width, height);
    if (m > max_side) {
        const float r = static_cast<float>(max_side) / static_cast<float>(m);
        const float w = static_cast<float>(width) * r;
        const float h = static_cast<float>(height) * r;
        out = {saturate_u32(std::round(w)), saturate_u32(std::round(h))};
    }
    out.width = std::max<std::uint32_t>(out.width, 1);
    out.height = std::max<std::uint32_t>(out.height, 1);
    return out;
}

bool aspect_close(std::uint32_t w1, std::uint32_t h1, std::uint32_t w2, std::uint32_t h2) {
    const double a = double(w1) * h2, b = double(w2) * h1;  // w1/h1 against w2/h2
    return std::abs(a - b) <= 0.02 * b;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, int quality) {
    TjHandle handle(tjInitCompress());
    if (!handle) return err(std::string(tjGetErrorStr2(nullptr)));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Full-resolution chroma at high qualities, as usual for previews.
    const int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    const int rc = tjCompress2(handle.get(), rgb, static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB, &jpeg, &size,
                               subsampling, quality, 0);
    TjBuffer owned(jpeg);  // TurboJPEG may allocate even when it fails
    if (rc != 0) return err(std::string(tjGetErrorStr2(handle.get())));
    return std::vector<std::uint8_t>(jpeg, jpeg + size);
}

ThumbnailResult create_thumbnail(const DecodedImage& image, std::uint32_t max_side, std::uint8_t quality) {
    const DecodedImage::Impl& impl = image.impl();
    const int orientation = image.orientation();
    const Size upright{image.width(), image.height()};
    const Size target = thumbnail_size(upright.width, upright.height, max_side);
    const bool swap = orientation_swaps_sides(orientation);
    const Size stored_target = swap ? Size{target.height, target.width} : target;

    std::vector<std::uint8_t> rgb;
    if (target == upright) {
        auto px = stored_rgb(impl);
        if (!px) return err(ThumbnailError{true, std::move(px).error()});
        rgb = std::move(px).value();
    } else {
        auto px = resampled_rgb(impl, stored_target);
        if (!px) return err(std::move(px).error());
        rgb = std::move(px).value();
    }
    rgb = orient_pixels(rgb, stored_target.width, stored_target.height, 3, orientation);
    auto jpeg = encode_jpeg(rgb.data(), target.width, target.height, std::clamp<int>(quality, 1, 100));
    if (!jpeg) return err(ThumbnailError{false, "Failed to encode thumbnail: " + jpeg.error()});
    return std::move(jpeg).value();
}

ThumbnailResult create_photo_thumbnail(Bytes bytes, const DecodedImage& upright, bool is_jpeg) {
    if (is_jpeg) {
        if (const auto thumbnail = embedded_exif_thumbnail(bytes)) {
            if (auto embedded = decode_image(*thumbnail)) {
                const DecodedImage turned = apply_orientation(*embedded, read_exif_orientation(bytes));
                // Camera thumbnails are often letterboxed to 4:3: only a matching shape stands in.
                if (std::max(turned.width(), turned.height()) >= THUMBNAIL_MAX_SIDE &&
                    aspect_close(turned.width(), turned.height(), upright.width(), upright.height()))
                    if (auto thumb = create_thumbnail(turned, THUMBNAIL_MAX_SIDE, THUMBNAIL_JPEG_QUALITY))
                        return thumb;
            }
        }
    }
    return create_thumbnail(upright, THUMBNAIL_MAX_SIDE, THUMBNAIL_JPEG_QUALITY);
}

}  // namespace korvale::photo_db
