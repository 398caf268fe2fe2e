/*
 * Validates an RFC 3339 date-time from left to right and stops at the first fault. check_rfc3339
 * drives a Reader, whose position moves past each part as it is accepted, so the calls must follow
 * the order of the text. The numbers are used only for range checks and then dropped.
 */
#include "updates/rfc3339.hpp"

namespace orvex::updates {

using platform::ErrorKind;
using platform::fail;
namespace {

struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    // Reads exactly `count` digits, so "7" is no valid month but "07" is. The callers ask for at
    // most four, which cannot overflow an int.
    platform::Result<int> digits(std::size_t count, const char* component, int low, int high) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
                return fail(ErrorKind::InvalidData,
                            std::string("the '") + component + "' component could not be parsed");
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        if (value < low || value > high)
            return fail(ErrorKind::InvalidData,
                        std::string("the '") + component + "' component is out of range");
        return value;
    }
    platform::Result<void> literal(char c, const char* what) {
        if (pos >= text.size() || text[pos] != c)
            return fail(ErrorKind::InvalidData,
                        std::string("a character literal was not valid (expected ") + what + ")");
        ++pos;
        return {};
    }
};

// 2000 and 2024 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

platform::Result<void> check_rfc3339(std::string_view text) {
    Reader r{text};
    const int year = ORVEX_TRY(r.digits(4, "year", 0, 9999));
    ORVEX_TRY(r.literal('-', "'-' after the year"));
    const int month = ORVEX_TRY(r.digits(2, "month", 1, 12));
    ORVEX_TRY(r.literal('-', "'-' after the month"));
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The range check on month keeps the index within the table. 2024-02-29 passes, while
    // 2023-02-29 is out of range.
    const int max_day = (month == 2 && leap(year)) ? 29 : DAYS[month - 1];
    ORVEX_TRY(r.digits(2, "day", 1, max_day));
    if (r.pos >= text.size())
        return fail(ErrorKind::InvalidData, "the 'hour' component could not be parsed");
    // The separator (normally "T") is not examined, but it must be one character.
    {
        const auto c = static_cast<unsigned char>(text[r.pos]);
        // The first byte of a UTF-8 character tells its length, so a multi-byte separator is
        // skipped as a whole. The test below catches a text that ends inside it.
        std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        r.pos += width;
        if (r.pos > text.size())
            return fail(ErrorKind::InvalidData, "the 'hour' component could not be parsed");
    }
    ORVEX_TRY(r.digits(2, "hour", 0, 23));
    ORVEX_TRY(r.literal(':', "':' after the hour"));
    const int minute = ORVEX_TRY(r.digits(2, "minute", 0, 59));
    ORVEX_TRY(r.literal(':', "':' after the minute"));
    const int second = ORVEX_TRY(r.digits(2, "second", 0, 60));
    // A leap second is accepted only in minute 59. The hour is left open, because an offset can
    // move the end of a UTC day to another local hour.
    if (second == 60 && minute != 59)
        return fail(ErrorKind::InvalidData, "the 'second' component is out of range");
    if (r.pos < text.size() && text[r.pos] == '.') {
        ++r.pos;
        const std::size_t start = r.pos;
        while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') ++r.pos;
        // A dot needs at least one digit after it; there is no upper limit, since the fraction is
        // not converted to a number.
        if (r.pos == start)
            return fail(ErrorKind::InvalidData, "the 'subsecond' component could not be parsed");
    }
    // The offset is mandatory: a time that simply ends is refused.
    if (r.pos >= text.size())
        return fail(ErrorKind::InvalidData, "the 'offset hour' component could not be parsed");
    const char sign = text[r.pos];
    if (sign == 'Z' || sign == 'z') {
        ++r.pos;
    } else if (sign == '+' || sign == '-') {
        ++r.pos;
        ORVEX_TRY(r.digits(2, "offset hour", 0, 23));
        ORVEX_TRY(r.literal(':', "':' in the offset"));
        ORVEX_TRY(r.digits(2, "offset minute", 0, 59));
    } else {
        return fail(ErrorKind::InvalidData, "the 'offset hour' component could not be parsed");
    }
    // Without this, text after a complete date-time would pass unnoticed.
    if (r.pos != text.size())
        return fail(ErrorKind::InvalidData,
                    "unexpected trailing characters; the end of input was expected");
    return {};
}

}  // namespace orvex::updates
