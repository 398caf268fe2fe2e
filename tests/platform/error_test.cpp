/*
 * Exercises ORVEX_TRY, which yields the value of a successful result and otherwise returns the
 * failure from the enclosing function. Two small steps that can fail are run in sequence by chain,
 * and a shared list of step names shows how far it came. The table then compares value, error and
 * steps for each outcome.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvex::platform;

Result<std::unique_ptr<int>> owned(bool ok) {
    if (!ok) return fail(ErrorKind::NotFound, "no such thing");
    // A unique_ptr cannot be copied, so chain only compiles if the macro moves the value out.
    return std::make_unique<int>(7);
}

Result<> check(bool ok, std::vector<std::string>& steps) {
    // Recorded before the outcome is decided, so "checked" appears even when this step fails.
    steps.push_back("checked");
    if (!ok) return fail(Error{ErrorKind::PermissionDenied, 13, "denied (os error 13)"});
    return {};
}

// Takes the value of each step, and on the first failure returns it unchanged, with nothing
// after it run.
Result<int> chain(bool first, bool second, std::vector<std::string>& steps) {
    ORVEX_TRY(check(first, steps));
    std::unique_ptr<int> value = ORVEX_TRY(owned(second));
    steps.push_back("took the value");
    return *value + 1;
}

TEST(Try, GivesTheValueOrPassesTheFirstFailureOnUnchanged) {
    const struct {
        bool first, second;
        std::optional<int> value;
        ErrorKind kind;
        std::optional<int> os_code;
        std::string text;
        std::vector<std::string> steps;
    } cases[] = {
        {true, true, 8, {}, {}, "", {"checked", "took the value"}},
        {false, true, {}, ErrorKind::PermissionDenied, 13, "denied (os error 13)", {"checked"}},
        {true, false, {}, ErrorKind::NotFound, std::nullopt, "no such thing", {"checked"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        const auto result = chain(c.first, c.second, steps);
        EXPECT_EQ(steps, c.steps);
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << result.error().text;
            EXPECT_EQ(*result, *c.value);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, c.kind);
            EXPECT_EQ(result.error().os_code, c.os_code);
            EXPECT_EQ(result.error().text, c.text);
        }
    }
}

}  // namespace
