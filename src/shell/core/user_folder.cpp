#include "user_folder.hpp"

#include "platform/system.hpp"

namespace orvex::shell::detail {

std::expected<std::filesystem::path, std::string> app_user_folder(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos)
        return std::unexpected("the application identifier \"" + std::string(identifier) +
                               "\" cannot name a folder");
    auto cache = platform::user_cache_folder();
    if (!cache)
        return std::unexpected("the per-user folder is unknown (neither XDG_CACHE_HOME nor HOME "
                               "names an absolute folder)");
    return *cache / identifier;
}

}  // namespace orvex::shell::detail
