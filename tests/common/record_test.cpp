/*
 * Checks how a struct is decoded from JSON and encoded back through its record::Traits. Sample has
 * a field of each supported shape used here, and its traits tie JSON names to members.
 * decode_error sends a text through parse and decode and returns the error, so the refusals can be
 * listed as plain pairs of input and message.
 */
#include <gtest/gtest.h>

#include "common/record.hpp"

using namespace korvale;

namespace {

// Only the optional members may be absent or null in the object form; leaving out another one is a
// "missing field" error, whatever default it has here.
struct Sample {
    std::string name;
    float width_mm = 0;
    std::optional<float> photo_mm;
    int32_t brightness = 0;
    std::optional<int32_t> dpi;
    uint16_t port = 0;
    std::vector<float> widths;
};

}  // namespace

template <>
struct korvale::record::Traits<Sample> {
    // This name appears in the error texts, as in "expected struct Sample".
    static constexpr const char* name = "Sample";
    // The order of this tuple is part of the format: it sets the positions in the array form, the
    // order in which encode writes and which missing field is reported first.
    static constexpr auto fields = std::make_tuple(
        field("name", &Sample::name), field("width_mm", &Sample::width_mm), field("photo_mm", &Sample::photo_mm),
        field("brightness", &Sample::brightness), field("dpi", &Sample::dpi), field("port", &Sample::port),
        field("widths", &Sample::widths));
};

namespace {

// Returns "ok" when decoding succeeds, so an input that is wrongly accepted shows up as a mismatch
// with the expected message. The text must be valid JSON, because the parsed value is dereferenced
// right after.
std::string decode_error(const std::string& text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    auto r = record::decode<Sample>(*parsed);
    return r ? std::string("ok") : r.error();
}

}  // namespace

TEST(Record, AcceptsObjectAndArrayForms) {
    // Keys may come in any order, the unknown key "extra" is ignored, and the integers 210 and 2
    // are accepted for float fields. The absent photo_mm and the null dpi both end up empty.
    auto a = record::decode<Sample>(*json::parse(
        R"({"widths":[2,1.5],"port":9181,"brightness":-3,"width_mm":210,"name":"A4","extra":{"x":[]},"dpi":null})"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->name, "A4");
    EXPECT_FLOAT_EQ(a->width_mm, 210.0f);
    EXPECT_FALSE(a->photo_mm);
    EXPECT_FALSE(a->dpi);
    EXPECT_EQ(a->port, 9181);
    EXPECT_EQ(a->widths, (std::vector<float>{2.0f, 1.5f}));

    // Values go by position, so 300 is dpi and 80 is port; an empty optional still needs its null
    // to hold the place.
    auto b = record::decode<Sample>(*json::parse(R"(["A4", 210.5, null, 1, 300, 80, []])"));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b->dpi, 300);
    EXPECT_FALSE(b->photo_mm);
}

TEST(Record, AnswersTheReaderTexts) {
    // "Invalid type" means the wrong kind of value, "invalid value" the right kind out of range:
    // 2147483648 is one more than an i32 holds, while 10.0 is refused for i32 although it has no
    // fraction. The second case lacks both width_mm and port, and the one declared first is named.
    // An array that is too short and one that is too long get different texts.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"width_mm":1,"brightness":1,"port":1,"widths":[]})", "missing field `name`"},
        {R"({"name":"x","brightness":1,"widths":[]})", "missing field `width_mm`"},
        {R"({"name":5,"width_mm":1,"brightness":1,"port":1,"widths":[]})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"x","width_mm":"1","brightness":1,"port":1,"widths":[]})", "invalid type: string \"1\", expected f32"},
        {R"({"name":"x","width_mm":1,"brightness":10.0,"port":1,"widths":[]})", "invalid type: floating point `10.0`, expected i32"},
        {R"({"name":"x","width_mm":1,"brightness":1,"dpi":2147483648,"port":1,"widths":[]})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"name":"x","width_mm":1,"brightness":1,"port":70000,"widths":[]})", "invalid value: integer `70000`, expected u16"},
        {R"({"name":"x","width_mm":1,"brightness":1,"port":-1,"widths":[]})", "invalid value: integer `-1`, expected u16"},
        {R"({"name":"x","width_mm":1,"brightness":1,"port":1,"widths":"2"})", "invalid type: string \"2\", expected a sequence"},
        {R"({"name":"x","width_mm":1,"brightness":1,"port":1,"widths":[true]})", "invalid type: boolean `true`, expected f32"},
        {R"({"name":"x","name":"y","width_mm":1,"brightness":1,"port":1,"widths":[]})", "duplicate field `name`"},
        // Ill-typed values are examined in byte order of their keys, not in the order sent.
        {R"({"width_mm":"w","name":5,"brightness":1,"port":1,"widths":[]})", "invalid type: integer `5`, expected a string"},
        {R"({"widths":"2","port":"1","name":"x","width_mm":1,"brightness":1})", "invalid type: string \"1\", expected u16"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        {R"(["A4", 210.5, null, 1, 300, 80])", "invalid length 6, expected struct Sample with 7 elements"},
        {R"(["A4", 210.5, null, 1, 300, 80, [], 1])", "invalid length 8, expected fewer elements in array"},
        {R"([])", "invalid length 0, expected struct Sample with 7 elements"},
    };
    for (auto [input, expected] : cases) EXPECT_EQ(decode_error(input), expected) << input;
}

TEST(Record, WritesFieldsInDeclaredOrder) {
    Sample s{"A4", 457.19998f, std::nullopt, 2, 300, 9181, {1.0f}};
    // An empty optional is written as null, not left out.
    EXPECT_EQ(json::dump(record::encode(s)),
              R"({"name":"A4","width_mm":457.19998,"photo_mm":null,"brightness":2,"dpi":300,"port":9181,"widths":[1.0]})");
    // An encoded record reads back as it was, single-precision values included.
    auto back = record::decode<Sample>(record::encode(s));
    ASSERT_TRUE(back) << back.error();
    // Compared exactly, not within a tolerance: the encoded float must come back as the same
    // value.
    EXPECT_EQ(back->width_mm, s.width_mm);
    EXPECT_EQ(back->widths, s.widths);
}
