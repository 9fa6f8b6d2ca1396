// File-system side of uploads: stored names, the upload folder, and the
// descriptions of I/O errors that the upload lines carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::http_server {

// The extension a stored upload keeps: the sent name's own extension when it
// is one of the accepted image extensions (lower-cased), else "jpg".
std::string upload_extension(std::string_view sent_name);

// Deletes the plain files directly inside folder. Links are removed, never
// followed; sub-folders stay. Every failure is ignored.
void clear_upload_folder(const std::filesystem::path& folder);

// The kind of an I/O error by name ("NotFound", "PermissionDenied", ...).
std::string io_error_kind(int error_number);

}  // namespace korvale::http_server
