// Runs against a real Secret Service: started by with_keyring.sh in its own D-Bus session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_vault/session_vault.hpp"

namespace {

using namespace orvex::session_vault;

// Both tokens have the accepted length of 43 characters and differ from each other, so a read
// shows which write it came from.
const std::string TOKEN_A = "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";
const std::string TOKEN_B = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQ_-98765";

TEST(SecretServiceVault, StoresReadsReplacesAndRemoves) {
    const std::string server = "https://chat.example.test/api";
    auto empty = read_session_token(server);
    ASSERT_TRUE(empty) << empty.error().text;
    // The outer result is a success and the inner value is empty: a missing entry is an answer,
    // not an error. This needs a keyring that holds nothing yet for this server.
    EXPECT_EQ(*empty, std::nullopt);

    ASSERT_TRUE(write_session_token(server, TOKEN_A));
    EXPECT_EQ(read_session_token(server).value(), TOKEN_A);
    ASSERT_TRUE(write_session_token(server, TOKEN_B));
    EXPECT_EQ(read_session_token(server).value(), TOKEN_B);

    ASSERT_TRUE(delete_session_token(server));
    EXPECT_EQ(read_session_token(server).value(), std::nullopt);
    EXPECT_TRUE(delete_session_token(server)) << "removing what is not there is no failure";
}

// The pairs differ by a trailing slash, by the case of the host, and by a precomposed é (C3 A9)
// against e plus a combining accent (65 CC 81).
TEST(SecretServiceVault, ServerTextsThatDifferAnyhowAreTwoEntries) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"https://pairs.example.test", "https://pairs.example.test/"},
        {"https://case.example.test", "https://CASE.example.test"},
        {"https://accent.example.test/\xC3\xA9", "https://accent.example.test/e\xCC\x81"},
    };
    // The second text is read before it is written, so a token found there would mean both texts
    // share one entry. Both are deleted at the end.
    for (const auto& [first, second] : pairs) {
        ASSERT_TRUE(write_session_token(first, TOKEN_A)) << first;
        EXPECT_EQ(read_session_token(second).value(), std::nullopt) << second;
        ASSERT_TRUE(write_session_token(second, TOKEN_B)) << second;
        EXPECT_EQ(read_session_token(first).value(), TOKEN_A) << first;
        EXPECT_EQ(read_session_token(second).value(), TOKEN_B) << second;
        ASSERT_TRUE(delete_session_token(second));
        EXPECT_EQ(read_session_token(first).value(), TOKEN_A) << first;
        ASSERT_TRUE(delete_session_token(first));
    }
}

}  // namespace
