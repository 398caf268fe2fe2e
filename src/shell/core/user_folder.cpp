#include "user_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.hpp"

namespace orvex::shell::detail {

std::expected<std::filesystem::path, std::string> app_user_folder(std::string_view identifier) {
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

std::expected<void, std::string> check_folder_chain(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root) {
    const std::filesystem::path stop = root.lexically_normal();
    for (auto at = folder.lexically_normal();; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0)
            return std::unexpected(
                "the web view's folder cannot be used: a folder above it cannot be examined at "
                "path " +
                platform::quoted_text(at.native()));
        // Whoever may write to a folder above could put another folder in the profile's place.
        const bool someone_else = (info.st_uid != ::geteuid() && info.st_uid != 0) ||
                                  (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (someone_else)
            return std::unexpected(
                "the web view's folder cannot be used: another user may write to a folder above "
                "it at path " +
                platform::quoted_text(at.native()));
        if (at == stop || at == at.parent_path() || !at.native().starts_with(stop.native()))
            return {};
    }
}

std::expected<std::filesystem::path, std::string> web_profile_folder(std::string_view identifier) {
    auto folder = app_user_folder(identifier);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const auto web = *folder / WEB_PROFILE_FOLDER;
    // Whoever may write there could swap the stored pages' data under the program.
    auto made = platform::Folder::create_private(web);
    if (!made) {
        auto error = std::move(made.error());
        if (error.text.find(web.native()) == std::string::npos)
            error = platform::with_path(std::move(error), web);
        return std::unexpected("the web view's folder cannot be used: " + error.text);
    }
    auto cache = platform::user_cache_folder();
    if (!cache) return std::unexpected("the per-user folder is unknown");
    if (auto chain = check_folder_chain(*folder, *cache); !chain)
        return std::unexpected(std::move(chain.error()));
    return web;
}

}  // namespace orvex::shell::detail
