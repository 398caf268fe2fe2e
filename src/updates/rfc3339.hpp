// RFC 3339 date-time reader: only validates; the updater keeps no date.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvex::updates {

// Date, one separating character (not examined), time with an optional fraction,
// then "Z"/"z" or a numeric offset.
[[nodiscard]] platform::Result<void> check_rfc3339(std::string_view text);

}  // namespace orvex::updates
