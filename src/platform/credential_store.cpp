#include "platform/credential_store.hpp"

#include "platform/secure_wipe.hpp"
#include "platform/utf8.hpp"

namespace orvex::platform {

Credential::Credential(Credential&& other) noexcept
    : blob_(std::move(other.blob_)), blob_present_(other.blob_present_) {
    other.blob_.clear();
    other.blob_present_ = false;
}

Credential& Credential::operator=(Credential&& other) noexcept {
    // Without this check a self-assignment would wipe the very blob it is meant to keep.
    if (this != &other) {
        // The old secret is wiped first, since the vector's move assignment would free its bytes
        // as they are.
        release();
        blob_ = std::move(other.blob_);
        blob_present_ = other.blob_present_;
        other.blob_.clear();
        other.blob_present_ = false;
    }
    return *this;
}

Credential::~Credential() { release(); }

void Credential::release() {
    secure_wipe(blob_);
    blob_present_ = false;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bounds test comes first, so a high surrogate at the end of the text is refused
            // without reading past it.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Four bytes for code points beyond 0xFFFF: 0x1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_sequence(text.substr(i), c);
        // A length of 0 marks an ill-formed sequence; going on would also never advance `i`.
        if (length == 0) return std::nullopt;
        if (c >= 0x10000) {
            // Reverses the pairing above: 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200,
            // giving D83D DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

}  // namespace orvex::platform
