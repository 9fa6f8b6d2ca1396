/*
 * Fills a buffer from getrandom() and aborts through fatal() rather than return with part of it
 * unfilled.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "common/fatal.hpp"

namespace korvale {

void fill_random(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        // May return fewer bytes than asked, so the loop continues behind those already there.
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal("Failed to read random bytes");
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace korvale
