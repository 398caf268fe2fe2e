// The tests link no packed interface; an empty record stands in for it.
#include "main/packaged_assets.hpp"

namespace orvex::program {
shell::PackagedAssets packaged_assets() { return {}; }
}  // namespace orvex::program
