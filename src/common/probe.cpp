/*
 * Creates or empties the file, writes four bytes with retries after signals and short writes, and
 * reports whether they were accepted.
 */
#include "common/probe.hpp"

#include <fcntl.h>

#include "common/unique_fd.hpp"

namespace korvale {

bool write_test_probe(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const char* data = "test";
    size_t done = 0;
    while (done < 4) {
        const ssize_t n = ::write(fd.get(), data + done, 4 - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The close counts as well, because some file systems report a failed write only then.
    return fd.close() == 0 && done == 4;
}

}  // namespace korvale
