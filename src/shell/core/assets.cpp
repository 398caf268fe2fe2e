/*
 * Answers a web view's requests from tables of packed files. serve_asset turns a request path into
 * a few candidate keys, looks up each in turn, unpacks the first one found and, for HTML, adds a
 * content security policy carrying the page's script hashes. phf_hash and phf_index place a key in
 * a table and must agree with the packer to the bit. A file that is absent or does not unpack
 * comes back as an empty optional, and the next candidate is tried.
 */
#include "orvex/shell/assets.hpp"

#include <brotli/decode.h>

#include <memory>
#include <new>

namespace orvex::shell {

namespace {

std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// `r` must be 1 to 63: with 0 the right shift would be by 64 bits, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

// A change to a constant, a shift or the order of steps moves keys to other slots, and tables
// already packed no longer answer for them.
PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key) {
    // FNV-1a over the bytes, seeded by the hash key, then two independent finalisers; the
    // packer picks another hash key whenever two keys share all three parts.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ hash_key;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    h ^= key.size();
    const std::uint64_t a = mix64(h ^ hash_key);
    const std::uint64_t b = mix64(h + 0x9e3779b97f4a7c15ULL + rotl(hash_key, 32));
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
            static_cast<std::uint32_t>(b)};
}

std::uint32_t phf_index(const PhfHashes& hashes,
                        std::pair<std::uint32_t, std::uint32_t> displacement,
                        std::size_t entry_count) {
    // Widened before multiplying, so nothing is lost: the largest sum, (2^32 - 1)^2 + 2 * (2^32 -
    // 1), is exactly 2^64 - 1. With f1 = 5, f2 = 7, displacement (2, 3) and 8 entries, 3 + 10 + 7
    // = 20 gives slot 4. `entry_count` must not be 0, as the remainder would be undefined.
    const std::uint64_t mixed = static_cast<std::uint64_t>(displacement.second) +
                                static_cast<std::uint64_t>(hashes.f1) * displacement.first +
                                hashes.f2;
    return static_cast<std::uint32_t>(mixed % entry_count);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(StoredBytes stream,
                                                           std::size_t plain_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    // The whole stream into a buffer of the recorded size in one call: no copy through a
    // window and no regrowth. A stream that needs more room is not the file the packer wrote.
    // A size that cannot be had means a damaged table too; no exception reaches the caller,
    // which is the web view's callback.
    std::vector<std::uint8_t> plain;
    // resize would throw std::length_error for such a size, which the handler below does not
    // catch.
    if (plain_size > plain.max_size()) return std::nullopt;
    try {
        plain.resize(plain_size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t available_out = plain.size();
    std::uint8_t* next_out = plain.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Bytes after the end of the stream, or a shorter file, also mean a damaged table.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0)
        return std::nullopt;
    return plain;
}

// Unpacks afresh on each call; an absent key and a damaged stream both give an empty optional.
std::optional<std::vector<std::uint8_t>> PackagedAssets::get_asset(std::string_view key) const {
    const auto* entry = assets.find(key);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->value.stream, entry->value.plain_size);
}

std::vector<std::pair<std::string_view, StoredBytes>> PackagedAssets::list_assets() const {
    std::vector<std::pair<std::string_view, StoredBytes>> out;
    out.reserve(assets.entries.size());
    for (const auto& entry : assets.entries) out.emplace_back(entry.key, entry.value.stream);
    return out;
}

std::vector<ScriptHash> PackagedAssets::page_script_hashes(std::string_view key) const {
    std::vector<ScriptHash> out(global_hashes.begin(), global_hashes.end());
    if (const auto* entry = page_hashes.find(key))
        out.insert(out.end(), entry->value.begin(), entry->value.end());
    return out;
}

// The extension follows the last dot of the last component and is compared with case. In
// "/v1.2/readme" the dot at 3 comes before the slash at 5, so there is no extension.
std::string content_type_for(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const std::string_view ext = key.substr(dot + 1);
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type TYPES[] = {
        {"html", "text/html"},        {"css", "text/css"},          {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"ico", "image/x-icon"},      {"woff2", "font/woff2"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
    };
    for (const auto& type : TYPES)
        if (type.ext == ext) return std::string(type.type);
    return "application/octet-stream";
}

std::string page_policy(std::string_view configured_policy, std::span<const ScriptHash> hashes) {
    std::string directive = "script-src 'self'";
    for (const auto& hash : hashes) {
        if (hash.kind != ScriptHashKind::Script) continue;
        directive += ' ';
        directive += hash.source;
    }
    // Trailing separators go so that the join leaves a single "; ": with no script hashes,
    // "default-src 'self'; " becomes "default-src 'self'; script-src 'self'".
    std::string policy(configured_policy);
    while (!policy.empty() && (policy.back() == ' ' || policy.back() == ';')) policy.pop_back();
    if (policy.empty()) return directive;
    return policy + "; " + directive;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that does not start an escape stays as it is, as browsers treat it.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%', so "%4" at the end stays as text, while
        // "a%20b" gives "a b". The output is not decoded again: "%2541" gives "%41".
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The path's components joined by "/" with one leading "/"; empty and "." components go.
std::string make_key(std::string_view path) {
    // "a//./b/" becomes "/a/b"; ".." is kept like any other component.
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

}  // namespace

std::optional<AssetResponse> serve_asset(const PackagedAssets& assets,
                                         std::string_view request_path,
                                         std::string_view configured_policy,
                                         std::vector<std::string>* missed) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name.
    if (const auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
        request_path = request_path.substr(0, cut);
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";

    // "/about/" is tried as "/about", "/about.html", "/about/index.html" and at last
    // "/index.html". An unknown path therefore gets the index page, and the result is empty only
    // when that cannot be had either.
    const std::string tries[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& attempt : tries) {
        std::string key = make_key(attempt);
        auto body = assets.get_asset(key);
        if (!body) {
            // Failed keys are appended even when a later candidate is served; the list is not
            // cleared first.
            if (missed) missed->push_back(std::move(key));
            continue;
        }
        AssetResponse response;
        response.content_type = content_type_for(key);
        if (key.ends_with(".html")) {
            const auto hashes = assets.page_script_hashes(key);
            response.content_security_policy = page_policy(configured_policy, hashes);
        }
        // Moved only now, since the content type and the script hashes are looked up by the key.
        response.key = std::move(key);
        response.body = std::move(*body);
        return response;
    }
    return std::nullopt;
}

}  // namespace orvex::shell
