/*
 * Converts between Unix milliseconds and calendar text with integer arithmetic. Formatting adds
 * the zone's offset if local time is wanted, splits the sum into a day number and a time of day,
 * and turns the day number into a date; the year is printed apart from the other fields. Parsing
 * runs the other way: a reader moves one cursor through the text, checks each field's range, and
 * joins the fields into an instant in UTC. The system is asked only for the current time and the
 * local offset.
 */
#include "platform/time.hpp"

#include "platform/quote.hpp"

#include <cstdio>
#include <ctime>

namespace platform::time {

namespace {

constexpr int64_t MS_PER_DAY = 86'400'000;

// A broken-down date and time without its zone; month and day count from 1.
struct Civil {
    int64_t year;
    int month, day, hour, minute, second, millisecond;
};

// Rounds down where `/` rounds toward zero. For -1 ms and a day's length the quotient is 0 with a
// remainder, so the result is -1: the day before the epoch.
int64_t floor_div(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Howard Hinnant's days-from-civil and its inverse, exact over the whole proleptic Gregorian range.
int64_t days_from_civil(int64_t year, int month, int day)
{
    // Counts January and February as the end of the year before, which puts the leap day last in
    // the year.
    year -= month <= 2;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    // March is month 0 here and February 11. For 1970-01-01 the year is 1969, the era 4, the day
    // of the year 306 and the day of the era 135080; 4 * 146097 + 135080 - 719468 gives day 0.
    const int64_t day_of_year = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

Civil civil_from_ms(int64_t unix_ms)
{
    const int64_t days = floor_div(unix_ms, MS_PER_DAY);
    // Never negative, because the days were rounded down: -1 ms is day -1 with 86399999 ms, which
    // reads 23:59:59.999.
    const int64_t ms_of_day = unix_ms - days * MS_PER_DAY;
    const int64_t shifted = days + 719468;
    const int64_t era = floor_div(shifted, 146097);
    const int64_t day_of_era = shifted - era * 146097;
    // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too far.
    const int64_t year_of_era
        = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the month formula of `days_from_civil`: day 306 gives index 10, which is January, and
    // day 1.
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    return Civil {
        .year = year_of_era + era * 400 + (month <= 2),
        .month = month,
        .day = day,
        .hour = static_cast<int>(ms_of_day / 3'600'000),
        .minute = static_cast<int>(ms_of_day / 60'000 % 60),
        .second = static_cast<int>(ms_of_day / 1000 % 60),
        .millisecond = static_cast<int>(ms_of_day % 1000),
    };
}

bool is_leap_year(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, since it indexes the table.
int days_in_month(int64_t year, int month)
{
    constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Milliseconds east of UTC that the system's zone has at this instant; 0 when the system cannot say.
int64_t local_offset_ms(int64_t unix_ms)
{
    const time_t seconds = static_cast<time_t>(floor_div(unix_ms, 1000));
    std::tm local {};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    return int64_t(local.tm_gmtoff) * 1000;
}

Civil civil_in(int64_t unix_ms, Zone zone)
{
    int64_t shifted = unix_ms;
    // On overflow the builtin leaves a wrapped sum in `shifted`, so the unshifted time is put back
    // and the result is in UTC.
    if (zone == Zone::Local && __builtin_add_overflow(unix_ms, local_offset_ms(unix_ms), &shifted))
        shifted = unix_ms;
    return civil_from_ms(shifted);
}

std::string year_text(int64_t year)
{
    char text[32];
    // The minus is printed apart because a field width would count it: year -5 becomes "-0005",
    // not "-005". Years made from 64-bit milliseconds are far too small for the negation to
    // overflow.
    std::snprintf(
        text, sizeof text, year < 0 ? "-%04lld" : "%04lld", static_cast<long long>(year < 0 ? -year : year));
    return text;
}

// Reads an RFC 3339 text from left to right; each step names what it expected.
class Rfc3339Reader {
public:
    explicit Rfc3339Reader(std::string_view text)
        : m_text(text)
    {
    }

    Result<int64_t> read()
    {
        const int year = ORVILAN_TRY(number(4, "year", 0, 9999));
        ORVILAN_TRY(expect("-"));
        const int month = ORVILAN_TRY(number(2, "month", 1, 12));
        ORVILAN_TRY(expect("-"));
        // Read after year and month because they set its upper limit; the month is already known
        // to be in range for `days_in_month`.
        const int day = ORVILAN_TRY(number(2, "day", 1, days_in_month(year, month)));
        ORVILAN_TRY(expect("Tt "));
        const int hour = ORVILAN_TRY(number(2, "hour", 0, 23));
        ORVILAN_TRY(expect(":"));
        const int minute = ORVILAN_TRY(number(2, "minute", 0, 59));
        ORVILAN_TRY(expect(":"));
        const int second = ORVILAN_TRY(number(2, "second", 0, 60));
        const int millisecond = ORVILAN_TRY(fraction());
        const int64_t offset_minutes = ORVILAN_TRY(zone());
        if (m_position != m_text.size())
            return Error("unexpected text after the time zone");
        // The fields are local to the written offset, so the offset is subtracted: 10:00+05:30 is
        // 04:30 UTC. Second 60 needs no special case, as the sum carries it into the next minute.
        const int64_t seconds = days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60
            + second - offset_minutes * 60;
        return seconds * 1000 + millisecond;
    }

private:
    bool at_digit() const
    {
        return m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '9';
    }

    // Takes exactly `digit_count` digits, so "5" is no valid hour, and leaves the cursor after
    // them.
    Result<int> number(int digit_count, std::string_view what, int minimum, int maximum)
    {
        int value = 0;
        for (int index = 0; index < digit_count; ++index, ++m_position) {
            if (!at_digit())
                return Error(
                    "the " + std::string(what) + " needs " + std::to_string(digit_count) + " digits");
            value = value * 10 + (m_text[m_position] - '0');
        }
        if (value < minimum || value > maximum)
            return Error(std::string(what) + " " + std::to_string(value) + " is out of range");
        return value;
    }

    // `accepted` is a set of characters of which one is consumed; the error names only the first.
    Result<void> expect(std::string_view accepted)
    {
        if (m_position >= m_text.size() || accepted.find(m_text[m_position]) == std::string_view::npos)
            return Error("expected " + platform::quoted(accepted.substr(0, 1)) + " at byte "
                + std::to_string(m_position));
        ++m_position;
        return {};
    }

    // Milliseconds from the digits after "."; digits past the third are dropped.
    Result<int> fraction()
    {
        if (m_position >= m_text.size() || m_text[m_position] != '.')
            return 0;
        ++m_position;
        if (!at_digit())
            return Error("the fraction of a second needs at least one digit");
        int millisecond = 0;
        int scale = 100;
        for (; at_digit(); ++m_position) {
            millisecond += scale * (m_text[m_position] - '0');
            // Reaches 0 after the third digit, so later digits add nothing: ".5" gives 500 and
            // ".1239" gives 123.
            scale /= 10;
        }
        return millisecond;
    }

    // The offset east of UTC in minutes.
    Result<int64_t> zone()
    {
        if (m_position >= m_text.size())
            return Error("the time zone is missing");
        const char sign = m_text[m_position++];
        if (sign == 'Z' || sign == 'z')
            return 0;
        if (sign != '+' && sign != '-')
            return Error("expected \"Z\" or an offset at byte " + std::to_string(m_position - 1));
        const int hours = ORVILAN_TRY(number(2, "offset hour", 0, 23));
        ORVILAN_TRY(expect(":"));
        const int minutes = ORVILAN_TRY(number(2, "offset minute", 0, 59));
        // The sign covers hours and minutes together: "-08:30" is -510, not -450.
        return (sign == '-' ? -1 : 1) * int64_t(hours * 60 + minutes);
    }

    // A view, so the caller's text must outlive the reader.
    std::string_view m_text;
    // The next unread byte. It advances only after a bounds check, so it never passes the end of
    // the text.
    size_t m_position = 0;
};

} // namespace

int64_t unix_time_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339(int64_t unix_ms)
{
    const Civil civil = civil_from_ms(unix_ms);
    char text[48];
    std::snprintf(text, sizeof text, "-%02d-%02dT%02d:%02d:%02d.%03dZ", civil.month, civil.day, civil.hour,
        civil.minute, civil.second, civil.millisecond);
    return year_text(civil.year) + text;
}

std::string format_date_time(int64_t unix_ms, Zone zone, Precision precision)
{
    const Civil civil = civil_in(unix_ms, zone);
    char text[48];
    int length = std::snprintf(text, sizeof text, "-%02d-%02d %02d:%02d:%02d", civil.month, civil.day,
        civil.hour, civil.minute, civil.second);
    // Writes over the first print's terminating null, at offset `length`.
    if (precision == Precision::Milliseconds)
        std::snprintf(text + length, sizeof text - size_t(length), ".%03d", civil.millisecond);
    return year_text(civil.year) + text;
}

std::string format_file_stamp(int64_t unix_ms, Zone zone)
{
    const Civil civil = civil_in(unix_ms, zone);
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d-%02d%02d%02d", civil.month, civil.day, civil.hour,
        civil.minute, civil.second);
    return year_text(civil.year) + text;
}

Result<int64_t> parse_rfc3339(std::string_view text)
{
    return Rfc3339Reader(text).read().context(platform::quoted(text) + " is not an RFC 3339 time");
}

} // namespace platform::time
