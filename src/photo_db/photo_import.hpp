// Single imports: a photo file from a path, or a photo's bytes uploaded as base64.
// Both store through PhotoDatabase::add_photo; these decide the name, the format
// hint and what happens to the source file. The caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "common/regular_file.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {

// The name a path import stores: originalName trimmed of white space when that
// leaves text, else the path's final component ("\" or "/"), else "unknown".
std::string import_original_name(std::string_view file_path, const std::optional<std::string>& original_name);

// The format hint of a path import, from the final component of the path: "jpg"
// when it has no extension; a known extension ("jpg", "png", "bmp", "gif", "tif",
// "jpeg", "webp", "tiff") lower-cased; otherwise the content's kind, and when the
// content is no known image the lower-cased extension itself (possibly empty).
std::string import_format_hint(std::string_view file_path, photo_db::Bytes bytes);

// Refuses (Io error), without opening it, a path that names a FIFO, socket or
// device: checked before the database lock is waited for.
AppStatus refuse_irregular_import(const std::string& file_path);

// Reads the file the path names (Io error; what is no regular file is refused
// without blocking), stores it, and with remove_source deletes the source after a
// successful store (a failed deletion is only a warning line). Called under the
// database lock, so that the file read and the file removed are the one the path
// names while the lock is held.
AppResult<Photo> import_from_path(PhotoDatabase& db, const std::string& file_path,
                                  const std::optional<std::string>& original_name, bool remove_source);

struct PhotoUploadRequest {
    std::string original_name;  // stored exactly as sent
    std::string data;           // strict base64 of the photo file
    std::string format;         // the format hint, passed on exactly as sent
};

// Decodes the base64 (InvalidImageData when it is not strict base64) and stores it.
AppResult<Photo> import_upload(PhotoDatabase& db, const PhotoUploadRequest& request);

}  // namespace korvale::photo_db

template <>
struct korvale::record::Traits<korvale::photo_db::PhotoUploadRequest> {
    using T = korvale::photo_db::PhotoUploadRequest;
    static constexpr const char* name = "PhotoUploadRequest";
    static constexpr auto fields =
        std::make_tuple(field("original_name", &T::original_name), field("data", &T::data), field("format", &T::format));
};
