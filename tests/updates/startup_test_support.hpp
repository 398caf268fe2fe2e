#pragma once
// Small fixtures of the staging and start-up run tests: a scratch folder, file times, and a fake
// installer that records what it was started with and waits until the test lets it go.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

namespace fs = std::filesystem;

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvex-startup-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's last-write time (a link's own time, not its target's).
inline void set_last_write(const fs::path& path,
                           std::chrono::sys_time<std::chrono::nanoseconds> t) {
    const auto ns = t.time_since_epoch().count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
    if (times[0].tv_nsec < 0) {
        times[0].tv_nsec = times[1].tv_nsec += 1'000'000'000;
        --times[0].tv_sec;
        --times[1].tv_sec;
    }
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

#ifndef ORVEX_FAKE_INSTALLER_PATH
#error "ORVEX_FAKE_INSTALLER_PATH must name the built fake installer"
#endif

// The bytes of an "installer": the fake installer program of tests/platform, which records its
// name, arguments and descriptors in `folder` and waits until the test releases it (at most half
// a minute), so a test can see that nobody waited for it.
class FakeInstaller {
  public:
    explicit FakeInstaller(const fs::path& folder)
        : record_(folder / "installer-record"),
          descriptors_(folder / "installer-descriptors"),
          pid_file_(folder / "installer-pid"),
          release_(folder / "installer-release") {
        if (const char* old = std::getenv(RECORD_VARIABLE)) saved_ = old;
        ::setenv(RECORD_VARIABLE, folder.c_str(), 1);
        const std::string program = read_file(ORVEX_FAKE_INSTALLER_PATH);
        program_.assign(program.begin(), program.end());
    }
    FakeInstaller(const FakeInstaller&) = delete;
    FakeInstaller& operator=(const FakeInstaller&) = delete;
    ~FakeInstaller() {
        release();
        saved_ ? ::setenv(RECORD_VARIABLE, saved_->c_str(), 1) : ::unsetenv(RECORD_VARIABLE);
    }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return program_; }

    // Name and arguments as the installer received them, once it has written them.
    [[nodiscard]] std::optional<std::vector<std::string>> wait_for_arguments() const {
        if (!wait_for(record_)) return std::nullopt;
        std::vector<std::string> arguments;
        const std::string all = read_file(record_);
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
            arguments.push_back(all.substr(start, end - start));
        }
        return arguments;
    }

    // The descriptors the installer held when it started, by number, with what each names.
    [[nodiscard]] std::optional<std::map<int, std::string>> wait_for_descriptors() const {
        if (!wait_for(record_)) return std::nullopt;
        std::map<int, std::string> held;
        std::istringstream lines(read_file(descriptors_));
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            held[std::stoi(line.substr(0, space))] = line.substr(space + 1);
        }
        return held;
    }

    // The installer still runs: its process exists and has not been released.
    [[nodiscard]] bool still_running() const {
        if (!wait_for(pid_file_)) return false;
        const pid_t pid = std::atoi(read_file(pid_file_).c_str());
        return pid > 0 && !fs::exists(release_) && ::kill(pid, 0) == 0;
    }

    void release() { write_file(release_, ""); }

  private:
    static constexpr const char* RECORD_VARIABLE = "ORVEX_FAKE_INSTALLER_RECORD";

    static bool wait_for(const fs::path& path) {
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(path);
    }

    fs::path record_, descriptors_, pid_file_, release_;
    std::vector<std::uint8_t> program_;
    std::optional<std::string> saved_;
};

}  // namespace orvex::test
