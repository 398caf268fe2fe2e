#pragma once
// The running shell application as the start-up update sees it, and the page's status channel
// as the update sends to it.

#include <string>

#include "orvex/shell/app.hpp"
#include "updates/app_handle.hpp"

namespace orvex::program {

class ShellAppHandle final : public updates::AppHandle {
  public:
    // Takes the updater settings that the registered plugin "updater" read at set-up; without
    // that plugin the configuration is empty and building an updater fails for lack of
    // endpoints.
    explicit ShellAppHandle(shell::AppHandle app);

    [[nodiscard]] const updates::UpdaterConfig& updater_config() const override { return config_; }
    [[nodiscard]] std::string identifier() const override;
    void request_exit(int code) override;

  private:
    shell::AppHandle app_;
    updates::UpdaterConfig config_;
};

class ShellStatusChannel final : public updates::UpdateStatusChannel {
  public:
    explicit ShellStatusChannel(shell::Channel channel) : channel_(std::move(channel)) {}
    // `json_text` is one JSON value; it reaches the page decoded, as the channel's message.
    bool send(const std::string& json_text) override;

  private:
    shell::Channel channel_;
};

}  // namespace orvex::program
