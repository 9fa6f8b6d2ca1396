/*
 * Formats doubles through std::to_chars, which takes no notice of the locale; trimmed() then
 * shortens the text that fixed() gives.
 */
#include "common/number_text.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::number_text {

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    // 309 integer digits at most, a sign, a point and the decimals.
    char buf[420];
    // With the decimals held to 100 the longest text is 411 characters, so the buffer cannot run
    // out.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 100));
    return std::string(buf, res.ptr);
}

std::string trimmed(double value, int decimals) {
    std::string s = fixed(value, decimals);
    // Without a point the zeros count: 210 with 0 decimals must not become 21.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

}  // namespace korvale::number_text
