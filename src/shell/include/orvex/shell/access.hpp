#pragma once
// The access rules for the page's plugin commands ("plugin:<plugin>|<command>"): the shell's
// own permission vocabulary, the resolution of a capability into the allowed table, and the
// check made for every plugin command.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvex::shell {

// The command of the app plugin that reports the shell's own version.
inline constexpr std::string_view SHELL_VERSION_COMMAND = "shell_version";

enum class ExecutionContext {
    Local,   // the packaged page served by the shell
    Remote,  // any other address
};

struct Capability {
    std::string identifier;
    std::string description;
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;   // window label glob patterns
    std::vector<std::string> webviews;  // web view label glob patterns
    // References such as "core:default" or "core:window:allow-close", in order.
    std::vector<std::string> permissions;
};

struct Permission {
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct PermissionSet {
    // Permissions of the same manifest, or "<manifest>:default" of another.
    std::vector<std::string> entries;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
};

// Keyed by manifest ("core", "core:window", "updater", ...), sorted.
using Manifests = std::map<std::string, Manifest, std::less<>>;

// The vocabulary of the shell's plugins: every command has an "allow-" and a "deny-"
// permission ("_" written as "-"), and each manifest its default set.
[[nodiscard]] const Manifests& builtin_manifests();

struct AccessEntry {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

using AccessTable = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct ResolvedAccess {
    AccessTable allowed;
    AccessTable denied;
};

// Expands the capability's references against the manifests into command keys. Fails with a
// text naming the reference when it names no manifest, set or permission.
[[nodiscard]] platform::Result<ResolvedAccess> resolve_capability(
    const Capability& capability, const Manifests& manifests = builtin_manifests());

// Every capability of the application resolved into one table. Fails with the text of the first
// one that does not resolve.
[[nodiscard]] platform::Result<ResolvedAccess> resolve_capabilities(
    const std::vector<Capability>& capabilities, const Manifests& manifests = builtin_manifests());

// Glob match of a label pattern: "*" any run, "?" one character, everything else literal.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

// The decision for one plugin command: none when allowed, else the page's rejection text
// "Command <key> not allowed by ACL".
[[nodiscard]] std::optional<std::string> check_plugin_command(const ResolvedAccess& access,
                                                              std::string_view key,
                                                              ExecutionContext context,
                                                              std::string_view window_label);

// The web platform's own permission requests of a page, apart from the plugin commands.
enum class PagePermission {
    MediaCapture,  // microphone, camera and screen (getUserMedia, getDisplayMedia)
    DeviceInfo,    // the ids and names of the media devices (enumerateDevices)
    Other,         // location, notifications, pointer lock, clipboard, storage access, ...
};

// Calls and the device choice need capture and the device list, so the packaged page gets
// those two without a prompt; another page gets none, and no page gets anything else.
[[nodiscard]] bool page_permission_granted(PagePermission kind, ExecutionContext context);

}  // namespace orvex::shell
