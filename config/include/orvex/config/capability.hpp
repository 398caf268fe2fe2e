#pragma once
// The window's access rules: the shell's permission manifests (only what resolving them needs),
// the program's one capability "desktop", and the table of plugin commands it resolves to.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::config {

struct Permission {
    std::string identifier;  // "allow-<command>" or "deny-<command>", "_" written as "-"
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // own permission names, or "<manifest>:<set>"
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
};

// Keyed by the manifest's key ("core", "core:window", "updater", ...), in sorted order.
using Manifests = std::map<std::string, Manifest>;

enum class ExecutionContext { Local, Remote };

struct Capability {
    std::string identifier;
    std::string description;
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;   // window label glob patterns
    std::vector<std::string> webviews;  // web view label glob patterns
    std::vector<std::string> permissions;
};

struct AccessEntry {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// "plugin:<plugin>|<command>" to its entries, in sorted order of the keys.
using AccessTable = std::map<std::string, std::vector<AccessEntry>>;

struct ResolvedAccess {
    AccessTable allowed;
    AccessTable denied;
};

// The command that reports the shell's own version, part of the app plugin's vocabulary.
inline constexpr std::string_view SHELL_VERSION_COMMAND = "shell_version";

[[nodiscard]] Manifests shell_manifests();
[[nodiscard]] Capability desktop_capability();

// Expands the capability's permission references against the manifests. Fails with a text
// naming the reference when one names no manifest, set or permission.
[[nodiscard]] std::expected<ResolvedAccess, std::string> resolve_capability(
    const Capability& capability, const Manifests& manifests);

// The decision the shell makes for a plugin command: allowed when an entry of the key matches
// the page's context and the window's label, and no denial matches.
[[nodiscard]] bool access_allowed(const ResolvedAccess& access, std::string_view key,
                                  ExecutionContext context, std::string_view window_label);

// Glob match of a label pattern: "*" any run, "?" one character, everything else literal.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace orvex::config
