#include "updates/semver.hpp"

#include <gtest/gtest.h>

namespace orvex::updates {
namespace {

TEST(SemverRead, AcceptsAndWritesBack) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"0.1.2", "0.1.2"},
        {"v0.1.3", "0.1.3"},
        {"vv0.1.3", "0.1.3"},
        {"1.0.0-rc.1+build.7", "1.0.0-rc.1+build.7"},
        {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
        {"1.0.0+001", "1.0.0+001"},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& c : cases) {
        auto v = parse_semver_v(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text;
        EXPECT_EQ(to_string(*v), c.written) << c.text;
    }
}

TEST(SemverRead, RefusesWithAMessage) {
    const char* cases[] = {
        "",           "v",
        "vvv",        "V0.1.3",
        " 0.1.3",     "0.1.3 ",
        "0.1",        "01.1.3",
        "0.01.3",     "0.1.03",
        "1.0.0-",     "1.0.0+",
        "1.0.0-01",   "1.0.0-a..b",
        "1.0.0+a..b", "1.0.0-a_b",
        "1.0.0+é",    "18446744073709551616.0.0",
        "1.0.0.0",    "1..0",
        "-1.0.0",     "1.0.0-rc.1+b+c",
        "1.2",        "1.2.x",
        "1.2.-3",     "1.2.3-a..b",
    };
    for (const char* text : cases) {
        auto v = parse_semver_v(text);
        ASSERT_FALSE(v.has_value()) << '"' << text << "\" read as " << to_string(*v);
        EXPECT_FALSE(v.error().text.empty()) << text;
    }
}

TEST(SemverRead, StrictReaderKeepsLeadingV) { EXPECT_FALSE(parse_semver("v1.0.0").has_value()); }

SemVer must(const char* text) {
    auto v = parse_semver(text);
    EXPECT_TRUE(v.has_value()) << text;
    // The default value lets the calling test go on after a failed read, which EXPECT_TRUE has
    // already reported.
    return v.value_or(SemVer{});
}

TEST(SemverOrder, RanksInOrder) {
    // Each text ranks strictly below the next.
    const char* ascending[] = {
        "0.1.1",      "0.1.2-alpha",  "0.1.2-alpha.1", "0.1.2-alpha.beta",
        "0.1.2-beta", "0.1.2-beta.2", "0.1.2-beta.11", "0.1.2-rc.1",
        "0.1.2",      "0.1.2+1",
        "0.1.2+01",  // same value, more digits written
        "0.1.2+2",    "0.1.2+10",     "0.1.2+10.a",    "0.1.2+a",
        "0.1.2+b",    "0.1.3-beta",   "0.1.3",         "0.2.0",
        "1.0.0",      "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const SemVer lo = must(ascending[i]), hi = must(ascending[i + 1]);
        EXPECT_EQ(compare(lo, hi), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare(hi, lo), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(SemverOrder, EqualOnlyWhenAllPartsAre) {
    EXPECT_EQ(compare(must("1.2.3-rc.1+b.7"), must("1.2.3-rc.1+b.7")), std::strong_ordering::equal);
    EXPECT_TRUE(same_version(must("1.2.3-rc.1+b.7"), must("1.2.3-rc.1+b.7")));
    EXPECT_FALSE(same_version(must("0.1.3"), must("0.1.3+build.7")));
    EXPECT_FALSE(same_version(must("0.1.3+7"), must("0.1.3+07")));
}

}  // namespace
}  // namespace orvex::updates
