#pragma once
// glibc's malloc gives threads pools (arenas) of their own, up to eight per core, and a pool
// keeps what its threads once held. Once a large block has been freed, it also serves blocks of
// that size from the pools instead of mapping them apart, and keeps twice as much free at a
// pool's top. In the render process the media threads, decoding a screen share above all,
// leave tens of megabytes behind that way, so a call that runs all day grows the renderer with
// every share. Two pools still grew while what they held in use stayed the same: blocks moved
// from one pool to the other as the engine's threads came and went, and each pool kept the
// space they left. The engine's processes inherit the environment, so the bounds are set there
// before the engine starts them; a bound the environment names stays.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvex::shell::detail {

// The pools a process of the engine may have: the main one alone.
inline constexpr const char* ENGINE_ARENA_MAX = "1";
// Blocks from this size on (glibc's default, 128 KiB) are mapped apart and given back when
// freed; naming it keeps glibc from raising it.
inline constexpr const char* ENGINE_MMAP_THRESHOLD = "131072";

// The variables to set before the engine starts, as name and value; `getenv` reads the
// environment.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> engine_allocator_settings(
    const std::function<const char*(const char*)>& getenv);

}  // namespace orvex::shell::detail
