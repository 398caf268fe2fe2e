#pragma once
// The program's entry: puts the shell together, builds the application context on a thread of
// its own and hands the rest of the program's life to the shell's event loop.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "orvex/shell/app.hpp"

namespace orvex::program {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_THREAD_NAME = "app-context-gen";
inline constexpr int START_FAILURE_EXIT_CODE = 101;
inline constexpr std::string_view CONTEXT_FAILURE_LINE =
    "the generated application context failed during its creation";

// The engine's variable that opens its DevTools port, and the warning printed when it is set.
inline constexpr std::string_view REMOTE_DEBUGGING_VARIABLE = "QTWEBENGINE_REMOTE_DEBUGGING";
inline constexpr std::string_view REMOTE_DEBUGGING_WARNING =
    "warning: QTWEBENGINE_REMOTE_DEBUGGING is set, so the page's DevTools port is open without "
    "any authentication, and whatever reaches it can run the program's native commands";

// The steps of the start that depend on the machine; the program uses the real ones, tests
// replace one at a time to reach each failure.
struct StartSteps {
    std::function<shell::PackagedAssets()> assemble_assets;
    std::function<platform::Result<shell::ApplicationContext>(shell::PackagedAssets)> build_context;
    decltype(&pthread_create) create_thread = &pthread_create;
    std::function<platform::Result<void>(shell::Builder&&, shell::ApplicationContext)> run_shell;
};

// The steps of the program as built: the packaged files, the configured context, the shell.
[[nodiscard]] StartSteps default_start_steps();

// Returns when the shell's run comes back without an error; ends the process with code 101
// after a failed start, writing its report to the error stream. Before anything else it opens
// the null device on any standard stream that is closed, and warns on the error stream when
// the engine's DevTools port is switched on.
void start_application_with(StartSteps steps);
void start_application();

// The debug description of an operating-system error, as the failure report shows it.
[[nodiscard]] std::string os_error_debug(int code);

}  // namespace orvex::program
