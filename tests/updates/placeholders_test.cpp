#include "updates/placeholders.hpp"

#include <gtest/gtest.h>

namespace orvex::updates {
namespace {

TEST(Placeholders, VersionEncoding) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"0.1.2", "0.1.2"},
        {"1.0.0+abc", "1.0.0%2Babc"},
        {"1.0.0-rc.1+b.2", "1.0.0-rc.1%2Bb.2"},
        {std::string("a\x01\x1f\x7f b/%\xc3\xa9", 10), "a%01%1F%7F b/%%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_version(c.in), c.out);
}

TEST(Placeholders, BothFormsEverywhere) {
    const PlaceholderValues v{"1.0.0+abc", "linux", "x86_64", "unknown"};
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://u.test/updates/latest.json", "https://u.test/updates/latest.json"},
        {"https://u.test/{{target}}/{{arch}}/{{current_version}}",
         "https://u.test/linux/x86_64/1.0.0%2Babc"},
        {"https://u.test/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
         "%7B%7Bbundle_type%7D%7D",
         "https://u.test/linux/x86_64/1.0.0%2Babc/unknown"},
        {"https://u.test/"
         "l.json?t={{target}}&a={{arch}}&v={{current_version}}&k={{bundle_type}}&t2={{target}}",
         "https://u.test/l.json?t=linux&a=x86_64&v=1.0.0%2Babc&k=unknown&t2=linux"},
        {"https://u.test/{{Target}}/{target}", "https://u.test/{{Target}}/{target}"},
    };
    for (const auto& c : cases) EXPECT_EQ(complete_endpoint(c.in, v), c.out) << c.in;
}

}  // namespace
}  // namespace orvex::updates
