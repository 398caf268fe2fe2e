/*
 * Derives the per-user folders from the application's identifier: it is checked, joined to the
 * user's cache folder, and the web view's folder is made inside the result. A failure at one step
 * is passed on as text.
 */
#include "user_folder.hpp"

#include "platform/system.hpp"

namespace orvex::shell::detail {

std::expected<std::filesystem::path, std::string> app_user_folder(std::string_view identifier) {
    // The identifier has to stay a single path component: ".." or a slash could lead out of the
    // cache folder, and an absolute path would replace it in the join.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos)
        return std::unexpected("the application identifier \"" + std::string(identifier) +
                               "\" cannot name a folder");
    auto cache = platform::user_cache_folder();
    if (!cache)
        return std::unexpected(
            "the per-user folder is unknown (neither XDG_CACHE_HOME nor HOME "
            "names an absolute folder)");
    return *cache / identifier;
}

std::expected<std::filesystem::path, std::string> web_profile_folder(std::string_view identifier) {
    auto folder = app_user_folder(identifier);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const auto web = *folder / WEB_PROFILE_FOLDER;
    // Whoever may write there could swap the stored pages' data under the program.
    auto made = platform::Folder::create_private(web);
    if (!made) {
        auto error = std::move(made.error());
        // The path is added only when the text does not name it yet, so it is not repeated.
        if (error.text.find(web.native()) == std::string::npos)
            error = platform::with_path(std::move(error), web);
        return std::unexpected("the web view's folder cannot be used: " + error.text);
    }
    return web;
}

}  // namespace orvex::shell::detail
