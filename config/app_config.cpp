/*
 * Turns the program's build-time constants into the structures that the shell and the updater
 * take. The version text passes through parse_semantic_version, which cuts off the optional parts
 * from the right and then reads three numbers; package_info turns a failed parse into an error
 * text. The window and the capability are tied together by the label "main", which must stay the
 * same in both. The update address and key come from macros set by the build. No state is shared,
 * so the functions can be called in any order.
 */
#include "orvex/config/app_config.hpp"

#include <charconv>

namespace orvex::config {

namespace {

// Accepts decimal digits only: "0" and "10" pass, while "", "01" and "+1" do not. A value above
// the 64-bit range is refused rather than wrapped.
std::optional<std::uint64_t> parse_number(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is not a digit without reporting an error, so
    // "3x" is caught only by comparing end with the end of the text.
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Checks dot-separated parts made of ASCII letters, digits and hyphens. "rc.1" passes; "rc..1" and
// "rc." fail because one part is empty.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part has to go first, since it may itself contain a hyphen. In "1.2.3+a-b" a
    // search for '-' in the whole text would split inside the metadata.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build_metadata)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates, so later ones stay in the pre-release: "1.0.0-a-b" gives
    // "a-b".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    auto minor = parse_number(text.substr(first + 1, second - first - 1));
    auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(PRODUCT_NAME);
    window.width = 1200;
    window.height = 800;
    window.min_width = 920;
    window.min_height = 620;
    window.decorations = false;
    window.resizable = true;
    return window;
}

shell::Capability desktop_capability() {
    return shell::Capability{
        .identifier = "desktop",
        .description = "",
        .context = shell::ExecutionContext::Local,
        .windows = {"main"},
        .webviews = {},
        .permissions = {"core:default", "core:window:allow-close", "core:window:allow-minimize",
                        "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"},
    };
}

std::expected<PackageInfo, std::string> package_info() {
    auto version = parse_semantic_version(VERSION);
    if (!version)
        return std::unexpected("invalid package version \"" + std::string(VERSION) + "\"");
    return PackageInfo{
        .name = std::string(PRODUCT_NAME),
        .version = *version,
        .authors = "",
        .description = "",
        .package_name = std::string(PACKAGE_NAME),
    };
}

std::string_view update_endpoint() { return ORVEX_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return ORVEX_UPDATE_PUBKEY; }

// The ordered JSON type keeps the keys in the order they are inserted, so the order of these
// assignments is the order in the output.
nlohmann::ordered_json updater_section() {
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    section["endpoints"] = nlohmann::ordered_json::array({std::string(update_endpoint())});
    section["pubkey"] = std::string(update_pubkey());
    section["requireSignedVersion"] = true;
    return section;
}

}  // namespace orvex::config
