/*
 * Exercises the token check, the mapping from server text to credential target, and the read,
 * write and delete calls against an in-memory credential store. Server text is checked first, then
 * the token on a write, and only then is the store called; the tests observe this order through
 * error texts and the store's call counter. Tests that touch a store create their own, so no entry
 * carries over between them. Besides reading back through the vault, they inspect the store's
 * entries directly, plant raw blobs and inject error codes to reach states that the vault itself
 * would not produce.
 */
#include "session_vault/session_vault.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvex::session_vault;
using orvex::platform::CREDENTIAL_NOT_FOUND;
using orvex::platform::CredentialType;
using orvex::platform::MemoryCredentialStore;
using orvex::platform::Persist;

const std::string TOKEN_A = "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";
const std::string TOKEN_B = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQ_-98765";
const std::string SERVER = "https://chat.example.test/api";

// Appends the unit whole, so the result has unit size times count bytes: repeat("_-", 21) gives 42
// bytes, and one more "_" makes a full token.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(unit);
    return out;
}

// Takes the value without checking for an error, so it is meant for server texts that pass the
// server check.
std::u16string target_of(std::string_view server) { return session_target_name(server).value(); }

// Looks into the store's entries directly instead of calling read_session_token, which would turn
// a malformed blob into "none" and would also use up an injected failure.
std::string blob_text(const MemoryCredentialStore& store, std::string_view server) {
    const auto& entry = store.entries().at({target_of(server), CredentialType::Generic});
    return {entry.blob.begin(), entry.blob.end()};
}

TEST(SessionTokenForm, TokensAreCheckedByteForByte) {
    // The cases below cut and extend TOKEN_A by fixed counts, so they only mean what their names
    // say while its length equals the required one.
    ASSERT_EQ(TOKEN_A.size(), SESSION_TOKEN_LENGTH);
    struct Case {
        std::string name;
        std::string token;
        bool valid;
    };
    // With 42 valid bytes, one appended byte gives the right length of 43, so those cases can be
    // refused only for the byte itself.
    const std::string base = TOKEN_A.substr(0, 42);
    // Length counts bytes, not characters: 41 bytes plus the two of é make 43, so that case fails
    // on its content. The nul is appended as a one-character string, because a plain "\0" literal
    // would add nothing and would test 42 bytes instead.
    const std::vector<Case> cases = {
        {"every allowed class", TOKEN_A, true},
        {"digits only", std::string(43, '7'), true},
        {"underscores and hyphens", repeat("_-", 21) + "_", true},
        {"42 characters", base, false},
        {"44 characters", TOKEN_A + "A", false},
        {"empty", "", false},
        {"equals sign", base + "=", false},
        {"plus sign", base + "+", false},
        {"slash", base + "/", false},
        {"space", base + " ", false},
        {"control byte", base + "\x01", false},
        {"nul byte", base + std::string(1, '\0'), false},
        {"byte 0x80", base + "\x80", false},
        {"non-ASCII letter in 43 bytes", TOKEN_A.substr(0, 41) + "\xC3\xA9", false},
        {"dot", base + ".", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_session_token(c.token), c.valid) << c.name;
    }
}

TEST(SessionTargetName, ServerChecks) {
    struct Case {
        std::string name;
        std::string server;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"1 byte", "x", true},
        {"1024 bytes", std::string(1024, 'a'), true},
        {"1025 bytes", std::string(1025, 'a'), false},
        {"512 two-byte characters", repeat("\xC3\xA9", 512), true},
        {"342 three-byte characters (1026 bytes)", repeat("\xE2\x82\xAC", 342), false},
        {"tab", "https://a\tb", false},
        {"line feed", "https://a\nb", false},
        {"nul", std::string("https://a\0b", 11), false},
        {"U+001F", "https://a\x1F", false},
        {"U+007F", "https://a\x7F", false},
        {"U+0080", "https://a\xC2\x80", false},
        {"U+0085", "https://a\xC2\x85", false},
        {"U+009F", "https://a\xC2\x9F", false},
        {"space", "https://a b", true},
        {"U+00A0", "https://a\xC2\xA0", true},
        {"U+2028", "https://a\xE2\x80\xA8", true},
        {"character above U+FFFF", "https://\xF0\x9F\x98\x80", true},
        {"not UTF-8", "https://a\xFF", false},
        {"truncated sequence", "https://a\xE2\x82", false},
    };
    for (const auto& c : cases) {
        auto target = session_target_name(c.server);
        if (c.valid) {
            EXPECT_TRUE(target.has_value()) << c.name;
        } else {
            // Asserting stops the test here on an unexpected success, so error() is never read
            // from a result that holds a value.
            ASSERT_FALSE(target.has_value()) << c.name;
            EXPECT_EQ(target.error().text, "Invalid session server.") << c.name;
        }
    }
}

TEST(SessionTargetName, IsThePrefixAndTheServerAsUtf16) {
    // The offsets further down count from this length.
    EXPECT_EQ(SESSION_TARGET_PREFIX.size(), 18u);
    auto target = session_target_name("https://h\xC3\xA9/\xF0\x9F\x98\x80/");
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, u"OrvexHub2/session/https://h\u00E9/\U0001F600/");
    // The emoji travels as a surrogate pair, then comes the one terminating unit.
    EXPECT_EQ((*target)[18 + 11], 0xD83D);
    EXPECT_EQ((*target)[18 + 12], 0xDE00);
    EXPECT_EQ(target->c_str()[target->size()], u'\0');
    // The terminator must not be counted in the size; a nul inside the string would cut the name
    // short for a reader that stops at the first one.
    EXPECT_EQ(target->find(u'\0'), std::u16string::npos);
}

TEST(SessionVault, StoreThenLoadIsExactPerServerText) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));
    EXPECT_EQ(read_session_token(store, SERVER).value(), TOKEN_A);
    // Other texts are other entries: no trailing-slash removal, no case folding, no trimming.
    for (const std::string& other :
         {SERVER + "/", std::string("HTTPS://chat.example.test/api"), " " + SERVER, SERVER + " "}) {
        // The texts with a leading or trailing space pass the server check, so the lookup succeeds
        // and finds nothing rather than being refused.
        auto read = read_session_token(store, other);
        ASSERT_TRUE(read) << other;
        EXPECT_EQ(*read, std::nullopt) << other;
    }
}

TEST(SessionVault, WritesTheGenericRecord) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));
    ASSERT_EQ(store.entries().size(), 1u);
    // Fixes every field that ends up in the store, because a changed type or target name would
    // leave entries written earlier out of reach.
    const auto& entry = store.entries().begin()->second;
    EXPECT_EQ(entry.record.flags, 0u);
    EXPECT_EQ(entry.record.type, CredentialType::Generic);
    EXPECT_EQ(entry.record.target_name, u"OrvexHub2/session/https://chat.example.test/api");
    EXPECT_EQ(entry.record.comment, std::nullopt);
    EXPECT_EQ(entry.record.last_written, 0u);
    EXPECT_EQ(entry.record.persist, Persist::LocalMachine);
    EXPECT_EQ(entry.record.target_alias, std::nullopt);
    EXPECT_EQ(entry.record.user_name, std::nullopt);
    // The blob is the 43 token bytes as they are, with no terminator and no widening to UTF-16.
    EXPECT_EQ(std::string(entry.blob.begin(), entry.blob.end()), TOKEN_A);
}

// Entries are keyed by target name and type, so a second write for the same server replaces the
// first without a delete in between.
TEST(SessionVault, TwoStoresLeaveOneEntryWithTheSecondToken) {
    MemoryCredentialStore store;
    ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));
    ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_B));
    EXPECT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(read_session_token(store, SERVER).value(), TOKEN_B);
}

TEST(SessionVault, RefusedTokenLeavesTheEarlierOneInPlace) {
    // The refused tokens are built from TOKEN_B while the store holds TOKEN_A, so even a partial
    // write would show up in the final read.
    const std::vector<std::string> refused = {TOKEN_B.substr(0, 42),
                                              TOKEN_B + "x",
                                              TOKEN_B.substr(0, 42) + "=",
                                              TOKEN_B.substr(0, 42) + "+",
                                              TOKEN_B.substr(0, 42) + "/",
                                              TOKEN_B.substr(0, 41) + "\xC3\xA9",
                                              ""};
    for (const auto& token : refused) {
        MemoryCredentialStore store;
        ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));
        // Taken after the first write, so the comparison below covers the refused write alone.
        const auto calls = store.calls();
        auto result = write_session_token(store, SERVER, token);
        ASSERT_FALSE(result) << token;
        EXPECT_EQ(result.error().text, "Invalid session token.") << token;
        EXPECT_EQ(store.calls(), calls) << "no store call for " << token;
        EXPECT_EQ(read_session_token(store, SERVER).value(), TOKEN_A) << token;
    }
}

TEST(SessionVault, InvalidServerIsRefusedBeforeTheTokenAndTheStore) {
    MemoryCredentialStore store;
    // Server and token are both invalid here; getting the server's text shows which check comes
    // first.
    auto written = write_session_token(store, "", "bad token");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "Invalid session server.");
    auto read = read_session_token(store, "a\nb");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "Invalid session server.");
    // One byte over the limit, so delete applies the same server check as read and write.
    auto removed = delete_session_token(store, std::string(1025, 'a'));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "Invalid session server.");
    // A single counter covers all three refusals: none of them got as far as the store.
    EXPECT_EQ(store.calls(), 0u);
}

TEST(SessionVault, StoredBlobOfTheWrongFormReadsAsNoneAndStays) {
    // Widens each ASCII character to one 16-bit unit, so the 43 characters become 86 bytes: the
    // right token in the wrong encoding.
    std::u16string utf16_token(TOKEN_A.begin(), TOKEN_A.end());
    std::vector<std::uint8_t> utf16_bytes(
        reinterpret_cast<const std::uint8_t*>(utf16_token.data()),
        reinterpret_cast<const std::uint8_t*>(utf16_token.data() + utf16_token.size()));
    ASSERT_EQ(utf16_bytes.size(), 86u);
    std::string with_equals = TOKEN_A.substr(0, 42) + "=";
    struct Case {
        std::string name;
        std::vector<std::uint8_t> blob;
        bool present;
    };
    // None of these blobs is exactly 43 allowed bytes. "empty blob" and "no blob" hold the same
    // empty vector and differ only in the flag handed to put_raw.
    const std::vector<Case> cases = {
        {"token as UTF-16", utf16_bytes, true},
        {"empty blob", {}, true},
        {"no blob", {}, false},
        {"43 bytes with an equals sign", {with_equals.begin(), with_equals.end()}, true},
        {"token followed by a 0 byte",
         [] {
             std::vector<std::uint8_t> b(TOKEN_A.begin(), TOKEN_A.end());
             b.push_back(0);
             return b;
         }(),
         true},
    };
    for (const auto& c : cases) {
        MemoryCredentialStore store;
        // Plants the blob past the vault, since write_session_token would refuse to store such
        // content.
        store.put_raw(target_of(SERVER), c.blob, c.present);
        auto read = read_session_token(store, SERVER);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(*read, std::nullopt) << c.name;
        ASSERT_EQ(store.entries().size(), 1u) << c.name;
        EXPECT_EQ(store.entries().begin()->second.blob, c.blob) << c.name;
        // The planted entry starts with a write count of 0, so this also catches a read that
        // writes the same bytes back.
        EXPECT_EQ(store.entries().begin()->second.writes, 0u) << c.name << " was rewritten";

        // An unreadable blob must not lock the server out: it can still be overwritten, and the
        // entry can still be removed.
        ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A)) << c.name;
        EXPECT_EQ(read_session_token(store, SERVER).value(), TOKEN_A) << c.name;
        ASSERT_TRUE(delete_session_token(store, SERVER)) << c.name;
        EXPECT_TRUE(store.entries().empty()) << c.name;
    }
}

// Delete is run on an empty store, on an existing entry and again after its removal; it succeeds
// each time, so callers need not check first.
TEST(SessionVault, NotFoundIsNoFailure) {
    MemoryCredentialStore store;
    auto read = read_session_token(store, SERVER);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_TRUE(delete_session_token(store, SERVER));
    ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));
    EXPECT_TRUE(delete_session_token(store, SERVER));
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(delete_session_token(store, SERVER));
}

TEST(SessionVault, StoreFailuresGiveTheirTexts) {
    struct Case {
        std::string name;
        std::uint32_t code;
        std::optional<std::string> read_text;  // nullopt: read answers none
        std::string write_text;
        std::optional<std::string> remove_text;  // nullopt: remove succeeds
    };
    // "Not found" is the one code whose meaning depends on the operation: read turns it into none
    // and remove into success, but for a write it is a failure like the others.
    const std::vector<Case> cases = {
        {"not found", CREDENTIAL_NOT_FOUND, std::nullopt,
         "Windows Credential Manager could not save your session.", std::nullopt},
        {"no logon session", 1312, "Windows Credential Manager could not read your saved session.",
         "Windows Credential Manager could not save your session.",
         "Windows Credential Manager could not remove your saved session."},
        {"access denied", 5, "Windows Credential Manager could not read your saved session.",
         "Windows Credential Manager could not save your session.",
         "Windows Credential Manager could not remove your saved session."},
    };
    for (const auto& c : cases) {
        MemoryCredentialStore store;
        // A real entry is in place first, so a read that answers none does so because of the
        // injected code and not because the store is empty.
        ASSERT_TRUE(write_session_token(store, SERVER, TOKEN_A));

        // The code is armed again before each of the three operations, so each one meets the
        // failure itself.
        store.fail_next_call(c.code);
        auto read = read_session_token(store, SERVER);
        if (c.read_text) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().text, *c.read_text) << c.name;
        } else {
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(*read, std::nullopt) << c.name;
        }

        store.fail_next_call(c.code);
        auto written = write_session_token(store, SERVER, TOKEN_B);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().text, c.write_text) << c.name;
        // A failed write must leave the old token whole, neither replaced by TOKEN_B nor erased.
        EXPECT_EQ(blob_text(store, SERVER), TOKEN_A) << c.name;

        store.fail_next_call(c.code);
        auto removed = delete_session_token(store, SERVER);
        if (c.remove_text) {
            ASSERT_FALSE(removed) << c.name;
            EXPECT_EQ(removed.error().text, *c.remove_text) << c.name;
        } else {
            EXPECT_TRUE(removed) << c.name;
        }
        // This holds for "not found" too: remove reports success there, yet the injected failure
        // kept the entry from being deleted.
        EXPECT_EQ(store.entries().size(), 1u) << c.name;
    }
}

}  // namespace
