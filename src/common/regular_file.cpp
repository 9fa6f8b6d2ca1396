/*
 * Opens a named path, makes sure that it is a regular file and reads it into memory. The path is
 * checked before the open and the descriptor after it; the size taken from the descriptor then
 * bounds the read. Failures carry an errno with its text, or code 0 for a file of the wrong kind.
 */
#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace korvale {
namespace fs = std::filesystem;
namespace {

Err<FileReadError> os_failure(int code) { return err(FileReadError{code, os_error_text(code)}); }

Err<FileReadError> not_regular(const fs::path& path) {
    return err(FileReadError{0, path.native() + " is not a regular file"});
}

}  // namespace

Result<void, FileReadError> refuse_irregular_path(const fs::path& path) {
    struct stat st {};
    // A path that holds a NUL or cannot be examined passes here; open_regular_file() reports it
    // with the proper errno.
    if (path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return not_regular(path);
    return {};
}

Result<RegularFile, FileReadError> open_regular_file(const fs::path& path) {
    // A path that holds a NUL would name another file once passed to the system.
    if (path.native().find('\0') != std::string::npos) return os_failure(EINVAL);
    // A device that the path names already is not even opened: opening one can act on it.
    if (auto refused = refuse_irregular_path(path); !refused) return err(std::move(refused).error());
    struct stat st {};
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return os_failure(errno);
    // The descriptor decides: the path may have changed since.
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    // Clears just the non-blocking flag and keeps the others.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads on from the descriptor's current position, so a second call on the same unchanged file
// finds nothing left. Data appended after the open is not read.
Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(RegularFile& file) {
    std::vector<std::uint8_t> out(static_cast<size_t>(file.size));
    size_t used = 0;
    while (used < out.size()) {
        const ssize_t n = ::read(file.fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        // The file ended before its recorded size; the resize below drops the unfilled tail.
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return out;
}

Result<std::vector<std::uint8_t>, FileReadError> read_regular_file(const fs::path& path) {
    auto file = open_regular_file(path);
    if (!file) return err(std::move(file).error());
    return read_regular_file(*file);
}

}  // namespace korvale
