/*
 * Converts between bytes and Base64 text, and checks bytes for UTF-8. Decoding validates the whole
 * shape of the text first, so the loop that builds bytes meets only alphabet symbols. The one
 * check left for afterwards concerns the unused bits of the last symbol.
 */
#include "updates/base64.hpp"

#include "platform/utf8.hpp"

namespace orvex::updates {

using platform::ErrorKind;
using platform::fail;
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps 'A' to 0, 'a' to 26, '0' to 52 and '/' to 63. "=" also gives -1, so callers must treat
// padding separately.
int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The byte appears as a number: '*' at offset 3 reads "Invalid symbol 42, offset 3."
std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // A byte outside the alphabet is reported first, wherever it stands.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (value_of(c) < 0 && c != '=') return fail(ErrorKind::InvalidData, invalid_symbol(c, i));
    }
    std::size_t data_len = text.find('=');
    if (data_len == std::string_view::npos) data_len = text.size();
    // Only padding may follow the first "=".
    for (std::size_t i = data_len; i < text.size(); ++i) {
        // The error names the first "=", not the byte after it: "QQ=A" reports symbol 61 at offset
        // 2.
        if (text[i] != '=') return fail(ErrorKind::InvalidData, invalid_symbol('=', data_len));
    }
    // A lone leftover symbol holds 6 bits, too few for a byte. Without this test "A===" would pass
    // the padding check below.
    if (data_len % 4 == 1)
        return fail(ErrorKind::InvalidData, "Invalid input length: " + std::to_string(data_len));
    const std::size_t pad = text.size() - data_len;
    if (pad != (4 - data_len % 4) % 4) return fail(ErrorKind::InvalidData, "Invalid padding");

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        // Old bits may fall off the top of acc, as at most the low 12 matter. For "TW", 19 and 22
        // give 1238 with 12 bits; shifting by 4 yields 77, 'M'.
        acc =
            (acc << 6) | static_cast<std::uint32_t>(value_of(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, so each byte string has one accepted spelling: "QQ==" decodes,
    // while "QR==" leaves a 1 and fails.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const auto last = static_cast<unsigned char>(text[data_len - 1]);
        return fail(ErrorKind::InvalidData, "Invalid last symbol " + std::to_string(last) +
                                                ", offset " + std::to_string(data_len - 1) + ".");
    }
    return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    // One byte fills two symbols with four zero bits at the end: 0x41 becomes "QQ==".
    if (size - i == 1) {
        const std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t length = platform::utf8_sequence(bytes.substr(i), c);
        // A length of zero marks a malformed sequence, and returning here also keeps the loop from
        // standing still.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace orvex::updates
