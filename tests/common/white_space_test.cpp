#include <gtest/gtest.h>

#include "common/white_space.hpp"

using namespace korvale;

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Office  ", "Office"},
        {"\t\n\v\f\rOffice\r\n", "Office"},
        {"\xC2\xA0Office\xC2\x85", "Office"},                          // U+00A0, U+0085
        {"\xE3\x80\x80Office\xE2\x80\xAF\xE2\x80\x8A", "Office"},      // U+3000, U+202F, U+200A
        {"\xE1\x9A\x80" "a b\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F", "a b"},  // U+1680, U+2028, U+2029, U+205F
        {"\xE2\x80\x8B" "Office", "\xE2\x80\x8B" "Office"},             // U+200B is not White_Space
        {"\xEF\xBB\xBFOffice", "\xEF\xBB\xBFOffice"},                   // nor is U+FEFF
        {std::string("Office\0", 7), std::string("Office\0", 7)},     // NUL is not White_Space
        {"   ", ""},
        {"", ""},
        {"\xFF  x  \xC2", "\xFF  x  \xC2"},                            // invalid bytes stop the trimming
        {" \x80 ", "\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}
