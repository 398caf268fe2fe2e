#pragma once
// The shell's per-user folder: one rule for everything the shell keeps between starts.

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace orvex::shell::detail {

// The user's cache folder joined with the application's identifier, as the updater's folder
// is made; a failure when the user's folder is unknown (HOME and XDG_CACHE_HOME unset), never a
// shared folder instead.
[[nodiscard]] platform::Result<std::filesystem::path> app_user_folder(std::string_view identifier);

// Where the web view keeps its persistent storage (web storage, caches) inside that folder.
inline constexpr std::string_view WEB_PROFILE_FOLDER = "webview";

// Checks `folder` and every folder above it up to `root` (both included) that is there, by the
// rule of platform::find_unsafe_folder, in the web view's words. The text names the first that
// fails.
[[nodiscard]] platform::Result<void> check_folder_chain(const std::filesystem::path& folder,
                                                        const std::filesystem::path& root);

// That folder of the web view, made for its owner only when it is missing. One that is there
// already is taken, as the updates folder beside it, only when it belongs to this user and
// nobody else may write to it, nor to any folder above it up to the cache folder; a symbolic
// link in its place, or in place of a folder above it below the cache folder, is refused.
[[nodiscard]] platform::Result<std::filesystem::path> web_profile_folder(
    std::string_view identifier);

}  // namespace orvex::shell::detail
