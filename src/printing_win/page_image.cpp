/*
 * Turns a decoded photo into packed 8-bit grey or RGB rows, and such rows into the blue, green,
 * red layout of a 24-bit DIB. page_image_of first tries to read an upright JPEG from its encoded
 * bytes: libjpeg decodes on the calling thread while RowWorkers applies the colour transform to
 * finished rows of the same buffer. If that path declines or fails, its page is dropped and the
 * decoded image's stored pixels are used instead, rounded and blended onto white by a reader
 * chosen by sample size. No transform runs on that second path, which the caller learns from the
 * converted flag.
 */
#include "printing_win/page_image.hpp"

#include <turbojpeg.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <condition_variable>
#include <csetjmp>
#include <deque>
#include <mutex>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/turbojpeg_handle.hpp"

namespace korvale::printing {
namespace {

using photo_db::PixelLayout;


// Sample readers for the stored formats, as 8-bit values. Alpha is read at
// the source's precision and composited there.
struct Read8 {
    using T = uint8_t;
    // Adding 127 before the division by 255 rounds to nearest. Black at alpha 128 gives (0 + 255 *
    // 127 + 127) / 255 = 127; at alpha 0 any colour gives 255.
    static uint8_t over_white(T c, T a) {
        return static_cast<uint8_t>((uint32_t{c} * a + 255u * (255u - a) + 127u) / 255u);
    }
    static uint8_t plain(T c) { return c; }
};

struct Read16 {
    using T = uint16_t;
    // 65535 is 255 * 257, so the division maps the full range onto 0..255, and the 128 rounds to
    // nearest: 32768 gives 32896 / 257 = 128.
    static uint8_t to8(uint32_t v) { return static_cast<uint8_t>((v + 128u) / 257u); }
    static uint8_t over_white(T c, T a) {
        const uint64_t v = (uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u;
        return to8(static_cast<uint32_t>(v));
    }
    static uint8_t plain(T c) { return to8(c); }
};

struct ReadF {
    using T = float;
    // NaN is caught first because std::clamp would hand it back, and casting NaN to an integer is
    // undefined. As an alpha it becomes 0, so such a pixel turns white.
    static float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
    static uint8_t to8(float v) { return static_cast<uint8_t>(std::floor(unit(v) * 255.0f + 0.5f)); }
    static uint8_t over_white(T c, T a) {
        const float alpha = unit(a);
        return to8(unit(c) * alpha + (1.0f - alpha));
    }
    static uint8_t plain(T c) { return to8(c); }
};

// in: channels_in samples per pixel (colour channels, then alpha when has_alpha).
template <class R>
void convert_rows(const uint8_t* in_bytes, uint8_t* out, size_t first_pixel, size_t pixels, unsigned colour,
                  bool has_alpha) {
    using T = typename R::T;
    const unsigned step = colour + (has_alpha ? 1 : 0);
    // Input and output are both addressed from the first pixel of the whole image, so bands given
    // disjoint pixel ranges write to disjoint bytes and need no lock.
    const uint8_t* in = in_bytes + first_pixel * step * sizeof(T);
    auto sample = [&](unsigned i) {
        T v;
        // Copied bytewise because the buffer is only known to hold bytes; reading through a
        // uint16_t or float pointer would need suitable alignment.
        std::memcpy(&v, in + i * sizeof(T), sizeof(T));
        return v;
    };
    out += first_pixel * colour;
    for (size_t p = 0; p < pixels; ++p, in += step * sizeof(T), out += colour) {
        if (has_alpha) {
            const T a = sample(colour);
            for (unsigned c = 0; c < colour; ++c) out[c] = R::over_white(sample(c), a);
        } else {
            for (unsigned c = 0; c < colour; ++c) out[c] = R::plain(sample(c));
        }
    }
}

// Runs a body over row ranges on worker threads as the ranges are handed in.
class RowWorkers {
public:
    RowWorkers(unsigned threads, std::function<void(uint32_t, uint32_t)> body) : body_(std::move(body)) {
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~RowWorkers() { finish(); }

    void add(uint32_t first, uint32_t end) {
        {
            std::lock_guard lock(mutex_);
            ranges_.emplace_back(first, end);
        }
        ready_.notify_one();
    }
    // Works on what is left alongside the threads, then waits until every range
    // handed in is done.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        work();
        // Destroying a std::jthread joins it, and this is the wait for ranges still being worked
        // on; an empty queue alone does not mean they are done.
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            std::pair<uint32_t, uint32_t> range;
            {
                std::unique_lock lock(mutex_);
                // Closing does not drop work: the wait ends on either condition, and a thread
                // leaves only when the queue is empty as well, which after this wait means closed.
                ready_.wait(lock, [this] { return closed_ || !ranges_.empty(); });
                if (ranges_.empty()) return;
                range = ranges_.front();
                ranges_.pop_front();
            }
            body_(range.first, range.second);
        }
    }

    std::function<void(uint32_t, uint32_t)> body_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<uint32_t, uint32_t>> ranges_;
    bool closed_ = false;
    std::vector<std::jthread> threads_;
};

// The manager must stay the first member: libjpeg passes back a pointer to it, and jpeg_failed
// casts that pointer to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, so control jumps to the setjmp in decode_jpeg_rows,
// which frees the decoder and reports false.
[[noreturn]] void jpeg_failed(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
// Warnings (a damaged but readable stream) are tolerated, as the image pipeline tolerates them.
void jpeg_message(j_common_ptr, int) {}

// Decodes the JPEG into `out` (rows of width * components bytes), calling
// rows_done(n) whenever the first n rows are complete. False when libjpeg
// cannot read it. Nothing here may need destroying when libjpeg jumps out.
bool decode_jpeg_rows(const uint8_t* data, size_t size, uint32_t width, uint32_t height, bool grey, uint8_t* out,
                      const std::function<void(uint32_t)>& rows_done) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    errors.manager.emit_message = jpeg_message;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // Four-colour JPEGs are left to the image pipeline, since libjpeg does not convert them to
    // RGB.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.jpeg_color_space == JCS_CMYK ||
        cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // jpeg_read_header fills in a default output colour space, so the choice has to come after it
    // and before jpeg_start_decompress.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const unsigned components = grey ? 1 : 3;
    // The caller sized `out` from these figures; a stream that disagrees could write past its end
    // or shear the rows.
    if (cinfo.output_width != width || cinfo.output_height != height ||
        static_cast<unsigned>(cinfo.output_components) != components) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t row = size_t{width} * components;
    JSAMPROW rows[16];
    while (cinfo.output_scanline < height) {
        const unsigned n = std::min<unsigned>(16, height - cinfo.output_scanline);
        for (unsigned i = 0; i < n; ++i) rows[i] = out + (size_t{cinfo.output_scanline} + i) * row;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        rows_done(cinfo.output_scanline);
    }
    // What follows the last row (trailing data) cannot spoil the picture.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// An RGB or grey JPEG read row by row, converted while it is read when a
// transform is given; nothing when libjpeg cannot read it, so the image
// pipeline's own reading decides.
std::optional<PageImage> read_jpeg(photo_db::Bytes bytes, uint32_t width, uint32_t height,
                                   const IccTransform* convert) {
    bool grey = false;
    {
        TjHandle tj(tjInitDecompress());
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        if (!tj || tjDecompressHeader3(tj.get(), const_cast<unsigned char*>(bytes.data()),
                                       static_cast<unsigned long>(bytes.size()), &w, &h, &subsampling,
                                       &colourspace) != 0)
            return std::nullopt;
        // A grey page stays grey unless it is to be converted.
        grey = colourspace == TJCS_GRAY && !convert;
    }
    PageImage page;
    page.width = width;
    page.height = height;
    page.channels = grey ? 1 : 3;
    page.pixels.resize(size_t{width} * height * page.channels);
    uint8_t* px = page.pixels.data();

    if (!convert)
        return decode_jpeg_rows(bytes.data(), bytes.size(), width, height, grey, px, [](uint32_t) {})
                   ? std::optional<PageImage>(std::move(page))
                   : std::nullopt;

    // The decoder keeps one processor; the others convert finished rows.
    const unsigned hw = std::max(2u, usable_processors());
    const uint32_t chunk = rows_for_bytes(size_t{width} * 3, 1 << 20);
    bool ok = false;
    {
        // One to seven workers: 2 processors give 1, 4 give 3, 16 give 7. The body touches rows
        // the decoder has already left behind, so both can use the same buffer.
        RowWorkers workers(std::min(hw - 1, 7u), [&](uint32_t a, uint32_t b) {
            convert->apply(px + size_t{a} * width * 3, size_t{b - a} * width);
        });
        uint32_t handed = 0;
        ok = decode_jpeg_rows(bytes.data(), bytes.size(), width, height, false, px, [&](uint32_t done) {
            // Rows are saved up to a full chunk, and the last row flushes the rest. With a height
            // of 1000, a chunk of 300 and rows arriving in sixteens, the ranges are 0..304,
            // 304..608, 608..912 and 912..1000.
            if (done - handed >= chunk || done == height) {
                workers.add(handed, done);
                handed = done;
            }
        });
        // Needed on failure too: workers may still be writing to the page, which is freed on the
        // return below.
        workers.finish();
    }
    if (!ok) return std::nullopt;
    return page;
}

}  // namespace


Result<PageImage> page_image_of(const photo_db::DecodedImage& image, photo_db::Bytes encoded,
                                const IccTransform* convert, bool* converted) {
    if (converted) *converted = false;
    // Orientation 1 means the stored rows are already upright; the direct path writes rows in
    // stream order and does not rotate.
    if (image.kind() == photo_db::ImageKind::Jpeg && image.orientation() == 1 && !encoded.empty()) {
        if (auto page = read_jpeg(encoded, image.width(), image.height(), convert)) {
            if (converted) *converted = convert != nullptr;
            return std::move(*page);
        }
    }
    auto stored = image.pixels();
    if (!stored) return err(std::move(stored).error());
    const PixelLayout layout = image.layout();
    const unsigned channels = photo_db::channels_of(layout);
    // Two and four channels are grey and RGB with a trailing alpha, which is blended away, so the
    // page has one or three channels.
    const bool has_alpha = channels == 2 || channels == 4;
    const unsigned colour = channels >= 3 ? 3 : 1;

    PageImage out;
    out.width = image.width();
    out.height = image.height();
    out.channels = colour;
    if (layout == PixelLayout::Rgb8 || layout == PixelLayout::Grey8) {
        out.pixels.assign(stored->begin(), stored->end());
        return out;
    }
    const std::vector<uint8_t>& in = *stored;
    out.pixels.resize(size_t{out.width} * out.height * colour);
    const size_t row = out.width;
    auto run = [&](auto reader) {
        using R = decltype(reader);
        for_row_bands(out.height, rows_for_bytes(row * channels * sizeof(typename R::T), 1 << 20),
                      [&](uint32_t a, uint32_t b) {
                          convert_rows<R>(in.data(), out.pixels.data(), size_t{a} * row, size_t{b - a} * row, colour,
                                          has_alpha);
                      });
    };
    switch (photo_db::sample_bytes_of(layout)) {
        case 1: run(Read8{}); break;
        case 2: run(Read16{}); break;
        default: run(ReadF{}); break;
    }
    return out;
}

// Requires a stride of at least three bytes per pixel, as the padding length is an unsigned
// subtraction, and a row range inside the image. Rows land at the start of `out`, whatever `first`
// is.
void write_dib_rows(const PageImage& image, uint32_t first, uint32_t count, size_t stride, uint8_t* out) {
    const size_t w = image.width;
    const size_t row_in = w * image.channels;
    for_row_bands(count, rows_for_bytes(stride, 1 << 20), [&](uint32_t a, uint32_t b) {
        for (uint32_t y = a; y < b; ++y) {
            const uint8_t* s = image.pixels.data() + (size_t{first} + y) * row_in;
            uint8_t* d = out + size_t{y} * stride;
            if (image.channels == 3) {
                for (size_t x = 0; x < w; ++x, s += 3, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            } else {
                for (size_t x = 0; x < w; ++x, ++s, d += 3) d[0] = d[1] = d[2] = *s;
            }
            // By now d stands just past the last pixel. A width of 5 with a stride of 16 leaves
            // one byte to clear.
            std::memset(d, 0, stride - w * 3);
        }
    });
}

const char* layout_name(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey8: return "L8";
        case PixelLayout::GreyAlpha8: return "La8";
        case PixelLayout::Rgb8: return "Rgb8";
        case PixelLayout::Rgba8: return "Rgba8";
        case PixelLayout::Grey16: return "L16";
        case PixelLayout::GreyAlpha16: return "La16";
        case PixelLayout::Rgb16: return "Rgb16";
        case PixelLayout::Rgba16: return "Rgba16";
        case PixelLayout::Grey32F: return "L32F";
        case PixelLayout::GreyAlpha32F: return "La32F";
        case PixelLayout::Rgb32F: return "Rgb32F";
        case PixelLayout::Rgba32F: return "Rgba32F";
    }
    return "Unknown";
}

}  // namespace korvale::printing
