// Strict base64 (RFC 4648 standard alphabet, "=" padding required).
// Decoding refuses white space, missing or misplaced padding and non-zero trailing bits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::base64 {

std::string encode(std::string_view bytes);
std::string encode(const unsigned char* data, size_t size);
// The first problem found, in the words of the decoder ("Invalid byte 32, offset 4.").
struct DecodeError {
    std::string message;
};
std::optional<std::string> decode(std::string_view text, DecodeError* error = nullptr);

}  // namespace korvale::base64
