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

// Where a part is written while it arrives: a folder beside the upload folder
// (same file system). A file appears in the upload folder, by a rename, only once
// its whole part has been read, so emptying that folder at a start never takes
// a file that is still arriving.
std::filesystem::path staging_folder_of(const std::filesystem::path& upload_folder);

// Creates a staged file for writing and locks it for as long as it stays open,
// so that clear_staged_files leaves it alone. The descriptor, or -1 and errno.
int create_staged_file(const std::filesystem::path& path);

// Deletes the staged files that no upload holds open (left by a process that
// ended mid-upload). Every failure is ignored.
void clear_staged_files(const std::filesystem::path& staging_folder);

// The kind of an I/O error by name ("NotFound", "PermissionDenied", ...).
std::string io_error_kind(int error_number);

}  // namespace korvale::http_server
