/*
 * Parses, prints and orders semantic versions. parse_semver moves one position through the text,
 * handing it to read_number for the three numbers and to read_identifiers for the pre-release and
 * build parts, which stay stored as text. compare goes through the parts in order of weight and
 * lets build metadata break ties, which SemVer precedence itself does not do. The comparisons rely
 * on rules the parser enforces, such as no empty identifiers and no leading zeros in pre-release
 * numbers.
 */
#include "updates/semver.hpp"

#include <algorithm>
#include <vector>

namespace orvex::updates {

using platform::ErrorKind;
using platform::fail;
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    // An empty text is not a number; all_of alone would return true for it.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::string describe(char c) {
    // Control and non-ASCII bytes are shown in hex to keep messages printable: a tab gives "byte
    // 0x09", an x gives "'x'".
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        static const char* hex = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        return std::string("byte 0x") + hex[b >> 4] + hex[b & 15];
    }
    return std::string("'") + c + "'";
}

// Reads digits from `pos` and leaves it on the first character that is not one, where the caller
// goes on.
platform::Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos,
                                            const char* what) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) {
        if (pos == text.size())
            return fail(ErrorKind::InvalidData,
                        std::string("unexpected end of input while parsing ") + what);
        return fail(ErrorKind::InvalidData,
                    "unexpected character " + describe(text[pos]) + " while parsing " + what);
    }
    const std::string_view digits = text.substr(start, pos - start);
    // A lone "0" is fine, "01" is not.
    if (digits.size() > 1 && digits[0] == '0')
        return fail(ErrorKind::InvalidData, std::string("invalid leading zero in ") + what);
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so
        // far, a next digit 5 gives exactly the maximum and passes, while 6 lowers the limit to
        // ...160 and fails.
        if (value > (UINT64_MAX - d) / 10)
            return fail(ErrorKind::InvalidData,
                        std::string("value of ") + what + " exceeds u64::MAX");
        value = value * 10 + d;
    }
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
platform::Result<std::string> read_identifiers(std::string_view text, std::size_t& pos, char stop,
                                               bool numeric_leading_zero_allowed,
                                               const char* what) {
    // On success `pos` is left on the stop character or at the end, and the returned text excludes
    // the stop.
    const std::size_t start = pos;
    std::size_t ident_start = pos;
    while (true) {
        if (pos == text.size() || text[pos] == '.' || text[pos] == stop) {
            const std::string_view ident = text.substr(ident_start, pos - ident_start);
            // Catches "a..b", a trailing dot and a part with nothing in it, as in "1.0.0-+5".
            if (ident.empty()) {
                if (pos == text.size())
                    return fail(ErrorKind::InvalidData,
                                std::string("unexpected end of input while parsing ") + what);
                return fail(ErrorKind::InvalidData,
                            std::string("empty identifier segment in ") + what);
            }
            // Only all-digit identifiers are affected: "rc.01" is refused, while "rc.0a" and
            // "rc.0" pass.
            if (!numeric_leading_zero_allowed && ident.size() > 1 && ident[0] == '0' &&
                all_digits(ident))
                return fail(ErrorKind::InvalidData,
                            std::string("invalid leading zero in ") + what + " identifier");
            if (pos == text.size() || text[pos] == stop) break;
            ++pos;
            ident_start = pos;
            continue;
        }
        if (!is_ident_char(text[pos]))
            return fail(ErrorKind::InvalidData,
                        "unexpected character " + describe(text[pos]) + " while parsing " + what);
        ++pos;
    }
    return std::string(text.substr(start, pos - start));
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        out.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater
                         : std::strong_ordering::less;  // none ranks above
    }
    const auto xs = split_dots(a), ys = split_dots(b);
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        const bool nx = all_digits(xs[i]), ny = all_digits(ys[i]);
        std::strong_ordering r = std::strong_ordering::equal;
        // Numbers are compared as text, so their length is not limited by an integer type. For
        // rc.9 and rc.10 the sizes 1 and 2 already decide, where a plain byte comparison would put
        // 10 first.
        if (nx && ny) {
            // No leading zeros in pre-release numbers, so length then bytes is the numeric order.
            r = xs[i].size() <=> ys[i].size();
            if (r == 0) r = bytes(xs[i], ys[i]);
        } else if (nx != ny) {
            // A numeric identifier ranks below one with letters or hyphens.
            r = nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            r = bytes(xs[i], ys[i]);
        }
        if (r != 0) return r;
    }
    // When the shared identifiers are equal, the longer list ranks higher: alpha is below alpha.1.
    return xs.size() <=> ys.size();
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::less
                         : std::strong_ordering::greater;  // none ranks below
    }
    const auto xs = split_dots(a), ys = split_dots(b);
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        const bool nx = all_digits(xs[i]), ny = all_digits(ys[i]);
        std::strong_ordering r = std::strong_ordering::equal;
        if (nx && ny) {
            // Build numbers may have leading zeros, so these are removed before length can stand
            // for size. A text of zeros only becomes empty and ranks lowest.
            auto strip = [](std::string_view s) {
                const std::size_t nz = s.find_first_not_of('0');
                return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
            };
            const auto sx = strip(xs[i]), sy = strip(ys[i]);
            r = sx.size() <=> sy.size();
            if (r == 0) r = bytes(sx, sy);
            // "007" and "7" are equal after stripping, and the written lengths 3 and 1 then put
            // "007" higher. Without this step, different builds would compare as equal.
            if (r == 0) r = xs[i].size() <=> ys[i].size();  // more digits written ranks higher
        } else if (nx != ny) {
            r = nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            r = bytes(xs[i], ys[i]);
        }
        if (r != 0) return r;
    }
    return xs.size() <=> ys.size();
}

}  // namespace

platform::Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty())
        return fail(ErrorKind::InvalidData, "empty string, expected a semver version");
    SemVer v;
    std::size_t pos = 0;
    const char* names[] = {"major version number", "minor version number", "patch version number"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        *fields[i] = ORVEX_TRY(read_number(text, pos, names[i]));
        // A dot must follow major and minor but not patch. "1.2" ends here with a message naming
        // the patch number, the part that was expected next.
        if (i < 2) {
            if (pos == text.size())
                return fail(ErrorKind::InvalidData,
                            std::string("unexpected end of input while parsing ") + names[i + 1]);
            if (text[pos] != '.')
                return fail(ErrorKind::InvalidData,
                            "unexpected character " + describe(text[pos]) + " after " + names[i]);
            ++pos;
        }
    }
    // The pre-release part is read before the build part, so a hyphen after the "+" belongs to the
    // build metadata.
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        v.pre = ORVEX_TRY(read_identifiers(text, pos, '+', false, "pre-release"));
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // Build metadata has no follow-up part, so '\0' serves as the stop. A real NUL in the text
        // ends the read there and is refused by the check below as a leftover.
        v.build = ORVEX_TRY(read_identifiers(text, pos, '\0', true, "build metadata"));
    }
    if (pos < text.size()) {
        return fail(ErrorKind::InvalidData,
                    "unexpected character " + describe(text[pos]) + " after patch version number");
    }
    return v;
}

platform::Result<SemVer> parse_semver_v(std::string_view text) {
    // Drops all leading lowercase v's, so "vv1.2.3" reads as 1.2.3. A text of only v's becomes
    // empty and gets parse_semver's empty-string error.
    const std::size_t first = text.find_first_not_of('v');
    return parse_semver(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

std::string to_string(const SemVer& v) {
    std::string out =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    // The separators are not stored in the fields, so they are added back only for parts that are
    // present. A leading v from the input does not return.
    if (!v.pre.empty()) out += "-" + v.pre;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto r = a.major <=> b.major; r != 0) return r;
    if (auto r = a.minor <=> b.minor; r != 0) return r;
    if (auto r = a.patch <=> b.patch; r != 0) return r;
    if (auto r = compare_pre(a.pre, b.pre); r != 0) return r;
    // Reached only when everything else is equal; a version with build metadata then ranks above
    // the same one without it.
    return compare_build(a.build, b.build);
}

bool same_version(const SemVer& a, const SemVer& b) {
    // Pre-release and build parts must match character for character, so 1.0.0+07 and 1.0.0+7 are
    // different versions.
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
           a.build == b.build;
}

}  // namespace orvex::updates
