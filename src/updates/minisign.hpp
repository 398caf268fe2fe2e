// minisign public key and signature files, and the verification of an installer against them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvex::updates {

inline constexpr std::array<std::uint8_t, 2> TAG_LEGACY = {0x45, 0x64};  // "Ed": signs the bytes
inline constexpr std::array<std::uint8_t, 2> TAG_PREHASH = {0x45,
                                                            0x44};  // "ED": signs their BLAKE2b-512

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// Both take the Base64 text of the whole file, as configured or as the manifest gives it.
[[nodiscard]] platform::Result<MinisignPublicKey> decode_public_key(std::string_view base64_text);
[[nodiscard]] platform::Result<MinisignSignature> decode_signature(std::string_view base64_text);

// Key identifier, signature over the data (or its digest), then the global signature.
[[nodiscard]] platform::Result<void> verify_signature(const MinisignPublicKey& key,
                                                      const MinisignSignature& sig,
                                                      std::span<const std::uint8_t> data);

// The signed version must name the announced one when `require` is set.
[[nodiscard]] platform::Result<void> check_signed_version(std::string_view trusted_comment,
                                                          std::string_view announced, bool require);

// Decodes both, verifies, and applies the version rule, in that order.
[[nodiscard]] platform::Result<void> verify_installer(std::string_view pubkey_base64,
                                                      std::string_view signature_base64,
                                                      std::span<const std::uint8_t> data,
                                                      std::string_view announced_version,
                                                      bool require_signed_version);

}  // namespace orvex::updates
