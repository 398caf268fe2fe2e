/*
 * Checks an installer against a minisign public key and signature, then against the version the
 * update endpoint announced. verify_installer drives the work: both texts are decoded into
 * structs, verify_signature tests the data and the comment, and check_signed_version reads the
 * version out of that comment. The order matters, because the comment means nothing until the
 * global signature over it has been verified. Failures are returned as InvalidData errors, and
 * nothing is kept between calls except the result of initialising libsodium.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "updates/base64.hpp"
#include "updates/semver.hpp"

namespace orvex::updates {

using platform::ErrorKind;
using platform::fail;
namespace {

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

bool sodium_ready() {
    // sodium_init returns 0 on success, 1 if it was already initialised and -1 on failure, hence
    // the test for >= 0. The static runs it once and remembers a failure too.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Base64 text -> UTF-8 text of the file, or the decoder's / the UTF-8 text.
platform::Result<std::string> decode_file(std::string_view base64_text) {
    // This removes only the outer Base64 layer. The key and signature lines inside the text are
    // Base64 again and go through decode_exact.
    auto bytes = ORVEX_TRY(base64_decode(base64_text));
    std::string text(bytes.begin(), bytes.end());
    if (!is_utf8(text)) {
        return fail(ErrorKind::InvalidData,
                    "The signature `" + std::string(base64_text) +
                        "` is not a valid signature text: it must be the Base64 encoding of the "
                        "signature file that minisign writes, given as one string.");
    }
    return text;
}

// Lines split at line feeds, a carriage return right before one dropped.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (lines.size() < wanted && start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A final line feed does not start another line: "a\nb\n" gives two lines. The start != 0
        // test lets an empty text still give one empty line.
        if (last && line.empty() && start == text.size() && start != 0)
            break;  // text ended with a line feed
        lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

template <std::size_t N>
platform::Result<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = base64_decode(line);
    // A decoding failure and a wrong length give the same message. The exact length is what lets
    // callers cut the array at fixed offsets.
    if (!bytes || bytes->size() != N) return fail(ErrorKind::InvalidData, INVALID_ENCODING);
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

platform::Result<MinisignPublicKey> decode_public_key(std::string_view base64_text) {
    const std::string text = ORVEX_TRY(decode_file(base64_text));
    const auto lines = split_lines(text, 2);
    // The first line is a comment and is not examined; the key is on the second.
    if (lines.size() < 2) return fail(ErrorKind::InvalidData, INVALID_ENCODING);
    // 42 bytes are 2 of algorithm tag, 8 of key identifier and 32 of key, copied out at offsets 0,
    // 2 and 10.
    auto raw = ORVEX_TRY(decode_exact<42>(lines[1]));
    MinisignPublicKey key;
    std::copy_n(raw.begin(), 2, key.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw.begin() + 10, 32, key.key.begin());
    if (key.algorithm != TAG_LEGACY && key.algorithm != TAG_PREHASH)
        return fail(ErrorKind::InvalidData, UNSUPPORTED);
    return key;
}

platform::Result<MinisignSignature> decode_signature(std::string_view base64_text) {
    const std::string text = ORVEX_TRY(decode_file(base64_text));
    const auto lines = split_lines(text, 4);
    if (lines.size() < 4) return fail(ErrorKind::InvalidData, INVALID_ENCODING);
    // 74 bytes are laid out like the public key, but with a 64-byte signature at offset 10.
    auto raw = ORVEX_TRY(decode_exact<74>(lines[1]));
    // The prefix must match exactly, including its space, since the substr below cuts off that
    // many characters.
    if (!lines[2].starts_with(TRUSTED_PREFIX))
        return fail(ErrorKind::InvalidData, INVALID_ENCODING);
    MinisignSignature sig;
    std::copy_n(raw.begin(), 2, sig.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    // The fourth line is a bare 64-byte signature with no tag or key identifier.
    sig.global_signature = ORVEX_TRY(decode_exact<64>(lines[3]));
    if (sig.algorithm != TAG_LEGACY && sig.algorithm != TAG_PREHASH)
        return fail(ErrorKind::InvalidData, UNSUPPORTED);
    return sig;
}

platform::Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                        std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return fail(ErrorKind::InvalidData, "The signature verification failed");
    // Comparing the identifiers first gives a wrong key its own message instead of a general
    // verification failure.
    if (key.key_id != sig.key_id)
        return fail(ErrorKind::InvalidData,
                    "The signature was created with a different key than the one provided");
    int ok;
    // The signature's tag, not the key's, selects the mode. decode_signature lets through two
    // tags, so the other branch means TAG_LEGACY.
    if (sig.algorithm == TAG_PREHASH) {
        // BYTES_MAX is 64, which gives BLAKE2b-512; the null key of length 0 makes it a plain
        // hash. The digest size is part of what was signed, so changing it breaks verification.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.key.data());
    }
    if (ok != 0) return fail(ErrorKind::InvalidData, "The signature verification failed");
    // The second signed message is the 64 signature bytes followed by the comment without its
    // prefix. This ties the comment to this signature: editing it, or moving it to another file,
    // fails here.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return fail(ErrorKind::InvalidData, "The signature verification failed");
    return {};
}

platform::Result<void> check_signed_version(std::string_view comment, std::string_view announced,
                                            bool require) {
    std::optional<std::string_view> signed_version;
    std::size_t start = 0;
    // Walks the tab-separated fields and takes the first that starts with "version:". In
    // "timestamp:1\tversion:1.2.0" the tab is at 11, the second field starts at 12, and dropping 8
    // characters leaves "1.2.0".
    while (true) {
        const std::size_t tab = comment.find('\t', start);
        const std::string_view field = comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with("version:")) {
            signed_version = field.substr(8);
            break;
        }
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // `require` matters only when the field is missing. A version that is present and differs from
    // the announced one fails either way.
    if (!signed_version) {
        if (!require) return {};
        return fail(
            ErrorKind::InvalidData,
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
    }
    const auto s = parse_semver_v(*signed_version);
    const auto a = parse_semver_v(announced);
    // Parsed versions are compared so that "v1.2.0" matches "1.2.0"; build metadata must match as
    // well. If either text does not parse, the two must be identical as written.
    const bool equal = (s && a) ? same_version(*s, *a) : *signed_version == announced;
    if (equal) return {};
    return fail(ErrorKind::InvalidData,
                "The update was signed for version " + std::string(*signed_version) +
                    " but the update endpoint announced version " + std::string(announced) +
                    ". The endpoint response may have been tampered with to force installing a "
                    "different release.");
}

platform::Result<void> verify_installer(std::string_view pubkey_base64,
                                        std::string_view signature_base64,
                                        std::span<const std::uint8_t> data,
                                        std::string_view announced_version,
                                        bool require_signed_version) {
    const MinisignPublicKey key = ORVEX_TRY(decode_public_key(pubkey_base64));
    const MinisignSignature sig = ORVEX_TRY(decode_signature(signature_base64));
    // Must come before the version check, which reads the comment verified here.
    ORVEX_TRY(verify_signature(key, sig, data));
    return check_signed_version(sig.trusted_comment, announced_version, require_signed_version);
}

}  // namespace orvex::updates
