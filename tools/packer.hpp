#pragma once
// The build-time packer of interface files: Brotli streams, perfect-hash layouts, the policy
// hashes of scripts, and the C++ source that holds them as constants.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::packer {

struct PhfLayout {
    std::uint64_t hash_key = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
    // order[i] is the index (in the given keys) of the key stored at entry i.
    std::vector<std::size_t> order;
};

// A layout in which every key lands on its own entry; none when the keys are not distinct.
[[nodiscard]] std::optional<PhfLayout> build_phf(const std::vector<std::string>& keys);

// "'sha256-" + Base64 of the SHA-256 of `bytes` + "'".
[[nodiscard]] std::string script_hash_source(std::span<const std::uint8_t> bytes);

struct InlineHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};

// The hashes of the inline scripts (those without "src") and inline styles of an HTML page.
[[nodiscard]] InlineHashes inline_hashes(std::string_view html);

// A complete Brotli stream at the highest quality with a window of `window_bits`.
[[nodiscard]] std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain,
                                                        int window_bits = 22);

struct PackedFile {
    std::string key;  // "/" + the path inside the folder, "/" as separator
    std::vector<std::uint8_t> plain;
};

// Every regular file below `folder`, in sorted order of keys.
[[nodiscard]] std::expected<std::vector<PackedFile>, std::string> read_folder(
    const std::filesystem::path& folder);

// A digest of the keys, the contents and the policy, to skip packing when nothing changed.
[[nodiscard]] std::string inputs_digest(const std::vector<PackedFile>& files,
                                        std::string_view policy = {});

// The page with its content security policy as a meta element, the first element of its head,
// so it governs everything the page loads. Fails when the page has no head.
[[nodiscard]] std::expected<std::string, std::string> with_policy_meta(std::string_view html,
                                                                       std::string_view policy);

[[nodiscard]] std::string generate_header(std::string_view function);
// Every HTML file is packed with its policy in a meta element: `policy` with a "script-src"
// directive of "'self'" and the hashes of the packed scripts and of the page's inline scripts.
[[nodiscard]] std::expected<std::string, std::string> generate_source(
    const std::vector<PackedFile>& files, std::string_view header_include,
    std::string_view function, std::string_view digest, std::string_view policy = {});

}  // namespace orvex::packer
