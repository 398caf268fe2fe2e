// Figures for the whole start-up run with a 100 MB installer: the peak resident memory of a run
// (check, download, verification, staging, start) next to the installer's size, the run's time,
// and the time to stage and start the installer alone.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/updates/startup_test_support.hpp"
#include "tests/updates/support/https_server.hpp"
#include "tests/updates/support/minisign_keys.hpp"
#include "updates/staging.hpp"
#include "updates/startup_update.hpp"

namespace fs = std::filesystem;
using namespace orvex::updates;
using Clock = std::chrono::steady_clock;

namespace {

// Decimal megabytes, matching the divisions by 1e6 in the printed figures.
constexpr std::size_t INSTALLER_SIZE = 100u * 1000u * 1000u;

// Linux reports ru_maxrss in KiB, hence the factor 1024 where main prints it. It is a high-water
// mark: memory freed earlier still counts, so a second reading cannot be lower than the first.
long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A valid program that ends at once, padded to the installer size.
std::string installer_bytes() {
    // The shell exits at the second line, so the padding after it is never run. The '#' fill
    // leaves the script's first two lines intact.
    std::string bytes = "#!/bin/sh\nexit 0\n";
    bytes.resize(INSTALLER_SIZE, '#');
    return bytes;
}

class NullChannel final : public UpdateStatusChannel {
  public:
    bool send(const std::string&) override { return true; }
};

// Supplies the run with a fixed configuration and path. request_exit does nothing, so the process
// outlives a successful run and whole_run can still take its readings and print them.
class BenchApp final : public AppHandle {
  public:
    BenchApp(UpdaterConfig config, fs::path executable)
        : config_(std::move(config)), executable_(std::move(executable)) {}
    const UpdaterConfig& updater_config() const override { return config_; }
    std::string identifier() const override { return "com.orvex.hub2"; }
    void request_exit(int) override {}
    std::expected<fs::path, orvex::platform::Error> executable_path() const override {
        return executable_;
    }
    std::vector<std::string> command_line() const override { return {executable_.string()}; }

  private:
    UpdaterConfig config_;
    fs::path executable_;
};

// Child mode: one whole run in a fresh process, so the peak is the run's own.
int whole_run(const char* endpoint, const char* pubkey, const char* install) {
    // Taken before the configuration and the run, so the parent can show how much of the peak was
    // there at the start.
    const long before = peak_kib();
    UpdaterConfig config;
    config.endpoints = {endpoint};
    config.pubkey = pubkey;
    // Lower than the 0.2.0 in main's manifest, so the run has a newer release to find.
    config.current_version = "0.1.2";
    config.target = "linux";
    config.arch = "x86_64";
    BenchApp app(std::move(config), fs::path(install) / "orvex-hub");
    NullChannel status;
    const auto start = Clock::now();
    auto result = run_startup_update(app, status);
    const double elapsed = ms_since(start);
    // The result has two layers: an error, or a flag that is false when there was no update. Both
    // count as failure here, since a run without an installer would give a meaningless peak.
    if (!result || !*result) {
        std::fprintf(stderr, "the run failed: %s\n",
                     result ? "no update" : result.error().text.c_str());
        return 1;
    }
    // The parent reads this line with "%ld %ld %lf", so the order and the count of fields must
    // stay in step with main. Error text goes to stderr to keep it out of the pipe.
    std::printf("%ld %ld %.1f\n", before, peak_kib(), elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before any set-up, so the child never builds the 100 MB installer, which would raise
    // the peak it is there to measure.
    if (argc == 5 && std::string(argv[1]) == "--whole-run")
        return whole_run(argv[2], argv[3], argv[4]);

    orvex::test::ScratchFolder scratch;
    ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
    // The child started by popen inherits this environment, so neither process sends the loopback
    // requests through a configured proxy.
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::unsetenv(v);
    }

    std::string installer = installer_bytes();
    const auto key = orvex::test::TestKeyPair::generate();
    const std::string signature = key.signature_base64(installer, "timestamp:1\tversion:0.2.0");

    // Staging and start alone, from bytes already in memory.
    {
        std::vector<double> times;
        // A view into installer, not a copy; the block ends before the string is cleared further
        // down.
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size());
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            auto started =
                stage_and_start_installer(scratch.path() / "staging", "/opt/orvex", bytes);
            times.push_back(ms_since(start));
            if (!started)
                return std::fprintf(stderr, "staging failed: %s\n", started.error().text.c_str()),
                       1;
        }
        std::sort(times.begin(), times.end());
        // Bytes / 1e3 / ms equals MB/s: 100,000,000 / 1e3 / 200 ms gives 500 MB/s.
        std::printf("stage and start a 100 MB installer : %8.1f ms  (median of 3; %.0f MB/s)\n",
                    times[1], INSTALLER_SIZE / 1e3 / times[1]);
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server is set up to serve it.
    const auto body = scratch.path() / "setup.exe";
    std::ofstream(body, std::ios::binary)
        .write(installer.data(), static_cast<std::streamsize>(installer.size()));
    installer.clear();
    installer.shrink_to_fit();

    orvex::test::Route download;
    download.path = "/download/setup.exe";
    download.body_file = body.string();
    orvex::test::Route latest;
    latest.path = "/updates/latest.json";
    latest.body =
        R"({"version":"0.2.0","url":"@BASE@/download/setup.exe","signature":")" + signature + "\"}";
    orvex::test::HttpsServer server({download, latest});

    const auto install = scratch.path() / "install";
    fs::create_directories(install);
    orvex::test::write_file(install / "orvex-hub-installed.ini", "");

    // popen passes the text to a shell, hence the quotes. The order after the flag is endpoint,
    // public key, install folder, as whole_run takes them.
    const std::string command = std::string("\"") + argv[0] + "\" --whole-run '" +
                                server.url("/updates/latest.json") + "' '" + key.pubkey_base64() +
                                "' '" + install.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    long before = 0, peak = 0;
    double elapsed = 0;
    // Reading blocks until the child prints or ends, so it comes before pclose, which then yields
    // the exit status. A null child skips the read and leaves status at -1.
    const bool read = child && std::fscanf(child, "%ld %ld %lf", &before, &peak, &elapsed) == 3;
    const int status = child ? ::pclose(child) : -1;
    if (!read || status != 0) return std::fprintf(stderr, "the whole run failed\n"), 1;
    std::printf("whole run (check to started installer): %8.1f ms\n", elapsed);
    std::printf(
        "whole run, peak resident memory    : %8.1f MB  (installer %.1f MB, %.2f x; %.1f MB before "
        "the run)\n",
        peak * 1024 / 1e6, INSTALLER_SIZE / 1e6, peak * 1024.0 / INSTALLER_SIZE,
        before * 1024 / 1e6);
    // For a peak of 150,000 KiB: 153.6 MB less 100 MB leaves 53.6 MB. The figure goes negative if
    // the installer is never wholly resident.
    std::printf("whole run, peak less the installer : %8.1f MB\n",
                (peak * 1024.0 - INSTALLER_SIZE) / 1e6);
    return 0;
}
