#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.hpp"

namespace orvex::platform {

namespace {

// A target that cannot travel as a D-Bus string (an unpaired surrogate, a 0 unit).
constexpr std::uint32_t INVALID_PARAMETER = 87;

// The program's own schema: lookups match its name as well as the attributes, so items of other
// programs are never found, replaced or removed.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {"com.orvex.hub2.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// Each call releases the connection to the service afterwards, so nothing stays open between
// commands.
struct ServiceRelease {
    ~ServiceRelease() { secret_service_disconnect(); }
};

std::optional<std::string> target_text(std::u16string_view target) {
    // The library reads the text as a C string, so a 0 unit would cut it short: "ab", 0, "cd"
    // would name the item "ab".
    if (target.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    return utf16_to_utf8(target);
}

Attributes attributes_for(const std::string& target, CredentialType type) {
    // The keys are literals and get no free function; the values are heap copies that the table
    // frees.
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), g_strdup(target.c_str()));
    // The table holds text even for an attribute the schema declares as an integer, so the type
    // goes in as decimal digits.
    g_hash_table_insert(attributes.get(), const_cast<char*>("type"),
                        g_strdup_printf("%u", static_cast<unsigned>(type)));
    return attributes;
}

}  // namespace

std::expected<Credential, std::uint32_t> SecretServiceStore::read(std::u16string_view target,
                                                                  CredentialType type) {
    auto text = target_text(target);
    if (!text) return std::unexpected(INVALID_PARAMETER);
    // Declared before the table and the value, so it is destroyed after them and disconnects last,
    // on failure returns too.
    ServiceRelease release;
    auto attributes = attributes_for(*text, type);
    GError* raw_error = nullptr;
    Value value(secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr,
                                                    &raw_error));
    // Takes ownership only now, since the call above is what fills raw_error; it stays null on
    // success.
    Error error(raw_error);
    // A null value comes back both for a failure and for no match, so the error has to be tested
    // first.
    if (error) return std::unexpected(CREDENTIAL_STORE_UNAVAILABLE);
    if (!value) return std::unexpected(CREDENTIAL_NOT_FOUND);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to `value`, so they are copied before it is released; the explicit length
    // keeps zero bytes inside the secret.
    std::vector<std::uint8_t> blob(bytes, bytes + length);
    // Nothing in the item records an absent blob, so presence is reported as true even for zero
    // bytes.
    return Credential(std::move(blob), true);
}

std::expected<void, std::uint32_t> SecretServiceStore::write(const CredentialRecord& record) {
    auto text = target_text(record.target_name);
    if (!text) return std::unexpected(INVALID_PARAMETER);
    ServiceRelease release;
    auto attributes = attributes_for(*text, record.type);
    // The secret is the blob's bytes as they are; the label only names the item in keyring tools.
    Value value(secret_value_new(reinterpret_cast<const gchar*>(record.blob.data()),
                                 static_cast<gssize>(record.blob.size()),
                                 "application/octet-stream"));
    GError* raw_error = nullptr;
    // An item with the same attributes in the collection is updated, so writing a target and type
    // twice leaves one item.
    const gboolean saved = secret_password_storev_binary_sync(
        credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, text->c_str(),
        value.get(), nullptr, &raw_error);
    Error error(raw_error);
    if (!saved || error) return std::unexpected(CREDENTIAL_STORE_UNAVAILABLE);
    return {};
}

std::expected<void, std::uint32_t> SecretServiceStore::remove(std::u16string_view target,
                                                              CredentialType type) {
    auto text = target_text(target);
    if (!text) return std::unexpected(INVALID_PARAMETER);
    ServiceRelease release;
    auto attributes = attributes_for(*text, type);
    GError* raw_error = nullptr;
    // False without an error means that nothing matched, which becomes "not found" below.
    const gboolean removed =
        secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &raw_error);
    Error error(raw_error);
    if (error) return std::unexpected(CREDENTIAL_STORE_UNAVAILABLE);
    if (!removed) return std::unexpected(CREDENTIAL_NOT_FOUND);
    return {};
}

}  // namespace orvex::platform
