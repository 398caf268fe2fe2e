#pragma once
// The packaged interface files: Brotli streams with perfect-hash lookup, as the build-time
// packer writes them into constant tables of the executable. The record only refers to those
// constants; every operation builds its result anew, so it may be used from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::shell {

enum class ScriptHashKind { Script, Style };

struct ScriptHash {
    ScriptHashKind kind = ScriptHashKind::Script;
    // The source text a content security policy takes: "'sha256-" + Base64 + "'".
    std::string_view source;
};

// Three parts of one keyed hash: `g` picks the displacement pair, `f1` and `f2` with that pair
// give the entry's index.
struct PhfHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

[[nodiscard]] PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key);

// The index an entry of a map with `entry_count` entries lands on, given its bucket's pair.
[[nodiscard]] std::uint32_t phf_index(const PhfHashes& hashes,
                                      std::pair<std::uint32_t, std::uint32_t> displacement,
                                      std::size_t entry_count);

template <class Value>
struct PhfEntry {
    std::string_view key;
    Value value;
};

// A perfect-hash map over constant tables: one hash, one key comparison per lookup.
template <class Value>
struct PhfMap {
    std::uint64_t hash_key = 0;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::span<const PhfEntry<Value>> entries;

    [[nodiscard]] const PhfEntry<Value>* find(std::string_view key) const {
        if (entries.empty() || displacements.empty()) return nullptr;
        const PhfHashes hashes = phf_hash(key, hash_key);
        const auto& pair = displacements[hashes.g % displacements.size()];
        const PhfEntry<Value>& entry = entries[phf_index(hashes, pair, entries.size())];
        return entry.key == key ? &entry : nullptr;
    }
};

using StoredBytes = std::span<const std::uint8_t>;

// One packaged file: its Brotli stream and the size it decompresses to, which the packer
// records so the file is decoded in one call into a buffer of the right size.
struct StoredFile {
    StoredBytes stream;
    std::size_t plain_size = 0;
};

struct PackagedAssets {
    PhfMap<StoredFile> assets;                        // key -> Brotli stream and plain size
    std::span<const ScriptHash> global_hashes;        // hashes of every packaged script
    PhfMap<std::span<const ScriptHash>> page_hashes;  // HTML key -> its inline hashes

    // The provider's set-up hook; the tables need none.
    void prepare_assets() const {}

    // The plain bytes of the file under `key`, or none when the key is absent or its stream
    // does not decompress. Keys match byte for byte ("/index.html", never "index.html").
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const;

    // Every entry as key and stored (compressed) bytes, in the order of the entry table.
    [[nodiscard]] std::vector<std::pair<std::string_view, StoredBytes>> list_assets() const;

    // The global hashes, then those of the page `key` (none more when it is not a packaged page).
    [[nodiscard]] std::vector<ScriptHash> page_script_hashes(std::string_view key) const;
};

// Decompresses a complete Brotli stream of exactly `plain_size` bytes; none when the stream is
// damaged, cut short, followed by other bytes or of another size.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(StoredBytes stream,
                                                                         std::size_t plain_size);

// What the shell serves for one request of the page's origin.
struct AssetResponse {
    std::string key;  // the key that was found, e.g. "/index.html"
    std::vector<std::uint8_t> body;
    std::string content_type;  // by extension; "application/octet-stream" for others
    std::optional<std::string> content_security_policy;  // only on HTML answers
};

// The content type of a key by its extension.
[[nodiscard]] std::string content_type_for(std::string_view key);

// The configured policy with "script-src 'self'" and the page's script hashes added.
[[nodiscard]] std::string page_policy(std::string_view configured_policy,
                                      std::span<const ScriptHash> hashes);

// Serves a request path (without scheme and host; query and fragment are dropped here): the
// percent-decoded path without one trailing "/", then path + ".html", path + "/index.html",
// and at last "index.html". None when none of the four is packaged. `missed`, when given,
// receives the keys that were asked for in vain, for the shell's debug log.
[[nodiscard]] std::optional<AssetResponse> serve_asset(const PackagedAssets& assets,
                                                       std::string_view request_path,
                                                       std::string_view configured_policy,
                                                       std::vector<std::string>* missed = nullptr);

}  // namespace orvex::shell
