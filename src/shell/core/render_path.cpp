/*
 * Looks through a device folder for the first render node this process can use.
 */
#include "shell/core/render_path.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace orvex::shell::detail {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dri, error);
    // A missing or unreadable folder counts as having none.
    if (error) return false;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // "renderD" alone is 7 characters; "renderD128" passes, "renderD12x" fails the digit test
        // below.
        if (!name.starts_with("renderD") || name.size() == 7) continue;
        if (name.find_first_not_of("0123456789", 7) != std::string::npos) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace orvex::shell::detail
