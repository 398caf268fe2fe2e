// Test key pairs and signatures in minisign's file formats, made with libsodium, so a
// test can sign any bytes with either algorithm and any trusted comment.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

// Builds minisign public keys and signatures around libsodium's Ed25519 calls. generate() has to
// come first, since it initialises the library and fills the keys the other methods read. The file
// builders join raw bytes, encode them line by line and add the comment lines; the two methods
// ending in base64 then encode that whole text a second time, the form the updater takes.
inline std::string b64(const std::uint8_t* data, std::size_t size) {
    // The macro counts a terminating NUL, which sodium_bin2base64 writes and the resize below
    // drops.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
inline std::string b64(std::string_view text) {
    return b64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct TestKeyPair {
    // Carried in both the public key and each signature, so a verifier can tell a wrong key from
    // wrong data.
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

    static TestKeyPair generate() {
        // Only a negative result is a failure; a repeated call returns 1, so a test can generate
        // several pairs.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        TestKeyPair k;
        crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
        randombytes_buf(k.key_id.data(), k.key_id.size());
        return k;
    }

    // The .pub file as minisign writes it.
    [[nodiscard]] std::string public_key_file() const {
        // Two algorithm letters, the 8-byte id and the 32-byte key: 42 bytes before encoding.
        std::vector<std::uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), key_id.begin(), key_id.end());
        raw.insert(raw.end(), public_key.begin(), public_key.end());
        return "untrusted comment: minisign public key\n" + b64(raw.data(), raw.size()) + "\n";
    }
    // What the configuration's `pubkey` holds.
    [[nodiscard]] std::string pubkey_base64() const { return b64(public_key_file()); }

    [[nodiscard]] std::array<std::uint8_t, 64> sign_raw(const std::uint8_t* data,
                                                        std::size_t size) const {
        std::array<std::uint8_t, 64> sig{};
        // The length output may be null because a detached signature is 64 bytes, the size of sig.
        crypto_sign_detached(sig.data(), nullptr, data, size, secret_key.data());
        return sig;
    }

    // The .minisig file. `prehashed` chooses "ED" (BLAKE2b-512 of the data) over "Ed".
    [[nodiscard]] std::string signature_file(std::string_view data,
                                             std::string_view trusted_comment,
                                             bool prehashed = true) const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        std::array<std::uint8_t, 64> sig{};
        if (prehashed) {
            std::array<std::uint8_t, 64> digest{};
            // Null and 0 mean no key: a plain 64-byte hash, which is then signed in place of the
            // data.
            crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
            sig = sign_raw(digest.data(), digest.size());
        } else {
            sig = sign_raw(bytes, data.size());
        }
        // Only the second letter tells a verifier whether to hash first. With the id and the
        // signature the line holds 2 + 8 + 64 = 74 bytes.
        std::vector<std::uint8_t> line2 = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line2.insert(line2.end(), key_id.begin(), key_id.end());
        line2.insert(line2.end(), sig.begin(), sig.end());
        // The second signature covers the first one followed by the comment text, without its
        // "trusted comment: " label or line break, so neither can be exchanged alone.
        std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
        global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
        const auto global = sign_raw(global_message.data(), global_message.size());
        return "untrusted comment: signature from minisign secret key\n" +
               b64(line2.data(), line2.size()) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
               b64(global.data(), global.size()) + "\n";
    }
    // What the manifest's "signature" holds.
    [[nodiscard]] std::string signature_base64(std::string_view data,
                                               std::string_view trusted_comment,
                                               bool prehashed = true) const {
        return b64(signature_file(data, trusted_comment, prehashed));
    }
};

}  // namespace orvex::test
