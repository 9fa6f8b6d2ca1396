// The image pipeline shared by every road into the photo library: stored format,
// EXIF orientation, decoding and JPEG thumbnails. Pure functions over bytes and
// decoded images; no files, no state. Safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvale::photo_db {

// Larger side of the library thumbnail, and the smallest larger side at which an
// embedded EXIF thumbnail is used.
inline constexpr std::uint32_t THUMBNAIL_MAX_SIDE = 128;
inline constexpr std::uint8_t THUMBNAIL_JPEG_QUALITY = 70;
// A decoded image may need at most this many bytes.
inline constexpr std::uint64_t IMAGE_DECODE_ALLOC_LIMIT = 536'870'912;

using Bytes = std::span<const std::uint8_t>;
inline Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Image kinds recognised from the leading bytes.
enum class ImageKind { Png, Jpeg, Gif, WebP, Tiff, Bmp, Pnm, Dds, Ico, Hdr, OpenExr, Farbfeld, Avif, Qoi };

std::optional<ImageKind> sniff_image_kind(Bytes bytes);
// The stored format token of a sniffed kind: "png", "gif", "webp", "tif", "bmp", else "jpg".
std::string_view format_token_of(ImageKind kind);
// "PNG", "JPEG", ... for messages.
std::string_view kind_name(ImageKind kind);

// Pixel layouts of a decoded image.
enum class PixelLayout {
    Grey8, GreyAlpha8, Rgb8, Rgba8,
    Grey16, GreyAlpha16, Rgb16, Rgba16,
    Grey32F, GreyAlpha32F, Rgb32F, Rgba32F,
};
unsigned channels_of(PixelLayout layout);
unsigned sample_bytes_of(PixelLayout layout);

// A decoded image: its size after any orientation applied to it, and its pixels,
// which are read from the photo bytes only when they are needed (a thumbnail of a
// large JPEG never holds the full-size image). Cheap to copy; immutable.
class DecodedImage {
public:
    struct Impl;

    std::uint32_t width() const;
    std::uint32_t height() const;
    PixelLayout layout() const;
    // The kind that was decoded (for pixel buffers made by from_pixels: none).
    std::optional<ImageKind> kind() const;
    // Orientation (1..8) still to be applied to the stored pixels to give this image.
    int orientation() const { return orientation_; }

    // Every pixel, upright, rows top to bottom without gaps, in layout() (16-bit and
    // float samples in native byte order). Fails with the decoders' text when the
    // stored data turns out to be damaged.
    Result<std::vector<std::uint8_t>> pixels() const;

    // An image from raw pixels laid out as pixels() gives them. The size must match.
    static Result<DecodedImage> from_pixels(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                            std::vector<std::uint8_t> pixels);

    const Impl& impl() const { return *impl_; }
    const std::shared_ptr<const Impl>& impl_ptr() const { return impl_; }
    DecodedImage(std::shared_ptr<const Impl> impl, int orientation) : impl_(std::move(impl)), orientation_(orientation) {}

private:
    std::shared_ptr<const Impl> impl_;
    int orientation_ = 1;
};

// Recognises the kind from the leading bytes and reads the header through that
// kind's decoder only; checks IMAGE_DECODE_ALLOC_LIMIT before any pixel is
// allocated. First frame or page only; pixels in stored order. Errors are the
// decoders' texts. The span overload copies the bytes.
Result<DecodedImage> decode_image(Bytes bytes);
Result<DecodedImage> decode_image(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

// The final component of a path with either separator ("\\" or "/"); none for an
// empty path, a path of separators only, or one that ends in "..".
std::optional<std::string_view> file_name_of(std::string_view path);

// ASCII letters lowered; other bytes as they are.
std::string ascii_lower(std::string_view s);

// Stored format token from the hint, else the name's extension, else the content.
std::string normalize_format(std::string_view hint, std::string_view original_name, Bytes bytes);

// IFD0 Orientation of the EXIF block in a JPEG, TIFF, PNG or WebP; 1 when absent or unusable.
int read_exif_orientation(Bytes bytes);

// The image turned by an EXIF orientation; values outside 2..8 change nothing.
DecodedImage apply_orientation(DecodedImage image, int orientation);

// Size of a thumbnail whose larger side is at most max_side (never enlarged, sides at least 1).
struct Size {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Size&) const = default;
};
Size thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Why a thumbnail was not made. Pixels are read only when a thumbnail needs them,
// so damaged pixel data shows up here: that is a decoding failure, which callers
// report as they report a failed decode_image.
struct ThumbnailError {
    bool decoding = false;  // the pixel data could not be read
    std::string text;       // decoding: the decoders' text; else "Failed to resize: {e}", ...
};
using ThumbnailResult = Result<std::vector<std::uint8_t>, ThumbnailError>;

// JPEG (JFIF, no EXIF) of the image as 8-bit RGB, resampled with Lanczos3 when it is
// larger than max_side. Errors: a decoding failure, "Failed to resize: {e}",
// "Failed to encode thumbnail: {e}".
ThumbnailResult create_thumbnail(const DecodedImage& image, std::uint32_t max_side, std::uint8_t quality);

// The library thumbnail of a photo: from its embedded EXIF thumbnail when is_jpeg is
// set and that one is usable, else from the upright decoded photo.
ThumbnailResult create_photo_thumbnail(Bytes bytes, const DecodedImage& upright, bool is_jpeg);

// Lossless PNG of the image as it stands (upright), at full size: 8- and 16-bit samples
// keep their depth and channels (grey, grey with alpha, RGB, RGBA); float samples become
// 8-bit RGB. Errors: the decoders' texts, "Failed to encode PNG: {e}".
Result<std::vector<std::uint8_t>> create_png_rendition(const DecodedImage& image);

// Offset of the first APP1 marker in a JPEG marker walk, if any.
std::optional<std::size_t> find_app1_segment(Bytes bytes);

// The bytes of a JPEG file's embedded EXIF thumbnail (IFD1's offset and length,
// counted from the TIFF header of the first APP1 segment), when they lie
// inside the file.
std::optional<Bytes> embedded_exif_thumbnail(Bytes bytes);

}  // namespace korvale::photo_db
