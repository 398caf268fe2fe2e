/*
 * Gives the update run its default implementations on top of the updater facility and the platform
 * layer. build_updater checks the executable's folder, creates an Updater and wraps it as an
 * UpdateClient, so the run sees only the interface.
 */
#include "updates/app_handle.hpp"

namespace orvex::updates {

namespace {

class FacilityClient final : public UpdateClient {
  public:
    explicit FacilityClient(Updater updater) : updater_(std::move(updater)) {}
    platform::Result<std::optional<Update>> check() override { return updater_.check(); }
    platform::Result<platform::GrowingBuffer> download_and_verify(const Update& update) override {
        // The qualifier matters: a plain call would find this member again and recurse without
        // end.
        return updates::download_and_verify(update);
    }

  private:
    Updater updater_;
};

}  // namespace

std::unique_ptr<UpdateClient> make_update_client(Updater updater) {
    return std::make_unique<FacilityClient>(std::move(updater));
}

platform::Result<std::unique_ptr<UpdateClient>> AppHandle::build_updater(
    std::chrono::milliseconds timeout) const {
    // The facility keeps its downloads beside the executable, so it needs that folder first.
    const std::filesystem::path executable = ORVEX_TRY(executable_path());
    // executable_path() is virtual, so an override's path is the one tested here.
    if (!platform::parent_folder(executable))
        return platform::fail(platform::ErrorKind::NotFound, std::string(EXTRACT_PATH_TEXT));
    // A failure from Updater::create goes back to the caller before any client exists.
    return make_update_client(ORVEX_TRY(Updater::create(updater_config(), timeout)));
}

platform::Result<std::filesystem::path> AppHandle::app_cache_folder() const {
    return ORVEX_TRY(platform::user_cache_folder()) / identifier();
}

std::vector<std::string> AppHandle::command_line() const { return platform::process_arguments(); }

platform::Result<std::filesystem::path> AppHandle::executable_path() const {
    return platform::executable_path();
}

}  // namespace orvex::updates
