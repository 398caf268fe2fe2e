#pragma once
// The updates folder and the installer in it: purge of day-old files, a new file under a random
// name, the write, and the start of the installer without waiting for it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/system.hpp"

namespace orvex::updates {

inline constexpr std::chrono::seconds INSTALLER_MAX_AGE{86'400};
inline constexpr std::string_view UPDATES_FOLDER_NAME = "updates";
inline constexpr std::size_t INSTALLER_NAME_ATTEMPTS = 65'536;
inline constexpr std::string_view INSTALLER_NAME_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// "setup-", 6 characters drawn uniformly from the 62 above, ".exe".
[[nodiscard]] std::string random_installer_name();

// The six installer switches, the last "/DIR=" directly followed by the folder.
[[nodiscard]] std::vector<std::string> installer_arguments(
    const std::filesystem::path& executable_folder);

// Removes every file of `folder` whose last write lies at least INSTALLER_MAX_AGE before `now()`
// (whole seconds; times in the future are kept). Folders and entries that cannot be read or
// removed stay. Fails only when the folder cannot be listed.
[[nodiscard]] platform::Result<void> purge_updates_folder(
    const platform::Folder& folder,
    const std::function<platform::FileTime()>& now = platform::current_time);

// Creates the updates folder chain for its owner only (refusing a folder that someone else owns
// or may write to), purges it, writes `installer` to a new file named by `draw_name` and starts
// exactly that file with the installer switches. Gives the started file's path. Every failure
// after the file was created removes it again. `written` is told the file's path once it is
// written, just before the start.
[[nodiscard]] platform::Result<std::filesystem::path> stage_and_start_installer(
    const std::filesystem::path& updates_folder, const std::filesystem::path& executable_folder,
    std::span<const std::uint8_t> installer,
    const std::function<std::string()>& draw_name = random_installer_name,
    const std::function<void(const std::filesystem::path&)>& written = {});

}  // namespace orvex::updates
