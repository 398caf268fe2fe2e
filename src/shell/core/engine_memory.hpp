#pragma once
// glibc's malloc gives threads pools (arenas) of their own, up to eight per core, and a pool
// keeps what its threads once held. In the render process the media threads, decoding a screen
// share above all, leave tens of megabytes in pools nobody uses again, so a call that runs all
// day grows the renderer with every share. The engine's processes inherit the environment, so
// the bound is set there before the engine starts them; a bound the environment names stays.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvex::shell::detail {

// The pools a process of the engine may have, the main one included.
inline constexpr const char* ENGINE_ARENA_MAX = "2";

// The variables to set before the engine starts, as name and value; `getenv` reads the
// environment.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> engine_allocator_settings(
    const std::function<const char*(const char*)>& getenv);

}  // namespace orvex::shell::detail
