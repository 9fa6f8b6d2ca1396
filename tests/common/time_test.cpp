/*
 * Checks how instants are written, parsed and ordered. The stored form ends in +00:00 and the
 * answer form in Z; stored_to_answer turns the first into the second, converts other offsets to
 * UTC and gives the present time for text it can't read.
 */
#include <gtest/gtest.h>

#include "common/time.hpp"

using namespace korvale;
using namespace std::chrono;

// The fraction grows in steps of three digits: none, 3, 6 or 9. 1500 microseconds don't fit in
// milliseconds, so they are written as .001500 with both closing zeros.
TEST(Time, WritesTheFewestFractionDigitsThatHoldTheValue) {
    const time::Instant base = time::Instant{sys_days{2024y / 5 / 1}} + hours{10} + minutes{20} + seconds{30};
    const std::pair<nanoseconds, const char*> cases[] = {
        {nanoseconds{0}, "2024-05-01T10:20:30"},
        {milliseconds{500}, "2024-05-01T10:20:30.500"},
        {microseconds{1500}, "2024-05-01T10:20:30.001500"},
        {nanoseconds{7}, "2024-05-01T10:20:30.000000007"},
    };
    for (auto [frac, text] : cases) {
        EXPECT_EQ(time::to_stored(base + frac), std::string(text) + "+00:00");
        EXPECT_EQ(time::to_answer(base + frac), std::string(text) + "Z");
    }
}

TEST(Time, ParsesRfc3339AndFallsBackToNow) {
    EXPECT_EQ(time::stored_to_answer("2024-05-01T10:20:30.5+00:00"), "2024-05-01T10:20:30.500Z");
    EXPECT_EQ(time::stored_to_answer("2024-05-01T12:20:30+02:00"), "2024-05-01T10:20:30Z");
    EXPECT_EQ(time::stored_to_answer("2024-02-29T00:00:00Z"), "2024-02-29T00:00:00Z");
    // Refused in turn: a blank in place of the T, a 29 February outside a leap year, a missing
    // offset, and text that is no date at all.
    for (const char* bad : {"2024-05-01 10:20:30", "2023-02-29T00:00:00Z", "2024-05-01T10:20:30", "x", ""}) {
        EXPECT_FALSE(time::parse_rfc3339(bad)) << bad;
        const auto answered = time::parse_rfc3339(time::stored_to_answer(bad));
        ASSERT_TRUE(answered) << bad;
        // The fallback can't be compared exactly because the clock moves on between the two calls,
        // hence the five seconds.
        EXPECT_LT(abs(duration_cast<seconds>(*answered - time::now()).count()), 5) << bad;
    }
}

TEST(Time, KeepsEveryInstantFromYearOneToYear9999) {
    // A signed 64-bit count of nanoseconds from 1970 ends in 1677 and 2262. The two cases with
    // those years lie one nanosecond outside that range, so such a count would fail them. In the
    // 1600 case the offset -01:00 adds an hour and carries the leap day over into 1 March.
    const std::pair<const char*, const char*> cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"},
        {"1600-02-29T23:59:59.5-01:00", "1600-03-01T00:59:59.500Z"},
        {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"},
        {"2300-01-01T00:00:00+00:00", "2300-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
    };
    for (auto [stored, answer] : cases) EXPECT_EQ(time::stored_to_answer(stored), answer) << stored;
    // Instants before 1970 give negative milliseconds.
    EXPECT_EQ(time::to_unix_millis(*time::parse_rfc3339("0001-01-01T00:00:00Z")), -62135596800000);
    EXPECT_EQ(time::to_unix_millis(*time::parse_rfc3339("9999-12-31T23:59:59.999Z")), 253402300799999);
    EXPECT_LT(*time::parse_rfc3339("0001-01-01T00:00:00Z"), *time::parse_rfc3339("9999-12-31T23:59:59Z"));
}
