#pragma once
// The web view's own sandbox stays on. As root the engine cannot run it, so the shell then
// starts only when the environment turns it off, the engine's own convention.

#include <sys/types.h>

#include <functional>

#include "platform/error.hpp"

namespace orvex::shell::detail {

// The variable that turns the engine's sandbox off ("1").
inline constexpr const char* DISABLE_SANDBOX_VARIABLE = "QTWEBENGINE_DISABLE_SANDBOX";

// Fails, with a text that says why and what to do, when the effective user is root and the
// environment leaves the sandbox on; `getenv` reads the environment.
[[nodiscard]] platform::Result<void> check_sandbox(
    uid_t effective_user, const std::function<const char*(const char*)>& getenv);

}  // namespace orvex::shell::detail
