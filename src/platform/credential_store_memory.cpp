/*
 * Keeps credentials in a map keyed by target name and type, in place of a system keyring. Each
 * read, write and remove first asks take_failure(), which counts the call and may end it with a
 * preset error before the map is touched. put_raw() bypasses that step, so seeding an entry
 * neither counts nor uses up the error.
 */
#include "platform/credential_store.hpp"

namespace orvex::platform {

// The reset after the copy makes a preset failure hit one call; the next runs normally.
std::optional<std::uint32_t> MemoryCredentialStore::take_failure() {
    ++calls_;
    auto failure = fail_next_;
    fail_next_.reset();
    return failure;
}

std::expected<Credential, std::uint32_t> MemoryCredentialStore::read(std::u16string_view target,
                                                                     CredentialType type) {
    if (auto failure = take_failure()) return std::unexpected(*failure);
    auto found = entries_.find({std::u16string(target), type});
    if (found == entries_.end()) return std::unexpected(CREDENTIAL_NOT_FOUND);
    return Credential(found->second.blob, found->second.blob_present);
}

std::expected<void, std::uint32_t> MemoryCredentialStore::write(const CredentialRecord& record) {
    if (auto failure = take_failure()) return std::unexpected(*failure);
    auto& entry = entries_[{record.target_name, record.type}];
    entry.record = record;
    // read() takes the bytes from entry.blob, so the copied record keeps none.
    entry.record.blob = {};
    entry.blob.assign(record.blob.begin(), record.blob.end());
    // Null data and an empty blob both store zero bytes; this flag tells them apart.
    entry.blob_present = record.blob.data() != nullptr;
    ++entry.writes;
    return {};
}

std::expected<void, std::uint32_t> MemoryCredentialStore::remove(std::u16string_view target,
                                                                 CredentialType type) {
    if (auto failure = take_failure()) return std::unexpected(*failure);
    if (entries_.erase({std::u16string(target), type}) == 0) {
        return std::unexpected(CREDENTIAL_NOT_FOUND);
    }
    return {};
}

void MemoryCredentialStore::put_raw(std::u16string target, std::vector<std::uint8_t> blob,
                                    bool blob_present) {
    auto& entry = entries_[{target, CredentialType::Generic}];
    entry.record.target_name = std::move(target);
    entry.blob = std::move(blob);
    entry.blob_present = blob_present;
}

}  // namespace orvex::platform
