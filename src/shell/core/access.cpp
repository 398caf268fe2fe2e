/*
 * Decides which plugin commands a page may call, from the permissions named in capabilities. A
 * table of plugin manifests is expanded once into an allow and a deny permission per command.
 * Resolving a capability follows its references through the manifests, opening default sets on the
 * way, and yields two tables keyed by command. A call is then checked against those tables with
 * its window label and execution context: it needs a matching allowed entry and no matching denied
 * one. Page permissions follow a fixed rule apart from these tables.
 */
#include "orvex/shell/access.hpp"

#include <initializer_list>
#include <set>

namespace orvex::shell {

namespace {

// A capability that does not resolve is a mistake of the program's own configuration.
std::unexpected<platform::Error> refused(std::string text) {
    return platform::fail(platform::ErrorKind::InvalidInput, text);
}

// One row of the table below, expanded by build_manifests. It must stay an aggregate: aggregate
// initialisation keeps the arrays behind the initializer_list members alive as long as SOURCES,
// while a constructor taking the lists would leave them dangling.
struct ManifestSource {
    std::string_view key;
    std::initializer_list<std::string_view> commands;
    // Either a permission of the same manifest, such as "allow-close", or a full reference with a
    // colon, such as "core:path:default". One name that no command produces makes the whole set
    // fail to resolve, so rename a command and its entry together.
    std::initializer_list<std::string_view> default_set;
};

// The shell's plugin vocabulary. Commands not listed in a default set are reachable only by
// naming their "allow-" permission in a capability.
const ManifestSource SOURCES[] = {
    {"core",
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
      "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "version", SHELL_VERSION_COMMAND},
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     {"allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Gives the permission spelling of a command: "download_and_install" becomes
// "download-and-install". Two commands of one manifest that differ only in '_' and '-' would share
// a permission, the later replacing the earlier.
std::string dashed(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// The command "close" of "core:window" yields "allow-close", which only allows it, and
// "deny-close", which only denies it. Every row gets a default set, even "core", which has no
// commands and only points to other sets. Row keys must be unique, because emplace drops a later
// row with the same key.
Manifests build_manifests() {
    Manifests manifests;
    for (const auto& source : SOURCES) {
        Manifest manifest;
        for (std::string_view command : source.commands) {
            manifest.permissions["allow-" + dashed(command)] =
                Permission{{std::string(command)}, {}};
            manifest.permissions["deny-" + dashed(command)] =
                Permission{{}, {std::string(command)}};
        }
        PermissionSet set;
        for (std::string_view entry : source.default_set) set.entries.emplace_back(entry);
        manifest.default_set = std::move(set);
        manifests.emplace(std::string(source.key), std::move(manifest));
    }
    return manifests;
}

// Walks the references of one capability and collects the access they give. It holds the
// capability and the manifests by reference, so both must outlive it. After a failure `access` may
// be partly filled and `expanding` may still hold names, so a resolver is not to be reused then.
struct Resolver {
    const Capability& capability;
    const Manifests& manifests;
    ResolvedAccess access;
    std::set<std::string> expanding;  // sets being expanded, to refuse cycles

    // "core:window" gives "window" and "updater" stays as it is, so a manifest named plain
    // "window" would share its command keys with "core:window".
    std::string plugin_of(std::string_view manifest_key) {
        constexpr std::string_view CORE = "core:";
        if (manifest_key.starts_with(CORE)) manifest_key.remove_prefix(CORE.size());
        return std::string(manifest_key);
    }

    // Files the capability's context and labels under a key such as "plugin:window|close". A
    // command can be reached twice, through a default set and by name; the second time adds
    // nothing.
    void add(AccessTable& table, std::string_view manifest_key, const std::string& command) {
        std::string key = "plugin:" + plugin_of(manifest_key) + "|" + command;
        AccessEntry entry{capability.context, capability.windows, capability.webviews};
        auto& entries = table[key];
        for (const auto& existing : entries)
            if (existing == entry) return;
        entries.push_back(std::move(entry));
    }

    platform::Result<void> reference(std::string_view reference) {
        // Splits at the last colon because manifest keys may hold colons themselves:
        // "core:window:allow-close" is "allow-close" in "core:window".
        const auto colon = reference.rfind(':');
        if (colon == std::string_view::npos)
            return refused("permission " + std::string(reference) + " names no plugin manifest");
        return named(reference.substr(0, colon), reference.substr(colon + 1), reference);
    }

    // Resolves one name in one manifest. "default" is reserved: it opens the default set and
    // recurses, while any other name is a permission whose commands go into the tables.
    // `reference` is the full text, used in errors and to recognise a set already open.
    platform::Result<void> named(std::string_view manifest_key, std::string_view name,
                                 std::string_view reference) {
        const auto manifest = manifests.find(manifest_key);
        if (manifest == manifests.end())
            return refused("permission " + std::string(reference) + ": unknown plugin manifest " +
                           std::string(manifest_key));
        if (name == "default") {
            if (!manifest->second.default_set)
                return refused("permission " + std::string(reference) +
                               ": the manifest has no default set");
            const std::string id(reference);
            // A set met again while still open would recurse without end, so it is refused.
            if (!expanding.insert(id).second)
                return refused("permission " + id + " includes itself");
            for (const auto& entry : manifest->second.default_set->entries) {
                // A bare entry gets its manifest key put back in front, so a nested "default" has
                // the same id as the outer reference and is caught as a cycle.
                ORVEX_TRY(
                    entry.find(':') != std::string::npos
                        ? this->reference(entry)
                        : named(manifest_key, entry, std::string(manifest_key) + ":" + entry));
            }
            // Closed again, so that two branches may include the same set; only a set inside
            // itself is refused.
            expanding.erase(id);
            return {};
        }
        const auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end())
            return refused("permission " + std::string(reference) + " not found");
        for (const auto& command : permission->second.allowed_commands)
            add(access.allowed, manifest_key, command);
        for (const auto& command : permission->second.denied_commands)
            add(access.denied, manifest_key, command);
        return {};
    }
};

// An entry applies when the context is the same and at least one window pattern matches; an entry
// without patterns applies to no window.
bool entry_matches(const AccessEntry& entry, ExecutionContext context,
                   std::string_view window_label) {
    if (entry.context != context) return false;
    for (const auto& pattern : entry.windows)
        if (label_matches(pattern, window_label)) return true;
    return false;
}

bool any_matches(const AccessTable& table, std::string_view key, ExecutionContext context,
                 std::string_view window_label) {
    const auto found = table.find(key);
    if (found == table.end()) return false;
    for (const auto& entry : found->second)
        if (entry_matches(entry, context, window_label)) return true;
    return false;
}

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static; later calls
// return the same object.
const Manifests& builtin_manifests() {
    static const Manifests manifests = build_manifests();
    return manifests;
}

// Stops at the first reference that fails and puts the capability's identifier before the text, as
// in "capability main: permission core:window:allow-fly not found".
platform::Result<ResolvedAccess> resolve_capability(const Capability& capability,
                                                    const Manifests& manifests) {
    Resolver resolver{capability, manifests, {}, {}};
    for (const auto& reference : capability.permissions)
        if (auto step = resolver.reference(reference); !step)
            return refused("capability " + capability.identifier + ": " + step.error().text);
    return std::move(resolver.access);
}

// Joins the access of several capabilities, all or nothing. Denials reach across them: if one
// allows "close" for "*" and another denies it for "settings" in the same context, "settings" is
// refused and "main" is allowed. Equal entries from two capabilities are both kept, which changes
// no answer.
platform::Result<ResolvedAccess> resolve_capabilities(const std::vector<Capability>& capabilities,
                                                      const Manifests& manifests) {
    ResolvedAccess access;
    for (const auto& capability : capabilities) {
        ResolvedAccess resolved = ORVEX_TRY(resolve_capability(capability, manifests));
        for (auto& [key, entries] : resolved.allowed)
            for (auto& entry : entries) access.allowed[key].push_back(std::move(entry));
        for (auto& [key, entries] : resolved.denied)
            for (auto& entry : entries) access.denied[key].push_back(std::move(entry));
    }
    return access;
}

// In a pattern '*' stands for any run of bytes, even none, and '?' for exactly one; the rest must
// be equal, case included. Take "*ab" on "aab": the star first takes nothing and 'a' matches, then
// 'b' meets 'a' and fails; the star takes one byte more, and "ab" matches to the end.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with one back-track point for the last "*".
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Only the last star needs a retry, since it can absorb whatever an earlier star might
            // have taken. `resume` grows each time, so the loop ends.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up, so what is left of the pattern may only be stars: "main*" matches
    // "main", "main?" does not.
    return p == pattern.size();
}

// Returns nothing when the call may go ahead, else the refusal text. `key` has the form
// Resolver::add builds, such as "plugin:app|version". One matching denial outweighs any number of
// allowances, and a key found in neither table is refused.
std::optional<std::string> check_plugin_command(const ResolvedAccess& access, std::string_view key,
                                                ExecutionContext context,
                                                std::string_view window_label) {
    if (any_matches(access.allowed, key, context, window_label) &&
        !any_matches(access.denied, key, context, window_label))
        return std::nullopt;
    return "Command " + std::string(key) + " not allowed by ACL";
}

// Outside the local context nothing is granted, and a kind not named here is refused, so a new
// kind stays refused until it is added.
bool page_permission_granted(PagePermission kind, ExecutionContext context) {
    if (context != ExecutionContext::Local) return false;
    return kind == PagePermission::MediaCapture || kind == PagePermission::DeviceInfo;
}

}  // namespace orvex::shell
