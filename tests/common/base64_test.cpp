#include <gtest/gtest.h>

#include "common/base64.hpp"

using namespace korvale;

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(base64::encode(plain), coded);
        auto back = base64::decode(coded);
        ASSERT_TRUE(back) << coded;
        EXPECT_EQ(*back, plain);
    }
    const std::string all_bytes = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s.push_back(char(i));
        return s;
    }();
    EXPECT_EQ(*base64::decode(base64::encode(all_bytes)), all_bytes);
}

TEST(Base64, RefusesNonCanonicalText) {
    const char* bad[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zm9v Yg==", // blank inside
        "Zm9v\nYg==",// line break
        "Zh==",      // non-zero trailing bits
        "Zm9=",      // non-zero trailing bits
        "Z===",      // one symbol in the last group
        "Zg==Zg==",  // data after padding
        "Zm9v-_==",  // URL-safe alphabet
        "=",         // padding only
        " Zg==",     // leading blank
    };
    for (const char* text : bad) {
        base64::DecodeError e;
        EXPECT_FALSE(base64::decode(text, &e)) << text;
        EXPECT_FALSE(e.message.empty()) << text;
    }
}
