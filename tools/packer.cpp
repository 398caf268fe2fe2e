#include "tools/packer.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "orvex/shell/assets.hpp"

namespace orvex::packer {

namespace {

std::uint64_t next_seed(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::optional<PhfLayout> try_layout(const std::vector<std::string>& keys, std::uint64_t hash_key) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = (n + 4) / 5;
    std::vector<shell::PhfHashes> hashes;
    hashes.reserve(n);
    for (const auto& key : keys) hashes.push_back(shell::phf_hash(key, hash_key));
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> bucket_order(bucket_count);
    for (std::size_t i = 0; i < bucket_count; ++i) bucket_order[i] = i;
    std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    PhfLayout layout;
    layout.hash_key = hash_key;
    layout.displacements.assign(bucket_count, {0, 0});
    std::vector<std::optional<std::size_t>> slots(n);
    std::vector<std::uint32_t> placed;
    for (const std::size_t bucket : bucket_order) {
        const auto& members = buckets[bucket];
        if (members.empty()) continue;
        bool done = false;
        for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
                placed.clear();
                bool fits = true;
                for (const std::size_t member : members) {
                    const std::uint32_t index = shell::phf_index(hashes[member], {d1, d2}, n);
                    if (slots[index] ||
                        std::find(placed.begin(), placed.end(), index) != placed.end()) {
                        fits = false;
                        break;
                    }
                    placed.push_back(index);
                }
                if (!fits) continue;
                for (std::size_t i = 0; i < members.size(); ++i) slots[placed[i]] = members[i];
                layout.displacements[bucket] = {d1, d2};
                done = true;
            }
        }
        if (!done) return std::nullopt;
    }
    for (const auto& slot : slots) layout.order.push_back(*slot);
    return layout;
}

std::string base64(std::span<const unsigned char> bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = lower(text[i + j]) == needle[j];
        if (same) return i;
    }
    return std::string_view::npos;
}

// Whether the attribute list of a tag (the text between the name and ">") has `name`.
bool has_attribute(std::string_view attributes, std::string_view name) {
    std::size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() &&
               (std::isspace(static_cast<unsigned char>(attributes[i])) || attributes[i] == '/'))
            ++i;
        const std::size_t start = i;
        while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])) &&
               attributes[i] != '=' && attributes[i] != '/')
            ++i;
        std::string attribute;
        for (std::size_t j = start; j < i; ++j) attribute += lower(attributes[j]);
        if (attribute == name) return true;
        while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i])))
            ++i;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i])))
                ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                const char quote = attributes[i++];
                while (i < attributes.size() && attributes[i] != quote) ++i;
                ++i;
            } else {
                while (i < attributes.size() &&
                       !std::isspace(static_cast<unsigned char>(attributes[i])))
                    ++i;
            }
        }
        if (i == start) ++i;
    }
    return false;
}

// The end of a start tag beginning at `open` ("<"), skipping ">" inside quoted values.
std::size_t tag_end(std::string_view html, std::size_t open) {
    char quote = 0;
    for (std::size_t i = open; i < html.size(); ++i) {
        if (quote) {
            if (html[i] == quote) quote = 0;
        } else if (html[i] == '"' || html[i] == '\'') {
            quote = html[i];
        } else if (html[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// White space as the HTML parser knows it; a vertical tab is not, and starts the body.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// "<" and `name` at `at`, followed by what ends a tag name.
bool is_start_tag(std::string_view html, std::size_t at, std::string_view name) {
    const std::size_t after = at + 1 + name.size();
    return html.size() > after && html[at] == '<' && starts_ci(html.substr(at + 1), name) &&
           (is_html_space(html[after]) || html[after] == '/' || html[after] == '>');
}

// The ">" that ends a start tag whose name ends at `at`, its attributes read as the HTML
// tokenizer reads them. None when the tag is not closed, and also where the tokenizer would
// have to recover from an error (a quote, "<" or "=" inside a name or an unquoted value, a
// quoted value run on into the next name, a stray "/"), since each of those is read
// differently by different parsers and could end the tag somewhere else.
std::size_t start_tag_end(std::string_view html, std::size_t at) {
    constexpr std::size_t none = std::string_view::npos;
    const auto space = [&] {
        while (at < html.size() && is_html_space(html[at])) ++at;
    };
    const auto ends_tag_name = [&](char c) { return is_html_space(c) || c == '/' || c == '>'; };
    while (true) {
        space();
        if (at >= html.size()) return none;
        if (html[at] == '>') return at;
        if (html[at] == '/') return at + 1 < html.size() && html[at + 1] == '>' ? at + 1 : none;
        const std::size_t name = at;
        while (at < html.size() && !ends_tag_name(html[at]) && html[at] != '=') {
            if (std::string_view("\"'<", 3).find(html[at]) != none || html[at] == '\0') return none;
            ++at;
        }
        if (at == name) return none;
        space();
        if (at >= html.size() || html[at] != '=') continue;
        ++at;
        space();
        if (at >= html.size() || html[at] == '>') return none;
        if (html[at] == '"' || html[at] == '\'') {
            const std::size_t close = html.find(html[at], at + 1);
            if (close == none) return none;
            at = close + 1;
            if (at >= html.size() || !ends_tag_name(html[at])) return none;
            continue;
        }
        while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') {
            if (std::string_view("\"'<=`", 5).find(html[at]) != none || html[at] == '\0')
                return none;
            ++at;
        }
    }
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == '_' ||
                           c == '+' || c == '=' || c == ' ' || c == '\'';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace

std::optional<PhfLayout> build_phf(const std::vector<std::string>& keys) {
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    if (keys.empty()) return PhfLayout{};
    // Seeds follow a fixed sequence, so the same keys always give the same tables.
    std::uint64_t state = 0x6f72766578ULL;
    for (int attempt = 0; attempt < 10000; ++attempt)
        if (auto layout = try_layout(keys, next_seed(state))) return layout;
    return std::nullopt;
}

std::string script_hash_source(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    return "'sha256-" + base64(digest) + "'";
}

InlineHashes inline_hashes(std::string_view html) {
    InlineHashes found;
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t open = html.find('<', i);
        if (open == std::string_view::npos) break;
        if (html.substr(open, 4) == "<!--") {
            const std::size_t close = html.find("-->", open + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        std::string_view kind;
        for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
            if (find_ci(html.substr(open + 1, name.size()), name, 0) == 0) {
                const std::size_t after = open + 1 + name.size();
                if (after < html.size() && (std::isspace(static_cast<unsigned char>(html[after])) ||
                                            html[after] == '>' || html[after] == '/'))
                    kind = name;
            }
        }
        if (kind.empty()) {
            i = open + 1;
            continue;
        }
        const std::size_t end = tag_end(html, open);
        if (end == std::string_view::npos) break;
        const std::string_view attributes =
            html.substr(open + 1 + kind.size(), end - open - 1 - kind.size());
        const std::string closing = "</" + std::string(kind);
        const std::size_t close = find_ci(html, closing, end + 1);
        if (close == std::string_view::npos) break;
        const std::string_view body = html.substr(end + 1, close - end - 1);
        const bool external = kind == "script" && has_attribute(attributes, "src");
        if (!external && !body.empty()) {
            const auto bytes =
                std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
            (kind == "script" ? found.scripts : found.styles).push_back(script_hash_source(bytes));
        }
        i = close + closing.size();
    }
    return found;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain, int window_bits) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits, BROTLI_MODE_GENERIC, plain.size(),
                               plain.data(), &size, out.data()))
        return {};
    out.resize(size);
    return out;
}

std::expected<std::vector<PackedFile>, std::string> read_folder(
    const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected("not a folder: " + folder.string());
    std::vector<PackedFile> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const auto relative = std::filesystem::relative(it->path(), folder);
        std::string key;
        for (const auto& part : relative) key += "/" + part.string();
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) return std::unexpected("cannot read " + it->path().string());
        PackedFile file{key, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
        if (in.bad()) return std::unexpected("cannot read " + it->path().string());
        files.push_back(std::move(file));
    }
    if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    return files;
}

std::string inputs_digest(const std::vector<PackedFile>& files, std::string_view policy) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const std::uint64_t policy_size = policy.size();
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(&policy_size),
                              sizeof policy_size);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(policy.data()),
                              policy.size());
    for (const auto& file : files) {
        const std::uint64_t sizes[2] = {file.key.size(), file.plain.size()};
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(sizes),
                                  sizeof sizes);
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(file.key.data()),
                                  file.key.size());
        crypto_hash_sha256_update(&state, file.plain.data(), file.plain.size());
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return base64(digest);
}

std::expected<std::string, std::string> with_policy_meta(std::string_view html,
                                                         std::string_view policy) {
    // Only the doctype, white space and the <html> start tag may come before <head>. Anything
    // else (a comment, a stray character, a tag the parser would have to recover from) can open
    // the body or hide the head, and a page like that is refused rather than guessed at.
    const auto refused = [] {
        return std::unexpected(std::string(
            "the page has content before its <head>, where its policy would govern nothing: only "
            "the doctype, white space and the <html> start tag may come first"));
    };
    std::size_t at = html.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto skip_space = [&] {
        while (at < html.size() && is_html_space(html[at])) ++at;
    };
    skip_space();
    if (starts_ci(html.substr(at), "<!doctype") && html.size() > at + 9 &&
        is_html_space(html[at + 9])) {
        // Every state of a doctype ends at its first ">", quoted or not.
        const std::size_t close = html.find('>', at + 9);
        if (close == std::string_view::npos) return refused();
        at = close + 1;
        skip_space();
    }
    if (is_start_tag(html, at, "html")) {
        const std::size_t close = start_tag_end(html, at + 5);
        if (close == std::string_view::npos) return refused();
        at = close + 1;
        skip_space();
    }
    if (!is_start_tag(html, at, "head")) {
        if (find_ci(html, "<head", at) == std::string_view::npos)
            return std::unexpected(std::string("the page has no <head> to carry its policy"));
        return refused();
    }
    const std::size_t end = start_tag_end(html, at + 5);
    if (end == std::string_view::npos)
        return std::unexpected(
            std::string("the page's <head> tag is not closed or not well formed"));
    std::string content;
    for (const char c : policy) {
        switch (c) {
            case '&':
                content += "&amp;";
                break;
            case '"':
                content += "&quot;";
                break;
            case '<':
                content += "&lt;";
                break;
            case '>':
                content += "&gt;";
                break;
            default:
                content += c;
        }
    }
    std::string out(html.substr(0, end + 1));
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content + "\">";
    out += html.substr(end + 1);
    return out;
}

std::string generate_header(std::string_view function) {
    std::ostringstream out;
    out << "#pragma once\n// Generated by the asset packer; do not edit.\n\n"
        << "#include \"orvex/shell/assets.hpp\"\n\nnamespace orvex::packaged {\n\n"
        << "[[nodiscard]] orvex::shell::PackagedAssets " << function << "();\n\n"
        << "}  // namespace orvex::packaged\n";
    return out.str();
}

std::expected<std::string, std::string> generate_source(const std::vector<PackedFile>& files,
                                                        std::string_view header_include,
                                                        std::string_view function,
                                                        std::string_view digest,
                                                        std::string_view policy) {
    std::vector<std::string> keys;
    for (const auto& file : files) keys.push_back(file.key);
    const auto asset_layout = build_phf(keys);
    if (!asset_layout) return std::unexpected(std::string("the file keys are not distinct"));

    std::ostringstream out;
    out << "// Generated by the asset packer; do not edit.\n// inputs " << digest << "\n"
        << "#include \"" << header_include << "\"\n\n"
        << "namespace {\n\nusing orvex::shell::PhfEntry;\nusing orvex::shell::ScriptHash;\n"
        << "using orvex::shell::ScriptHashKind;\nusing orvex::shell::StoredBytes;\nusing "
           "orvex::shell::StoredFile;\n"
        << "using Pair = std::pair<std::uint32_t, std::uint32_t>;\n"
        << "using HashList = std::span<const ScriptHash>;\n\n";

    std::vector<std::string> global_hashes;
    for (const auto& file : files)
        if (file.key.ends_with(".js") || file.key.ends_with(".mjs"))
            global_hashes.push_back(script_hash_source(file.plain));
    std::vector<std::pair<std::string, InlineHashes>> pages;
    std::vector<std::size_t> plain_sizes;  // as packed: a page with its policy
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        std::span<const std::uint8_t> plain = file.plain;
        std::string page;
        if (file.key.ends_with(".html")) {
            const std::string_view html(reinterpret_cast<const char*>(file.plain.data()),
                                        file.plain.size());
            InlineHashes own = inline_hashes(html);
            // The page's policy is fixed here once; the shell serves it with the page.
            std::vector<shell::ScriptHash> hashes;
            for (const auto& hash : global_hashes)
                hashes.push_back({shell::ScriptHashKind::Script, hash});
            for (const auto& hash : own.scripts)
                hashes.push_back({shell::ScriptHashKind::Script, hash});
            auto carried = with_policy_meta(html, shell::page_policy(policy, hashes));
            if (!carried) return std::unexpected(file.key + ": " + carried.error());
            page = std::move(*carried);
            plain = std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
            pages.emplace_back(file.key, std::move(own));
        }
        plain_sizes.push_back(plain.size());
        const auto stored = brotli_compress(plain);
        if (stored.empty()) return std::unexpected("cannot compress " + file.key);
        out << "// " << file.key << ": " << plain.size() << " bytes plain\n"
            << "const std::uint8_t asset_" << i << "[" << stored.size() << "] = {";
        for (std::size_t b = 0; b < stored.size(); ++b) {
            if (b % 24 == 0) out << "\n";
            out << static_cast<unsigned>(stored[b]) << ",";
        }
        out << "\n};\n";
    }

    auto hash_array = [&](std::string_view name, const std::vector<std::string>& scripts,
                          const std::vector<std::string>& styles) {
        if (scripts.empty() && styles.empty()) return false;
        out << "constexpr ScriptHash " << name << "[] = {\n";
        for (const auto& hash : scripts)
            out << "    {ScriptHashKind::Script, " << cpp_string(hash) << "},\n";
        for (const auto& hash : styles)
            out << "    {ScriptHashKind::Style, " << cpp_string(hash) << "},\n";
        out << "};\n";
        return true;
    };
    auto pairs = [&](std::string_view name, const PhfLayout& layout) {
        if (layout.displacements.empty()) return false;
        out << "constexpr Pair " << name << "[] = {";
        for (const auto& [d1, d2] : layout.displacements) out << "{" << d1 << "u, " << d2 << "u},";
        out << "};\n";
        return true;
    };

    const bool has_asset_pairs = pairs("asset_displacements", *asset_layout);
    if (!files.empty()) {
        out << "const PhfEntry<StoredFile> asset_entries[] = {\n";
        for (const std::size_t index : asset_layout->order)
            out << "    {" << cpp_string(files[index].key) << ", {StoredBytes(asset_" << index
                << "), " << plain_sizes[index] << "u}},\n";
        out << "};\n";
    }
    const bool has_global = hash_array("global_hashes", global_hashes, {});

    std::vector<std::string> page_keys;
    std::vector<bool> page_has_hashes;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        page_keys.push_back(pages[i].first);
        page_has_hashes.push_back(hash_array("page_hashes_" + std::to_string(i),
                                             pages[i].second.scripts, pages[i].second.styles));
    }
    const auto page_layout = build_phf(page_keys);
    const bool has_page_pairs = pairs("page_displacements", *page_layout);
    if (!pages.empty()) {
        out << "const PhfEntry<HashList> page_entries[] = {\n";
        for (const std::size_t index : page_layout->order) {
            out << "    {" << cpp_string(page_keys[index]) << ", ";
            if (page_has_hashes[index])
                out << "HashList(page_hashes_" << index << ")";
            else
                out << "HashList()";
            out << "},\n";
        }
        out << "};\n";
    }

    out << "\n}  // namespace\n\norvex::shell::PackagedAssets orvex::packaged::" << function
        << "() {\n"
        << "    orvex::shell::PackagedAssets assets;\n"
        << "    assets.assets.hash_key = " << asset_layout->hash_key << "ULL;\n";
    if (has_asset_pairs) out << "    assets.assets.displacements = asset_displacements;\n";
    if (!files.empty()) out << "    assets.assets.entries = asset_entries;\n";
    if (has_global) out << "    assets.global_hashes = global_hashes;\n";
    out << "    assets.page_hashes.hash_key = " << page_layout->hash_key << "ULL;\n";
    if (has_page_pairs) out << "    assets.page_hashes.displacements = page_displacements;\n";
    if (!pages.empty()) out << "    assets.page_hashes.entries = page_entries;\n";
    out << "    return assets;\n}\n";
    return out.str();
}

}  // namespace orvex::packer
