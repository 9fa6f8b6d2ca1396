/*
 * Checks how ill-formed UTF-8 is replaced and that the validity test agrees with the replacement.
 */
#include <gtest/gtest.h>

#include "common/utf8.hpp"

using namespace korvale;

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    // E2 82 could still begin a character, so both bytes share one replacement. After F4 no valid
    // sequence continues with 90, so F4 is replaced alone and each following byte by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},                       // truncated 3-byte sequence: one replacement
        {"\xE2\x82" "A", R + "A"},
        {"\xED\xA0\x80", R + R + R},           // surrogate: each byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", R + R + R + R},   // beyond U+10FFFF
        {"\xC0\xAF", R + R},                   // overlong
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8::lossy(in), out);
        // Text is valid exactly when the replacement leaves it unchanged.
        EXPECT_EQ(utf8::is_valid(in), in == out);
    }
}
