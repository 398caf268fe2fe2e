#pragma once
// The program's one failure value: a kind that callers may branch on, the text meant for people
// and, for failures the system reported, its code. Functions that can fail return Result<T>;
// ORVEX_TRY passes a failure on unchanged, so call sites stay flat.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvex::platform {

enum class ErrorKind {
    Other,
    NotFound,
    PermissionDenied,
    AlreadyExists,
    Unsupported,
    InvalidInput,  // a value the caller gave (an argument, a setting) is refused
    InvalidData,   // what was read (an answer, a manifest, a signature) is refused
    Network,       // a request got no usable answer
    Unavailable,   // a service the program needs (the keyring) could not be used
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::optional<int> os_code;  // none for the program's own failures
    std::string text;            // the display text, exactly as people read it
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline Error error(ErrorKind kind, std::string_view text) {
    return Error{kind, std::nullopt, std::string(text)};
}
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string_view text) {
    return std::unexpected(error(kind, text));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

namespace detail {
template <class T, class E>
T take_value(std::expected<T, E>& result) {
    return std::move(*result);
}
template <class E>
void take_value(std::expected<void, E>&) {}
}  // namespace detail

}  // namespace orvex::platform

// Evaluates a std::expected expression: on failure returns its error from the enclosing
// function (whose error type must be the same), otherwise gives its value (nothing for void).
#define ORVEX_TRY(...)                                                   \
    ({                                                                   \
        auto&& orvex_try_result = (__VA_ARGS__);                         \
        if (!orvex_try_result) [[unlikely]]                              \
            return std::unexpected(std::move(orvex_try_result).error()); \
        ::orvex::platform::detail::take_value(orvex_try_result);         \
    })
