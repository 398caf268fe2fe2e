/*
 * Builds the update client from the handle's settings and answers its questions about paths and
 * arguments. Failures travel as std::expected values: the path methods pass the platform error on
 * whole, while building a client reduces it to text.
 */
#include "updates/app_handle.hpp"

namespace orvex::updates {

namespace {

class FacilityClient final : public UpdateClient {
public:
    explicit FacilityClient(Updater updater) : updater_(std::move(updater)) {}
    std::expected<std::optional<Update>, std::string> check() override { return updater_.check(); }
    std::expected<platform::GrowingBuffer, std::string> download_and_verify(
        const Update& update) override {
        // The namespace must be named here: a bare download_and_verify would find this member
        // first and call itself without end.
        return updates::download_and_verify(update);
    }

private:
    Updater updater_;
};

}  // namespace

std::unique_ptr<UpdateClient> make_update_client(Updater updater) {
    return std::make_unique<FacilityClient>(std::move(updater));
}

std::expected<std::unique_ptr<UpdateClient>, std::string> AppHandle::build_updater(
    std::chrono::milliseconds timeout) const {
    // The facility keeps its downloads beside the executable, so it needs that folder first.
    auto executable = executable_path();
    if (!executable) return std::unexpected(std::move(executable.error().text));
    // A path without a parent folder ends here with a fixed text, before an Updater is created.
    if (!platform::parent_folder(*executable))
        return std::unexpected(std::string(EXTRACT_PATH_TEXT));
    auto updater = Updater::create(updater_config(), timeout);
    if (!updater) return std::unexpected(std::move(updater.error()));
    return make_update_client(std::move(*updater));
}

std::expected<std::filesystem::path, platform::SystemError> AppHandle::app_cache_folder() const {
    auto cache = platform::user_cache_folder();
    if (!cache) return std::unexpected(std::move(cache.error()));
    // Appends the identifier as a subfolder, but does not create it.
    return *cache / identifier();
}

std::vector<std::string> AppHandle::command_line() const { return platform::process_arguments(); }

std::expected<std::filesystem::path, platform::SystemError> AppHandle::executable_path() const {
    return platform::executable_path();
}

}  // namespace orvex::updates
