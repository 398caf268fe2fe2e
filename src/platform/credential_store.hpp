#pragma once
// The credential store: a small layer with the operations of a generic-credential manager
// (read by target, write replacing the same target, delete, release). The program uses the
// desktop keyring through the Secret Service; unit tests use the in-memory store.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::platform {

// Failure codes follow the Windows credential calls so the session vault can tell "no such
// credential" from a real failure.
inline constexpr std::uint32_t CREDENTIAL_NOT_FOUND = 1168;
// The store cannot be reached or refused the call (no Secret Service, a locked keyring, a
// D-Bus error). Any code other than CREDENTIAL_NOT_FOUND is a failure to the caller.
inline constexpr std::uint32_t CREDENTIAL_STORE_UNAVAILABLE = 1312;

enum class CredentialType : std::uint32_t { Generic = 1 };
enum class Persist : std::uint32_t { Session = 1, LocalMachine = 2, Enterprise = 3 };

// The record a write passes, in the field order of a generic credential. The target is UTF-16
// without its terminating 0 unit (std::u16string keeps one after its last unit).
struct CredentialRecord {
    std::uint32_t flags = 0;
    CredentialType type = CredentialType::Generic;
    std::u16string target_name;
    std::optional<std::u16string> comment;
    std::uint64_t last_written = 0;
    std::span<const std::uint8_t> blob;
    Persist persist = Persist::LocalMachine;
    std::optional<std::u16string> target_alias;
    std::optional<std::u16string> user_name;
};

// A credential that a read found. It owns its blob and releases (wipes) it when it goes, so
// nothing the caller keeps points into it.
class Credential {
  public:
    Credential() = default;
    Credential(std::vector<std::uint8_t> blob, bool blob_present)
        : blob_(std::move(blob)), blob_present_(blob_present) {}
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;
    Credential(Credential&& other) noexcept;
    Credential& operator=(Credential&& other) noexcept;
    ~Credential();

    // A stored blob can be absent (a null pointer with size 0) or empty.
    [[nodiscard]] bool has_blob() const { return blob_present_; }
    [[nodiscard]] std::span<const std::uint8_t> blob() const { return blob_; }

  private:
    void release();
    std::vector<std::uint8_t> blob_;
    bool blob_present_ = false;
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Found: the credential. Otherwise the failure code (CREDENTIAL_NOT_FOUND when there is none).
    [[nodiscard]] virtual std::expected<Credential, std::uint32_t> read(std::u16string_view target,
                                                                        CredentialType type) = 0;
    // Saves the record, replacing a credential of the same target and type.
    [[nodiscard]] virtual std::expected<void, std::uint32_t> write(
        const CredentialRecord& record) = 0;
    // Removes the credential; CREDENTIAL_NOT_FOUND when there is none.
    [[nodiscard]] virtual std::expected<void, std::uint32_t> remove(std::u16string_view target,
                                                                    CredentialType type) = 0;
};

// Keeps credentials in memory; for tests. It can be told to fail its next call.
class MemoryCredentialStore final : public CredentialStore {
  public:
    struct Entry {
        CredentialRecord record;  // blob span cleared; the bytes live in `blob`
        std::vector<std::uint8_t> blob;
        bool blob_present = true;
        std::uint32_t writes = 0;
    };

    [[nodiscard]] std::expected<Credential, std::uint32_t> read(std::u16string_view target,
                                                                CredentialType type) override;
    [[nodiscard]] std::expected<void, std::uint32_t> write(const CredentialRecord& record) override;
    [[nodiscard]] std::expected<void, std::uint32_t> remove(std::u16string_view target,
                                                            CredentialType type) override;

    // The next call of any operation fails with `code` and changes nothing.
    void fail_next_call(std::uint32_t code) { fail_next_ = code; }
    // Puts an entry in place as another program might have left it.
    void put_raw(std::u16string target, std::vector<std::uint8_t> blob, bool blob_present = true);

    [[nodiscard]] const std::map<std::pair<std::u16string, CredentialType>, Entry>& entries()
        const {
        return entries_;
    }
    [[nodiscard]] std::size_t calls() const { return calls_; }

  private:
    std::optional<std::uint32_t> take_failure();
    std::map<std::pair<std::u16string, CredentialType>, Entry> entries_;
    std::optional<std::uint32_t> fail_next_;
    std::size_t calls_ = 0;
};

// The desktop keyring through the freedesktop Secret Service. One item per target under the
// program's own schema; the target is an attribute, so a lookup matches it byte for byte, and
// no item of another schema is ever looked at. Each call connects, works and releases.
class SecretServiceStore final : public CredentialStore {
  public:
    [[nodiscard]] std::expected<Credential, std::uint32_t> read(std::u16string_view target,
                                                                CredentialType type) override;
    [[nodiscard]] std::expected<void, std::uint32_t> write(const CredentialRecord& record) override;
    [[nodiscard]] std::expected<void, std::uint32_t> remove(std::u16string_view target,
                                                            CredentialType type) override;
};

// UTF-16 to UTF-8 and back for targets. Unpaired surrogates and ill-formed UTF-8 are refused.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);
[[nodiscard]] std::optional<std::u16string> utf8_to_utf16(std::string_view text);

}  // namespace orvex::platform
