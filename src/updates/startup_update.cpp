/*
 * Carries one update attempt from the local checks to the exit request, with the cheapest steps
 * first, so that a skipped run ends before an updater is built. A step with nothing to do returns
 * false and a failed one returns its text, both ending the run there. The installer's bytes pass
 * through download_and_verify before launch_update_installer writes and starts them.
 */
#include "updates/startup_update.hpp"

#include <nlohmann/json.hpp>

#include "updates/staging.hpp"

namespace orvex::updates {

namespace {

// A status text goes as one JSON string; a failed delivery changes nothing.
void send_status(UpdateStatusChannel& status, const std::string& text) {
    (void)status.send(nlohmann::json(text).dump());
}

}  // namespace

std::expected<void, platform::SystemError> launch_update_installer(
    const AppHandle& app, const std::filesystem::path& executable_folder,
    std::span<const std::uint8_t> installer) {
    auto cache = app.app_cache_folder();
    if (!cache) return std::unexpected(std::move(cache.error()));
    auto started =
        stage_and_start_installer(*cache / UPDATES_FOLDER_NAME, executable_folder, installer);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
}

std::expected<bool, std::string> run_startup_update(AppHandle& app, UpdateStatusChannel& status) {
    for (const auto& argument : app.command_line()) {
        if (argument == SKIP_STARTUP_UPDATE_FLAG) return false;
    }

    auto executable = app.executable_path();
    if (!executable) return std::unexpected(std::move(executable.error().text));
    auto folder = platform::parent_folder(*executable);
    // An executable path without a parent folder counts as nothing to do, not as a failure.
    if (!folder) return false;

    if (!platform::is_regular_file(*folder / INSTALLED_MARKER)) return false;

    auto updater = app.build_updater(UPDATE_CHECK_TIMEOUT);
    if (!updater) return std::unexpected(std::move(updater.error()));

    auto checked = (*updater)->check();
    if (!checked) return std::unexpected(std::move(checked.error()));
    // There are two layers: an error was handled above, and an empty optional means no newer
    // release.
    if (!*checked) return false;
    Update update = std::move(**checked);

    send_status(status, "Downloading version " + update.version + "\u2026");
    // The record's timeout is empty by default, so it must be set before the download starts; 180
    // seconds replace the check's 8.
    update.timeout = UPDATE_DOWNLOAD_TIMEOUT;
    auto installer = (*updater)->download_and_verify(update);
    if (!installer) return std::unexpected(std::move(installer.error()));

    send_status(status, "Installing update\u2026");
    if (auto launched = launch_update_installer(app, *folder, installer->bytes()); !launched) {
        return std::unexpected(std::move(launched.error().text));
    }
    // Requested after the installer has started: a failed launch returns above and leaves the
    // application running.
    app.request_exit(0);
    return true;
}

}  // namespace orvex::updates
