// Runs with a session bus address that leads nowhere: every call must fail with a code other
// than "not found", so callers can tell a failure from "nothing stored".
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

namespace {

using orvex::platform::CREDENTIAL_NOT_FOUND;
using orvex::platform::CredentialType;
using orvex::platform::SecretServiceStore;

TEST(SecretServiceUnreachable, StoreCallsFailWithoutNotFound) {
    SecretServiceStore store;
    auto read = store.read(u"OrvexHub2/session/x", CredentialType::Generic);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error(), CREDENTIAL_NOT_FOUND);
    auto removed = store.remove(u"OrvexHub2/session/x", CredentialType::Generic);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error(), CREDENTIAL_NOT_FOUND);
}

}  // namespace
