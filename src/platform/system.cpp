#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/utf8.hpp"

extern char** environ;

namespace orvex::platform {

namespace {

// A listing that keeps failing must not hold its caller forever.
constexpr int MAX_LISTING_FAILURES_IN_A_ROW = 64;

ErrorKind kind_of(int code) {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        case ENOTSUP:
            return ErrorKind::Unsupported;
        default:
            return ErrorKind::Other;
    }
}

FileTime file_time(const struct timespec& ts) {
    return FileTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256];
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) { return {kind_of(code), code, os_error_text(code)}; }

Error with_path(Error error, const std::filesystem::path& path) {
    error.text += " at path ";
    error.text += quoted_text(path.native());
    return error;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_sequence(text.substr(i), c);
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += hex;
            ++i;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

FileTime current_time() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return file_time(now);
}

Result<std::filesystem::path> user_cache_folder() {
    // Relative values are ignored, as the desktop's base-directory rules say.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        return std::filesystem::path(cache);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".cache";
    }
    return fail(ErrorKind::NotFound, "unknown path");
}

std::optional<UnsafeFolder> find_unsafe_folder(const std::filesystem::path& folder,
                                               const std::filesystem::path& root) {
    // "/a/b/" and "/a/./b" name the folder "/a/b" names.
    const auto plain = [](const std::filesystem::path& path) {
        std::filesystem::path normal = path.lexically_normal();
        return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
    };
    const std::filesystem::path top = plain(root);
    const std::filesystem::path below = plain(folder).lexically_relative(top);
    if (below.empty() || *below.begin() == "..") return std::nullopt;
    std::filesystem::path at = top;
    bool is_root = true;
    const auto look = [&]() -> std::optional<UnsafeFolder> {
        struct stat info {};
        if ((is_root ? ::stat(at.c_str(), &info) : ::lstat(at.c_str(), &info)) != 0) {
            if (errno == ENOENT) return std::nullopt;
            return UnsafeFolder{at, FolderFault::Unexaminable, errno};
        }
        if (S_ISLNK(info.st_mode)) return UnsafeFolder{at, FolderFault::SymbolicLink};
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return UnsafeFolder{at, FolderFault::OtherOwner};
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return UnsafeFolder{at, FolderFault::OthersMayWrite};
        return std::nullopt;
    };
    if (auto unsafe = look()) return unsafe;
    is_root = false;
    for (const auto& name : below) {
        if (name.empty() || name == ".") continue;
        at /= name;
        if (auto unsafe = look()) return unsafe;
    }
    return std::nullopt;
}

namespace {

// Creates the folder and every missing folder above it, each for its owner only; a folder
// already there is success.
Result<void> create_folder_chain(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    const auto is_folder = [&] {
        struct stat info {};
        return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    // Try the folder itself first; only a missing parent makes the chain above it needed.
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    int code = errno;
    if (code != ENOENT) {
        if (is_folder()) return {};
        return fail(os_error(code));
    }
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return fail(os_error(code));
    ORVEX_TRY(create_folder_chain(parent));
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    code = errno;
    // Someone else may have made it meanwhile; only a folder counts.
    if (is_folder()) return {};
    return fail(os_error(code));
}

}  // namespace

Result<Folder> Folder::create_private(const std::filesystem::path& path) {
    ORVEX_TRY(create_folder_chain(path));
    // Not through a link: whoever may write to the folder above could put one here, leading to
    // a private folder of this user whose old files the purge would then remove.
    File handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.fd() < 0) {
        const int code = errno;
        struct stat link {};
        if ((code == ENOTDIR || code == ELOOP) && ::lstat(path.c_str(), &link) == 0 &&
            S_ISLNK(link.st_mode)) {
            return fail(with_path(
                error(ErrorKind::PermissionDenied, "the folder is a symbolic link"), path));
        }
        return fail(os_error(code));
    }
    // The checks look at the folder now open, so a folder swapped in after them is never used.
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0) return fail(os_error(errno));
    if (info.st_uid != ::geteuid()) {
        return fail(with_path(
            error(ErrorKind::PermissionDenied, "the folder belongs to another user"), path));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(with_path(
            error(ErrorKind::PermissionDenied, "other users may write to the folder"), path));
    }
    // Whoever may change a folder above could move this one away and put another in its place.
    if (auto cache = user_cache_folder(); cache && path.has_parent_path()) {
        if (auto unsafe = find_unsafe_folder(path.parent_path(), *cache)) {
            switch (unsafe->fault) {
                case FolderFault::Unexaminable:
                    return fail(os_error(unsafe->os_code));
                case FolderFault::SymbolicLink:
                    return fail(with_path(
                        error(ErrorKind::PermissionDenied, "the folder is a symbolic link"),
                        unsafe->path));
                case FolderFault::OtherOwner:
                    return fail(with_path(
                        error(ErrorKind::PermissionDenied, "the folder belongs to another user"),
                        unsafe->path));
                case FolderFault::OthersMayWrite:
                    return fail(with_path(
                        error(ErrorKind::PermissionDenied, "other users may write to the folder"),
                        unsafe->path));
            }
        }
    }
    return Folder(std::move(handle), path);
}

Result<FolderListing> FolderListing::open(const Folder& folder) {
    // A descriptor of its own, so the listing's position is not the folder handle's.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return fail(os_error(code));
    }
    return FolderListing(dir, folder.path());
}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      folder_(std::move(other.folder_)),
      failures_in_a_row_(other.failures_in_a_row_) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    if (this != &other) {
        if (dir_) ::closedir(static_cast<DIR*>(dir_));
        dir_ = std::exchange(other.dir_, nullptr);
        folder_ = std::move(other.folder_);
        failures_in_a_row_ = other.failures_in_a_row_;
    }
    return *this;
}

FolderListing::~FolderListing() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

std::optional<Result<FolderEntry>> FolderListing::next() {
    DIR* dir = static_cast<DIR*>(dir_);
    if (!dir || failures_in_a_row_ >= MAX_LISTING_FAILURES_IN_A_ROW) return std::nullopt;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno == 0) return std::nullopt;
            ++failures_in_a_row_;
            return fail(os_error(errno));
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry went away between the two calls or cannot be examined.
            ++failures_in_a_row_;
            return fail(with_path(os_error(errno), folder_ / entry->d_name));
        }
        failures_in_a_row_ = 0;
        return FolderEntry{folder_ / entry->d_name, file_time(info.st_mtim)};
    }
}

Result<void> remove_file(const Folder& folder, std::string_view name) {
    if (::unlinkat(folder.fd(), std::string(name).c_str(), 0) != 0) return fail(os_error(errno));
    return {};
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<File> create_new_file(const Folder& folder, std::string_view name) {
    const int fd = ::openat(folder.fd(), std::string(name).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(os_error(errno));
    return File(fd);
}

Result<void> write_all(const File& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (written == 0) {
            // A write that makes no progress would loop forever.
            return fail(os_error(EIO));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> make_owner_executable(const File& file) {
    if (::fchmod(file.fd(), 0700) != 0) return fail(os_error(errno));
    return {};
}

Result<File> path_handle(const File& file) {
    // Opened anew through the descriptor, not by name, so it is the same file whatever its name
    // refers to by now. Kept above the standard streams' numbers, which stay the child's own.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
    File reopened(::open(self.c_str(), O_PATH | O_CLOEXEC));
    if (reopened.fd() < 0) return fail(os_error(errno));
    if (reopened.fd() > STDERR_FILENO) return reopened;
    File moved(::fcntl(reopened.fd(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (moved.fd() < 0) return fail(os_error(errno));
    return moved;
}

namespace {

// The number the program image has in a started process.
constexpr int IMAGE_DESCRIPTOR = 3;

class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { code_ = ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() {
        if (code_ == 0) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    // Every signal to its default action, an empty mask and a new session.
    [[nodiscard]] int set_fresh_start() {
        if (code_ != 0) return code_;
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        if (const int code = ::posix_spawnattr_setsigdefault(&attributes_, &all); code != 0)
            return code;
        if (const int code = ::posix_spawnattr_setsigmask(&attributes_, &none); code != 0)
            return code;
        return ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    int code_ = 0;
};

}  // namespace

Result<pid_t> spawn_process(const File& image, const std::filesystem::path& shown_as,
                            std::span<const std::string> arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(shown_as.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // posix_spawn takes no descriptor, so the child starts the image through its own copy of
    // it. That copy stays open across the exec (a dup2 onto itself clears close-on-exec):
    // an interpreter reads a script through the path it is given, and a closed copy would let
    // the start look successful while the script never runs. Every other descriptor above the
    // standard streams is closed, whether or not it was marked close-on-exec.
    SpawnActions actions;
    if (!actions.ok()) return fail(os_error(ENOMEM));
    if (const int code =
            ::posix_spawn_file_actions_adddup2(actions.get(), image.fd(), IMAGE_DESCRIPTOR);
        code != 0)
        return fail(os_error(code));
    if (const int code =
            ::posix_spawn_file_actions_addclosefrom_np(actions.get(), IMAGE_DESCRIPTOR + 1);
        code != 0)
        return fail(os_error(code));

    SpawnAttributes attributes;
    if (const int code = attributes.set_fresh_start(); code != 0) return fail(os_error(code));

    const std::string program = "/proc/self/fd/" + std::to_string(IMAGE_DESCRIPTOR);
    pid_t pid = 0;
    // posix_spawn reports a failed exec (not a program, no permission) as its result, so a
    // start that cannot happen is a failure here, not a silent child exit.
    const int code =
        ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (code != 0) return fail(os_error(code));
    return pid;
}

Result<void> ensure_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every number below this one is open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) return fail(os_error(errno));
        if (opened != fd) {
            ::close(opened);
            return fail(os_error(EBADF));
        }
    }
    return {};
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

Result<std::filesystem::path> executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return fail(os_error(errno));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        if (end == std::string::npos) {
            arguments.push_back(all.substr(start));
            break;
        }
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
    std::string line = "\"";
    line.append(program);
    line += '"';
    for (const auto& argument : arguments) {
        line += ' ';
        if (argument.find_first_of(" \t") == std::string::npos) {
            line += argument;
            continue;
        }
        // A backslash run before the closing quote would escape it; doubling keeps it literal.
        const auto last = argument.find_last_not_of('\\');
        const std::size_t trailing =
            last == std::string::npos ? argument.size() : argument.size() - last - 1;
        line += '"';
        line += argument;
        line.append(trailing, '\\');
        line += '"';
    }
    return line;
}

}  // namespace orvex::platform
