/*
 * Turns a service address into a credential target and reads, saves or removes the sign-in token
 * kept under it. Each operation builds the target first, so a refused address ends the call before
 * the store is asked. The same token rule is applied on the way in and on the way out, so a
 * malformed token is neither saved nor returned. The functions that take a store hold the logic;
 * the overloads without one open a SecretServiceStore for the single call and forward to them.
 */
#include "session_vault/session_vault.hpp"

#include "platform/secure_wipe.hpp"

namespace orvex::session_vault {

namespace {

using platform::CREDENTIAL_NOT_FOUND;
using platform::CredentialType;
using platform::ErrorKind;
using platform::fail;
using platform::Result;
using platform::WipeOnExit;

bool is_token_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
           b == '-';
}

// A control character of category Cc: U+0000 to U+001F and U+007F to U+009F.
bool is_control(std::u16string_view::value_type unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

}  // namespace

bool is_session_token(std::string_view bytes) {
    if (bytes.size() != SESSION_TOKEN_LENGTH) return false;
    for (unsigned char b : bytes) {
        if (!is_token_byte(b)) return false;
    }
    return true;
}

Result<std::u16string> session_target_name(std::string_view server) {
    // The limit counts UTF-8 bytes: 1024 ASCII letters pass, but 513 two-byte letters make 1026
    // bytes and do not.
    if (server.empty() || server.size() > MAX_SERVER_LENGTH) {
        return fail(ErrorKind::InvalidInput, INVALID_SERVER_TEXT);
    }
    // Text that is not UTF-8 has no target: it is refused like any other invalid address.
    auto units = platform::utf8_to_utf16(server);
    if (!units) return fail(ErrorKind::InvalidInput, INVALID_SERVER_TEXT);
    // Surrogate units lie far above the control ranges, so testing units tests characters.
    for (char16_t unit : *units) {
        // The test runs on decoded units because a control such as U+0085 is two bytes in UTF-8
        // (C2 85), and a lone 85 byte may belong to an ordinary character.
        if (is_control(unit)) return fail(ErrorKind::InvalidInput, INVALID_SERVER_TEXT);
    }
    std::u16string target;
    target.reserve(SESSION_TARGET_PREFIX.size() + units->size());
    target.append(SESSION_TARGET_PREFIX);
    target.append(*units);
    return target;
}

Result<std::optional<SessionToken>> read_session_token(platform::CredentialStore& store,
                                                       std::string_view server) {
    const std::u16string target = ORVEX_TRY(session_target_name(server));
    auto credential = store.read(target, CredentialType::Generic);
    if (!credential) {
        // A missing entry is an ordinary answer, an empty optional; other store errors become
        // Unavailable, so a caller can tell "nothing saved" from "could not look".
        if (credential.error() == CREDENTIAL_NOT_FOUND) return std::optional<SessionToken>{};
        return fail(ErrorKind::Unavailable, READ_FAILED_TEXT);
    }
    // Anything but a token is read as none and left where it is.
    const auto blob = credential->blob();
    const std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
    if (!credential->has_blob() || !is_session_token(bytes)) return std::optional<SessionToken>{};
    // The token is copied here because `bytes` only views memory held by this function's locals.
    return std::optional<SessionToken>(SessionToken(bytes));
}

Result<void> write_session_token(platform::CredentialStore& store, std::string_view server,
                                 SessionToken token) {
    // Set up before the first early return, so a refused address or token is wiped too. As the
    // first local it also goes last, after the record whose blob points into the token.
    WipeOnExit wipe(token);
    std::u16string target = ORVEX_TRY(session_target_name(server));
    if (!is_session_token(token)) return fail(ErrorKind::InvalidInput, INVALID_TOKEN_TEXT);
    platform::CredentialRecord record;
    record.flags = 0;
    record.type = CredentialType::Generic;
    record.target_name = std::move(target);
    record.last_written = 0;
    record.blob = std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    record.persist = platform::Persist::LocalMachine;
    if (!store.write(record)) return fail(ErrorKind::Unavailable, SAVE_FAILED_TEXT);
    return {};
}

Result<void> delete_session_token(platform::CredentialStore& store, std::string_view server) {
    const std::u16string target = ORVEX_TRY(session_target_name(server));
    auto removed = store.remove(target, CredentialType::Generic);
    if (!removed && removed.error() != CREDENTIAL_NOT_FOUND) {
        return fail(ErrorKind::Unavailable, REMOVE_FAILED_TEXT);
    }
    return {};
}

Result<std::optional<SessionToken>> read_session_token(std::string_view server) {
    platform::SecretServiceStore store;
    return read_session_token(store, server);
}

Result<void> write_session_token(std::string_view server, SessionToken token) {
    platform::SecretServiceStore store;
    return write_session_token(store, server, std::move(token));
}

Result<void> delete_session_token(std::string_view server) {
    platform::SecretServiceStore store;
    return delete_session_token(store, server);
}

}  // namespace orvex::session_vault
