/*
 * Finds the web view's storage folder and makes it when needed. web_profile_folder joins the cache
 * folder, the identifier and WEB_PROFILE_FOLDER, has check_folder_chain judge the folders above,
 * and creates the last one only after that. Each step returns its failure at once, so a refused
 * chain leaves nothing made.
 */
#include "shell/core/user_folder.hpp"

#include "platform/system.hpp"

namespace orvex::shell::detail {

platform::Result<std::filesystem::path> app_user_folder(std::string_view identifier) {
    // The identifier must be a single folder name: ".." would step out of the cache folder, and
    // joining a text that starts with '/' would replace the cache path altogether.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos)
        return platform::fail(
            platform::ErrorKind::InvalidInput,
            "the application identifier \"" + std::string(identifier) + "\" cannot name a folder");
    auto cache = platform::user_cache_folder();
    if (!cache)
        return platform::fail(platform::ErrorKind::NotFound,
                              "the per-user folder is unknown (neither XDG_CACHE_HOME nor HOME "
                              "names an absolute folder)");
    return *cache / identifier;
}

platform::Result<void> check_folder_chain(const std::filesystem::path& folder,
                                          const std::filesystem::path& root) {
    // An empty result means that no fault was found between `folder` and `root`.
    const auto unsafe = platform::find_unsafe_folder(folder, root);
    if (!unsafe) return {};
    const std::string at = platform::quoted_text(unsafe->path.native());
    switch (unsafe->fault) {
        case platform::FolderFault::Unexaminable:
            // This case passes the system's error code on, as the cause lies in a failed call and
            // not in the folder's permissions.
            return platform::fail(platform::Error{
                platform::ErrorKind::Other, unsafe->os_code,
                "the web view's folder cannot be used: a folder above it cannot be examined at "
                "path " +
                    at});
        case platform::FolderFault::SymbolicLink:
            return platform::fail(platform::ErrorKind::PermissionDenied,
                                  "the web view's folder cannot be used: a folder above it is a "
                                  "symbolic link at path " +
                                      at);
        // Both faults mean that someone else could change the folder, so they share the text after
        // the switch.
        case platform::FolderFault::OtherOwner:
        case platform::FolderFault::OthersMayWrite:
            break;
    }
    return platform::fail(platform::ErrorKind::PermissionDenied,
                          "the web view's folder cannot be used: another user may write to a "
                          "folder above it at path " +
                              at);
}

platform::Result<std::filesystem::path> web_profile_folder(std::string_view identifier) {
    const std::filesystem::path folder = ORVEX_TRY(app_user_folder(identifier));
    const auto web = folder / WEB_PROFILE_FOLDER;
    // Asked for again because the chain check needs the cache folder as its root, apart from the
    // joined path.
    auto cache = platform::user_cache_folder();
    if (!cache)
        return platform::fail(platform::ErrorKind::NotFound, "the per-user folder is unknown");
    // The folders above are judged before anything is made in them.
    ORVEX_TRY(check_folder_chain(folder, *cache));
    // Whoever may write there could swap the stored pages' data under the program.
    auto made = platform::Folder::create_private(web);
    if (!made) {
        auto error = std::move(made.error());
        // The path is added just when the error does not name it yet, so it does not appear twice.
        if (error.text.find(web.native()) == std::string::npos)
            error = platform::with_path(std::move(error), web);
        // Gives the text the same opening as the failures of check_folder_chain.
        error.text = "the web view's folder cannot be used: " + error.text;
        return platform::fail(std::move(error));
    }
    return web;
}

}  // namespace orvex::shell::detail
