// Runs against a real Secret Service: started by with_keyring.sh in its own D-Bus session.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace {

using orvex::platform::CREDENTIAL_NOT_FOUND;
using orvex::platform::CredentialRecord;
using orvex::platform::CredentialType;
using orvex::platform::SecretServiceStore;

// Another program's items: the same attribute name, a schema of its own.
const SecretSchema* other_schema() {
    // Static, because callers get a pointer that must stay valid after the return. The attribute
    // list ends at the entry with a null name.
    static const SecretSchema schema = {
        "org.example.OtherProgram",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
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

// How many items of the program's schema hold `target`, searched without the store.
int items_for(const std::string& target) {
    // The table is made without functions to free its entries, so it only borrows the keys and
    // values; `target` has to live until the search is over.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    // The search below passes no schema, so the schema's name is matched as an ordinary attribute.
    // Without this entry, items of other programs with the same target would be counted too.
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                        const_cast<char*>("com.orvex.hub2.Credential"));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is what makes duplicates visible; without it the search gives back one
    // match at most.
    GList* items =
        secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // No caller expects -1, so the comparison there fails as well and cannot mistake a failed
        // search for "no items".
        return -1;
    }
    const int count = static_cast<int>(g_list_length(items));
    // The caller owns both the list and a reference to each item, so both are released here, after
    // the count was taken.
    g_list_free_full(items, g_object_unref);
    return count;
}

TEST(SecretServiceStore, KeepsTheBlobBytesUnchanged) {
    SecretServiceStore store;
    const std::u16string target = u"OrvexHub2/test/bytes";
    // Zero bytes at both ends would expose handling as a C string, 0xFF and 0x80 are not valid
    // UTF-8, and the empty blob must come back as a stored empty value, not as a missing one.
    const std::vector<std::vector<std::uint8_t>> blobs = {
        {0x00, 0xFF, 0x80, 0x0A, 0x41, 0x00},
        {},
        std::vector<std::uint8_t>(4096, 0xA5),
    };
    // Each round writes to the same target, so from the second round on this also replaces a blob
    // of another length.
    for (const auto& blob : blobs) {
        CredentialRecord record;
        record.target_name = target;
        record.blob = blob;
        ASSERT_TRUE(store.write(record));
        auto read = store.read(target, CredentialType::Generic);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::vector<std::uint8_t>(read->blob().begin(), read->blob().end()), blob);
    }
    // One removal has to be enough after three writes; the read that follows would find any item
    // left over.
    ASSERT_TRUE(store.remove(target, CredentialType::Generic));
    auto gone = store.read(target, CredentialType::Generic);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), CREDENTIAL_NOT_FOUND);
    auto again = store.remove(target, CredentialType::Generic);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), CREDENTIAL_NOT_FOUND);
}

TEST(SecretServiceStore, WritesOfOneTargetLeaveOneItem) {
    SecretServiceStore store;
    const std::u16string target = u"OrvexHub2/test/replace";
    // Both blobs have 43 bytes and differ only in content, so the comparison at the end tells
    // which write won.
    const std::vector<std::uint8_t> first(43, 'a'), second(43, 'b');
    for (const auto* blob : {&first, &second}) {
        CredentialRecord record;
        record.target_name = target;
        record.blob = *blob;
        ASSERT_TRUE(store.write(record));
    }
    // Counted without the store, because a read through it returns one record and would not show a
    // second item.
    EXPECT_EQ(items_for("OrvexHub2/test/replace"), 1);
    auto read = store.read(target, CredentialType::Generic);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::vector<std::uint8_t>(read->blob().begin(), read->blob().end()), second);
    ASSERT_TRUE(store.remove(target, CredentialType::Generic));
    EXPECT_EQ(items_for("OrvexHub2/test/replace"), 0);
}

TEST(SecretServiceStore, LeavesOtherProgramsItemsAlone) {
    SecretServiceStore store;
    // The same target twice: as UTF-8 for libsecret and as UTF-16 for the store. The two texts
    // must stay equal, or the items would no longer collide.
    const std::string target = "OrvexHub2/session/https://shared.example.test";
    const std::u16string target16 = u"OrvexHub2/session/https://shared.example.test";
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(other_schema(), SECRET_COLLECTION_DEFAULT, "other",
                                           "other-secret", nullptr, &error, "target",
                                           target.c_str(), nullptr));
    ASSERT_EQ(error, nullptr);

    // The other program's item already holds this target, yet the store must report "not found"
    // and not hand out its secret.
    auto none = store.read(target16, CredentialType::Generic);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), CREDENTIAL_NOT_FOUND);
    const std::vector<std::uint8_t> blob(43, 'x');
    CredentialRecord record;
    record.target_name = target16;
    record.blob = blob;
    ASSERT_TRUE(store.write(record));
    // The removal is the risky step: matched by target alone, it would take the other program's
    // item along.
    ASSERT_TRUE(store.remove(target16, CredentialType::Generic));

    gchar* kept = secret_password_lookup_sync(other_schema(), nullptr, &error, "target",
                                              target.c_str(), nullptr);
    // A lookup without a match returns null and sets no error, so the two checks tell a failed
    // call from a lost item.
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "other-secret");
    secret_password_free(kept);
}

TEST(SecretServiceStore, RefusesTargetsThatCannotBeAttributes) {
    SecretServiceStore store;
    // The length 3 is needed to keep the zero in the middle; built from the literal alone, the
    // text would end after "a". The second target is half of a surrogate pair, which has no UTF-8
    // form.
    for (const std::u16string& target :
         {std::u16string(u"a\0b", 3), std::u16string(1, u'\xD800')}) {
        auto read = store.read(target, CredentialType::Generic);
        ASSERT_FALSE(read);
        // "Not found" would tell the caller that nothing is stored, although this target could not
        // even be looked up.
        EXPECT_NE(read.error(), CREDENTIAL_NOT_FOUND);
    }
}

}  // namespace
