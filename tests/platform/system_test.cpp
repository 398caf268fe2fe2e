/*
 * Tests the Linux side of the platform layer: error texts, quoting, private folders, file
 * creation, starting processes and the growing buffer. Most tests work in a TempFolder of their
 * own and compare results with what the file system or /proc reports. Where a test changes state
 * of the whole process, such as environment variables, the umask or signal handling, it puts the
 * old state back afterwards. The tests that start the fake installer talk to it through files: it
 * records what it was given, then waits for a release file before it ends.
 */
#include "platform/system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/growing_buffer.hpp"

namespace {

using namespace orvex::platform;
namespace fs = std::filesystem;

// A fresh folder for one test, deleted with its content at the end of the scope. mkdtemp makes it
// with mode 0700 for the current user, so tests can use it directly as a private folder.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters in place, so it needs a text of its
        // own that it may change.
        std::string pattern = (fs::temp_directory_path() / "orvex-system-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The overload with an error code does not throw, which matters in a destructor that may
        // run while a test is already failing.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void write_file(const fs::path& path, std::string_view content) {
    // The stream is a temporary and closes at the end of this statement, so the content is written
    // out before the caller goes on. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

TEST(OsErrorText, IsTheSystemMessageThenTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOEXEC), "Exec format error (os error 8)");
    auto error = os_error(EEXIST);
    EXPECT_EQ(error.kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(error.os_code, EEXIST);
}

TEST(WithPath, AddsTheQuotedPathAndKeepsKindAndCode) {
    auto error = with_path(os_error(ENOSPC), "/home/a b/setup-x.exe");
    EXPECT_EQ(error.text,
              "No space left on device (os error 28) at path \"/home/a b/setup-x.exe\"");
    EXPECT_EQ(error.os_code, ENOSPC);
    // An error of the program's own has no system code, and adding the path must not invent one.
    auto own = with_path(
        orvex::platform::error(ErrorKind::AlreadyExists, "too many temporary files exist"),
        "/c/updates");
    EXPECT_EQ(own.text, "too many temporary files exist at path \"/c/updates\"");
    EXPECT_EQ(own.kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(own.os_code, std::nullopt);
}

TEST(QuotedText, EscapesWhatWouldBreakTheQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/plain/path", "\"/plain/path\""},
        {"C:\\Users\\a", "\"C:\\\\Users\\\\a\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"it's", "\"it's\""},
        {"tab\there", "\"tab\\there\""},
        {"line\nfeed\r", "\"line\\nfeed\\r\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"esc\x1b", "\"esc\\u{1b}\""},
        {"del\x7f", "\"del\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x80\xA6", "\"caf\xC3\xA9 \xE2\x80\xA6\""},
        {"bad\xFFz", "\"bad\\xFFz\""},
        {"", "\"\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_text(text), quoted) << text;
}

TEST(WindowsCommandLine, QuotesOnlyArgumentsWithSpacesOrTabs) {
    const std::string program =
        "C:\\Users\\a\\AppData\\Local\\com.orvex.hub2\\updates\\setup-Ab3dE9.exe";
    // The program path has no space and is quoted all the same; the fixed arguments have none and
    // are not.
    const std::string head =
        "\"" + program + "\" /SILENT /SUPPRESSMSGBOXES /NORESTART /UPDATE /LOG ";
    struct Case {
        std::string dir_argument;
        std::string written;
    };
    // Backslashes are doubled only at the end of a quoted argument, where they would otherwise
    // escape the closing quote: one becomes two, two become four. The unquoted "/DIR=C:\" keeps
    // its single one, and so do those inside a quoted path.
    const std::vector<Case> cases = {
        {"/DIR=C:\\Programs\\OrvexHub", "/DIR=C:\\Programs\\OrvexHub"},
        {"/DIR=C:\\Program Files\\Orvex Hub", "\"/DIR=C:\\Program Files\\Orvex Hub\""},
        {"/DIR=C:\\Tab\there", "\"/DIR=C:\\Tab\there\""},
        {"/DIR=C:\\", "/DIR=C:\\"},
        {"/DIR=D:\\My Apps\\", "\"/DIR=D:\\My Apps\\\\\""},
        {"/DIR=D:\\My Apps\\\\", "\"/DIR=D:\\My Apps\\\\\\\\\""},
        {"/DIR=C:\\a\\b c\\d", "\"/DIR=C:\\a\\b c\\d\""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> arguments = {
            "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/UPDATE", "/LOG", c.dir_argument};
        EXPECT_EQ(windows_command_line(program, arguments), head + c.written) << c.dir_argument;
    }
    // Without arguments there is no space after the program either.
    EXPECT_EQ(windows_command_line("C:\\a b\\x.exe", std::vector<std::string>{}),
              "\"C:\\a b\\x.exe\"");
}

TEST(UserCacheFolder, FollowsTheBaseDirectoryRules) {
    const char* saved_cache = std::getenv("XDG_CACHE_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied before the loop, because setenv and unsetenv may invalidate the text getenv pointed
    // to.
    const std::string cache_value = saved_cache ? saved_cache : "";
    const std::string home_value = saved_home ? saved_home : "";
    struct Case {
        const char* cache;
        const char* home;
        std::optional<std::string> folder;  // nullopt: "unknown path"
    };
    // An empty or relative XDG_CACHE_HOME counts as unset and falls back to .cache below HOME. An
    // empty HOME gives no folder either, so the last row fails just like the one with both unset.
    const std::vector<Case> cases = {
        {"/x/cache", "/home/u", "/x/cache"}, {nullptr, "/home/u", "/home/u/.cache"},
        {"", "/home/u", "/home/u/.cache"},   {"relative/cache", "/home/u", "/home/u/.cache"},
        {nullptr, nullptr, std::nullopt},    {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        c.cache ? ::setenv("XDG_CACHE_HOME", c.cache, 1) : ::unsetenv("XDG_CACHE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        auto folder = user_cache_folder();
        if (c.folder) {
            ASSERT_TRUE(folder) << folder.error().text;
            EXPECT_EQ(folder->string(), *c.folder);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().text, "unknown path");
            EXPECT_EQ(folder.error().os_code, std::nullopt);
        }
    }
    // The old pointers are only tested for null here, to tell an unset variable from an empty one;
    // the value itself comes from the copy.
    saved_cache ? ::setenv("XDG_CACHE_HOME", cache_value.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    saved_home ? ::setenv("HOME", home_value.c_str(), 1) : ::unsetenv("HOME");
}

// ASSERT macros only work in functions that return void, so a failure is thrown and GoogleTest
// reports it for the calling test.
Folder private_folder(const fs::path& path) {
    auto folder = Folder::create_private(path);
    if (!folder) throw std::runtime_error(folder.error().text);
    return std::move(*folder);
}

TEST(PrivateFolder, MakesMissingFoldersForTheirOwnerAndAcceptsExistingOnes) {
    TempFolder temp;
    const auto deep = temp.path() / "a" / "b c" / "updates";
    // With the mask at 0 nothing is trimmed, so the 0700 checked below must have been asked for by
    // the code itself. The mask is put back before the first assertion, which could leave the test
    // early.
    const mode_t saved_mask = ::umask(0);
    auto made = Folder::create_private(deep);
    ::umask(saved_mask);
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(made->path(), deep);
    // The folders in between count as well: each one that had to be made must be closed to others,
    // not just the last.
    for (const auto& folder : {temp.path() / "a", temp.path() / "a" / "b c", deep})
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    EXPECT_TRUE(Folder::create_private(deep)) << "a folder already there is success";
    fs::permissions(deep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(Folder::create_private(deep)) << "others may read, as long as they cannot write";

    write_file(temp.path() / "file", "x");
    // A file in the middle of the path gives ENOTDIR, while one at the very end, as in the next
    // call, gives EEXIST.
    auto under_file = Folder::create_private(temp.path() / "file" / "updates");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().text, os_error_text(ENOTDIR));
    auto file_in_place = Folder::create_private(temp.path() / "file");
    ASSERT_FALSE(file_in_place);
    EXPECT_EQ(file_in_place.error().text, os_error_text(EEXIST));
}

TEST(PrivateFolder, RefusesAFolderThatSomeoneElseMayChange) {
    TempFolder temp;
    const auto open_to_all = temp.path() / "open";
    fs::create_directory(open_to_all);
    // Mode 1777, as shared temporary folders have it. The sticky bit only stops others from
    // deleting what is not theirs; they can still add files, so the folder is refused.
    fs::permissions(open_to_all, fs::perms::all | fs::perms::sticky_bit);
    auto writable = Folder::create_private(open_to_all);
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error().text,
              "other users may write to the folder at path " + quoted_text(open_to_all.string()));
    EXPECT_EQ(writable.error().kind, ErrorKind::PermissionDenied);

    // As root a folder can be given away; otherwise the root folder is someone else's.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        // Root owns "/" itself, so in that case a folder has to be handed to a different user id
        // for the ownership check to fail.
        foreign = temp.path() / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    auto others = Folder::create_private(foreign);
    ASSERT_FALSE(others);
    EXPECT_EQ(others.error().text,
              "the folder belongs to another user at path " + quoted_text(foreign.string()));
}

// The user's cache folder, pointed at a temporary one for the test's life.
class CacheHome {
  public:
    explicit CacheHome(const fs::path& folder) {
        // An empty optional means the variable was not set, so the destructor removes it again
        // instead of leaving an empty value.
        if (const char* saved = std::getenv("XDG_CACHE_HOME")) saved_ = saved;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    // A copy would restore the variable a second time, at the end of its own life.
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;
    ~CacheHome() {
        saved_ ? ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    }

  private:
    std::optional<std::string> saved_;
};

// The updates folder sits two folders below the cache folder; whoever may change any of them
// could swap the updates folder itself.
TEST(PrivateFolder, RefusesAChainAboveItThatSomeoneElseMayChange) {
    // One arrangement of the two folders and the expected outcome. `prepare` has no captures, so
    // it converts to a plain function pointer and works only on the paths it is given.
    struct Case {
        const char* name;
        // Gets the cache folder (made, 0700) and the application's folder below it (not made).
        void (*prepare)(const fs::path& cache, const fs::path& app);
        const char* refusal;       // nullptr: the folder is made
        bool names_cache = false;  // the refusal names the cache folder, not the application's
        bool needs_root = false;   // only root can give a folder to another user
    };
    const std::vector<Case> cases = {
        {"a private chain", [](const fs::path&, const fs::path&) {}, nullptr},
        {"a cache folder others may read",
         [](const fs::path& cache, const fs::path&) { ::chmod(cache.c_str(), 0755); }, nullptr},
        {"the cache folder itself a link to a private folder",
         [](const fs::path& cache, const fs::path&) {
             // The real folder moves aside and a link takes its name. A link is accepted at this
             // place, unlike one for the application's folder further down.
             fs::rename(cache, cache.string() + "-real");
             fs::create_directory_symlink(cache.string() + "-real", cache);
         },
         nullptr},
        {"others may write to the application's folder",
         [](const fs::path&, const fs::path& app) {
             // The mode is set in a separate call because the umask would trim the one given at
             // creation.
             fs::create_directory(app);
             ::chmod(app.c_str(), 0777);
         },
         "other users may write to the folder"},
        {"the group may write to the cache folder",
         [](const fs::path& cache, const fs::path&) { ::chmod(cache.c_str(), 0770); },
         "other users may write to the folder", true},
        {"the application's folder a link",
         [](const fs::path& cache, const fs::path& app) {
             // The link leads to a folder of the same user inside the private cache folder, and is
             // refused even so: being a link is enough.
             fs::create_directory(cache / "elsewhere");
             fs::create_directory_symlink(cache / "elsewhere", app);
         },
         "the folder is a symbolic link"},
        {"the application's folder another user's",
         [](const fs::path&, const fs::path& app) {
             fs::create_directory(app);
             // Inside the lambda a failed ASSERT only leaves the lambda; the test goes on with the
             // case.
             ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
         },
         "the folder belongs to another user", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        TempFolder temp;
        const fs::path cache = temp.path() / "cache";
        const fs::path app = cache / "com.orvex.hub2";
        fs::create_directory(cache);
        ::chmod(cache.c_str(), 0700);
        c.prepare(cache, app);
        // Set for one round only, and declared after `temp`, so the variable is restored before
        // the folder it names is deleted, also when the round ends with `continue`.
        const CacheHome home(cache);

        auto made = Folder::create_private(app / "updates");
        if (!c.refusal) {
            EXPECT_TRUE(made) << made.error().text;
            continue;
        }
        EXPECT_FALSE(made);
        // A result that succeeded has no error to read, so the round ends here, while the
        // remaining cases still run.
        if (made) continue;
        EXPECT_EQ(made.error().kind, ErrorKind::PermissionDenied);
        // For the group-writable case the path is the cache folder's, for the other refusals the
        // application folder's: the message has to name the folder at fault, not the updates
        // folder that was asked for.
        EXPECT_EQ(made.error().text, std::string(c.refusal) + " at path " +
                                         quoted_text((c.names_cache ? cache : app).string()));
    }
}

TEST(FolderListing, ReportsEveryEntryWithItsOwnTime) {
    TempFolder temp;
    write_file(temp.path() / "old", "1");
    fs::create_directory(temp.path() / "dir");
    // Its target does not exist, so asking for the time through the link would fail; the listing
    // has to take the time of the link itself.
    fs::create_symlink(temp.path() / "missing-target", temp.path() / "dangling");
    // The first entry is the access time, the second the modification time, which is the one the
    // listing reports.
    const struct timespec times[2] = {{1'000'000'000, 250}, {1'000'000'000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp.path() / "old").c_str(), times, 0), 0);

    const Folder folder = private_folder(temp.path());
    // Twice: each listing starts from the beginning.
    for (int round = 0; round < 2; ++round) {
        auto listing = FolderListing::open(folder);
        ASSERT_TRUE(listing);
        std::set<std::string> names;
        // next() has two layers: an empty optional ends the listing, while an entry that could not
        // be read is a failed result inside a filled one.
        while (auto entry = listing->next()) {
            ASSERT_TRUE(*entry) << (*entry).error().text;
            EXPECT_EQ((*entry)->path.parent_path(), temp.path());
            names.insert((*entry)->path.filename().string());
            if ((*entry)->path.filename() == "old") {
                // 1,000,000,000 seconds and 250 nanoseconds make 1,000,000,000,000,000,250
                // nanoseconds since 1970. The odd 250 at the end shows that nothing was rounded on
                // the way.
                EXPECT_EQ((*entry)->last_write.time_since_epoch().count(),
                          1'000'000'000'000'000'250);
            }
        }
        // "." and ".." must not appear, and the set makes the order of the entries irrelevant.
        EXPECT_EQ(names, (std::set<std::string>{"old", "dir", "dangling"}));
    }
}

TEST(FolderFiles, AreMadeAndRemovedInTheOpenFolderEvenAfterItMoved) {
    TempFolder temp;
    const Folder folder = private_folder(temp.path() / "updates");
    // The open folder moves and an empty one takes its old name. Code that went by the path would
    // put the file into the newcomer; code that goes by the open handle follows the move.
    fs::rename(temp.path() / "updates", temp.path() / "moved");
    fs::create_directory(temp.path() / "updates");
    auto made = create_new_file(folder, "setup-AAAAAA.exe");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::exists(temp.path() / "moved" / "setup-AAAAAA.exe"));
    EXPECT_TRUE(fs::is_empty(temp.path() / "updates"));
    ASSERT_TRUE(remove_file(folder, "setup-AAAAAA.exe"));
    EXPECT_FALSE(fs::exists(temp.path() / "moved" / "setup-AAAAAA.exe"));
    auto gone = remove_file(folder, "setup-AAAAAA.exe");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, os_error_text(ENOENT));
}

TEST(CreateNewFile, NeverOpensWhatExists) {
    TempFolder temp;
    const Folder folder = private_folder(temp.path());
    const auto path = temp.path() / "setup-AAAAAA.exe";
    write_file(path, "keep");
    auto taken = create_new_file(folder, "setup-AAAAAA.exe");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
    fs::create_directory(temp.path() / "folder");
    auto inner = create_new_file(folder, "folder");
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().kind, ErrorKind::AlreadyExists);
    // The target is missing on purpose: an open that followed the link would create it, which the
    // check on "target" below would show.
    fs::create_symlink(temp.path() / "target", temp.path() / "link");
    auto link = create_new_file(folder, "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ErrorKind::AlreadyExists);
    EXPECT_FALSE(fs::exists(temp.path() / "target")) << "a link is never followed";

    // The refused attempt must not have emptied the file either.
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    auto fresh = create_new_file(folder, "new");
    ASSERT_TRUE(fresh);
    struct stat info {};
    ASSERT_EQ(::fstat(fresh->fd(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type. A new file starts
    // without the execute right, which only the separate call below adds.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(make_owner_executable(*fresh));
    ASSERT_EQ(::fstat(fresh->fd(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(IsRegularFile, FollowsLinks) {
    TempFolder temp;
    write_file(temp.path() / "file", "");
    fs::create_directory(temp.path() / "dir");
    fs::create_symlink(temp.path() / "file", temp.path() / "link");
    fs::create_symlink(temp.path() / "gone", temp.path() / "dangling");
    fs::create_symlink(temp.path() / "dir", temp.path() / "dirlink");
    // The answer is that of the link's final target, so a link to a file counts and one to a
    // folder or to nothing does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"file", true},      {"link", true},     {"dir", false},
        {"dangling", false}, {"dirlink", false}, {"missing", false},
    };
    for (const auto& [name, regular] : cases) {
        EXPECT_EQ(orvex::platform::is_regular_file(temp.path() / name), regular) << name;
    }
}

// A handle of the file at `path` to start it from, as the installer staging makes one.
File image_of(const fs::path& path) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // `file` is local and gone once this function returns, so the image has to stand on its own.
    auto image = path_handle(file);
    if (!image) throw std::runtime_error(image.error().text);
    return std::move(*image);
}

TEST(SpawnProcess, StartsTheImageWithTheArgumentsAsGivenAndReportsFailedStarts) {
    TempFolder temp;
    const auto record = temp.path() / "record";
    const auto script = temp.path() / "tool";
    // A script, so the interpreter has to read the image through the descriptor it is given.
    write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Texts a shell would split, expand or run, and an empty one. They must arrive exactly as
    // written, which shows that no shell reads them on the way.
    const std::vector<std::string> arguments = {"one", "two words", "$HOME", "; rm -rf /", ""};
    auto pid = spawn_process(image_of(script), script, arguments);
    ASSERT_TRUE(pid) << pid.error().text;
    int status = 0;
    // This works only because the process is a direct child of the test. Waiting also makes sure
    // that the record is complete before it is read.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(record, std::ios::binary);
    const std::string recorded(std::istreambuf_iterator<char>(in), {});
    std::string expected;
    // The script ends each argument with a zero byte, so the empty last argument still leaves a
    // trace.
    for (const auto& argument : arguments) expected += argument + '\0';
    EXPECT_EQ(recorded, expected);

    // Executable but in no known format, so the system refuses it with ENOEXEC. That happens only
    // when the image is executed, and the caller must still get it as the result of the call.
    const auto data = temp.path() / "data";
    write_file(data, "not a program");
    fs::permissions(data, fs::perms::owner_all);
    auto not_program = spawn_process(image_of(data), data, arguments);
    ASSERT_FALSE(not_program);
    EXPECT_EQ(not_program.error().text, os_error_text(ENOEXEC));
    // The opposite case: a valid script without any execute bit, which is refused even for root.
    const auto plain = temp.path() / "plain";
    write_file(plain, "#!/bin/sh\n");
    auto not_executable = spawn_process(image_of(plain), plain, arguments);
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error().text, os_error_text(EACCES));
}

TEST(SpawnProcess, HandsTheChildOnlyTheStandardStreamsAndItsImage) {
    TempFolder temp;
    const fs::path program = ORVEX_FAKE_INSTALLER_PATH;
    // Above the image's number in the child, so seeing it there can only mean it was inherited.
    const int opened = ::open((temp.path() / "open").c_str(), O_CREAT | O_RDWR, 0600);
    // F_DUPFD picks the lowest free number from 10 up and leaves close-on-exec off, so a plain
    // start of a program would pass this descriptor on.
    const int inheritable = ::fcntl(opened, F_DUPFD, 10);
    ::close(opened);
    ASSERT_GE(inheritable, 10);
    ::setenv("ORVEX_FAKE_INSTALLER_RECORD", temp.path().c_str(), 1);
    // The second argument is only the name the child sees as its own; the image decides what runs.
    // The variable is set just around this call, since the child gets its environment when it
    // starts.
    auto pid = spawn_process(image_of(program), "/shown/name", std::vector<std::string>{"/SILENT"});
    ::unsetenv("ORVEX_FAKE_INSTALLER_RECORD");
    ::close(inheritable);
    ASSERT_TRUE(pid) << pid.error().text;
    // Without this file the fake installer would stay for up to 600 x 50 ms = 30 seconds, and
    // waitpid with it.
    write_file(temp.path() / "installer-release", "");
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);

    std::ifstream record(temp.path() / "installer-record", std::ios::binary);
    // 11 characters and a zero, then 7 and a zero, make 20. The length must be given because the
    // text contains zeros.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}),
              std::string("/shown/name\0/SILENT\0", 20));
    std::ifstream held(temp.path() / "installer-descriptors");
    std::set<int> numbers;
    for (std::string line; std::getline(held, line);) {
        // stoi stops at the space, so it takes the number from a line like "3 /path".
        numbers.insert(std::stoi(line));
        if (line.starts_with("3 ")) {
            EXPECT_EQ(line, "3 " + program.string());
        }
    }
    EXPECT_TRUE(numbers.contains(3));
    EXPECT_FALSE(numbers.contains(inheritable));
    for (int number : numbers) EXPECT_LE(number, 3);
}

// The program ignores SIGPIPE and may block signals in the thread that starts the installer;
// none of that, nor the program's session, is the installer's.
TEST(SpawnProcess, StartsTheChildWithDefaultSignalsInASessionOfItsOwn) {
    TempFolder temp;
    const fs::path program = ORVEX_FAKE_INSTALLER_PATH;
    // Ignored signals and the blocked set both survive the start of a new program, so the child
    // only gets defaults if the start code resets them. SIGHUP and the two blocked signals are
    // there so that a reset of SIGPIPE alone is not enough.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe {
    }, previous_hup{};
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
    ::sigaction(SIGHUP, &ignore, &previous_hup);
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    ::setenv("ORVEX_FAKE_INSTALLER_RECORD", temp.path().c_str(), 1);
    auto pid = spawn_process(image_of(program), "/shown/name", std::vector<std::string>{});
    ::unsetenv("ORVEX_FAKE_INSTALLER_RECORD");
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::sigaction(SIGHUP, &previous_hup, nullptr);
    // Checked only after the mask and both handlers are back, so that a failed start cannot leave
    // them changed for later tests.
    ASSERT_TRUE(pid) << pid.error().text;
    write_file(temp.path() / "installer-release", "");
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);

    std::ifstream record(temp.path() / "installer-process");
    std::string state(std::istreambuf_iterator<char>(record), {});
    // The signals between the standard ones and SIGRTMIN are the C library's own; its start-up
    // code leaves them ignored in the child, and every program it starts takes them over.
    const auto signals_in = [&](std::string_view name) {
        const std::size_t at = state.find(std::string(name) + "\t");
        // -1 is no signal number, so a missing line fails the comparison with the empty list and
        // does not pass for an empty set.
        if (at == std::string::npos) return std::vector<int>{-1};
        const unsigned long long set =
            std::stoull(state.substr(at + name.size() + 1, 16), nullptr, 16);
        std::vector<int> found;
        for (int sig = 1; sig <= 64; ++sig) {
            if (sig >= 32 && sig < SIGRTMIN) continue;
            // Signal n is bit n - 1: SIGPIPE, number 13, would show as 0x1000.
            if (set & (1ULL << (sig - 1))) found.push_back(sig);
        }
        return found;
    };
    EXPECT_EQ(signals_in("ignored"), std::vector<int>{}) << state;
    EXPECT_EQ(signals_in("blocked"), std::vector<int>{}) << state;
    EXPECT_NE(state.find("session-leader 1\n"), std::string::npos) << state;
}

// A program started with a standard stream closed would hand that number to the next file it
// opens, and whatever it then writes to the stream lands in that file.
TEST(StandardStreams, ClosedOnesAreOpenedOnTheNullDevice) {
    // The last, empty list is the control: with nothing closed the call must still succeed and
    // leave the number of the next file above 2.
    for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 1, 2}, {}}) {
        // Done in a child, because closing these streams in the test process would cut off its own
        // output.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd : closed) ::close(fd);
            const bool ok = ensure_standard_streams().has_value();
            // The child can only answer through its exit code: 10 for a failed call, 20, 30 or 40
            // plus the stream's number for a stream that is closed, leads elsewhere or would close
            // on exec, and 50 for the next file. So 32 means that stream 2 was not opened on the
            // null device.
            int code = ok ? 0 : 10;
            for (int fd = 0; fd <= 2 && code == 0; ++fd) {
                char target[64] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(fd);
                // readlink adds no terminating zero, so the text is built from the length it
                // returns.
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                if (n <= 0)
                    code = 20 + fd;
                else if (was_closed && std::string(target, n) != "/dev/null")
                    code = 30 + fd;
                else if (was_closed && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0)
                    code = 40 + fd;
            }
            // The next file lands above the standard streams.
            const int next = ::open("/dev/null", O_RDONLY);
            // Also true for -1, a failed open. An earlier finding is kept, since the first one is
            // closest to the cause.
            if (code == 0 && next <= 2) code = 50;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << closed.size();
    }
}

TEST(GrowingBuffer, KeepsEveryByteInOrderAcrossItsGrowth) {
    // Pieces that straddle the first mapping and several doublings, as a download's do.
    const std::vector<std::size_t> pieces = {0, 1, 16'383, 65'536, 1, 200'000, 0, 3'000'000, 7};
    GrowingBuffer buffer;
    std::vector<std::uint8_t> expected;
    for (const std::size_t piece : pieces) {
        std::vector<std::uint8_t> bytes(piece);
        // Each value depends on the position in the whole sequence, as `expected` grows only after
        // the append, so a piece copied to the wrong place is likely to show.
        for (std::size_t i = 0; i < piece; ++i)
            bytes[i] = static_cast<std::uint8_t>((expected.size() + i) * 131 + piece);
        ASSERT_TRUE(buffer.append(bytes)) << piece;
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(buffer.size(), expected.size());
    }
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin(), expected.end()));

    GrowingBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), expected.size());
    // This type promises more than the usual valid but unspecified state after a move: the source
    // is empty and holds no pointer.
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
    // The emptied buffer must also be usable again as the target of a move.
    buffer = std::move(moved);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin(), expected.end()));
    EXPECT_TRUE(GrowingBuffer().bytes().empty());
}

TEST(ProcessInformation, NamesThisExecutableAndItsArguments) {
    auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Tied to the name the test program is built under; renaming it means changing both checks
    // here.
    EXPECT_EQ(path->filename(), "platform_system_test");
    const auto arguments = process_arguments();
    ASSERT_FALSE(arguments.empty());
    // Only the file name is compared, because the first argument may be a relative path, depending
    // on how the test was started.
    EXPECT_EQ(fs::path(arguments[0]).filename(), "platform_system_test");
}

}  // namespace
