/*
 * Makes random tokens, compares texts without stopping at the first difference, and looks up
 * parameters in a query string. The lookup splits the raw text first and decodes the pieces
 * afterwards.
 */
#include "http_server/token.hpp"

#include <cstdint>

#include "common/random.hpp"

namespace korvale::http_server {

std::string new_upload_token() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        // At most 13 bits are unwritten at a time, so older ones shifted off the top of acc do not
        // matter. A first byte of 0xff writes '_' and leaves 2 bits.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(acc >> bits) & 0x3f]);
        }
    }
    // Sixteen bytes give 21 characters and 2 spare bits; four zero bits fill those up to the 22nd
    // character.
    if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 0x3f]);
    return out;
}

bool tokens_equal(std::string_view expected, std::string_view given) {
    // An empty expected text matches nothing, not even another empty one.
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A malformed or cut-off escape is copied as it stands: "%zz" and a final "%4" come out
        // unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

}  // namespace

std::string query_parameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        // Decoding after the split keeps an escaped '&' (%26) or '=' inside its value. A missing
        // parameter and one without a value both give an empty string.
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace korvale::http_server
