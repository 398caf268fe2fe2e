// The updater facility: asks the update endpoint for its release manifest, decides
// whether it names a newer release, and downloads and verifies that release's installer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/growing_buffer.hpp"

namespace orvex::updates {

#ifndef ORVEX_INSTALLER_MAX_BYTES
#error "ORVEX_INSTALLER_MAX_BYTES is a build setting: the most bytes an installer download may have"
#endif

// The build's cap on an installer download. The installer is held in memory until it is
// verified, so without a cap an endless body would grow the program until it ends.
inline constexpr std::size_t INSTALLER_BODY_LIMIT = ORVEX_INSTALLER_MAX_BYTES;
static_assert(INSTALLER_BODY_LIMIT > 0, "an installer cap of 0 bytes refuses every installer");

// Extra request headers (name, value); the program configures none.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct UpdaterConfig {  // the configuration's "updater" section plus what the build fixes
    std::vector<std::string> endpoints;
    std::string pubkey;  // the Base64 text of the minisign public key file
    bool require_signed_version = true;
    std::string current_version;  // the running version, "0.1.2"
    std::string target;           // "linux" on this build ("{{target}}")
    std::string arch;             // "x86_64" ("{{arch}}")
    HeaderList headers;           // extra request headers of every request (none configured)
    std::size_t installer_limit = INSTALLER_BODY_LIMIT;  // the most bytes a download may have
};

struct Update {           // the update record of a newer release
    std::string version;  // written again from its parsed form
    std::string download_url;
    std::string signature;
    std::string pubkey;
    bool require_signed_version = true;
    std::optional<std::chrono::milliseconds> timeout;  // set by the run to UPDATE_DOWNLOAD_TIMEOUT
    HeaderList headers;  // the updater's request headers, copied for the download
    std::size_t installer_limit =
        INSTALLER_BODY_LIMIT;  // the updater's cap, copied for the download
};

// A release manifest is a few kilobytes; a body past this is not one, and reading on could
// exhaust memory within the check's time-out.
inline constexpr std::size_t MANIFEST_BODY_LIMIT = 1024 * 1024;

// The text of the refusal of an endpoint that is not https.
inline constexpr const char* INSECURE_ENDPOINT_TEXT =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Refuses every endpoint whose scheme is not https with INSECURE_ENDPOINT_TEXT. The facility
// checks this when it reads its configuration, before any update run.
[[nodiscard]] platform::Result<void> check_endpoints(const std::vector<std::string>& endpoints);

class Updater {
  public:
    // Refuses an empty endpoint list, an endpoint that is not https and a running
    // version that does not read as a semantic version. The executable's folder, which the
    // facility also needs, is checked by whoever builds it from the application
    // (AppHandle::build_updater).
    [[nodiscard]] static platform::Result<Updater> create(UpdaterConfig config,
                                                          std::chrono::milliseconds timeout);
    // Tries each endpoint in turn; nullopt: no newer release.
    [[nodiscard]] platform::Result<std::optional<Update>> check() const;

    [[nodiscard]] const UpdaterConfig& config() const { return config_; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }

  private:
    Updater(UpdaterConfig config, std::chrono::milliseconds timeout)
        : config_(std::move(config)), timeout_(timeout) {}
    UpdaterConfig config_;
    std::chrono::milliseconds timeout_;
};

// One GET of update.download_url within update.timeout and update.installer_limit, then the
// minisign verification of the bytes where they arrived. The installer is held once, in a buffer
// that grows without copying.
[[nodiscard]] platform::Result<platform::GrowingBuffer> download_and_verify(const Update& update);

}  // namespace orvex::updates
