#include "updates/staging.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace orvex::updates {

namespace {

using platform::ErrorKind;
using platform::SystemError;

// Random bytes from the kernel. Should the kernel refuse, a clock-seeded generator stands in:
// names only have to differ, since every file is created new and a taken name is drawn again.
void fill_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            static thread_local std::mt19937_64 fallback(
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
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
    return {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/UPDATE", "/LOG",
            "/DIR=" + executable_folder.native()};
}

std::expected<void, SystemError> purge_updates_folder(
    const std::filesystem::path& folder, const std::function<platform::FileTime()>& now) {
    auto listing = platform::FolderListing::open(folder);
    if (!listing) return std::unexpected(std::move(listing.error()));
    while (auto entry = listing->next()) {
        if (!*entry) continue;  // an entry that cannot be read is skipped
        const auto last_write = (*entry)->last_write;
        const auto current = now();
        if (last_write > current) continue;
        const auto age = std::chrono::floor<std::chrono::seconds>(current - last_write);
        if (age >= INSTALLER_MAX_AGE) {
            // A folder fails to go as a file; that and any other failure is ignored.
            (void)platform::remove_file((*entry)->path);
        }
    }
    return {};
}

std::expected<std::filesystem::path, SystemError> stage_and_start_installer(
    const std::filesystem::path& updates_folder, const std::filesystem::path& executable_folder,
    std::span<const std::uint8_t> installer, const std::function<std::string()>& draw_name) {
    if (auto made = platform::create_folder_chain(updates_folder); !made) {
        return std::unexpected(std::move(made.error()));
    }
    if (auto purged = purge_updates_folder(updates_folder); !purged) {
        return std::unexpected(std::move(purged.error()));
    }

    std::filesystem::path path;
    platform::File file;
    bool created = false;
    for (std::size_t attempt = 0; attempt < INSTALLER_NAME_ATTEMPTS && !created; ++attempt) {
        path = updates_folder / draw_name();
        auto opened = platform::create_new_file(path);
        if (opened) {
            file = std::move(*opened);
            created = true;
        } else if (opened.error().kind != ErrorKind::AlreadyExists) {
            return std::unexpected(platform::with_path(std::move(opened.error()), path));
        }
    }
    if (!created) {
        return std::unexpected(platform::with_path(
            platform::general_error(ErrorKind::AlreadyExists, "too many temporary files exist"),
            updates_folder));
    }

    if (auto written = platform::write_all(file, installer); !written) {
        auto error = platform::with_path(std::move(written.error()), path);
        (void)platform::remove_file(path);
        file.close();
        return std::unexpected(std::move(error));
    }
    if (auto permanent = platform::make_owner_executable(file); !permanent) {
        (void)platform::remove_file(path);
        file.close();
        return std::unexpected(std::move(permanent.error()));
    }
    file.close();

    const auto arguments = installer_arguments(executable_folder);
    if (auto started = platform::spawn_process(path, arguments); !started) {
        (void)platform::remove_file(path);
        return std::unexpected(std::move(started.error()));
    }
    return path;
}

}  // namespace orvex::updates
