/*
 * Checks the verification of an installer against a minisign public key, a signature and the
 * announced version. Fresh key pairs sign in memory, and verify() passes their base64-wrapped
 * files to verify_installer(). The tables then damage one part at a time and expect the exact
 * error, which also fixes the order of the checks: key before signature, key identifier before
 * cryptographic check. The last test does the same with files written by the minisign program,
 * when it is installed.
 */
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/updates/support/minisign_keys.hpp"
#include "updates/base64.hpp"

namespace orvex::updates {
namespace {

using orvex::test::b64;
using orvex::test::TestKeyPair;

const std::string INSTALLER = "MZ fake installer bytes\x00\x01\x02";
const std::string DIFFERENT_KEY =
    "The signature was created with a different key than the one provided";
const std::string FAILED = "The signature verification failed";
const std::string ENCODING = "Invalid encoding in minisign data";
const std::string UNSUPPORTED = "This signature algorithm is not supported by this implementation";
const std::string MISSING_VERSION =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// Puts both versions in as they stand, so a trailing space or an empty signed version shows up
// unchanged in the expected text.
std::string mismatch(const std::string& s, const std::string& a) {
    return "The update was signed for version " + s +
           " but the update endpoint announced version " + a +
           ". The endpoint response may have been tampered with to force installing a different "
           "release.";
}

// A view of the string's own bytes, not a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The defaults are the strict case: version 0.1.3 is announced and the signature must name a
// version.
orvex::platform::Result<void> verify(const std::string& pub, const std::string& sig,
                                     const std::string& data, const std::string& version = "0.1.3",
                                     bool require = true) {
    return verify_installer(pub, sig, bytes_of(data), version, require);
}

// Two unrelated key pairs, generated anew for each test: `key` is the one trusted by the verifier,
// `other` plays the foreign signer.
class Minisign : public testing::Test {
  protected:
    TestKeyPair key = TestKeyPair::generate();
    TestKeyPair other = TestKeyPair::generate();
};

// The file can hold a signature over the hash of the data, tagged ED, or over the data itself,
// tagged Ed. Both must be accepted.
TEST_F(Minisign, AcceptsBothAlgorithms) {
    for (bool prehashed : {true, false}) {
        auto r = verify(key.pubkey_base64(),
                        key.signature_base64(INSTALLER, "version:0.1.3", prehashed), INSTALLER);
        EXPECT_TRUE(r.has_value()) << (prehashed ? "ED: " : "Ed: ") << r.error().text;
    }
}

// Empty data is no special case: it passes with a signature made over nothing and fails with one
// made over other bytes.
TEST_F(Minisign, EmptyInstallerVerifiesOnlyWhenSignedEmpty) {
    EXPECT_TRUE(
        verify(key.pubkey_base64(), key.signature_base64("", "version:0.1.3"), "").has_value());
    EXPECT_EQ(verify(key.pubkey_base64(), key.signature_base64(INSTALLER, "version:0.1.3"), "")
                  .error()
                  .text,
              FAILED);
}

TEST_F(Minisign, RefusesForgedOrForeignSignatures) {
    // Another key, same key over other bytes, and a trusted comment edited after signing.
    EXPECT_EQ(
        verify(key.pubkey_base64(), other.signature_base64(INSTALLER, "version:0.1.3"), INSTALLER)
            .error()
            .text,
        DIFFERENT_KEY);
    // Signs with the other key under our identifier. That gets past the comparison of identifiers,
    // so the failure must come from the signature check and its text is a different one.
    TestKeyPair same_id = other;
    same_id.key_id = key.key_id;  // a different key that claims our identifier
    EXPECT_EQ(
        verify(key.pubkey_base64(), same_id.signature_base64(INSTALLER, "version:0.1.3"), INSTALLER)
            .error()
            .text,
        FAILED);
    for (bool prehashed : {true, false}) {
        EXPECT_EQ(
            verify(key.pubkey_base64(),
                   key.signature_base64(INSTALLER + "x", "version:0.1.3", prehashed), INSTALLER)
                .error()
                .text,
            FAILED);
    }
    // The signature over the installer still holds here, and the edited comment names the
    // announced version. What refuses the file is the second signature, which covers the trusted
    // comment. Both version texts are 13 characters long, so nothing else in the file moves.
    std::string file = key.signature_file(INSTALLER, "version:0.1.4");
    file.replace(file.find("version:0.1.4"), 13, "version:0.1.3");
    EXPECT_EQ(verify(key.pubkey_base64(), b64(file), INSTALLER).error().text, FAILED);
}

// Both inputs are bad, and the error is about the key: the space, symbol 32, at offset 3 of "not
// base64!". In the second check a line feed after the signature text is refused, so its offset
// equals the length of that text.
TEST_F(Minisign, KeyIsDecodedBeforeSignature) {
    EXPECT_EQ(verify("not base64!", "also not", INSTALLER).error().text,
              "Invalid symbol 32, offset 3.");
    EXPECT_EQ(verify(key.pubkey_base64(), key.signature_base64(INSTALLER, "version:0.1.3") + "\n",
                     INSTALLER)
                  .error()
                  .text,
              "Invalid symbol 10, offset " +
                  std::to_string(key.signature_base64(INSTALLER, "version:0.1.3").size()) + ".");
}

// Valid base64 whose content is not text. The message starts the same way for key and signature
// and quotes the base64 text as given.
TEST_F(Minisign, NonUtf8FileNamesTheText) {
    const std::string bad = b64("\xff\xfe not text");
    for (bool as_key : {true, false}) {
        auto r = as_key ? verify(bad, key.signature_base64(INSTALLER, "version:0.1.3"), INSTALLER)
                        : verify(key.pubkey_base64(), bad, INSTALLER);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().text.starts_with("The signature ")) << r.error().text;
        EXPECT_NE(r.error().text.find(bad), std::string::npos) << r.error().text;
    }
}

TEST_F(Minisign, MalformedSignatureFiles) {
    const std::string good = key.signature_file(INSTALLER, "version:0.1.3");
    std::vector<std::string> lines;
    {
        std::istringstream in(good);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    // The file has four lines: untrusted comment, signature, trusted comment and the signature
    // over that comment. The cases below pick them by index, so the test stops here if the count
    // differs.
    ASSERT_EQ(lines.size(), 4u);
    // Puts the separator between lines but none after the last, so a joined file has no final line
    // feed.
    auto join = [](std::vector<std::string> ls, const char* sep = "\n") {
        std::string out;
        for (std::size_t i = 0; i < ls.size(); ++i) out += (i ? sep : "") + ls[i];
        return out;
    };
    // Changes a copy, so every case starts from the same good lines with a single one replaced.
    auto with = [&](std::size_t i, std::string replacement) {
        auto copy = lines;
        copy[i] = std::move(replacement);
        return join(copy);
    };
    auto raw2 = *base64_decode(lines[1]);
    // The first two decoded bytes of the signature line name the algorithm. Only they change, so
    // the length stays right and the error is the one for an unsupported algorithm, not for bad
    // encoding.
    auto retag = [&](std::uint8_t a, std::uint8_t b) {
        auto r = raw2;
        r[0] = a;
        r[1] = b;
        return with(1, b64(r.data(), r.size()));
    };
    // Leaving off the last four characters of the signature line still gives valid base64, but too
    // few bytes. The prefix "trusted comment: " must match exactly, with its space and small t.
    const struct {
        std::string file;
        std::string text;
    } cases[] = {
        {join({lines[0], lines[1], lines[2]}), ENCODING},
        {"", ENCODING},
        {with(1, lines[1].substr(0, lines[1].size() - 4)), ENCODING},
        {with(1, lines[1] + "AAAA"), ENCODING},
        {with(1, "!!!!"), ENCODING},
        {with(2, "trusted comment:version:0.1.3"), ENCODING},
        {with(2, "Trusted comment: version:0.1.3"), ENCODING},
        {with(3, lines[3].substr(4)), ENCODING},
        {retag('E', 'E'), UNSUPPORTED},
        {retag('R', 'W'), UNSUPPORTED},
    };
    for (const auto& c : cases) {
        auto r = verify(key.pubkey_base64(), b64(c.file), INSTALLER);
        ASSERT_FALSE(r.has_value()) << c.file;
        EXPECT_EQ(r.error().text, c.text) << c.file;
    }
    // Line endings: CRLF, no final line feed, and trailing lines are all fine.
    for (const std::string& file :
         {join(lines, "\r\n"), join(lines), good + "extra line\nmore\n"}) {
        auto r = verify(key.pubkey_base64(), b64(file), INSTALLER);
        EXPECT_TRUE(r.has_value()) << testing::PrintToString(file) << ": " << r.error().text;
    }
}

TEST_F(Minisign, MalformedPublicKeys) {
    const std::string file = key.public_key_file();
    // Takes the second line without its line feed, so the file must end in one. For "c\nAB\n" the
    // first break is at 1 and the size is 5, which gives 5 - 1 - 2 = 2 characters, "AB".
    const std::string line2 = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
    auto raw = *base64_decode(line2);
    auto retagged = raw;
    // The second byte of the algorithm tag. X is refused, while D, the tag for hashed signatures,
    // is accepted in a key too.
    retagged[1] = 'X';
    auto prehash_tag = raw;
    prehash_tag[1] = 'D';
    // The first line of a key file is not held to a fixed form: "untrusted comment" without a
    // colon is accepted. So are a carriage return and a missing final line feed.
    const struct {
        std::string file;
        std::optional<std::string> text;
    } cases[] = {
        {"untrusted comment: only one line\n", ENCODING},
        {"untrusted comment\n" + line2.substr(4) + "\n", ENCODING},
        {"untrusted comment\n" + b64(retagged.data(), retagged.size()) + "\n", UNSUPPORTED},
        {"untrusted comment\n" + b64(prehash_tag.data(), prehash_tag.size()) + "\n", std::nullopt},
        {"untrusted comment\r\n" + line2, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = verify(b64(c.file), key.signature_base64(INSTALLER, "version:0.1.3"), INSTALLER);
        if (c.text) {
            ASSERT_FALSE(r.has_value()) << c.file;
            EXPECT_EQ(r.error().text, *c.text) << c.file;
        } else {
            EXPECT_TRUE(r.has_value()) << c.file << ": " << r.error().text;
        }
    }
}

TEST_F(Minisign, SignedVersionRule) {
    // The trusted comment is split at tabs, and the first field that starts with exactly
    // "version:" counts: "version:0.1.4\tversion:0.1.3" is a mismatch. One leading v is ignored,
    // but build metadata or a trailing space is not. `require` only decides about a missing
    // version; a wrong one is refused even when it is false.
    const struct {
        std::string comment;
        std::string announced;
        bool require;
        std::optional<std::string> text;  // nullopt: accepted
    } cases[] = {
        {"version:0.1.3", "0.1.3", true, std::nullopt},
        {"version:v0.1.3", "0.1.3", true, std::nullopt},
        {"file:setup.exe\tversion:0.1.3", "0.1.3", true, std::nullopt},
        {"timestamp:1\tfile:setup.exe\tversion:0.1.3\thashed", "0.1.3", true, std::nullopt},
        {"version:0.1.3+build.7", "0.1.3", true, mismatch("0.1.3+build.7", "0.1.3")},
        {"version:0.1.4\tversion:0.1.3", "0.1.3", true, mismatch("0.1.4", "0.1.3")},
        {"Version:0.1.3", "0.1.3", true, MISSING_VERSION},
        {" version:0.1.3", "0.1.3", true, MISSING_VERSION},
        {"", "0.1.3", true, MISSING_VERSION},
        {"timestamp:1\tfile:setup.exe", "0.1.3", true, MISSING_VERSION},
        {"timestamp:1\tfile:setup.exe", "0.1.3", false, std::nullopt},
        {"version:0.1.3 ", "0.1.3", true, mismatch("0.1.3 ", "0.1.3")},
        {"version:", "0.1.3", true, mismatch("", "0.1.3")},
        {"version:0.1.4", "0.1.3", false, mismatch("0.1.4", "0.1.3")},
        {"\tversion:0.1.3", "0.1.3", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = verify(key.pubkey_base64(), key.signature_base64(INSTALLER, c.comment), INSTALLER,
                        c.announced, c.require);
        if (c.text) {
            ASSERT_FALSE(r.has_value()) << c.comment;
            EXPECT_EQ(r.error().text, *c.text) << c.comment;
        } else {
            EXPECT_TRUE(r.has_value()) << c.comment << ": " << r.error().text;
        }
    }
    // An empty signed version leaves two spaces in a row in the message, and this keeps the helper
    // from tidying them away.
    EXPECT_NE(mismatch("", "0.1.3").find("for version  but"), std::string::npos);
}

// The files minisign itself writes read and verify here.
TEST(MinisignTool, VerifiesWhatMinisignSigns) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign is not installed";
    // A writable array, because mkdtemp replaces the X's in place and the path is read back from
    // it.
    char tmpl[] = "/tmp/orvex-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before minisign reads it.
    std::ofstream(dir / "setup.exe", std::ios::binary) << INSTALLER;
    auto run = [](const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str());
    };
    // -W makes a key without a password, so the command does not stop to ask for one.
    ASSERT_EQ(
        run("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string()),
        0);
    // Without a flag minisign signs the hash, with -l it uses the older direct form. The second
    // round writes over the first signature file, so the file is read again in each round.
    for (const char* legacy : {"", " -l"}) {
        ASSERT_EQ(run("minisign -S" + std::string(legacy) + " -s " + (dir / "k.key").string() +
                      " -m " + (dir / "setup.exe").string() + " -t 'version:0.1.3'"),
                  0);
        auto slurp = [](const std::filesystem::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string pub = slurp(dir / "k.pub"), sig = slurp(dir / "setup.exe.minisig");
        // The tool writes plain files, while the verifier takes them wrapped in base64 once more.
        auto r = verify(b64(pub), b64(sig), INSTALLER);
        EXPECT_TRUE(r.has_value()) << legacy << ": " << r.error().text;
        EXPECT_EQ(verify(b64(pub), b64(sig), INSTALLER + "!").error().text, FAILED);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvex::updates
