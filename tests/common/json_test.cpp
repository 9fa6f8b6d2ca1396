/*
 * Pins down the text json::dump writes, the values json::parse reads back and the phrases
 * json::describe gives. The number cases look for the shortest digits that still identify the
 * value, whatever the process locale is. Two rules about objects are held as well: keys stay in
 * insertion order, and a repeated key keeps its first value and leaves a marker that
 * json::duplicate_key returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.hpp"
#include "support/scoped_locale.hpp"

using namespace korvale;

// The digits depend on the width of the number: 18.0f * 25.4f gives 457.19998 as a float, where
// the same value widened to double would need more digits. The switch to exponent form differs
// too: 1e13 as a float is already "1e13", while 1e15 as a double is still written out and 1e16 is
// "1e16". JSON has no infinity or NaN, so both become null.
TEST(Json, WritesSingleAndDoublePrecisionInShortestForm) {
    // Single precision: exponent form below 0.000001 and from 10^13 on.
    const std::pair<float, const char*> singles[] = {
        {18.0f * 25.4f, "457.19998"}, {12.0f * 25.4f, "304.8"}, {18.0f, "18.0"}, {0.5f, "0.5"}, {0.0f, "0.0"},
        {0.000007f, "0.000007"}, {0.000001f, "0.000001"}, {0.0000009f, "9e-7"}, {-0.000007f, "-0.000007"},
        {15000000000000.0f, "1.5e13"}, {10000000000000.0f, "1e13"}, {9999999000000.0f, "9999999000000.0"},
        {1e15f, "1e15"}, {3.4028235e38f, "3.4028235e38"}, {1.0e-45f, "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"}};
    for (auto [value, text] : singles) EXPECT_EQ(json::dump(json::f32(value)), text) << text;
    const std::pair<double, const char*> doubles[] = {
        {1.0, "1.0"}, {-2.5, "-2.5"}, {1e39, "1e39"}, {1.5e-7, "1.5e-7"}, {0.001, "0.001"},
        {123456789012345680.0, "1.2345678901234568e17"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}};
    for (auto [value, text] : doubles) EXPECT_EQ(json::dump(Json(value)), text);
    EXPECT_EQ(json::dump(Json(std::nan(""))), "null");
}

TEST(Json, ReadsAndWritesThePointUnderADecimalCommaLocale) {
    korvale::testing::ScopedLocale de(korvale::testing::kDecimalCommaLocale);
    if (!de.ok()) GTEST_SKIP() << korvale::testing::kDecimalCommaLocale << " is not installed";
    auto parsed = json::parse(R"({"paper_width_mm":100.5,"scale":1.5e-7})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::dump(*parsed), R"({"paper_width_mm":100.5,"scale":1.5e-7})");
    EXPECT_EQ(json::dump(json::f32(18.0f * 25.4f)), "457.19998");
}

TEST(Json, KeepsKeyOrderAndReplacesInvalidUtf8) {
    Json o = Json::object();
    o["zeta"] = 1;
    o["alpha"] = "a\"b\\c\n\x01";
    o["mid"] = std::string("bad \xff\xfe end");
    EXPECT_EQ(json::dump(o), "{\"zeta\":1,\"alpha\":\"a\\\"b\\\\c\\n\\u0001\",\"mid\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
    // Long plain runs between escapes, at either end.
    const std::string run(100000, 'A');
    EXPECT_EQ(json::dump(Json("\t" + run + "\x1f\xC3\xA9" + run + "\"")),
              "\"\\t" + run + "\\u001f\xC3\xA9" + run + "\\\"\"");
}

TEST(Json, DescribesValuesLikeTheReader) {
    EXPECT_EQ(json::describe(Json("x")), "string \"x\"");
    EXPECT_EQ(json::describe(Json("a\"b\n")), "string \"a\\\"b\\n\"");
    EXPECT_EQ(json::describe(*json::parse("70000")), "integer `70000`");
    EXPECT_EQ(json::describe(*json::parse("-1")), "integer `-1`");
    EXPECT_EQ(json::describe(*json::parse("10.0")), "floating point `10.0`");
    // The number is described from its parsed value, not its source text: 1e2 reads as floating
    // point and comes out as 100.0.
    EXPECT_EQ(json::describe(*json::parse("1e2")), "floating point `100.0`");
    EXPECT_EQ(json::describe(Json(true)), "boolean `true`");
    EXPECT_EQ(json::describe(Json(nullptr)), "null");
    EXPECT_EQ(json::describe(Json::array()), "sequence");
    EXPECT_EQ(json::describe(Json::object()), "map");
}

TEST(Json, MarksRepeatedKeysAndKeepsTheFirstValue) {
    auto parsed = json::parse(R"({"a":1,"b":{"c":2,"c":3},"a":4})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"], 1);
    // A null pointer means no key was repeated, so this has to hold before the next line
    // dereferences it.
    ASSERT_NE(json::duplicate_key(*parsed), nullptr);
    EXPECT_EQ(*json::duplicate_key(*parsed), "a");
    // Each object carries its own marker: "a" for the outer one, "c" for the inner one. The dump
    // below shows neither.
    EXPECT_EQ(*json::duplicate_key((*parsed)["b"]), "c");
    EXPECT_EQ((*parsed)["b"]["c"], 2);
    EXPECT_EQ(json::dump(*parsed), R"({"a":1,"b":{"c":2}})");
    EXPECT_FALSE(json::parse("{\"a\":"));
}
