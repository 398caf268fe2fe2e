/*
 * Checks the strict base64 decoder and the UTF-8 test by tables of input and expected result. Good
 * text is decoded and encoded back to the same characters; bad text must give the exact error,
 * with symbol value and offset.
 */
#include "updates/base64.hpp"

#include <gtest/gtest.h>

namespace orvex::updates {
namespace {

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The last row reaches the two symbols outside letters and digits and gives bytes above 127, so it
// also shows that no sign creeps in.
TEST(Base64, DecodesPaddedStandardText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        auto d = base64_decode(c.in);
        ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().text;
        EXPECT_EQ(text_of(*d), c.out) << c.in;
        EXPECT_EQ(base64_encode(c.out), c.in);
    }
}

// Bits left over before the padding must be zero: in "Zh==" the h stands for 33, or 100001, whose
// low four bits are not. The NUL row gives its length, or the string would end there.
TEST(Base64, RefusesWithTheDecoderTexts) {
    const struct {
        std::string in;
        const char* text;
    } cases[] = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm8=\n", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
        {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
    };
    for (const auto& c : cases) {
        auto d = base64_decode(c.in);
        ASSERT_FALSE(d.has_value()) << c.in;
        EXPECT_EQ(d.error().text, c.text) << c.in;
    }
}

// Besides cut-off sequences and stray bytes, the refused rows hold overlong forms (c0 af, e0 80
// af), a surrogate (ed a0 80) and a value above U+10FFFF (f4 90 80 80).
TEST(Utf8, TellsWellFormedText) {
    const struct {
        std::string bytes;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xe2\x80\xa6", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xff", false},
        {"\x80", false},
        {"a\xe2\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_utf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace orvex::updates
