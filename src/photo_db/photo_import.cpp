/*
 * Brings single photos into the library, from a path or from base64 text. Both roads end in
 * PhotoDatabase::add_photo; the path road first derives a name and a format hint from its
 * arguments and the file's bytes, while an upload passes its own on unchanged.
 */
#include "photo_db/photo_import.hpp"

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/white_space.hpp"
#include "photo_db/photo_files.hpp"

namespace korvale::photo_db {
namespace {

bool is_import_extension(std::string_view ext) {
    static constexpr std::string_view known[] = {"jpg", "png", "bmp", "gif", "tif", "jpeg", "webp", "tiff"};
    for (auto k : known)
        if (ext == k) return true;
    return false;
}

}  // namespace

// A given name that is only white space counts as absent, so the path decides.
std::string import_original_name(std::string_view file_path, const std::optional<std::string>& original_name) {
    if (original_name) {
        const std::string_view trimmed = trim_white_space(*original_name);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (auto name = photo_db::file_name_of(file_path)) return std::string(*name);
    return "unknown";
}

// A known extension wins without a look at the bytes: "a.PNG" gives "png" whatever it holds.
std::string import_format_hint(std::string_view file_path, photo_db::Bytes bytes) {
    const auto name = photo_db::file_name_of(file_path);
    if (!name) return "jpg";
    const auto dot = name->rfind('.');
    // A leading dot starts a hidden name, not an extension, so ".png" gives "jpg". A trailing dot
    // passes this test with an empty extension, and the content is then asked.
    if (dot == std::string_view::npos || dot == 0) return "jpg";
    std::string ext = photo_db::ascii_lower(name->substr(dot + 1));
    if (is_import_extension(ext)) return ext;
    if (auto kind = photo_db::sniff_image_kind(bytes)) return std::string(photo_db::format_token_of(*kind));
    return ext;
}

AppStatus refuse_irregular_import(const std::string& file_path) {
    if (auto refused = refuse_irregular_path(file_path); !refused)
        return err(AppError::io(std::move(refused).error().text));
    return {};
}

// The name and the hint come from the same bytes and path that are stored.
AppResult<Photo> import_from_path(PhotoDatabase& db, const std::string& file_path,
                                  const std::optional<std::string>& original_name, bool remove_source) {
    auto bytes = read_regular_file(file_path);
    if (!bytes) return err(AppError::io(std::move(bytes).error().text));
    const std::string name = import_original_name(file_path, original_name);
    const std::string hint = import_format_hint(file_path, *bytes);
    auto photo = db.add_photo(name, *bytes, hint);
    if (!photo) return photo;
    // The source goes only after add_photo has succeeded, and a failed deletion still answers the
    // stored photo, since the import itself is complete.
    if (remove_source)
        if (auto removed = remove_file(file_path); !removed)
            log::err("Warning: failed to remove source file " + file_path + ": " + os_error_text(removed.error()));
    return photo;
}

AppResult<Photo> import_upload(PhotoDatabase& db, const PhotoUploadRequest& request) {
    auto bytes = base64::decode(request.data);
    // The decoder's own error is dropped for the one fixed error kind.
    if (!bytes) return err(AppError::invalid_image_data());
    return db.add_photo(request.original_name, photo_db::bytes_of(*bytes), request.format);
}

}  // namespace korvale::photo_db
