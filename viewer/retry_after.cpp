// The two forms of Retry-After: delay-seconds and the fixed-length HTTP date.
#include "retry_after.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pano {

namespace {

// The cap for both forms, 2^30 = 1073741824 seconds; it also keeps the sum in digits far from
// overflowing.
constexpr std::int64_t Longest = std::int64_t{1} << 30;

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only digits, at least one: no sign, no blanks.
std::optional<std::int64_t> digits(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        // Before this step value is at most 2^30, so ten times it plus 9 fits in 64 bits. Stopping
        // early skips no check, since the whole text is already known to be digits.
        value = value * 10 + (c - '0');
        if (value > Longest)
            return Longest;
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // January and February count as the last months of the year before, which puts a leap day at
    // the year's end.
    year -= month <= 2;
    // Division truncates towards zero, so a negative year is moved down by 399 first to round to
    // the era below.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Days since 1 March: for 6 November, (153 * 8 + 2) / 5 + 6 - 1 = 250.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the only date form a server may send today.
std::optional<std::int64_t> httpDate(std::string_view text)
{
    static constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is tested first, so the fixed positions read here and below all lie inside the
    // text.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    if (std::find(days.begin(), days.end(), text.substr(0, 3)) == days.end())
        return std::nullopt;
    const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    const auto day = digits(text.substr(5, 2)), year = digits(text.substr(12, 4)), hour = digits(text.substr(17, 2)),
               minute = digits(text.substr(20, 2)), second = digits(text.substr(23, 2));
    // Each field is tested for a value before it is dereferenced. Second 60 admits a leap second,
    // which counts as the next minute's first.
    if (month == months.end() || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    const std::int64_t days1970 = daysFromCivil(*year, month - months.begin() + 1, *day);
    return days1970 * 86400 + *hour * 3600 + *minute * 60 + *second;
}

} // namespace

std::optional<std::int64_t> retryAfterSeconds(std::string_view value, std::int64_t now)
{
    // Both forms refuse surrounding blanks, so they are taken off first.
    value = trimmed(value);
    if (const auto seconds = digits(value))
        return seconds;
    if (const auto when = httpDate(value))
        return std::clamp<std::int64_t>(*when - now, 0, Longest);
    return std::nullopt;
}

} // namespace pano
