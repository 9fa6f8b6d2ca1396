#include "photo_db/photo_import.hpp"

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/white_space.hpp"
#include "photo_db/photo_files.hpp"

namespace korvale {
namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_import_extension(std::string_view ext) {
    static constexpr std::string_view known[] = {"jpg", "png", "bmp", "gif", "tif", "jpeg", "webp", "tiff"};
    for (auto k : known)
        if (ext == k) return true;
    return false;
}

}  // namespace

std::string import_original_name(std::string_view file_path, const std::optional<std::string>& original_name) {
    if (original_name) {
        const std::string_view trimmed = trim_white_space(*original_name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (auto name = photo_db::file_name_of(file_path)) return std::string(*name);
    return "unknown";
}

std::string import_format_hint(std::string_view file_path, photo_db::Bytes bytes) {
    const auto name = photo_db::file_name_of(file_path);
    if (!name) return "jpg";
    const auto dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "jpg";
    std::string ext = ascii_lower(name->substr(dot + 1));
    if (is_import_extension(ext)) return ext;
    if (auto kind = photo_db::sniff_image_kind(bytes)) return std::string(photo_db::format_token_of(*kind));
    return ext;
}

}  // namespace korvale
