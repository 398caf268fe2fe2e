#pragma once
// Overwrites secret text before its memory goes back to the allocator. explicit_bzero is a store
// the compiler may not drop, even when nothing reads the text afterwards.

#include <string.h>

#include <cstddef>

namespace orvex::session_vault {

template <class Text>
void secure_wipe(Text& text) noexcept {
    if (!text.empty())
        explicit_bzero(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}

// Wipes the text it watches when it goes, on every path out of a scope.
template <class Text>
class WipeOnExit {
public:
    explicit WipeOnExit(Text& text) noexcept : text_(text) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { secure_wipe(text_); }

private:
    Text& text_;
};

}  // namespace orvex::session_vault
