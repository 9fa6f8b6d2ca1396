#include "common/white_space.hpp"

#include <cstdint>

namespace korvale {
namespace {

// The White_Space characters are all in the BMP and take 1 to 3 bytes in UTF-8.
// Decodes the well-formed sequence starting at i (1-3 bytes); 0 when there is none.
size_t decode_forward(std::string_view s, size_t i, char32_t& c) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        c = (char32_t(b0 & 0x1F) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        c = (char32_t(b0 & 0x0F) << 12) | (char32_t(static_cast<uint8_t>(s[i + 1]) & 0x3F) << 6) |
            (static_cast<uint8_t>(s[i + 2]) & 0x3F);
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
        return 3;
    }
    return 0;
}

// Length of the White_Space character that ends at `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        char32_t c = 0;
        if (decode_forward(s, end - len, c) == len) return is_white_space(c) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const size_t n = decode_forward(text, begin, c);
        if (n == 0 || !is_white_space(c)) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t n = white_space_before(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace korvale
