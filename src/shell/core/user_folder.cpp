#include "shell/core/user_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.hpp"

namespace orvex::shell::detail {

platform::Result<std::filesystem::path> app_user_folder(std::string_view identifier) {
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
    const std::filesystem::path stop = root.lexically_normal();
    for (auto at = folder.lexically_normal();; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0)
            return platform::fail(
                platform::Error{platform::ErrorKind::Other, errno,
                                "the web view's folder cannot be used: a folder above it cannot "
                                "be examined at path " +
                                    platform::quoted_text(at.native())});
        // Whoever may write to a folder above could put another folder in the profile's place.
        const bool someone_else = (info.st_uid != ::geteuid() && info.st_uid != 0) ||
                                  (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (someone_else)
            return platform::fail(platform::ErrorKind::PermissionDenied,
                                  "the web view's folder cannot be used: another user may write "
                                  "to a folder above it at path " +
                                      platform::quoted_text(at.native()));
        if (at == stop || at == at.parent_path() || !at.native().starts_with(stop.native()))
            return {};
    }
}

platform::Result<std::filesystem::path> web_profile_folder(std::string_view identifier) {
    const std::filesystem::path folder = ORVEX_TRY(app_user_folder(identifier));
    const auto web = folder / WEB_PROFILE_FOLDER;
    // Whoever may write there could swap the stored pages' data under the program.
    auto made = platform::Folder::create_private(web);
    if (!made) {
        auto error = std::move(made.error());
        if (error.text.find(web.native()) == std::string::npos)
            error = platform::with_path(std::move(error), web);
        error.text = "the web view's folder cannot be used: " + error.text;
        return platform::fail(std::move(error));
    }
    auto cache = platform::user_cache_folder();
    if (!cache)
        return platform::fail(platform::ErrorKind::NotFound, "the per-user folder is unknown");
    ORVEX_TRY(check_folder_chain(folder, *cache));
    return web;
}

}  // namespace orvex::shell::detail
