// Packs a folder of interface files into C++ constants:
//     orvex_asset_packer <folder> <output.cpp> <output.hpp> <include name> <function> [<policy>]
// <policy> is a file holding the content security policy of the pages; each packed page
// carries it with the scripts' hashes.
// Outputs are rewritten only when the folder's contents, the policy or the packer itself
// changed, so an unchanged interface costs no recompilation.

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/packer.hpp"

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
    if (std::filesystem::exists(path) && read_text(path) == text) return true;
    std::filesystem::create_directories(path.parent_path());
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <folder> <output.cpp> <output.hpp> <include name> <function> "
                     "[<policy file>]\n",
                     argv[0]);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "asset packer: libsodium failed to start\n");
        return 1;
    }
    const std::filesystem::path source_file = argv[2];
    const std::filesystem::path header_file = argv[3];
    auto files = orvex::packer::read_folder(argv[1]);
    if (!files) {
        std::fprintf(stderr, "asset packer: %s\n", files.error().c_str());
        return 1;
    }
    std::string policy;
    if (argc == 7) {
        std::ifstream in(argv[6], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "asset packer: cannot read %s\n", argv[6]);
            return 1;
        }
        policy = read_text(argv[6]);
        while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r'))
            policy.pop_back();
    }
    // A packer that writes another layout must not keep the output of the previous one, so its
    // own executable counts as an input too.
    const std::string own = read_text("/proc/self/exe");
    const std::string digest = orvex::packer::inputs_digest(*files, policy) + " " +
                               orvex::packer::inputs_digest(
                                   {{"packer", std::vector<std::uint8_t>(own.begin(), own.end())}});
    if (!write_if_changed(header_file, orvex::packer::generate_header(argv[5]))) {
        std::fprintf(stderr, "asset packer: cannot write %s\n", header_file.c_str());
        return 1;
    }
    // The digest sits on the second line of the source; the same inputs need no new packing.
    if (std::filesystem::exists(source_file)) {
        std::istringstream existing(read_text(source_file));
        std::string first, second;
        std::getline(existing, first);
        std::getline(existing, second);
        if (second == "// inputs " + digest) return 0;
    }
    auto source = orvex::packer::generate_source(*files, argv[4], argv[5], digest, policy);
    if (!source) {
        std::fprintf(stderr, "asset packer: %s\n", source.error().c_str());
        return 1;
    }
    if (!write_if_changed(source_file, *source)) {
        std::fprintf(stderr, "asset packer: cannot write %s\n", source_file.c_str());
        return 1;
    }
    return 0;
}
