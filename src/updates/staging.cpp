#include "updates/staging.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace orvex::updates {

namespace {

using platform::Error;
using platform::ErrorKind;

// Random bytes from the kernel. Should the kernel refuse, a clock-seeded generator stands in:
// names only have to differ, since every file is created new and a taken name is drawn again.
void fill_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            static thread_local std::mt19937_64 fallback(
                static_cast<std::uint64_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                static_cast<std::uint64_t>(::getpid()));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(fallback());
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string random_installer_name() {
    // 248 is the largest multiple of 62 below 256: bytes from 248 up are drawn again, so every
    // character is equally likely.
    constexpr unsigned LIMIT = 248;
    std::string name = "setup-";
    while (name.size() < 12) {
        std::uint8_t bytes[16];
        fill_random(bytes);
        for (std::uint8_t b : bytes) {
            if (b < LIMIT && name.size() < 12) name += INSTALLER_NAME_CHARACTERS[b % 62];
        }
    }
    name += ".exe";
    return name;
}

std::vector<std::string> installer_arguments(const std::filesystem::path& executable_folder) {
    return {"/SILENT",    "/SUPPRESSMSGBOXES",
            "/NORESTART", "/UPDATE",
            "/LOG",       "/DIR=" + executable_folder.native()};
}

platform::Result<void> purge_updates_folder(const platform::Folder& folder,
                                            const std::function<platform::FileTime()>& now) {
    platform::FolderListing listing = ORVEX_TRY(platform::FolderListing::open(folder));
    while (auto entry = listing.next()) {
        if (!*entry) continue;  // an entry that cannot be read is skipped
        const auto last_write = (*entry)->last_write;
        const auto current = now();
        if (last_write > current) continue;
        const auto age = std::chrono::floor<std::chrono::seconds>(current - last_write);
        if (age >= INSTALLER_MAX_AGE) {
            // A folder fails to go as a file; that and any other failure is ignored.
            (void)platform::remove_file(folder, (*entry)->path.filename().native());
        }
    }
    return {};
}

platform::Result<std::filesystem::path> stage_and_start_installer(
    const std::filesystem::path& updates_folder, const std::filesystem::path& executable_folder,
    std::span<const std::uint8_t> installer, const std::function<std::string()>& draw_name,
    const std::function<void(const std::filesystem::path&)>& written) {
    // Every step below goes through this handle, so the file is made, checked and started in
    // the folder that passed the ownership checks, whatever is renamed around it meanwhile.
    const platform::Folder folder = ORVEX_TRY(platform::Folder::create_private(updates_folder));
    ORVEX_TRY(purge_updates_folder(folder));

    std::string name;
    platform::File file;
    bool created = false;
    for (std::size_t attempt = 0; attempt < INSTALLER_NAME_ATTEMPTS && !created; ++attempt) {
        name = draw_name();
        auto opened = platform::create_new_file(folder, name);
        if (opened) {
            file = std::move(*opened);
            created = true;
        } else if (opened.error().kind != ErrorKind::AlreadyExists) {
            return platform::fail(
                platform::with_path(std::move(opened.error()), updates_folder / name));
        }
    }
    if (!created) {
        return platform::fail(platform::with_path(
            platform::error(ErrorKind::AlreadyExists, "too many temporary files exist"),
            updates_folder));
    }
    const std::filesystem::path path = updates_folder / name;

    if (auto written_all = platform::write_all(file, installer); !written_all) {
        auto error = platform::with_path(std::move(written_all.error()), path);
        (void)platform::remove_file(folder, name);
        file.close();
        return platform::fail(std::move(error));
    }
    if (auto permanent = platform::make_owner_executable(file); !permanent) {
        (void)platform::remove_file(folder, name);
        file.close();
        return platform::fail(std::move(permanent.error()));
    }
    // The process starts from this handle of the file just written, never from its name.
    auto image = platform::path_handle(file);
    file.close();
    if (!image) {
        (void)platform::remove_file(folder, name);
        return platform::fail(std::move(image.error()));
    }
    if (written) written(path);

    const auto arguments = installer_arguments(executable_folder);
    if (auto started = platform::spawn_process(*image, path, arguments); !started) {
        (void)platform::remove_file(folder, name);
        return platform::fail(std::move(started.error()));
    }
    return path;
}

}  // namespace orvex::updates
