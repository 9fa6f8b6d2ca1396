// File operations of the photo library: whole-file writes with plain open/write,
// deletion, metadata and the last-write touch. Failures are errno values. Files
// are read with common/regular_file.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace korvale::photo_db {

// Creates or truncates the file and writes every byte.
Result<void, int> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Deletes a file (never a folder).
Result<void, int> remove_file(const std::filesystem::path& path);

// Metadata of a path, links followed; all zero and exists false when it cannot be read.
struct FileMetadata {
    std::uint64_t modified_time_ms = 0;  // last write since 1970-01-01 UTC; 0 before that
    std::uint64_t size_bytes = 0;
    bool exists = false;
};
FileMetadata file_metadata(const std::filesystem::path& path);

// Sets the last-write time of an existing file to now, leaving its access time;
// the file is opened for writing without being created or truncated.
Result<void, int> touch_last_write(const std::filesystem::path& path);

}  // namespace korvale::photo_db
