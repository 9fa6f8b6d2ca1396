/*
 * Wraps the system calls for writing, deleting, inspecting and touching library files. The
 * functions share no state; each refuses a path with an embedded NUL before the system sees it.
 */
#include "common/unique_fd.hpp"
#include "photo_db/photo_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvale::photo_db {
namespace fs = std::filesystem;
namespace {

// A path that holds a NUL would name another file once passed to the system.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

// Old content is gone as soon as the file opens, so a later failure can leave a partial file for
// the caller to remove.
Result<void, int> write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (has_nul(path)) return err(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return err(errno);
    size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from the count done; an
    // interrupted call is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(errno);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its error counts as well.
    if (const int e = fd.close()) return err(e);
    return {};
}

Result<void, int> remove_file(const fs::path& path) {
    if (has_nul(path)) return err(EINVAL);
    if (::unlink(path.c_str()) != 0) return err(errno);
    return {};
}

FileMetadata file_metadata(const fs::path& path) {
    struct stat st {};
    if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return {};
    FileMetadata m;
    m.exists = true;
    m.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 stays 0 rather than wrapping in the unsigned field; 2 s and 500,000,000
    // ns give 2500.
    if (st.st_mtim.tv_sec >= 0)
        m.modified_time_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    return m;
}

Result<void, int> touch_last_write(const fs::path& path) {
    if (has_nul(path)) return err(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return err(errno);
    // The first entry is the access time, the second the last write.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::futimens(fd.get(), times) != 0) return err(errno);
    return {};
}

}  // namespace korvale::photo_db
