#include "updates/rfc3339.hpp"

#include <gtest/gtest.h>

namespace orvex::updates {
namespace {

TEST(Rfc3339, AcceptsDateTimes) {
    const char* cases[] = {
        "2026-12-21T15:22:25Z",           "2026-12-21t15:22:25z",      "2026-12-21 15:22:25Z",
        "2026-12-21T15:22:25.123456789Z", "2026-12-21T15:22:25+01:00", "2026-12-21T15:22:25-23:59",
        "2024-02-29T00:00:00Z",           "2026-12-31T23:59:60Z",
    };
    for (const char* c : cases) {
        auto r = check_rfc3339(c);
        EXPECT_TRUE(r.has_value()) << c << ": " << r.error().text;
    }
}

TEST(Rfc3339, RefusesWithAMessage) {
    const char* cases[] = {
        "",
        "2026-12-21",
        "2026-12-21T15:22Z",
        "2026-12-21T15:22:25",
        "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z",
        "2026-12-32T00:00:00Z",
        "2026-12-21T24:00:00Z",
        "2026-12-21T15:22:25.Z",
        "2026-12-21T15:22:25+0100",
        "2026-12-21T15:22:25Z ",
        "26-12-21T15:22:25Z",
        "2026-12-21T15:22:25+24:00",
        "2026-12-21T15:22:60Z",
    };
    for (const char* c : cases) {
        auto r = check_rfc3339(c);
        ASSERT_FALSE(r.has_value()) << c;
        EXPECT_FALSE(r.error().text.empty()) << c;
    }
}

}  // namespace
}  // namespace orvex::updates
