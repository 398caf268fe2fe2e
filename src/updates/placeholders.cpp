/*
 * Fills the placeholders of an endpoint address with the running version, target, architecture and
 * bundle type, in both spellings of the braces. Only the version is percent-encoded; the other
 * values go in as given.
 */
#include "updates/placeholders.hpp"

namespace orvex::updates {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skips the inserted text, so a value containing its own placeholder cannot loop forever.
        pos += to.size();
    }
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : version) {
        // char may be signed; without the cast, bytes above 0x7F could give negative indexes into
        // HEX. "1.2.0+5" becomes "1.2.0%2B5".
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x1F || c == 0x7F || c == '+' || c > 0x7F) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string complete_endpoint(std::string_view endpoint, const PlaceholderValues& v) {
    std::string text(endpoint);
    const std::string version = percent_encode_version(v.current_version);
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", v.target);
    replace_all(text, "%7B%7Barch%7D%7D", v.arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", v.bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", v.target);
    replace_all(text, "{{arch}}", v.arch);
    replace_all(text, "{{bundle_type}}", v.bundle_type);
    return text;
}

}  // namespace orvex::updates
