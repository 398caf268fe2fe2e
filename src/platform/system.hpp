#pragma once
// Thin wrappers over the system calls the program makes: each returns its failure as a value
// whose text reads as the system's message, then " (os error N)".

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvex::platform {

// The system's message for `code`, then " (os error ", the code and ")".
[[nodiscard]] std::string os_error_text(int code);
// The failure for `code`, its kind read from the code and os_error_text as its text.
[[nodiscard]] Error os_error(int code);
// The failure's text, then " at path " and the path as a quoted text; kind and code stay.
[[nodiscard]] Error with_path(Error error, const std::filesystem::path& path);
// A text in double quotes with backslashes and quotes escaped, control characters written as
// escapes, and bytes that are not UTF-8 as \xNN.
[[nodiscard]] std::string quoted_text(std::string_view text);

// Wall-clock time in nanoseconds since 1970, the unit of last-write times.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;
[[nodiscard]] FileTime current_time();

// The per-user cache folder: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
// "unknown path" when neither can be had.
[[nodiscard]] Result<std::filesystem::path> user_cache_folder();

// Why a folder is not trusted to stay as it is.
enum class FolderFault {
    Unexaminable,    // it is there but cannot be looked at (os_code says why)
    SymbolicLink,    // a link stands in its place
    OtherOwner,      // it belongs to a user other than this one or root
    OthersMayWrite,  // its group or other users may write to it
};

struct UnsafeFolder {
    std::filesystem::path path;
    FolderFault fault;
    int os_code = 0;
};

// The first folder, from `root` down to `folder` (both included), that someone other than this
// user or root could change, and so could swap what lies below it for something else. Folders
// that are not there yet are passed over; below `root` a symbolic link is refused, while `root`
// itself is followed, since a user may keep it elsewhere. None when `folder` lies outside `root`.
[[nodiscard]] std::optional<UnsafeFolder> find_unsafe_folder(const std::filesystem::path& folder,
                                                             const std::filesystem::path& root);

// An owned file descriptor.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }
    [[nodiscard]] int fd() const { return fd_; }
    void close();

  private:
    int fd_ = -1;
};

// An open folder. What is listed, made and removed through it happens in that very folder,
// whatever is renamed above it meanwhile.
class Folder {
  public:
    // Creates the folder and every missing folder above it, each usable by its owner only, and
    // opens it. A folder that is already there is taken only when it belongs to this user and
    // nobody else may write to it, since whoever may can swap the files in it; a symbolic link
    // in its place is refused. Inside the user's cache folder the folders above it, up to the
    // cache folder, are held to the rule of find_unsafe_folder as well.
    [[nodiscard]] static Result<Folder> create_private(const std::filesystem::path& path);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] int fd() const { return handle_.fd(); }

  private:
    Folder(File handle, std::filesystem::path path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    File handle_;
    std::filesystem::path path_;
};

struct FolderEntry {
    std::filesystem::path path;
    FileTime last_write;
};

// The entries of one folder with their last-write times ("." and ".." left out). Symbolic
// links are reported with their own times, not their targets'.
class FolderListing {
  public:
    [[nodiscard]] static Result<FolderListing> open(const Folder& folder);
    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&& other) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    // nullopt at the end; an entry that could not be read as a failure, after which the listing
    // goes on.
    [[nodiscard]] std::optional<Result<FolderEntry>> next();

  private:
    FolderListing(void* dir, std::filesystem::path folder)
        : dir_(dir), folder_(std::move(folder)) {}
    void* dir_ = nullptr;  // DIR*
    std::filesystem::path folder_;
    int failures_in_a_row_ = 0;
};

// Removes the file `name` of `folder` (not a folder).
[[nodiscard]] Result<void> remove_file(const Folder& folder, std::string_view name);

// Creates the new file `name` in `folder` for reading and writing, readable and writable by its
// owner only; fails with ErrorKind::AlreadyExists when the name is taken (nothing existing is
// opened, a link is not followed).
[[nodiscard]] Result<File> create_new_file(const Folder& folder, std::string_view name);

// Writes every byte, resuming after interrupted and partial writes.
[[nodiscard]] Result<void> write_all(const File& file, std::span<const std::uint8_t> bytes);
// Makes the file readable, writable and executable by its owner only.
[[nodiscard]] Result<void> make_owner_executable(const File& file);

// A handle that names the same file as `file` but can neither read nor write it. A program is
// started from it once its writable handle is closed: a file still open for writing cannot run.
[[nodiscard]] Result<File> path_handle(const File& file);

// Starts the program file that `image` refers to, exactly that file whatever its name refers to
// by now, as a separate process: `shown_as` as its own name, then `arguments`, the program's
// environment, folder and standard streams; no shell is involved. Of the program's other
// descriptors it gets none but the image itself as descriptor 3, which an interpreted program
// (a script, or one that binfmt_misc hands to a runner) needs to read itself. It starts with
// every signal at its default action and none blocked, in a session of its own, so neither
// this program's ignored SIGPIPE nor its terminal's hang-up reaches it. The caller does not
// wait.
[[nodiscard]] Result<pid_t> spawn_process(const File& image, const std::filesystem::path& shown_as,
                                          std::span<const std::string> arguments);

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Called first thing at start:
// with a standard stream closed, the next file the program opens would take its number, and
// anything written to that stream (or inherited as it by a started program) would land there.
[[nodiscard]] Result<void> ensure_standard_streams();

// The folder that holds `path`; none for a root or an empty path.
[[nodiscard]] std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);
// The full path of the running executable.
[[nodiscard]] Result<std::filesystem::path> executable_path();
// The process's command-line arguments, its own name first.
[[nodiscard]] std::vector<std::string> process_arguments();
// True when `path` names an existing regular file, a symbolic link followed; false on any error.
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);

// The Windows command line that starts `program` with `arguments`: the program in double quotes,
// then each argument after one space, enclosed in double quotes when it holds a space or a tab
// (its trailing backslashes then doubled). Texts are UTF-8; the caller converts to UTF-16.
[[nodiscard]] std::string windows_command_line(std::string_view program,
                                               std::span<const std::string> arguments);

}  // namespace orvex::platform
