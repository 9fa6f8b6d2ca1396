// Reading a file that a caller names. The path is opened without blocking and
// checked on the open descriptor to be a regular file, so a FIFO, socket or
// device is refused at once instead of blocking or reading without end; a read
// takes exactly the size seen at open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace korvale {

struct FileReadError {
    int code = 0;      // the errno value; 0 when the path names no regular file
    std::string text;  // os_error_text(code), or "{path} is not a regular file"
};

// An open regular file (reads block again) and its size when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Refuses, without opening it, a path that names something other than a regular
// file or a folder (a FIFO, socket or device). Every other failure, a missing
// path included, is left to the open.
Result<void, FileReadError> refuse_irregular_path(const std::filesystem::path& path);
// A folder fails with EISDIR, as reading it would; a path holding a NUL with EINVAL.
Result<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path);
// Exactly file.size bytes (fewer only when the file has shrunk since).
Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(RegularFile& file);
// open_regular_file, then read_regular_file.
Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(const std::filesystem::path& path);

}  // namespace korvale
