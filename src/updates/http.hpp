// One HTTPS GET through libcurl: a fresh client per request, one total deadline that
// also bounds the body, at most 10 redirects and only to https, the proxy from the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/growing_buffer.hpp"
#include "updates/updater.hpp"

namespace orvex::updates {

// The updater's product token.
inline constexpr const char* USER_AGENT = "orvex-updater/1.0.0";

enum class HttpOutcome {
    Answer,          // the final answer's head arrived, and its body if it was wanted
    BuildFailed,     // the client or the request could not be set up
    NoAnswer,        // name look-up, connection, TLS, the deadline before the head
    RedirectFailed,  // more than 10 in a row, or a target that cannot be followed (not https)
    BodyFailed,      // the head arrived but the body did not complete (the deadline included)
    TooLarge,        // the body, or the length its head announced, went past the request's limit
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::BuildFailed;
    long status = 0;
    std::string effective_url;     // where the answer came from, after redirects
    platform::GrowingBuffer body;  // only for the statuses the caller reads
    std::string detail;            // libcurl's own words, for diagnostics
};

struct HttpRequest {
    std::string url;
    HeaderList headers;
    std::optional<std::chrono::milliseconds> timeout;
    // The body is read only for these statuses; others are released unread.
    bool (*wants_body)(long status) = nullptr;
    // A body that grows, or is announced to grow, past this many bytes ends the request at once.
    std::optional<std::size_t> body_limit;
};

[[nodiscard]] HttpResult http_get(const HttpRequest& request);

// Standard reason phrase, or "<unknown status code>".
[[nodiscard]] const char* reason_phrase(long status);

}  // namespace orvex::updates
