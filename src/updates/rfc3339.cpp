#include "updates/rfc3339.hpp"

namespace orvex::updates {
namespace {

struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    std::expected<int, std::string> digits(std::size_t count, const char* component, int low, int high) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
                return std::unexpected(std::string("the '") + component + "' component could not be parsed");
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        if (value < low || value > high)
            return std::unexpected(std::string("the '") + component + "' component is out of range");
        return value;
    }
    std::expected<void, std::string> literal(char c, const char* what) {
        if (pos >= text.size() || text[pos] != c)
            return std::unexpected(std::string("a character literal was not valid (expected ") + what + ")");
        ++pos;
        return {};
    }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::expected<void, std::string> check_rfc3339(std::string_view text) {
    Reader r{text};
#define ORVEX_TRY(expr) \
    do { if (auto _r = (expr); !_r) return std::unexpected(_r.error()); } while (0)
    auto year = r.digits(4, "year", 0, 9999);
    if (!year) return std::unexpected(year.error());
    ORVEX_TRY(r.literal('-', "'-' after the year"));
    auto month = r.digits(2, "month", 1, 12);
    if (!month) return std::unexpected(month.error());
    ORVEX_TRY(r.literal('-', "'-' after the month"));
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int max_day = (*month == 2 && leap(*year)) ? 29 : DAYS[*month - 1];
    auto day = r.digits(2, "day", 1, max_day);
    if (!day) return std::unexpected(day.error());
    if (r.pos >= text.size()) return std::unexpected(std::string("the 'hour' component could not be parsed"));
    // The separator (normally "T") is not examined, but it must be one character.
    {
        const auto c = static_cast<unsigned char>(text[r.pos]);
        std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        r.pos += width;
        if (r.pos > text.size()) return std::unexpected(std::string("the 'hour' component could not be parsed"));
    }
    auto hour = r.digits(2, "hour", 0, 23);
    if (!hour) return std::unexpected(hour.error());
    ORVEX_TRY(r.literal(':', "':' after the hour"));
    auto minute = r.digits(2, "minute", 0, 59);
    if (!minute) return std::unexpected(minute.error());
    ORVEX_TRY(r.literal(':', "':' after the minute"));
    auto second = r.digits(2, "second", 0, 60);
    if (!second) return std::unexpected(second.error());
    if (*second == 60 && *minute != 59) return std::unexpected(std::string("the 'second' component is out of range"));
    if (r.pos < text.size() && text[r.pos] == '.') {
        ++r.pos;
        const std::size_t start = r.pos;
        while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') ++r.pos;
        if (r.pos == start) return std::unexpected(std::string("the 'subsecond' component could not be parsed"));
    }
    if (r.pos >= text.size()) return std::unexpected(std::string("the 'offset hour' component could not be parsed"));
    const char sign = text[r.pos];
    if (sign == 'Z' || sign == 'z') {
        ++r.pos;
    } else if (sign == '+' || sign == '-') {
        ++r.pos;
        auto oh = r.digits(2, "offset hour", 0, 23);
        if (!oh) return std::unexpected(oh.error());
        ORVEX_TRY(r.literal(':', "':' in the offset"));
        auto om = r.digits(2, "offset minute", 0, 59);
        if (!om) return std::unexpected(om.error());
    } else {
        return std::unexpected(std::string("the 'offset hour' component could not be parsed"));
    }
    if (r.pos != text.size()) return std::unexpected(std::string("unexpected trailing characters; the end of input was expected"));
#undef ORVEX_TRY
    return {};
}

}  // namespace orvex::updates
