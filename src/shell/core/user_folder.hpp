#pragma once
// The shell's per-user folder: one rule for everything the shell keeps between starts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::shell::detail {

// The user's cache folder joined with the application's identifier, as the updater's folder
// is made; a failure when the user's folder is unknown (HOME and XDG_CACHE_HOME unset), never a
// shared folder instead.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_user_folder(
    std::string_view identifier);

// Where the web view keeps its persistent storage (web storage, caches) inside that folder.
inline constexpr std::string_view WEB_PROFILE_FOLDER = "webview";

}  // namespace orvex::shell::detail
