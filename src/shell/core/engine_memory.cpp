/*
 * Works out which malloc bounds to add to the environment, leaving out those it already names,
 * either by their own variable or inside GLIBC_TUNABLES. It sets nothing itself; the caller
 * applies the returned pairs.
 */
#include "shell/core/engine_memory.hpp"

#include <string_view>

namespace orvex::shell::detail {

namespace {

// Whether GLIBC_TUNABLES ("name=value:name=value") sets `tunable`.
bool tunables_name(const char* tunables, std::string_view tunable) {
    if (tunables == nullptr) return false;
    std::string_view rest(tunables);
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        // The '=' must follow directly, so "glibc.malloc.arena_max=2" matches while a longer name
        // that merely starts the same does not. The size test keeps the index in range.
        if (entry.size() > tunable.size() && entry.starts_with(tunable) &&
            entry[tunable.size()] == '=')
            return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> engine_allocator_settings(
    const std::function<const char*(const char*)>& getenv) {
    struct Bound {
        const char* variable;
        std::string_view tunable;
        const char* value;
    };
    static constexpr Bound bounds[] = {
        {"MALLOC_ARENA_MAX", "glibc.malloc.arena_max", ENGINE_ARENA_MAX},
        {"MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold", ENGINE_MMAP_THRESHOLD},
    };
    std::vector<std::pair<std::string, std::string>> settings;
    // This pointer is used across the later getenv calls, so its text must stay valid meanwhile.
    const char* tunables = getenv("GLIBC_TUNABLES");
    for (const auto& [variable, tunable, value] : bounds) {
        // A variable set to an empty text counts as named too.
        if (getenv(variable) != nullptr || tunables_name(tunables, tunable)) continue;
        settings.emplace_back(variable, value);
    }
    return settings;
}

}  // namespace orvex::shell::detail
