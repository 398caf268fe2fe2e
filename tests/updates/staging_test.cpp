#include "updates/staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "tests/updates/startup_test_support.hpp"
#include "updates/startup_update.hpp"

namespace {

using namespace orvex::updates;
using namespace orvex::test;
using orvex::platform::ErrorKind;
using orvex::platform::FileTime;
using orvex::platform::os_error_text;
using orvex::platform::quoted_text;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Neither an ELF image nor a script, so starting it fails with ENOEXEC. Tests that expect an
// earlier failure use it too, since it cannot leave a process behind.
const std::vector<std::uint8_t> NOT_A_PROGRAM = {'M', 'Z', 0x90, 0x00, 0x03, 0x00};

// A folder in which nobody may create a file. As root, permission bits are no obstacle, so the
// folder is made immutable; otherwise its write permission is taken away.
class LockedFolder {
  public:
    // The constructor does not report failure itself; a test has to ask locked() before it relies
    // on the folder refusing new files.
    explicit LockedFolder(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_);
        if (::geteuid() == 0) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            // The current flags are read first because setting them replaces the whole set, and
            // the folder's other attributes must survive.
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
                    immutable_ = true;
                    // Creating a file in an immutable folder gives EPERM, while missing write
                    // permission gives EACCES. The test compares error text, so it needs the code
                    // that fits the method used.
                    expected_code_ = EPERM;
                }
            }
            if (fd >= 0) ::close(fd);
        } else {
            fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
            expected_code_ = EACCES;
        }
    }
    // The lock has to come off before the folder can be deleted, since even root cannot remove an
    // immutable one. A LockedFolder local to a test is destroyed before the fixture's scratch
    // folder, which gives that order.
    ~LockedFolder() {
        if (immutable_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        } else {
            fs::permissions(path_, fs::perms::owner_all);
        }
    }
    // Zero means that the flag could not be set, for example on a file system that does not
    // support it.
    [[nodiscard]] bool locked() const { return expected_code_ != 0; }
    [[nodiscard]] int expected_code() const { return expected_code_; }

  private:
    fs::path path_;
    bool immutable_ = false;
    int expected_code_ = 0;
};

// "setup-", six ASCII letters or digits, ".exe".
bool is_installer_name(const std::string& name) {
    // 16 is 6 characters of prefix, 6 drawn ones and 4 of extension, so indexes 6 to 11 below are
    // the drawn part.
    if (name.size() != 16 || !name.starts_with("setup-") || !name.ends_with(".exe")) return false;
    for (std::size_t i = 6; i < 12; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Names handed out in order; the last one repeats.
std::function<std::string()> names(std::vector<std::string> list) {
    // The position is shared because std::function may be copied, and copies must continue the
    // same sequence. With two names A and B the calls give A, B, B and so on. The list must hold
    // at least one name, as list.size() - 1 would wrap around on an empty one.
    auto index = std::make_shared<std::size_t>(0);
    return [list = std::move(list), index] {
        const auto& name = list[std::min(*index, list.size() - 1)];
        ++*index;
        return name;
    };
}

TEST(InstallerName, IsSetupSixCharactersOfTheAlphabetExe) {
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto name = random_installer_name();
        ASSERT_TRUE(is_installer_name(name)) << name;
        seen.insert(name.begin() + 6, name.begin() + 12);
    }
    // 12,000 draws from 62 characters miss one with a chance far below 1e-80.
    EXPECT_EQ(seen.size(), 62u);
}

TEST(InstallerArguments, AreTheSixSwitchesWithTheFolderUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/orvex", "/DIR=/opt/orvex"},
        {"/opt/Orvex Hub", "/DIR=/opt/Orvex Hub"},
        {"/", "/DIR=/"},
        {"/opt/with \"quote\"", "/DIR=/opt/with \"quote\""},
    };
    for (const auto& [folder, last] : cases) {
        EXPECT_EQ(installer_arguments(folder),
                  (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/UPDATE",
                                            "/LOG", last}));
    }
}

TEST(PurgeUpdatesFolder, RemovesFilesADayOldOrOlderAndKeepsTheRest) {
    ScratchFolder scratch;
    const auto folder = scratch.path();
    // The purge receives this fixed time as its clock, so cases one nanosecond from the limit do
    // not depend on how fast the test runs.
    const FileTime now{seconds(1'800'000'000)};
    using std::chrono::nanoseconds;
    struct Case {
        std::string name;
        FileTime last_write;
        bool removed;
    };
    // The limit is inclusive: an age of exactly INSTALLER_MAX_AGE is removed and one nanosecond
    // less is kept. Times ahead of the clock are kept, and the extension makes no difference.
    const std::vector<Case> cases = {
        {"exactly-a-day.exe", now - INSTALLER_MAX_AGE, true},
        {"half-second-short.exe", now - INSTALLER_MAX_AGE + milliseconds(500), false},
        {"one-ns-short.exe", now - INSTALLER_MAX_AGE + nanoseconds(1), false},
        {"a-day-and-a-bit.exe", now - INSTALLER_MAX_AGE - nanoseconds(1), true},
        {"a-year-old.exe", now - seconds(365 * 86'400), true},
        {"just-written.exe", now, false},
        {"in-the-future.exe", now + seconds(1), false},
        {"far-future.exe", now + seconds(20LL * 365 * 86'400), false},
        {"notes.txt", now - seconds(2 * 86'400), true},
        {"no-extension", now - seconds(2 * 86'400), true},
    };
    for (const auto& c : cases) {
        write_file(folder / c.name, "x");
        set_last_write(folder / c.name, c.last_write);
    }
    // Ten days is far past the limit, so these survive only if the purge neither removes folders
    // nor descends into them. The times are set once all entries exist, because creating an entry
    // renews the time of the folder that holds it.
    fs::create_directories(folder / "old-folder" / "inner");
    write_file(folder / "old-folder" / "old-inside.exe", "x");
    set_last_write(folder / "old-folder" / "old-inside.exe", now - seconds(10 * 86'400));
    set_last_write(folder / "old-folder" / "inner", now - seconds(10 * 86'400));
    set_last_write(folder / "old-folder", now - seconds(10 * 86'400));

    auto opened = orvex::platform::Folder::create_private(folder);
    ASSERT_TRUE(opened) << opened.error().text;
    ASSERT_TRUE(purge_updates_folder(*opened, [&] { return now; }));
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(folder / "old-folder" / "old-inside.exe"));
    EXPECT_TRUE(fs::is_directory(folder / "old-folder" / "inner"));
}

// Takes every free file descriptor until it is destroyed.
class ExhaustedDescriptors {
  public:
    ExhaustedDescriptors() {
        // Each successful open takes one descriptor. The call that fails ends the loop without
        // being stored, so the destructor closes only valid ones.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        // Read directly after the failed open, before another call can overwrite errno.
        code_ = errno;
    }
    ~ExhaustedDescriptors() {
        for (int fd : held_) ::close(fd);
    }
    [[nodiscard]] int code() const { return code_; }

  private:
    std::vector<int> held_;
    int code_ = 0;
};

TEST(PurgeUpdatesFolder, FailsWhenTheFolderCannotBeListed) {
    ScratchFolder scratch;
    write_file(scratch.path() / "old.exe", "x");
    set_last_write(scratch.path() / "old.exe", FileTime{seconds(0)});
    auto folder = orvex::platform::Folder::create_private(scratch.path());
    ASSERT_TRUE(folder) << folder.error().text;
    std::expected<void, orvex::platform::Error> purged;
    int exhausted = 0;
    {
        ExhaustedDescriptors none_left;
        exhausted = none_left.code();
        purged = purge_updates_folder(*folder);
    }
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().text, os_error_text(EMFILE));
    EXPECT_TRUE(fs::exists(scratch.path() / "old.exe"));
}

class Staging : public ::testing::Test {
  protected:
    ScratchFolder scratch;
    fs::path updates = scratch.path() / "cache" / "com.orvex.hub2" / "updates";
    fs::path executable_folder = scratch.path() / "Orvex Hub";
};

TEST_F(Staging, FirstUpdateCreatesTheFolderWritesAndStartsWithoutWaiting) {
    FakeInstaller installer(scratch.path());
    const mode_t saved_mask = ::umask(0);
    auto started = stage_and_start_installer(updates, executable_folder, installer.bytes());
    ::umask(saved_mask);
    ASSERT_TRUE(started) << started.error().text;
    // Each folder the chain had to make is its owner's alone, whatever the umask.
    for (const auto& made :
         {scratch.path() / "cache", scratch.path() / "cache" / "com.orvex.hub2", updates})
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    EXPECT_TRUE(installer.still_running()) << "the launch must not wait for the installer";
    EXPECT_EQ(started->parent_path(), updates);
    EXPECT_TRUE(is_installer_name(started->filename().string()));
    const auto bytes = installer.bytes();
    EXPECT_EQ(read_file(*started), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(fs::status(*started).permissions(), fs::perms::owner_all);

    auto arguments = installer.wait_for_arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{started->string(), "/SILENT",
                                                    "/SUPPRESSMSGBOXES", "/NORESTART", "/UPDATE",
                                                    "/LOG", "/DIR=" + executable_folder.string()}));
    installer.release();
    EXPECT_EQ(file_names(updates), (std::vector<std::string>{started->filename().string()}));
}

TEST_F(Staging, ALaterLaunchADayOnRemovesTheEarlierInstaller) {
    fs::create_directories(updates);
    write_file(updates / "setup-Earlier.exe", "old installer");
    // One second past the limit, measured from the real time because this call is given no clock.
    // The recent file keeps the time of its writing just now and so must stay.
    set_last_write(updates / "setup-Earlier.exe",
                   orvex::platform::current_time() - INSTALLER_MAX_AGE - seconds(1));
    write_file(updates / "setup-Recent1.exe", "recent installer");
    FakeInstaller installer(scratch.path());
    auto started = stage_and_start_installer(updates, executable_folder, installer.bytes());
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_FALSE(fs::exists(updates / "setup-Earlier.exe"));
    EXPECT_TRUE(fs::exists(updates / "setup-Recent1.exe"));
    EXPECT_TRUE(fs::exists(*started));
    EXPECT_TRUE(installer.wait_for_arguments());
}

TEST_F(Staging, TakenNamesAreSkippedAndNeverOpened) {
    fs::create_directories(updates / "setup-Folder.exe");
    write_file(updates / "setup-Exists.exe", "someone else's file");
    FakeInstaller installer(scratch.path());
    // The first two draws meet an existing file and an existing folder, so the third name is used.
    // The unchanged text below shows that a taken name is passed over and not overwritten.
    auto started = stage_and_start_installer(
        updates, executable_folder, installer.bytes(),
        names({"setup-Exists.exe", "setup-Folder.exe", "setup-Fresh1.exe"}));
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(*started, updates / "setup-Fresh1.exe");
    EXPECT_EQ(read_file(updates / "setup-Exists.exe"), "someone else's file");
    EXPECT_TRUE(fs::is_directory(updates / "setup-Folder.exe"));
    EXPECT_TRUE(installer.wait_for_arguments());
}

TEST_F(Staging, RefusesAnUpdatesFolderThatSomeoneElseMayChange) {
    struct Case {
        const char* what;
        fs::perms mode;
        bool foreign_owner;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"writable by everybody", fs::perms::all, false, "other users may write to the folder"},
        {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false,
         "other users may write to the folder"},
        {"writable by others only", fs::perms::owner_all | fs::perms::others_write, false,
         "other users may write to the folder"},
        {"owned by another user", fs::perms::owner_all, true, "the folder belongs to another user"},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const auto folder = scratch.path() / "updates";
        fs::create_directories(folder);
        fs::permissions(folder, c.mode);
        if (c.foreign_owner) {
            if (::geteuid() != 0) continue;  // only root can give a folder away
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        FakeInstaller installer(scratch.path());
        auto result = stage_and_start_installer(folder, executable_folder, installer.bytes());
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().text,
                  std::string(c.text) + " at path " + quoted_text(folder.string()))
            << c.what;
        EXPECT_EQ(result.error().kind, ErrorKind::PermissionDenied) << c.what;
        EXPECT_TRUE(file_names(folder).empty()) << c.what;
    }
}

TEST_F(Staging, RefusesALinkInTheUpdatesFolderPlace) {
    // Whoever may write to the folder above can put a link there, to a private folder of this
    // user whose day-old files the purge would then remove.
    const auto elsewhere = scratch.path() / "documents";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    write_file(elsewhere / "thesis.odt", "years of work");
    set_last_write(elsewhere / "thesis.odt", orvex::platform::current_time() - seconds(2 * 86'400));
    fs::create_directories(updates.parent_path());
    fs::create_directory_symlink(elsewhere, updates);
    FakeInstaller installer(scratch.path());
    auto result = stage_and_start_installer(updates, executable_folder, installer.bytes());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "the folder is a symbolic link at path " + quoted_text(updates.string()));
    EXPECT_EQ(result.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(file_names(elsewhere), std::vector<std::string>{"thesis.odt"});
}

TEST_F(Staging, StartsTheVeryFileItWroteEvenWhenItsNameIsTakenOver) {
    FakeInstaller installer(scratch.path());
    // Someone who can write to the folder puts a program of their own under the installer's name
    // after it was written.
    const auto impostor_ran = scratch.path() / "impostor-ran";
    const auto impostor = scratch.path() / "impostor";
    // Its one effect is to create the marker file, whose absence at the end shows that the script
    // did not run.
    write_file(impostor, "#!/bin/sh\ntouch '" + impostor_ran.string() + "'\n");
    fs::permissions(impostor, fs::perms::owner_all);
    // The hook runs between writing and starting. The rename replaces the directory entry in one
    // step, so the path now leads to the script while the written file has lost its name. Starting
    // by path would run the script, so the start has to hold on to the file itself.
    auto started = stage_and_start_installer(
        updates, executable_folder, installer.bytes(), random_installer_name,
        [&](const fs::path& written) { fs::rename(impostor, written); });
    ASSERT_TRUE(started) << started.error().text;
    auto arguments = installer.wait_for_arguments();
    ASSERT_TRUE(arguments) << "the installer that was written did not run";
    // The first argument is still the path under which the installer was written, although another
    // file now has that name.
    EXPECT_EQ(arguments->front(), started->string());
    EXPECT_FALSE(fs::exists(impostor_ran));
}

TEST_F(Staging, TheInstallerInheritsNoDescriptorOfTheProgram) {
    // One descriptor the program leaves open across exec, and one it marks close-on-exec.
    const int inheritable =
        ::open((scratch.path() / "inheritable").c_str(), O_CREAT | O_RDWR, 0600);
    const int private_one =
        ::open((scratch.path() / "private").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(inheritable, 0);
    ASSERT_GE(private_one, 0);
    FakeInstaller installer(scratch.path());
    auto started = stage_and_start_installer(updates, executable_folder, installer.bytes());
    ::close(inheritable);
    ::close(private_one);
    ASSERT_TRUE(started) << started.error().text;
    auto held = installer.wait_for_descriptors();
    ASSERT_TRUE(held);
    // The standard streams are its own to keep; descriptor 3 is its own image.
    for (const auto& [fd, target] : *held) EXPECT_LE(fd, 3) << fd << " names " << target;
    ASSERT_TRUE(held->contains(3));
    EXPECT_EQ(held->at(3), started->string());
}

TEST_F(Staging, EveryNameTakenGivesTooManyTemporaryFiles) {
    fs::create_directories(updates);
    write_file(updates / "setup-Always.exe", "x");
    std::size_t draws = 0;
    // The source gives the same taken name each time, so the call can end only by its own limit on
    // attempts, which the count of draws confirms. The error names the folder because no single
    // candidate is to blame.
    auto result = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM, [&] {
        ++draws;
        return std::string("setup-Always.exe");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "too many temporary files exist at path " + quoted_text(updates.string()));
    EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(draws, INSTALLER_NAME_ATTEMPTS);
    EXPECT_EQ(file_names(updates), (std::vector<std::string>{"setup-Always.exe"}));
}

TEST_F(Staging, FileThatCannotBeCreatedNamesTheCandidatePath) {
    fs::create_directories(updates);
    // The name points into a subfolder that does not exist, so creation fails with ENOENT. That is
    // reported with the full candidate path and does not count as a taken name.
    auto missing = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM,
                                             names({"gone/setup-AAAAAA.exe"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, os_error_text(ENOENT) + " at path " +
                                        quoted_text((updates / "gone/setup-AAAAAA.exe").string()));
    EXPECT_TRUE(file_names(updates).empty());
}

TEST_F(Staging, ReadOnlyFolderNamesTheCandidatePathAndLeavesNothing) {
    LockedFolder locked(updates);
    ASSERT_TRUE(locked.locked()) << "the folder could not be made read-only";
    // A locked folder can still be opened and listed, so the purge gets through and creating the
    // file is the step that fails.
    auto result = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM,
                                            names({"setup-Locked.exe"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(locked.expected_code()) + " at path " +
                                       quoted_text((updates / "setup-Locked.exe").string()));
    EXPECT_TRUE(file_names(updates).empty());
}

TEST_F(Staging, FolderChainThatCannotBeMadeGivesTheSystemText) {
    // A regular file stands where the first folder of the chain belongs, so the folders cannot be
    // made. The expected error is the system text without a path.
    write_file(scratch.path() / "cache", "a file where a folder should be");
    auto result = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(ENOTDIR));
}

TEST_F(Staging, FolderThatCannotBeListedWritesNothing) {
    fs::create_directories(updates);
    std::expected<fs::path, orvex::platform::Error> result;
    int exhausted = 0;
    {
        ExhaustedDescriptors none_left;
        exhausted = none_left.code();
        result = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM);
    }
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(EMFILE));
    EXPECT_TRUE(file_names(updates).empty());
}

TEST_F(Staging, FailedWriteRemovesTheFileAndNamesItsPath) {
    fs::create_directories(updates);
    // A file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<std::uint8_t> big(64 * 1024, 0x4D);
    auto result =
        stage_and_start_installer(updates, executable_folder, big, names({"setup-TooBig.exe"}));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(EFBIG) + " at path " +
                                       quoted_text((updates / "setup-TooBig.exe").string()));
    EXPECT_TRUE(file_names(updates).empty());
}

TEST_F(Staging, FailedStartRemovesTheFileAndGivesTheSystemTextAlone) {
    // Writing succeeds here and the start is what fails, so the file already exists and must be
    // cleaned up. The error carries no path, unlike a failed write.
    auto result = stage_and_start_installer(updates, executable_folder, NOT_A_PROGRAM);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(ENOEXEC));
    EXPECT_TRUE(file_names(updates).empty());
}

TEST_F(Staging, EmptyInstallerFailsToStartAndIsRemoved) {
    // An empty file can be created and written without error, but it has no header the system can
    // run, so the failure comes at the start.
    auto result = stage_and_start_installer(updates, executable_folder, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(ENOEXEC));
    EXPECT_TRUE(file_names(updates).empty());
}

// The application's cache folder as the default handle finds it.
class CacheOnlyApp final : public AppHandle {
  public:
    const UpdaterConfig& updater_config() const override { return config_; }
    // This becomes the folder name between the cache folder and updates in the path expected
    // below.
    std::string identifier() const override { return "com.orvex.hub2"; }
    // Does nothing, so code that is given this handle cannot end the test process through it.
    void request_exit(int) override {}

  private:
    UpdaterConfig config_;
};

class Environment {
  public:
    // A null value removes the variable. The name is kept as a pointer and used again in the
    // destructor, so it must outlive the object, as a string literal does.
    Environment(const char* name, const char* value) : name_(name) {
        // Copied at once because a later setenv may invalidate the pointer. An unset variable
        // leaves saved_ empty, which keeps it apart from one set to an empty string.
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Environment() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(LaunchUpdateInstaller, UsesTheUpdatesFolderOfTheUserCache) {
    ScratchFolder scratch;
    // The temporary path ends with this statement, which is enough because setenv copies the
    // value.
    Environment cache("XDG_CACHE_HOME", (scratch.path() / "xdg").c_str());
    FakeInstaller installer(scratch.path());
    CacheOnlyApp app;
    auto launched = launch_update_installer(app, "/opt/Orvex Hub", installer.bytes());
    ASSERT_TRUE(launched) << launched.error().text;
    const auto updates = scratch.path() / "xdg" / "com.orvex.hub2" / "updates";
    const auto files = file_names(updates);
    // The name is random, so it is read from the folder, and this check must pass before files[0]
    // is used.
    ASSERT_EQ(files.size(), 1u);
    auto arguments = installer.wait_for_arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->front(), (updates / files[0]).string());
    EXPECT_EQ(arguments->back(), "/DIR=/opt/Orvex Hub");
}

TEST(LaunchUpdateInstaller, NoCacheFolderGivesUnknownPath) {
    Environment cache("XDG_CACHE_HOME", nullptr);
    // HOME has to go as well, because it is the usual fallback for the cache folder when
    // XDG_CACHE_HOME is unset.
    Environment home("HOME", nullptr);
    CacheOnlyApp app;
    auto launched = launch_update_installer(app, "/opt/orvex", NOT_A_PROGRAM);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().text, "unknown path");
    // No system call failed, so the error has a text but no system code.
    EXPECT_EQ(launched.error().os_code, std::nullopt);
}

}  // namespace
