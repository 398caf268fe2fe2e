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

platform::Result<void> launch_update_installer(const AppHandle& app,
                                               const std::filesystem::path& executable_folder,
                                               std::span<const std::uint8_t> installer) {
    const std::filesystem::path cache = ORVEX_TRY(app.app_cache_folder());
    ORVEX_TRY(stage_and_start_installer(cache / UPDATES_FOLDER_NAME, executable_folder, installer));
    return {};
}

platform::Result<bool> run_startup_update(AppHandle& app, UpdateStatusChannel& status) {
    for (const auto& argument : app.command_line()) {
        if (argument == SKIP_STARTUP_UPDATE_FLAG) return false;
    }

    const std::filesystem::path executable = ORVEX_TRY(app.executable_path());
    auto folder = platform::parent_folder(executable);
    if (!folder) return false;

    if (!platform::is_regular_file(*folder / INSTALLED_MARKER)) return false;

    std::unique_ptr<UpdateClient> updater = ORVEX_TRY(app.build_updater(UPDATE_CHECK_TIMEOUT));
    std::optional<Update> checked = ORVEX_TRY(updater->check());
    if (!checked) return false;
    Update update = std::move(*checked);

    send_status(status, "Downloading version " + update.version + "\u2026");
    update.timeout = UPDATE_DOWNLOAD_TIMEOUT;
    const platform::GrowingBuffer installer = ORVEX_TRY(updater->download_and_verify(update));

    send_status(status, "Installing update\u2026");
    ORVEX_TRY(launch_update_installer(app, *folder, installer.bytes()));
    app.request_exit(0);
    return true;
}

}  // namespace orvex::updates
