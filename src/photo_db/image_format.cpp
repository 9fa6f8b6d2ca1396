// Content signatures and the stored format token.
#include <algorithm>
#include <cstring>

#include "photo_db/image.hpp"

namespace korvale::photo_db {
namespace {

// The length comes from the view, so zero bytes inside a signature are compared too. Signatures
// containing them need the sv suffix, since a plain literal would end at the first zero.
bool starts_with(Bytes bytes, std::string_view sig) {
    return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
}

// "jpg", "png", "bmp", "gif", "tif", "webp" as they are, "jpeg" and "tiff" mapped.
std::optional<std::string> token_of(std::string_view lower) {
    // Matches exactly, so callers lower the text first.
    static constexpr std::string_view tokens[] = {"jpg", "png", "bmp", "gif", "tif", "webp"};
    for (auto t : tokens)
        if (lower == t) return std::string(t);
    if (lower == "jpeg") return std::string("jpg");
    if (lower == "tiff") return std::string("tif");
    return std::nullopt;
}

}  // namespace

std::optional<ImageKind> sniff_image_kind(Bytes b) {
    using namespace std::string_view_literals;
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return ImageKind::Png;
    if (starts_with(b, "\xff\xd8\xff"sv)) return ImageKind::Jpeg;
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return ImageKind::Gif;
    // The RIFF tag alone is enough here, while the EXIF reader also asks for "WEBP" at offset 8.
    if (starts_with(b, "RIFF"sv)) return ImageKind::WebP;
    if (starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv)) return ImageKind::Tiff;
    if (starts_with(b, "BM"sv)) return ImageKind::Bmp;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageKind::Pnm;
    if (starts_with(b, "DDS "sv)) return ImageKind::Dds;
    if (starts_with(b, "\0\0\1\0"sv)) return ImageKind::Ico;
    if (starts_with(b, "#?RADIANCE"sv)) return ImageKind::Hdr;
    if (starts_with(b, "v/1\1"sv)) return ImageKind::OpenExr;
    if (starts_with(b, "farbfeld"sv)) return ImageKind::Farbfeld;
    // The first four bytes are the big-endian size of the ftyp box, and only 28 and 32 are
    // accepted. Once they match, b holds at least four bytes and the subspan is in range.
    if ((starts_with(b, "\0\0\0\x1c"sv) || starts_with(b, "\0\0\0\x20"sv)) &&
        starts_with(b.subspan(std::min<std::size_t>(4, b.size())), "ftypavif"sv))
        return ImageKind::Avif;
    if (starts_with(b, "qoif"sv)) return ImageKind::Qoi;
    return std::nullopt;
}

std::string_view format_token_of(ImageKind kind) {
    switch (kind) {
        case ImageKind::Png: return "png";
        case ImageKind::Gif: return "gif";
        case ImageKind::WebP: return "webp";
        case ImageKind::Tiff: return "tif";
        case ImageKind::Bmp: return "bmp";
        // Besides JPEG this takes in the kinds without a token of their own, so an AVIF is stored
        // as "jpg". A newly added kind lands here too unless it gets a case.
        default: return "jpg";
    }
}

std::string_view kind_name(ImageKind kind) {
    switch (kind) {
        case ImageKind::Png: return "PNG";
        case ImageKind::Jpeg: return "JPEG";
        case ImageKind::Gif: return "GIF";
        case ImageKind::WebP: return "WebP";
        case ImageKind::Tiff: return "TIFF";
        case ImageKind::Bmp: return "BMP";
        case ImageKind::Pnm: return "PNM";
        case ImageKind::Dds: return "DDS";
        case ImageKind::Ico: return "ICO";
        case ImageKind::Hdr: return "Radiance HDR";
        case ImageKind::OpenExr: return "OpenEXR";
        case ImageKind::Farbfeld: return "farbfeld";
        case ImageKind::Avif: return "AVIF";
        case ImageKind::Qoi: return "QOI";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks a name.
    return "unknown";
}

std::optional<std::string_view> file_name_of(std::string_view path) {
    // Walk the components from the end: empty ones (repeated or trailing separators)
    // and "." are not components; ".." has no file name.
    std::size_t end = path.size();
    while (end > 0) {
        // For "a/b/./" the parts seen are "", "." and then "b", which is returned. The result is a
        // view into path and must not outlive it.
        const auto sep = path.find_last_of("/\\", end - 1);
        const std::size_t begin = sep == std::string_view::npos ? 0 : sep + 1;
        const std::string_view part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            if (part == "..") return std::nullopt;
            return part;
        }
        if (sep == std::string_view::npos) break;
        end = sep;
    }
    return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Independent of the locale. Bytes of multi-byte UTF-8 characters lie outside A to Z and stay
    // intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string normalize_format(std::string_view hint, std::string_view original_name, Bytes bytes) {
    // An unknown hint is not an error but falls through to the name: hint "heic" with name "a.PNG"
    // gives "png".
    if (!hint.empty())
        if (auto t = token_of(ascii_lower(hint))) return *t;

    if (auto file = file_name_of(original_name)) {
        const auto dot = file->rfind('.');
        // A leading dot marks a hidden file, not an extension, so ".png" goes on to the content
        // check. A name ending in a dot yields an empty extension, which matches no token.
        if (dot != std::string_view::npos && dot > 0)
            if (auto t = token_of(ascii_lower(file->substr(dot + 1)))) return *t;
    }

    if (auto kind = sniff_image_kind(bytes)) return std::string(format_token_of(*kind));
    return "jpg";
}

}  // namespace korvale::photo_db
