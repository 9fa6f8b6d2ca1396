/*
 * Percent-encodes text byte by byte for use in a web address.
 */
#include "platform/page/web_url.hpp"

namespace korvale::platform::print {

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 stays within hex; UTF-8 "é"
    // becomes "%C3%A9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace korvale::platform::print
