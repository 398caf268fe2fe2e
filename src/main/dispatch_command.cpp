/*
 * Binds the command rules to the shell's own call type, the desktop keyring and the updater.
 * Session calls are answered through a store that lives for one dispatch, while the update call
 * moves into a spawned task that runs the update behind two adapters.
 */
#include "main/dispatch_command.hpp"

#include "main/command_handler.hpp"
#include "main/shell_app_handle.hpp"
#include "platform/credential_store.hpp"
#include "updates/startup_update.hpp"

namespace orvex::program {

void apply_startup_update(shell::Invoke call) {
    apply_startup_update_with(std::move(call),
                              [](const shell::AppHandle& app, shell::Channel status) {
                                  ShellAppHandle handle(app);
                                  ShellStatusChannel channel(std::move(status));
                                  return updates::run_startup_update(handle, channel);
                              });
}

bool dispatch_command(shell::Invoke& call) {
    // Each call connects to the keyring and lets go of it again; nothing stays open.
    platform::SecretServiceStore store;
    // The application handle is taken before the call moves into the task, because `taken` gives
    // up its content there. The inner lambda is mutable so that the call can be moved out again.
    return dispatch_command_with(call, store, [](shell::Invoke&& taken) {
        shell::AppHandle app = taken.app();
        app.spawn([moved = std::move(taken)]() mutable { apply_startup_update(std::move(moved)); });
    });
}

}  // namespace orvex::program
