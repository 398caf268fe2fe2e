/*
 * Passes the build's packed interface tables on to the shell's start.
 */
#include "main/packaged_assets.hpp"

#include "orvex/packaged/orvex_interface_assets.hpp"

namespace orvex::program {

shell::PackagedAssets packaged_assets() { return packaged::interface_assets(); }

}  // namespace orvex::program
