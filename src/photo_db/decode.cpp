// decode_image and the reading of stored pixels through libvips.
#include <algorithm>
#include <cstring>

#include "common/handle.hpp"
#include "photo_db/bmp.hpp"
#include "photo_db/image_internal.hpp"

namespace korvale::photo_db {
namespace {

// Maps a band count and sample format to a layout; 3 bands of USHORT pick by16[2], which is Rgb16.
// The band check must come before the switch because bands - 1 indexes the tables. Formats other
// than these three are refused; normalize has already turned doubles into floats.
Result<PixelLayout> layout_of(int bands, VipsBandFormat format) {
    static constexpr PixelLayout by8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                          PixelLayout::Rgba8};
    static constexpr PixelLayout by16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                           PixelLayout::Rgba16};
    static constexpr PixelLayout byf[] = {PixelLayout::Grey32F, PixelLayout::GreyAlpha32F, PixelLayout::Rgb32F,
                                          PixelLayout::Rgba32F};
    if (bands < 1 || bands > 4) return err("unsupported number of channels: " + std::to_string(bands));
    switch (format) {
        case VIPS_FORMAT_UCHAR: return by8[bands - 1];
        case VIPS_FORMAT_USHORT: return by16[bands - 1];
        case VIPS_FORMAT_FLOAT: return byf[bands - 1];
        default: return err(std::string("unsupported sample format: ") + vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format));
    }
}

// Gives back the sample format that layout_of started from. sample_bytes_of yields only 1, 2 or 4,
// so the default case stands for 4-byte floats.
VipsBandFormat vips_format_of(PixelLayout layout) {
    switch (sample_bytes_of(layout)) {
        case 1: return VIPS_FORMAT_UCHAR;
        case 2: return VIPS_FORMAT_USHORT;
        default: return VIPS_FORMAT_FLOAT;
    }
}

// The kind's own loader on the bytes; first page or frame, stored orientation.
Result<vips::Image> load(const std::vector<std::uint8_t>& bytes, ImageKind kind, VipsAccess access, int shrink) {
    vips::ensure_started();
    // The libvips buffer loaders take a non-const pointer but only read from it. They do not copy
    // the bytes either, so the vector must outlive the returned image and everything built on it.
    void* buf = const_cast<std::uint8_t*>(bytes.data());
    const std::size_t len = bytes.size();
    // libjpeg reports truncation as a warning that libvips checks only between strips,
    // so whether it fails would depend on the strip layout; decode_image checks a
    // JPEG's end itself instead.
    const VipsFailOn fail_on = kind == ImageKind::Jpeg ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_TRUNCATED;
    vips::Image out;
    // Starts as a failure so that a case which leaves the switch early, as Pnm does when no source
    // can be made, ends in the common error return.
    int r = -1;
    switch (kind) {
        // The only loader here that uses shrink; for the other kinds the argument has no effect.
        case ImageKind::Jpeg:
            r = vips_jpegload_buffer(buf, len, out.out(), "shrink", shrink, "autorotate", FALSE, "access", access,
                                     "fail_on", fail_on, nullptr);
            break;
        case ImageKind::Png:
            r = vips_pngload_buffer(buf, len, out.out(), "access", access, "fail_on", fail_on, nullptr);
            break;
        case ImageKind::Gif:
            r = vips_gifload_buffer(buf, len, out.out(), "page", 0, "n", 1, "access", access, "fail_on", fail_on,
                                    nullptr);
            break;
        case ImageKind::WebP:
            r = vips_webpload_buffer(buf, len, out.out(), "page", 0, "n", 1, "access", access, "fail_on", fail_on,
                                     nullptr);
            break;
        case ImageKind::Tiff:
            r = vips_tiffload_buffer(buf, len, out.out(), "page", 0, "n", 1, "autorotate", FALSE, "access", access,
                                     "fail_on", fail_on, nullptr);
            break;
        case ImageKind::Pnm: {
            VipsSource* source = vips_source_new_from_memory(buf, len);
            if (!source) break;
            r = vips_ppmload_source(source, out.out(), "access", access, "fail_on", fail_on, nullptr);
            // Drops only this function's reference; the loader holds its own for as long as the
            // image needs the source.
            g_object_unref(source);
            break;
        }
        case ImageKind::Hdr:
            r = vips_radload_buffer(buf, len, out.out(), "access", access, "fail_on", fail_on, nullptr);
            break;
        case ImageKind::Avif:
            r = vips_heifload_buffer(buf, len, out.out(), "access", access, "fail_on", fail_on, nullptr);
            break;
        default:
            return err("unsupported image format: " + std::string(kind_name(kind)));
    }
    if (r != 0) return err(vips::take_error(std::string(kind_name(kind)) + " decoding failed"));
    return out;
}

// One of our layouts: sRGB or grey, 1 to 4 channels, 8-bit, 16-bit or float samples.
Result<vips::Image> normalize(vips::Image in) {
    vips::Image t;
    // Radiance files arrive as packed four-byte pixels, which must be unpacked to three float
    // bands before any band or format test below means anything. Other packed codings are refused.
    if (in->Coding == VIPS_CODING_RAD) {
        if (vips_rad2float(in.get(), t.out(), nullptr)) return err(vips::take_error());
        in = t;
    } else if (in->Coding != VIPS_CODING_NONE) {
        return err("unsupported pixel coding");
    }
    // Colour conversion has to come before the band count is trimmed: CMYK has four bands and,
    // left as it is, would be taken for RGBA with black as alpha. Interpretations not listed keep
    // their samples unchanged.
    switch (vips_image_guess_interpretation(in.get())) {
        case VIPS_INTERPRETATION_CMYK:
        case VIPS_INTERPRETATION_LAB:
        case VIPS_INTERPRETATION_LABS:
        case VIPS_INTERPRETATION_LCH:
        case VIPS_INTERPRETATION_CMC:
        case VIPS_INTERPRETATION_XYZ:
        case VIPS_INTERPRETATION_YXY:
        case VIPS_INTERPRETATION_HSV:
            if (vips_colourspace(in.get(), t.out(), VIPS_INTERPRETATION_sRGB, nullptr)) return err(vips::take_error());
            in = t;
            break;
        default:
            break;
    }
    // The layouts end at four channels, so a five-band image keeps its first four bands and loses
    // the fifth.
    if (in->Bands > 4) {
        if (vips_extract_band(in.get(), t.out(), 0, "n", 4, nullptr)) return err(vips::take_error());
        in = t;
    }
    // No layout holds doubles; without this cast layout_of would refuse them.
    if (in->BandFmt == VIPS_FORMAT_DOUBLE) {
        if (vips_cast(in.get(), t.out(), VIPS_FORMAT_FLOAT, nullptr)) return err(vips::take_error());
        in = t;
    }
    return in;
}

// Whether the entropy-coded data after the first SOS ends in an EOI marker (inside
// it, FF is always followed by 00 or a restart marker). Headers that cannot be
// walked are left to the decoder.
bool jpeg_has_end(const std::vector<std::uint8_t>& b) {
    const std::uint64_t n = b.size();
    // Skips the two bytes of the start-of-image marker.
    std::uint64_t i = 2;
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return true;
        const std::uint8_t marker = b[i + 1];
        // FF may be repeated as fill before a marker, so step one byte and look again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // Restart markers, start of image and 01 stand alone without a length field; reading one
        // would take the next marker's bytes for a length.
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            i += 2;
            continue;
        }
        if (marker == 0xD9) return true;
        // The big-endian length counts its own two bytes but not the marker. With i = 2 and a
        // length of 16, the next marker is at 2 + 2 + 16 = 20. Even a length of 0 moves i forward
        // by two, so the walk ends.
        const std::uint64_t end = i + 2 + ((std::uint64_t{b[i + 2]} << 8) | b[i + 3]);
        if (marker == 0xDA) {
            for (std::uint64_t p = end; p + 1 < n; ++p) {
                // The search leaves out the last byte, so the b[p + 1] read below stays inside the
                // data. After a miss the loop resumes one byte past the FF found, so FF FF D9 is
                // still recognised at its second FF.
                const void* ff = std::memchr(b.data() + p, 0xFF, n - p - 1);
                if (!ff) return false;
                p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - b.data());
                if (b[p + 1] == 0xD9) return true;
            }
            return false;
        }
        i = end;
    }
    return true;
}

// Whether the chunks, each inside the file, run up to IEND. libpng's complaint about
// missing image data is another warning that libvips checks only between strips.
bool png_has_end(const std::vector<std::uint8_t>& b) {
    const std::uint64_t n = b.size();
    // Chunks start after the 8-byte PNG signature.
    std::uint64_t i = 8;
    // Each chunk takes 12 bytes besides its data: length, type and checksum, four each. The
    // condition keeps the length and type reads in range and asks for IEND's checksum as well.
    while (i + 12 <= n) {
        const std::uint64_t len =
            (std::uint64_t{b[i]} << 24) | (std::uint64_t{b[i + 1]} << 16) | (std::uint64_t{b[i + 2]} << 8) | b[i + 3];
        if (std::memcmp(b.data() + i + 4, "IEND", 4) == 0) return true;
        // A first chunk with 13 data bytes moves i from 8 to 33. A length that points past the end
        // of the file stops the loop and gives false; in 64 bits the sum cannot wrap.
        i += 12 + len;
    }
    return false;
}

// libvips addresses at most VIPS_MAX_COORD pixels along a side; every later step
// (thumbnails, printing) goes through it.
Status check_sides(std::uint64_t width, std::uint64_t height) {
    if (width <= VIPS_MAX_COORD && height <= VIPS_MAX_COORD) return {};
    return err("image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels: a side longer than " + std::to_string(VIPS_MAX_COORD) + " pixels cannot be decoded");
}

// Unlike the other kinds, BMP is decoded at once by our own decoder, and the result keeps the
// pixels instead of the file's bytes. open_stored then takes its in-memory branch.
Result<DecodedImage> decode_bmp(const std::vector<std::uint8_t>& bytes) {
    auto header = bmp::read_header(bytes);
    if (!header) return err(std::move(header).error());
    // Has to precede the size computation: with both sides capped, width times height times 4 fits
    // in 64 bits.
    if (auto sides = check_sides(header->width, header->height); !sides) return err(std::move(sides).error());
    const unsigned ch = header->alpha ? 4 : 3;
    const std::uint64_t need = std::uint64_t{header->width} * header->height * ch;
    if (need > IMAGE_DECODE_ALLOC_LIMIT)
        return err("image needs " + std::to_string(need) + " bytes, more than the decoding limit of " +
                   std::to_string(IMAGE_DECODE_ALLOC_LIMIT) + " bytes");
    auto pixels = bmp::decode(bytes, IMAGE_DECODE_ALLOC_LIMIT);
    if (!pixels) return err(std::move(pixels).error());
    auto impl = std::make_shared<DecodedImage::Impl>();
    impl->width = header->width;
    impl->height = header->height;
    impl->layout = header->alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    impl->kind = ImageKind::Bmp;
    impl->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels).value());
    return DecodedImage(std::move(impl), 1);
}

}  // namespace

// Relies on PixelLayout listing grey, grey with alpha, RGB and RGBA for 8-bit, then 16-bit, then
// float samples. The value 6 gives 6 % 4 + 1 = 3 channels and, in sample_bytes_of, 6 / 4 = 1, so 2
// bytes. Reordering the enum breaks both functions.
unsigned channels_of(PixelLayout layout) { return static_cast<unsigned>(layout) % 4 + 1; }
unsigned sample_bytes_of(PixelLayout layout) {
    static constexpr unsigned bytes[] = {1, 2, 4};
    return bytes[static_cast<unsigned>(layout) / 4];
}

// impl_ holds the sides as stored; the orientation is applied only when asked for, so width and
// height trade places here and the shared data stays unchanged.
std::uint32_t DecodedImage::width() const {
    return orientation_swaps_sides(orientation_) ? impl_->height : impl_->width;
}
std::uint32_t DecodedImage::height() const {
    return orientation_swaps_sides(orientation_) ? impl_->width : impl_->height;
}
PixelLayout DecodedImage::layout() const { return impl_->layout; }
std::optional<ImageKind> DecodedImage::kind() const { return impl_->kind; }

// Decodes anew on each call for images kept as encoded bytes, so damage in the pixel data can
// first show up here and not in decode_image.
Result<std::vector<std::uint8_t>> DecodedImage::pixels() const {
    auto stored = open_stored(*impl_, VIPS_ACCESS_SEQUENTIAL);
    if (!stored) return err(std::move(stored).error());
    auto px = read_pixels(*stored);
    if (!px) return px;
    if (orientation_ == 1) return px;
    // Takes the stored sides, not width() and height(), which may already be swapped. The fifth
    // argument is the size of a whole pixel, such as 3 x 2 = 6 bytes for Rgb16.
    return orient_pixels(*px, impl_->width, impl_->height, channels_of(impl_->layout) * sample_bytes_of(impl_->layout),
                         orientation_);
}

Result<DecodedImage> DecodedImage::from_pixels(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                               std::vector<std::uint8_t> pixels) {
    const std::uint64_t need = std::uint64_t{width} * height * channels_of(layout) * sample_bytes_of(layout);
    // The buffer must match exactly, with no row padding: 10 x 10 in Rgb8 needs 300 bytes. The
    // zero test is separate because an empty buffer would match a zero side.
    if (width == 0 || height == 0 || pixels.size() != need)
        return err("pixel buffer of " + std::to_string(pixels.size()) + " bytes does not hold " +
                   std::to_string(width) + " x " + std::to_string(height) + " pixels");
    auto impl = std::make_shared<Impl>();
    impl->width = width;
    impl->height = height;
    impl->layout = layout;
    impl->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    return DecodedImage(std::move(impl), 1);
}

Result<vips::Image> open_stored(const DecodedImage::Impl& impl, VipsAccess access, int jpeg_shrink) {
    // Pixels take precedence over encoded bytes. When they are absent, both bytes and kind must be
    // set, as decode_image does, since both are dereferenced below.
    if (impl.pixels) {
        vips::ensure_started();
        // libvips uses this memory in place, so impl must stay alive while the image is in use.
        // access and jpeg_shrink play no part in this branch.
        vips::Image img(vips_image_new_from_memory(impl.pixels->data(), impl.pixels->size(),
                                                   static_cast<int>(impl.width), static_cast<int>(impl.height),
                                                   static_cast<int>(channels_of(impl.layout)),
                                                   vips_format_of(impl.layout)));
        if (!img) return err(vips::take_error());
        return img;
    }
    // With a shrink of 2, a JPEG 4000 pixels wide opens at 2000, so callers must take the sides
    // from the image and not from impl.
    auto loaded = load(*impl.bytes, *impl.kind, access, impl.kind == ImageKind::Jpeg ? jpeg_shrink : 1);
    if (!loaded) return loaded;
    // The same normalisation as in decode_image, so the bands and format match the layout recorded
    // there.
    return normalize(std::move(loaded).value());
}

Result<std::vector<std::uint8_t>> to_memory(const vips::Image& in) {
    std::size_t size = 0;
    void* data = vips_image_write_to_memory(in.get(), &size);
    if (!data) return err(vips::take_error());
    // libvips hands over a buffer allocated by GLib, so it is copied into the vector and then
    // released with g_free.
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    g_free(data);
    return out;
}

// Writes rows packed without padding, so out must have room for line x height bytes. On failure,
// strips already copied stay in out.
Status read_pixels_into(const vips::Image& in, std::uint8_t* out, const std::function<void(int rows)>& on_rows) {
    const std::uint64_t line = VIPS_IMAGE_SIZEOF_LINE(in.get());
    const int height = in->Ysize;
    Handle<VipsRegion, g_object_unref> region(vips_region_new(in.get()));
    if (!region) return err(vips::take_error());
    constexpr int kStrip = 64;
    // Strips run from top to bottom because images opened for sequential access must be read in
    // that order. A height of 150 gives strips of 64, 64 and 22 rows, and on_rows receives the
    // running totals 64, 128 and 150.
    for (int top = 0; top < height; top += kStrip) {
        VipsRect strip{0, top, in->Xsize, std::min(kStrip, height - top)};
        if (vips_region_prepare(region.get(), &strip) != 0) {
            // Our own words first: the decoder's text lives in a buffer that other threads may clear.
            const std::string why = vips::take_error("");
            return err(why.empty() ? std::string("damaged image data") : "damaged image data: " + why);
        }
        // Copied row by row because the region's own rows may lie further apart than one image
        // line.
        for (int y = top; y < top + strip.height; ++y)
            std::memcpy(out + static_cast<std::uint64_t>(y) * line, VIPS_REGION_ADDR(region.get(), 0, y), line);
        if (on_rows) on_rows(top + strip.height);
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_pixels(const vips::Image& in) {
    std::vector<std::uint8_t> out(VIPS_IMAGE_SIZEOF_IMAGE(in.get()));
    auto done = read_pixels_into(in, out.data(), {});
    if (!done) return err(std::move(done).error());
    return out;
}

// Drops alpha, brings samples to 8 bits, then widens grey to three bands. The steps only build a
// libvips pipeline; samples are computed when the result is read, so the memory behind source must
// last until then.
Result<vips::Image> to_rgb8(const vips::Image& source) {
    vips::Image in = source, t;
    // The last of 2 or 4 bands is alpha in our layouts. It is cut off, not blended with a
    // background.
    if (in->Bands == 2 || in->Bands == 4) {
        if (vips_extract_band(in.get(), t.out(), 0, "n", in->Bands - 1, nullptr)) return err(vips::take_error());
        in = t;
    }
    if (in->BandFmt == VIPS_FORMAT_USHORT) {
        // Static because libvips reads the table in place, possibly long after this function has
        // returned. The entries round i / 257 to the nearest integer: 128 gives 0, 129 gives 1 and
        // 65535 gives 255.
        static const std::vector<std::uint8_t> table = [] {
            std::vector<std::uint8_t> v(65536);
            for (unsigned i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i + 128) / 257);
            return v;
        }();
        vips::Image lut(vips_image_new_from_memory(table.data(), table.size(), 65536, 1, 1, VIPS_FORMAT_UCHAR));
        if (!lut || vips_maplut(in.get(), t.out(), lut.get(), nullptr)) return err(vips::take_error());
        in = t;
    } else if (in->BandFmt == VIPS_FORMAT_FLOAT) {
        // Clamping before or after floor(255 v + 0.5) gives the same bytes; the cast clamps.
        vips::Image scaled, floored;
        // 0.5 becomes 128 and 1.0 becomes 255.5, floored to 255; 1.7 becomes 434, which the cast
        // clamps to 255.
        if (vips_linear1(in.get(), scaled.out(), 255.0, 0.5, nullptr) ||
            vips_round(scaled.get(), floored.out(), VIPS_OPERATION_ROUND_FLOOR, nullptr) ||
            vips_cast(floored.get(), t.out(), VIPS_FORMAT_UCHAR, nullptr))
            return err(vips::take_error());
        in = t;
    } else if (in->BandFmt != VIPS_FORMAT_UCHAR) {
        return err("unsupported sample format");
    }
    // One grey band is joined with itself twice, so the result has three equal channels.
    if (in->Bands == 1) {
        VipsImage* grey[] = {in.get(), in.get(), in.get()};
        if (vips_bandjoin(grey, t.out(), 3, nullptr)) return err(vips::take_error());
        in = t;
    }
    return in;
}

// Copies the caller's bytes, since the result keeps them for later decoding; the overload below
// shares them without a copy.
Result<DecodedImage> decode_image(Bytes bytes) {
    return decode_image(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

Result<DecodedImage> decode_image(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    const auto kind = sniff_image_kind(*bytes);
    if (!kind) return err("unrecognised image format");
    if (*kind == ImageKind::Bmp) return decode_bmp(*bytes);
    // Checked before loading because load turns off libvips's own truncation failures for JPEG.
    if (*kind == ImageKind::Jpeg && !jpeg_has_end(*bytes)) return err("JPEG data is truncated: no end-of-image marker");
    if (*kind == ImageKind::Png && !png_has_end(*bytes)) return err("PNG data is truncated: no IEND chunk");

    // libvips loads lazily, so this serves to learn the size and layout; no full pixel buffer is
    // made here. The shrink is 1 so that the recorded sides are the full ones.
    auto loaded = load(*bytes, *kind, VIPS_ACCESS_SEQUENTIAL, 1);
    if (!loaded) return err(std::move(loaded).error());
    auto img = normalize(std::move(loaded).value());
    if (!img) return err(std::move(img).error());
    // Taken after normalize, because the recorded layout must describe what open_stored will
    // deliver and not what the file holds.
    auto layout = layout_of((*img)->Bands, (*img)->BandFmt);
    if (!layout) return err(std::move(layout).error());

    const auto width = static_cast<std::uint32_t>((*img)->Xsize), height = static_cast<std::uint32_t>((*img)->Ysize);
    if (auto sides = check_sides(width, height); !sides) return err(std::move(sides).error());
    const std::uint64_t need = std::uint64_t{width} * height * channels_of(*layout) * sample_bytes_of(*layout);
    // Tested before a caller can ask for the pixels: 10000 x 10000 in Rgba32F would need
    // 1,600,000,000 bytes.
    if (need > IMAGE_DECODE_ALLOC_LIMIT)
        return err("image needs " + std::to_string(need) + " bytes, more than the decoding limit of " +
                   std::to_string(IMAGE_DECODE_ALLOC_LIMIT) + " bytes");

    auto impl = std::make_shared<DecodedImage::Impl>();
    impl->width = width;
    impl->height = height;
    impl->layout = *layout;
    impl->kind = *kind;
    // Moves only the shared pointer. The vector stays where it is, so img, which still refers to
    // its data, remains valid until it is destroyed.
    impl->bytes = std::move(bytes);
    return DecodedImage(std::move(impl), 1);
}

}  // namespace korvale::photo_db
