/*
 * Turns bytes into padded base64 text and back. Both directions rest on one alphabet string:
 * encode indexes it with 6-bit groups, and decode uses a reverse table built from it at compile
 * time. decode checks symbols, then length, then padding before it produces output; the unused
 * bits of a short last group are checked when that group is reached. A failure gives nullopt and,
 * if the caller passed a DecodeError, a message about the first check that failed.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace korvale::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, 'A' to 0 and '/' to 63. Everything else, "=" included, stays at
// -1, which is why the type is signed.
constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

std::optional<std::string> fail(DecodeError* error, std::string message) {
    if (error) error->message = std::move(message);
    return std::nullopt;
}

std::string invalid_symbol(size_t offset, uint8_t byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(const unsigned char* data, size_t size) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The writes
    // below fill exactly this size.
    out.resize((size + 2) / 3 * 4);
    size_t o = 0, i = 0;
    for (; i + 3 <= size; i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // A single byte fills two symbols, the second with four zero bits at its end: "M" gives 19 and
    // 16, "TQ==".
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (size - i == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string> decode(std::string_view text, DecodeError* error) {
    const size_t n = text.size();
    // Locate the first "=": everything before it must be alphabet symbols.
    size_t data_len = 0;
    while (data_len < n && text[data_len] != '=') {
        const auto b = static_cast<uint8_t>(text[data_len]);
        if (kTable[b] < 0) return fail(error, invalid_symbol(data_len, b));
        ++data_len;
    }
    const size_t pad = n - data_len;
    // After the first "=" only more "=" may follow: "TQ=A" fails at offset 3.
    for (size_t i = data_len; i < n; ++i) {
        if (text[i] != '=') return fail(error, invalid_symbol(i, static_cast<uint8_t>(text[i])));
    }
    if (n % 4 != 0) return fail(error, "Invalid input length: " + std::to_string(n));
    // A remainder of 1 is refused because 6 bits cannot hold a byte. Padding after full groups, as
    // in "TWFu====", is refused too.
    const size_t rem = data_len % 4;
    // Canonical padding: 2 symbols + "==" or 3 symbols + "=".
    if ((rem == 0 && pad != 0) || (rem == 2 && pad != 2) || (rem == 3 && pad != 1) || rem == 1)
        return fail(error, "Invalid padding");

    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    size_t i = 0;
    for (; i + 4 <= data_len; i += 4) {
        // The first loop has ruled out every -1, so the casts to unsigned are sound.
        uint32_t v = (uint32_t(kTable[uint8_t(text[i])]) << 18) | (uint32_t(kTable[uint8_t(text[i + 1])]) << 12) |
                     (uint32_t(kTable[uint8_t(text[i + 2])]) << 6) | uint32_t(kTable[uint8_t(text[i + 3])]);
        out.push_back(char(v >> 16));
        out.push_back(char((v >> 8) & 0xFF));
        out.push_back(char(v & 0xFF));
    }
    if (rem == 2) {
        uint32_t a = uint32_t(kTable[uint8_t(text[i])]), b = uint32_t(kTable[uint8_t(text[i + 1])]);
        // Two symbols carry 12 bits for 8, so the last four must be zero. "TQ==" passes; "TR=="
        // fails, since R is 17. Otherwise several texts would decode to the same byte.
        if (b & 0x0F) return fail(error, "Invalid last symbol " + std::to_string(uint8_t(text[i + 1])) + ", offset " + std::to_string(i + 1) + ".");
        out.push_back(char((a << 2) | (b >> 4)));
    } else if (rem == 3) {
        uint32_t a = uint32_t(kTable[uint8_t(text[i])]), b = uint32_t(kTable[uint8_t(text[i + 1])]),
                 c = uint32_t(kTable[uint8_t(text[i + 2])]);
        // Three symbols carry 18 bits for 16, so two must be zero: "TWE=" passes, "TWF=" does not.
        if (c & 0x03) return fail(error, "Invalid last symbol " + std::to_string(uint8_t(text[i + 2])) + ", offset " + std::to_string(i + 2) + ".");
        out.push_back(char((a << 2) | (b >> 4)));
        out.push_back(char(((b & 0x0F) << 4) | (c >> 2)));
    }
    return out;
}

}  // namespace korvale::base64
