#pragma once
// What the start-up update run needs of the running application, behind a small interface so
// the run can be driven without a window: the shell implements it, tests inject their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/system.hpp"
#include "updates/updater.hpp"

namespace orvex::updates {

// The facility's refusal of an executable path without a folder.
inline constexpr std::string_view EXTRACT_PATH_TEXT =
    "Failed to determine updater package extract path.";

// The two waits of a run: the update check and the download with its verification.
class UpdateClient {
  public:
    virtual ~UpdateClient() = default;
    // nullopt: no newer release.
    [[nodiscard]] virtual platform::Result<std::optional<Update>> check() = 0;
    [[nodiscard]] virtual platform::Result<platform::GrowingBuffer> download_and_verify(
        const Update& update) = 0;
};

// The updater facility behind UpdateClient.
[[nodiscard]] std::unique_ptr<UpdateClient> make_update_client(Updater updater);

// The one-way channel to the page that asked for the update. Each message is one JSON text.
class UpdateStatusChannel {
  public:
    virtual ~UpdateStatusChannel() = default;
    // False when the message could not be delivered (the page has gone); callers may ignore it.
    virtual bool send(const std::string& json_text) = 0;
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // The configuration's updater section with the running version and the build's platform.
    [[nodiscard]] virtual const UpdaterConfig& updater_config() const = 0;
    // The configuration's application identifier ("com.orvex.hub2").
    [[nodiscard]] virtual std::string identifier() const = 0;
    // Ends the event loop and the process with `code`.
    virtual void request_exit(int code) = 0;

    // Builds an updater through the registered facility from the configured settings, with
    // `timeout` for its requests. Fails with the executable path's error text, with "Failed to
    // determine updater package extract path." when that path has no folder, or with the
    // facility's own refusal.
    [[nodiscard]] virtual platform::Result<std::unique_ptr<UpdateClient>> build_updater(
        std::chrono::milliseconds timeout) const;
    // The application's per-user cache folder: the user's cache folder joined with identifier().
    [[nodiscard]] virtual platform::Result<std::filesystem::path> app_cache_folder() const;
    // The process's command-line arguments, its own name first.
    [[nodiscard]] virtual std::vector<std::string> command_line() const;
    // The full path of the running executable.
    [[nodiscard]] virtual platform::Result<std::filesystem::path> executable_path() const;
};

}  // namespace orvex::updates
