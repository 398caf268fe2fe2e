#pragma once
// The application context: everything the shell needs to know about the program, assembled
// once at start-up from build-time constants.

#include "orvex/shell/app.hpp"

namespace orvex::config {

// Builds the context around the packaged files. It opens no file, no window and no thread.
// A failure is a build mistake (a constant that does not parse); the caller ends the program.
[[nodiscard]] platform::Result<shell::ApplicationContext> build_app_context(
    shell::PackagedAssets assets);

}  // namespace orvex::config
