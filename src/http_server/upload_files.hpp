// File-system side of uploads: stored names, the upload folder, and the
// descriptions of I/O errors that the upload lines carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace korvale::http_server {

// The extension a stored upload keeps: the sent name's own extension when it
// is one of the accepted image extensions (lower-cased), else "jpg".
std::string upload_extension(std::string_view sent_name);

// Deletes the plain files directly inside folder. Links are removed, never
// followed; sub-folders stay. Every failure is ignored.
void clear_upload_folder(const std::filesystem::path& folder);

// Where the parts of one request are written while they arrive: a folder of
// the request's own inside the upload folder, so that moving a whole part into
// place is a rename within one file system wherever the upload folder lives.
// A file appears in the upload folder only once its request has been read
// whole, so emptying that folder at a start never takes a file still arriving;
// the emptying passes sub-folders by, and clear_staging_folders takes a staging
// folder only when no upload holds it.
struct StagingFolder {
    std::filesystem::path path;
    UniqueFd fd;  // the folder, locked for as long as it stays open
};

// Whether an entry of the upload folder is a staging folder (by its name).
bool is_staging_folder_name(std::string_view name);

// A folder that could not be made, and why.
struct FolderFailure {
    std::filesystem::path folder;
    std::string error;
};

// Creates the upload folder when needed and a new locked staging folder in it.
Result<StagingFolder, FolderFailure> create_staging_folder(const std::filesystem::path& upload_folder);

// Deletes the staging folders in the upload folder that no upload holds (left
// by a process that ended mid-upload), with the files in them. Every failure
// is ignored.
void clear_staging_folders(const std::filesystem::path& upload_folder);

// The kind of an I/O error by name ("NotFound", "PermissionDenied", ...).
std::string io_error_kind(int error_number);

}  // namespace korvale::http_server
