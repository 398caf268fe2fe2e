// Runs with a session bus address that leads nowhere: without a Secret Service the vault answers
// its failure texts, never "no session".
#include <gtest/gtest.h>

#include <string>

#include "session_vault/session_vault.hpp"

namespace {

using namespace orvex::session_vault;

const std::string SERVER = "https://chat.example.test/api";

TEST(SecretServiceUnreachable, VaultAnswersItsFailureTexts) {
    auto read = read_session_token(SERVER);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "Windows Credential Manager could not read your saved session.");
    auto written = write_session_token(SERVER, "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "Windows Credential Manager could not save your session.");
    auto removed = delete_session_token(SERVER);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text,
              "Windows Credential Manager could not remove your saved session.");
}

}  // namespace
