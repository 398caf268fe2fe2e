// A stand-in installer for the tests that start one. It writes into the folder named by
// ORVEX_FAKE_INSTALLER_RECORD what it was started with (each argument, its own name first,
// ended by a 0 byte), the descriptors it holds ("N target" lines), its signal state and session
// ("ignored", "blocked" as the kernel's hexadecimal sets, "session-leader" 1 or 0) and its
// process id, then
// waits until the file "release" appears there (at most half a minute), so a test can see that
// nobody waited for it. It lets go of the standard streams at once, so the test runner never
// waits for it either. Without the variable it ends at once.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written under a temporary name and renamed, so a reader never sees half a record.
void write_record(const std::string& folder, const char* name, const std::string& content) {
    const std::string path = folder + "/" + name;
    const std::string temporary = path + ".tmp";
    if (FILE* out = std::fopen(temporary.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        std::rename(temporary.c_str(), path.c_str());
    }
}

std::string descriptors() {
    std::string lines;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return lines;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(dir)) continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        lines += std::to_string(fd) + " " + std::string(target, length > 0 ? length : 0) + "\n";
    }
    ::closedir(dir);
    return lines;
}

std::string process_state() {
    std::string lines;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "SigIgn:", 7) == 0) lines += "ignored" + std::string(line + 7);
            if (std::strncmp(line, "SigBlk:", 7) == 0) lines += "blocked" + std::string(line + 7);
        }
        std::fclose(status);
    }
    lines += "session-leader " + std::to_string(::getsid(0) == ::getpid() ? 1 : 0) + "\n";
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder_text = std::getenv("ORVEX_FAKE_INSTALLER_RECORD");
    if (!folder_text) return 0;
    const std::string folder = folder_text;
    const std::string held = descriptors();
    const std::string state = process_state();

    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);

    std::string arguments;
    for (int i = 0; i < argc; ++i) arguments += std::string(argv[i]) + '\0';
    write_record(folder, "installer-descriptors", held);
    write_record(folder, "installer-process", state);
    write_record(folder, "installer-record", arguments);
    write_record(folder, "installer-pid", std::to_string(::getpid()) + "\n");

    const std::string release = folder + "/installer-release";
    for (int i = 0; i < 600 && ::access(release.c_str(), F_OK) != 0; ++i) ::usleep(50'000);
    return 0;
}
