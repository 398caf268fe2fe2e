/*
 * Turns the text of a release manifest into a decision on whether a newer release exists and where
 * to fetch it. parse_json_strict gives a JSON tree, read_manifest copies it into a
 * ReleaseManifest, check_manifest tests what the flat layout needs, and decide compares versions
 * and picks an address with its signature. The steps share no state: they pass their results on
 * and report bad input as InvalidData errors. decide counts on check_manifest having run, because
 * it has no specific message for a missing flat `url` or `signature`.
 */
#include "updates/manifest.hpp"

#include <curl/curl.h>

#include <memory>

#include "updates/rfc3339.hpp"

namespace orvex::updates {

using platform::ErrorKind;
using platform::fail;
namespace {

using nlohmann::json;

// Builds the value like the library's own DOM parser, and refuses nesting past the limit.
class DepthLimitedSax {
  public:
    // The false turns off exceptions in the DOM parser. It keeps a reference to root, so root must
    // outlive this object.
    explicit DepthLimitedSax(json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return dom_.number_float(v, s);
    }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    // enter() runs first, so a level past the limit is refused before the DOM parser creates a
    // container for it.
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(json::string_t& k) { return dom_.key(k); }
    bool end_object() {
        // Leaving a container gives its level back, so the count is nesting and not the number of
        // containers: `[[],[]]` reaches 2, not 3.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
        // The first message is kept. Returning false stops the parse and makes sax_parse return
        // false.
        if (error_.empty()) error_ = ex.what();
        (void)position;
        (void)token;
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    bool enter() {
        // The 127th nested level passes and the 128th fails. The parser stops on this false
        // without calling parse_error, so the text has to be set here.
        if (++depth_ > MAX_JSON_DEPTH) {
            error_ = "recursion limit exceeded";
            return false;
        }
        return true;
    }
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;
    std::string error_;
};

// Describes a value for error messages: scalars with their content, containers by kind only, so a
// large object does not fill the message. The number 5 gives "integer `5`".
std::string kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // dump() adds the quotes and escapes. It throws on invalid UTF-8, which the JSON
            // parser has already refused for strings it read.
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string wrong_type(const json& v, const char* expected) {
    return "invalid type: " + kind_of(v) + ", expected " + expected;
}

platform::Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return fail(ErrorKind::InvalidData, wrong_type(v, "a string"));
    return v.get<std::string>();
}

platform::Result<std::optional<std::string>> read_optional_string(const json& v) {
    // JSON null counts as an absent field; other values that are not strings fail in read_string.
    if (v.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(ORVEX_TRY(read_string(v)));
}

platform::Result<std::string> read_url(const json& v) {
    if (!v.is_string()) return fail(ErrorKind::InvalidData, wrong_type(v, "a URL string"));
    return parse_absolute_url(v.get_ref<const std::string&>());
}

platform::Result<PlatformEntry> read_platform_entry(const json& v) {
    if (!v.is_object())
        return fail(ErrorKind::InvalidData,
                    wrong_type(v, "a platform entry with `url` and `signature`"));
    // Optionals tell a missing field from an empty one: an empty `signature` string passes here.
    std::optional<std::string> url, signature;
    for (const auto& [key, value] : v.items()) {  // byte order of the keys
        // Keys other than these two are skipped, so an entry may carry extra fields.
        if (key == "signature") {
            signature = ORVEX_TRY(read_string(value));
        } else if (key == "url") {
            url = ORVEX_TRY(read_url(value));
        }
    }
    // With both fields missing, only `url` is reported.
    if (!url) return fail(ErrorKind::InvalidData, "missing field `url`");
    if (!signature) return fail(ErrorKind::InvalidData, "missing field `signature`");
    return PlatformEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

platform::Result<nlohmann::json> parse_json_strict(std::string_view body) {
    // The library would skip a byte-order mark; a manifest is plain JSON text.
    if (body.starts_with("\xEF\xBB\xBF"))
        return fail(ErrorKind::InvalidData, "unexpected byte-order mark");
    json root;
    DepthLimitedSax sax(root);
    // The final true makes leftover text after the value an error instead of ignoring it.
    const bool ok =
        json::sax_parse(body.begin(), body.end(), &sax, json::input_format_t::json, true);
    if (!ok)
        return fail(ErrorKind::InvalidData,
                    sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

platform::Result<std::string> parse_absolute_url(std::string_view text) {
    // The deleter frees the handle on the early returns as well. curl_url() gives null when it
    // cannot allocate.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail(ErrorKind::InvalidData, "out of memory");
    const std::string copy(text);
    // libcurl takes a C string and would stop at the first NUL, so the rest of the address would
    // be dropped unnoticed.
    if (copy.find('\0') != std::string::npos)
        return fail(ErrorKind::InvalidData, "invalid URL: contains a NUL byte");
    // Flags of 0 neither guess a missing scheme nor accept one libcurl does not support, so a bare
    // "host/path" fails.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK)
        return fail(ErrorKind::InvalidData, std::string("invalid URL: ") + curl_url_strerror(rc));
    char* out = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
        return fail(ErrorKind::InvalidData, std::string("invalid URL: ") + curl_url_strerror(rc));
    // The address is put together from its parsed parts and can differ from the input: one with no
    // path gains a "/". It is copied before curl_free because the buffer belongs to libcurl.
    std::string result(out);
    curl_free(out);
    return result;
}

platform::Result<ReleaseManifest> read_manifest(const nlohmann::json& value) {
    if (!value.is_object())
        return fail(ErrorKind::InvalidData, wrong_type(value, "a release manifest object"));
    ReleaseManifest m;
    bool have_version = false;
    // std::map keys iterate in byte order.
    for (const auto& [key, v] : value.items()) {
        // `name` is another spelling of `version`. It sorts first, so when both are present
        // `version` trips the duplicate test, even if the two texts are the same.
        if (key == "version" || key == "name") {
            if (have_version) return fail(ErrorKind::InvalidData, "duplicate field `version`");
            const std::string text = ORVEX_TRY(read_string(v));
            m.version = ORVEX_TRY(parse_semver_v(text));
            have_version = true;
        } else if (key == "notes") {
            m.notes = ORVEX_TRY(read_optional_string(v));
        } else if (key == "pub_date") {
            m.pub_date = ORVEX_TRY(read_optional_string(v));
        } else if (key == "platforms") {
            // Null leaves the table unset, which selects the flat layout. An empty object does set
            // it, and decide then finds no entry.
            if (v.is_null()) continue;
            if (!v.is_object())
                return fail(ErrorKind::InvalidData, wrong_type(v, "a map of platform entries"));
            std::map<std::string, PlatformEntry> table;
            // One faulty entry fails the whole manifest, even if it belongs to a platform other
            // than the running one.
            for (const auto& [platform, entry] : v.items()) {
                table.emplace(platform, ORVEX_TRY(read_platform_entry(entry)));
            }
            m.platforms = std::move(table);
        } else if (key == "url") {
            if (v.is_null()) continue;
            m.url = ORVEX_TRY(read_url(v));
        } else if (key == "signature") {
            m.signature = ORVEX_TRY(read_optional_string(v));
        }
    }
    if (!have_version) return fail(ErrorKind::InvalidData, "missing field `version`");
    // Running after the loop, this check lets a faulty `url` or a missing version be reported
    // before a bad date. The date stays stored as text.
    if (m.pub_date) {
        if (auto ok = check_rfc3339(*m.pub_date); !ok)
            return fail(ErrorKind::InvalidData, "invalid value for `pub_date`: " + ok.error().text);
    }
    return m;
}

platform::Result<void> check_manifest(const ReleaseManifest& m) {
    // Once a table is set the flat fields are not needed; read_manifest has already required both
    // fields in its entries.
    if (!m.platforms) {
        if (!m.url)
            return fail(ErrorKind::InvalidData,
                        "the `url` field was not set on the updater response");
        if (!m.signature)
            return fail(ErrorKind::InvalidData,
                        "the `signature` field was not set on the updater response");
    }
    return {};
}

platform::Result<std::optional<Decision>> decide(const ReleaseManifest& m, const SemVer& running,
                                                 const std::string& platform_key) {
    // This comes first, so an equal or older release gives nullopt even when it has no entry for
    // this platform. Build metadata counts: 1.4.0+2 is newer than 1.4.0.
    if (compare(m.version, running) != std::strong_ordering::greater)
        return std::optional<Decision>{};
    const std::string keys[] = {platform_key};
    for (const auto& key : keys) {
        if (!m.platforms) {
            if (!m.url || !m.signature) break;  // check_manifest reports these
            return std::optional<Decision>(Decision{to_string(m.version), *m.url, *m.signature});
        }
        if (auto it = m.platforms->find(key); it != m.platforms->end())
            return std::optional<Decision>(
                Decision{to_string(m.version), it->second.url, it->second.signature});
    }
    // Writes the keys as a quoted list for the message: the key linux gives `["linux"]`.
    std::string list = "[";
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        if (i) list += ", ";
        list += "\"" + keys[i] + "\"";
    }
    list += "]";
    return fail(ErrorKind::InvalidData, "None of the fallback platforms `" + list +
                                            "` were found in the response `platforms` object");
}

}  // namespace orvex::updates
