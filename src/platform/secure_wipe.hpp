#pragma once
// Overwrites secret bytes before their memory goes back to the allocator. explicit_bzero is a
// store the compiler may not drop, even when nothing reads the bytes afterwards. The one wipe of
// the program: for any contiguous text or byte container (std::string, std::u16string,
// std::vector<std::uint8_t>, and Qt's QString and QByteArray alike).

#include <string.h>

#include <cstddef>

namespace orvex::platform {

// Overwrites `size` bytes at `data`.
inline void secure_wipe(void* data, std::size_t size) noexcept {
    if (data && size) explicit_bzero(data, size);
}

// Overwrites every element of `text`, then empties it. A Qt text whose buffer is shared is only
// let go: writing to it would first copy the secret into a buffer of its own, and the shared one
// is left to its other owner.
template <class Text>
void secure_wipe(Text& text) noexcept {
    bool owned = true;
    if constexpr (requires { text.isDetached(); }) owned = text.isDetached();
    // size(), not empty(): Qt 6.4's containers have no empty().
    if (owned && text.size() != 0)
        secure_wipe(static_cast<void*>(text.data()),
                    static_cast<std::size_t>(text.size()) * sizeof(*text.data()));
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

}  // namespace orvex::platform
