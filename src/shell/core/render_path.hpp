#pragma once
// Whether the machine can draw the web view with a graphics processor. Without one the engine
// would composite through a software OpenGL (llvmpipe), which costs every frame a round through
// it and a good deal of memory; Qt's software scene graph takes the engine's frames directly.

#include <filesystem>

namespace orvex::shell::detail {

// True when `dri` (normally /dev/dri) holds a render node ("renderD" and a number) that this
// process may open for reading and writing.
[[nodiscard]] bool has_render_node(const std::filesystem::path& dri);

}  // namespace orvex::shell::detail
