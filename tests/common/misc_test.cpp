/*
 * Checks that a system error number becomes the system's text followed by the code, and that new
 * UUIDs are well formed and differ.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/os_error.hpp"
#include "common/uuid.hpp"

using namespace korvale;

TEST(OsError, NamesTheSystemTextAndCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(98), "Address already in use (os error 98)");
}

TEST(Uuid, IsLowerCaseVersion4) {
    // The third group opens with the version digit 4, the fourth with 8, 9, a or b, whose top two
    // bits are the variant 10.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const auto a = new_uuid_v4(), b = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}
