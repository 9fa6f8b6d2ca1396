/*
 * Checks number formatting with a fixed count of decimals, the trimmed form and strict parsing.
 * One helper holds all the expectations and runs twice, under the default locale and under one
 * with a decimal comma, so both runs must give identical results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/number_text.hpp"
#include "support/scoped_locale.hpp"

using namespace korvale;

namespace {

void expect_c_locale_forms() {
    struct Case {
        double value;
        int decimals;
        const char* fixed;
        const char* trimmed;
    };
    // Trimming drops zeros after the point, then a bare point, and also the sign of a zero:
    // -0.00001 at 4 decimals is "-0.0000" fixed but "0" trimmed. 0.125 is exact in binary, so it
    // is a true tie and goes to the even digit, 0.12.
    const Case cases[] = {
        {595.27559, 4, "595.2756", "595.2756"},
        {210.0, 1, "210.0", "210"},
        {100.5, 2, "100.50", "100.5"},
        {1500.0, 0, "1500", "1500"},  // no point: zeros stay
        {-0.00001, 4, "-0.0000", "0"},
        {0.125, 2, "0.12", "0.12"},  // rounds half to even, as printf
        {1e30, 1, "1000000000000000019884624838656.0", "1000000000000000019884624838656"},
        {std::numeric_limits<double>::infinity(), 1, "inf", "inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text::fixed(c.value, c.decimals), c.fixed) << c.value;
        EXPECT_EQ(number_text::trimmed(c.value, c.decimals), c.trimmed) << c.value;
    }

    EXPECT_EQ(number_text::parse<int>("3"), 3);
    EXPECT_EQ(number_text::parse<long long>("-250"), -250);
    EXPECT_EQ(number_text::parse<double>("1.5"), 1.5);
    // The whole text must be the number: a leading blank, a plus sign or trailing letters fail it,
    // and so does 99999999999, which does not fit an int.
    for (const char* bad : {"", "1,5", "12abc", " 1", "+1", "99999999999", "abc"})
        EXPECT_FALSE(number_text::parse<int>(bad)) << bad;
    EXPECT_FALSE(number_text::parse<double>("1,5"));
}

}  // namespace

TEST(NumberText, WritesAndReadsTheCLocaleForm) { expect_c_locale_forms(); }

TEST(NumberText, IgnoresADecimalCommaLocale) {
    korvale::testing::ScopedLocale de(korvale::testing::kDecimalCommaLocale);
    if (!de.ok()) GTEST_SKIP() << korvale::testing::kDecimalCommaLocale << " is not installed (scripts/make-test-locale.sh)";
    expect_c_locale_forms();
}
