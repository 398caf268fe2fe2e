#pragma once
// The session vault: one sign-in token per service address, kept as a generic credential.
// Every function checks its input, makes one credential-store call and keeps nothing.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "platform/error.hpp"

namespace orvex::session_vault {

inline constexpr std::u16string_view SESSION_TARGET_PREFIX = u"OrvexHub2/session/";
inline constexpr std::size_t SESSION_TOKEN_LENGTH = 43;
inline constexpr std::size_t MAX_SERVER_LENGTH = 1024;

inline constexpr std::string_view INVALID_SERVER_TEXT = "Invalid session server.";
inline constexpr std::string_view INVALID_TOKEN_TEXT = "Invalid session token.";
inline constexpr std::string_view READ_FAILED_TEXT =
    "Windows Credential Manager could not read your saved session.";
inline constexpr std::string_view SAVE_FAILED_TEXT =
    "Windows Credential Manager could not save your session.";
inline constexpr std::string_view REMOVE_FAILED_TEXT =
    "Windows Credential Manager could not remove your saved session.";

// The token as the vault keeps it: 43 characters of the URL-safe Base64 alphabet.
using SessionToken = std::string;

// True when `bytes` is a session token: exactly 43 bytes of 0-9, A-Z, a-z, '_' and '-'.
[[nodiscard]] bool is_session_token(std::string_view bytes);

// The credential target for `server` ("OrvexHub2/session/" + server, as UTF-16; the string's own
// terminator is the one 0 unit), or "Invalid session server.".
[[nodiscard]] platform::Result<std::u16string> session_target_name(std::string_view server);

// The saved token, none when there is no entry or the entry holds anything but a token, or an
// error text.
[[nodiscard]] platform::Result<std::optional<SessionToken>> read_session_token(
    platform::CredentialStore& store, std::string_view server);
// Saves `token` for `server`, replacing what was saved before. The token's bytes are wiped
// before the function returns, whatever the outcome.
[[nodiscard]] platform::Result<void> write_session_token(platform::CredentialStore& store,
                                                         std::string_view server,
                                                         SessionToken token);
// Removes the entry for `server`; no entry is no failure.
[[nodiscard]] platform::Result<void> delete_session_token(platform::CredentialStore& store,
                                                          std::string_view server);

// The same over the desktop keyring, the store the program uses.
[[nodiscard]] platform::Result<std::optional<SessionToken>> read_session_token(
    std::string_view server);
[[nodiscard]] platform::Result<void> write_session_token(std::string_view server,
                                                         SessionToken token);
[[nodiscard]] platform::Result<void> delete_session_token(std::string_view server);

}  // namespace orvex::session_vault
