// Writes the configured content security policy to a file, for the build-time packer, which
// puts it into the packaged page.

#include <cstdio>

#include "orvex/config/app_config.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const auto policy = orvex::config::CONTENT_SECURITY_POLICY;
    const bool written = std::fwrite(policy.data(), 1, policy.size(), out) == policy.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
