#pragma once
// The one command handler the program installs in the shell.

#include "orvex/shell/app.hpp"

namespace orvex::program {

// Takes "load_session", "store_session", "clear_session" (answered before it returns, over the
// desktop keyring) and "apply_startup_update" (handed to a detached task of the shell's
// runtime); leaves every other name to the shell.
[[nodiscard]] bool dispatch_command(shell::Invoke& call);

// The task body of "apply_startup_update": reads "app", then "status", runs the start-up
// update and answers true, false or its failure text.
void apply_startup_update(shell::Invoke call);

}  // namespace orvex::program
