/*
 * Joins each line with its newline in one buffer and writes that to standard output or standard
 * error under a mutex shared by both streams. fatal() sends its message down the same path and
 * then aborts the process.
 */
#include "common/log.hpp"
#include "common/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace korvale {
namespace {

std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

void write_all(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed stream loses the line, nothing else
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void write_line(int fd, std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    // A short write needs further calls to finish the line; the lock keeps its pieces together.
    std::lock_guard lock(write_mutex());
    write_all(fd, buf);
}

}  // namespace

namespace log {
void out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void err(std::string_view line) { write_line(STDERR_FILENO, line); }
}  // namespace log

void fatal(std::string_view message) {
    write_line(STDERR_FILENO, message);
    std::abort();
}

}  // namespace korvale
