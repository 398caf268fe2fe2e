/*
 * Decides whether the shell may start under the given user, from the user id and one environment
 * variable.
 */
#include "shell/core/sandbox.hpp"

#include <string_view>

namespace orvex::shell::detail {

platform::Result<void> check_sandbox(uid_t effective_user,
                                     const std::function<const char*(const char*)>& getenv) {
    if (effective_user != 0) return {};
    const char* disabled = getenv(DISABLE_SANDBOX_VARIABLE);
    // Just the exact text "1" counts; root with "0", "true" or an empty value is still refused.
    if (disabled && std::string_view(disabled) == "1") return {};
    return platform::fail(
        platform::ErrorKind::Unsupported,
        std::string("the web view's sandbox cannot run as root: start the program as a normal "
                    "user, or set ") +
            DISABLE_SANDBOX_VARIABLE + "=1 to run it without the sandbox");
}

}  // namespace orvex::shell::detail
