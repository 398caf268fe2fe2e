// Figures for the installer download: signature verification of both minisign
// algorithms against one plain BLAKE2b-512 pass, loopback download throughput, and the
// peak memory of a whole check-and-download next to the installer's size.
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/updates/support/https_server.hpp"
#include "tests/updates/support/minisign_keys.hpp"
#include "updates/http.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

using namespace orvex::updates;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t INSTALLER_SIZE = 100u * 1000u * 1000u;
// Odd, so the middle of the sorted times is a true median: index 5 / 2 = 2, the third of five.
constexpr int ROUNDS = 5;

// Runs f ROUNDS times, so f must be repeatable. Whatever f destroys before it returns is part of
// the measured time.
template <typename F>
double median_ms(F&& f) {
    std::vector<double> times;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto t0 = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Child mode: one check and one download, then the peak resident size.
int whole_run(const char* endpoint, const char* pubkey) {
    // Read first, so the parent can print the process's starting level beside its peak.
    const long before = peak_kib();
    UpdaterConfig c;
    c.endpoints = {endpoint};
    c.pubkey = pubkey;
    c.current_version = "0.1.2";
    c.target = "linux";
    c.arch = "x86_64";
    auto updater = Updater::create(c, std::chrono::seconds(8));
    if (!updater) return std::fprintf(stderr, "%s\n", updater.error().text.c_str()), 2;
    auto update = updater->check();
    // An error and an empty answer both end the child with 2 and nothing on stdout, which the
    // parent notices as missing fields.
    if (!update || !*update)
        return std::fprintf(stderr, "check: %s\n",
                            update ? "no update" : update.error().text.c_str()),
               2;
    Update u = **update;
    u.timeout = std::chrono::seconds(180);
    auto bytes = download_and_verify(u);
    if (!bytes) return std::fprintf(stderr, "download: %s\n", bytes.error().text.c_str()), 2;
    // The peak is read while the verified bytes are still held. The size goes along so that the
    // parent can tell a complete installer from a short one.
    std::printf("%ld %ld %zu\n", before, peak_kib(), bytes->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the installer is allocated, so the child's peak does not include the parent's
    // test data.
    if (argc == 4 && std::string(argv[1]) == "--whole-run") return whole_run(argv[2], argv[3]);
    if (sodium_init() < 0) return 1;

    std::vector<std::uint8_t> installer(INSTALLER_SIZE);
    // The seed is the same on each run, so the installer's bytes are too. The temporary seed array
    // lives until the end of this statement, long enough for the call.
    randombytes_buf_deterministic(installer.data(), installer.size(),
                                  std::array<unsigned char, 32>{}.data());
    // Points into installer's storage, so it must not be used once the vector is cleared below.
    const std::string_view view(reinterpret_cast<const char*>(installer.data()), installer.size());
    const auto key = orvex::test::TestKeyPair::generate();
    const std::string pub = key.pubkey_base64();
    // The last argument picks the algorithm: true for the prehashed "ED", false for the legacy
    // "Ed". Both trusted comments name 0.1.3, the version later handed to verify_installer.
    const std::string sig_ed = key.signature_base64(view, "file:setup.exe\tversion:0.1.3", true);
    const std::string sig_legacy =
        key.signature_base64(view, "file:setup.exe\tversion:0.1.3", false);

    // 64 bytes are the 512 bits of the digest; the null key of length 0 makes the hash unkeyed.
    std::array<std::uint8_t, 64> digest{};
    const double blake = median_ms([&] {
        crypto_generichash(digest.data(), digest.size(), installer.data(), installer.size(),
                           nullptr, 0);
    });
    // Shared by the timed lambdas. Once it is false, the && skips the remaining verifications and
    // their times mean nothing, so it is checked before any figure is printed.
    bool ok = true;
    const double ed = median_ms(
        [&] { ok = ok && verify_installer(pub, sig_ed, installer, "0.1.3", true).has_value(); });
    const double legacy = median_ms([&] {
        ok = ok && verify_installer(pub, sig_legacy, installer, "0.1.3", true).has_value();
    });
    if (!ok) return std::fprintf(stderr, "a verification failed\n"), 1;

    std::printf("installer size                  : %.0f MB\n", INSTALLER_SIZE / 1e6);
    std::printf("BLAKE2b-512, one pass           : %8.1f ms  (%.0f MB/s)\n", blake,
                INSTALLER_SIZE / 1e3 / blake);
    // "ED" signs the BLAKE2b-512 hash of the data, so a ratio near 1.00 means the signature check
    // adds little to the hashing: 130 ms against 125 ms prints 1.04.
    std::printf("verify \"ED\" (prehashed)         : %8.1f ms  ratio to BLAKE2b pass %.2f\n", ed,
                ed / blake);
    std::printf("verify \"Ed\" (legacy, whole data): %8.1f ms  ratio to BLAKE2b pass %.2f\n",
                legacy, legacy / blake);

    // Loopback download from the HTTPS test server.
    const auto dir = orvex::test::certificate_dir();
    const auto file = dir / "setup.exe";
    std::ofstream(file, std::ios::binary)
        .write(view.data(), static_cast<std::streamsize>(view.size()));
    // clear alone keeps the capacity; shrink_to_fit asks for the 100 MB back before the downloads,
    // which hold a body of the same size.
    installer.clear();
    installer.shrink_to_fit();
    orvex::test::Route route;
    route.path = "/setup.exe";
    route.body_file = file.string();
    const std::string manifest =
        R"({"version":"0.1.3","url":"@BASE@/setup.exe","signature":")" + sig_ed + "\"}";
    orvex::test::Route latest;
    latest.path = "/updates/latest.json";
    latest.body = manifest;
    orvex::test::HttpsServer server({route, latest});

    // The response is destroyed inside the lambda, so each round also pays for freeing its body.
    // The size check turns a truncated body into a failure instead of a fast time.
    const double download = median_ms([&] {
        HttpRequest req{server.url("/setup.exe"),
                        {{"Accept", "application/octet-stream"}},
                        std::chrono::seconds(180),
                        nullptr,
                        std::nullopt};
        auto r = http_get(req);
        if (r.outcome != HttpOutcome::Answer || r.body.size() != INSTALLER_SIZE) ok = false;
    });
    if (!ok) return std::fprintf(stderr, "the download failed\n"), 1;
    std::printf("HTTPS download over loopback    : %8.1f ms  (%.0f MB/s)\n", download,
                INSTALLER_SIZE / 1e3 / download);

    // A whole run in a fresh process, so its peak is its own.
    const std::string endpoint = server.url("/updates/latest.json");
    std::string cmd =
        std::string("\"") + argv[0] + "\" --whole-run '" + endpoint + "' '" + pub + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    long before = 0, peak = 0;
    std::size_t size = 0;
    if (!p || std::fscanf(p, "%ld %ld %zu", &before, &peak, &size) != 3) ok = false;
    // The exit status can be ignored: the child's failing paths return before its only printf, so
    // fscanf has already come up short.
    if (p) ::pclose(p);
    if (!ok || size != INSTALLER_SIZE) return std::fprintf(stderr, "the whole run failed\n"), 1;
    std::printf(
        "whole run, peak resident memory : %8.1f MB  (%.2f x the installer; %.1f MB before the "
        "run)\n",
        peak * 1024 / 1e6, peak * 1024.0 / INSTALLER_SIZE, before * 1024 / 1e6);
    std::printf("whole run, peak less installer  : %8.1f MB\n",
                (peak * 1024.0 - INSTALLER_SIZE) / 1e6);
    std::filesystem::remove(file);
    return 0;
}
