#pragma once
// The packaged interface files, as the build packed them into this executable.

#include "orvex/shell/assets.hpp"

namespace orvex::program {

// Refers to the constant tables only; nothing is copied or decompressed.
[[nodiscard]] shell::PackagedAssets packaged_assets();

}  // namespace orvex::program
