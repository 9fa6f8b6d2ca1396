// Trimming of Unicode White_Space characters from UTF-8 text.
#pragma once

#include <string_view>

namespace korvale {

// True for the code points with the Unicode White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t c);

// The text without White_Space characters at either end. Bytes that are not
// valid UTF-8 are never White_Space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace korvale
