/*
 * Walks bytes one UTF-8 sequence at a time through a shared decoder step. The validity check stops
 * at the first ill-formed sequence, while the lossy conversion writes a replacement character and
 * skips just the bytes that step reports as consumed.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace korvale::utf8 {
namespace {

// Length of the valid sequence starting at i, or 0 with `consumed` set to the
// length of the maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& consumed) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return 1;
    size_t need;
    // Only the second byte has a narrower range, set by the lead byte: it shuts out overlong forms
    // after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const auto b = static_cast<uint8_t>(s[i + k]);
        const uint8_t l = (k == 1) ? lo : 0x80;
        const uint8_t h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (k == need + 1) return need + 1;
    // `k` counts the lead byte and the continuations that fitted. For E2 82 41 it is 2, so 41 is
    // read afresh as "A".
    consumed = k;
    return 0;
}

}  // namespace

bool is_valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t consumed = 0;
        size_t n = sequence_length(s, i, consumed);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view s) {
    std::string out;
    // Only a first guess: one bad byte can become three, so the text may outgrow it.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t consumed = 0;
        size_t n = sequence_length(s, i, consumed);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += consumed;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy(p.native()); }

}  // namespace korvale::utf8
