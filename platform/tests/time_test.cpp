/*
 * Checks the RFC 3339 parser, the formatters in UTC and local time, and the clocks. Times are
 * signed milliseconds since the Unix epoch, negative before 1970. Tables pin the parser and the
 * formatters separately, then a sweep over two centuries runs one against the other. Tests of
 * local time change the TZ variable of the whole process, so they use a fixture that puts it back.
 */
#include "platform/time.hpp"

#include "platform/quote.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

namespace {

using namespace platform::time;

TEST(ParseRfc3339, ReadsTheFormsAgentsWrite)
{
    struct Case {
        std::string_view text;
        int64_t unix_ms;
    };
    // Offsets are subtracted to reach UTC: 11:11:12.345+01:00 and 04:41:12.345-05:30 are both
    // 10:11:12.345Z. Fraction digits after the third are cut, not rounded, so .345999999 gives 345
    // ms. Before the epoch the fraction still counts forwards: 23:59:59.5 on the last day of 1969
    // is -500.
    const Case cases[] = {
        { "1970-01-01T00:00:00Z", 0 },
        { "2026-01-05T10:11:12.345Z", 1767607872345 },
        { "2026-01-05t10:11:12.345z", 1767607872345 },
        { "2026-01-05 10:11:12.345Z", 1767607872345 },
        { "2026-01-05T10:11:12Z", 1767607872000 },
        { "2026-01-05T10:11:12.3Z", 1767607872300 },
        { "2026-01-05T10:11:12.34Z", 1767607872340 },
        { "2026-01-05T10:11:12.345999999Z", 1767607872345 },
        { "2026-01-05T10:11:12.000001Z", 1767607872000 },
        { "2026-01-05T11:11:12.345+01:00", 1767607872345 },
        { "2026-01-05T04:41:12.345-05:30", 1767607872345 },
        { "2026-01-05T10:11:12.345-00:00", 1767607872345 },
        { "2024-02-29T23:59:59.999+01:00", 1709247599999 },
        { "2000-03-01T00:00:00-05:30", 951888600000 },
        { "2000-02-29T00:00:00Z", 951782400000 },
        { "1900-03-01T00:00:00Z", -2203891200000 },
        { "1969-12-31T23:59:59.5Z", -500 },
        { "2016-12-31T23:59:60Z", 1483228800000 }, // leap second: the next minute's first second
        { "0000-01-01T00:00:00Z", -62167219200000 },
        { "9999-12-31T23:59:59.999Z", 253402300799999 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto parsed = parse_rfc3339(c.text);
        // Stops the test before a failed result is dereferenced.
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(*parsed, c.unix_ms);
    }
}

TEST(ParseRfc3339, RefusesWhatIsNotADateAndTimeWithAZone)
{
    struct Case {
        std::string_view text, reason;
    };
    // Byte positions count from zero: "2026-01-05" has ten bytes, so the missing "T" is at byte
    // 10. The last day depends on month and year: 1900 has no 29 February, being divisible by 100
    // but not by 400, while the table above accepts that day in 2000. Second 60 is allowed as a
    // leap second, 61 is not.
    const Case cases[] = {
        { "", "the year needs 4 digits" },
        { "2026-01-05", "expected \"T\" at byte 10" },
        { "2026-01-05T10:11:12", "the time zone is missing" },
        { "2026-01-05T10:11:12.345", "the time zone is missing" },
        { "2026-01-05T10:11:12.Z", "the fraction of a second needs at least one digit" },
        { "2026-01-05T10:11:12,345Z", "expected \"Z\" or an offset at byte 19" },
        { "2026-01-05T10:11:12+0100", "expected \":\" at byte 22" },
        { "2026-01-05T10:11:12+01", "expected \":\" at byte 22" },
        { "2026-01-05T10:11:12+24:00", "offset hour 24 is out of range" },
        { "2026-01-05T10:11:12+01:60", "offset minute 60 is out of range" },
        { "2026-01-05T10:11:12Z ", "unexpected text after the time zone" },
        { "2026-01-05T10:11:12ZZ", "unexpected text after the time zone" },
        { "26-01-05T10:11:12Z", "the year needs 4 digits" },
        { "+2026-01-05T10:11:12Z", "the year needs 4 digits" },
        { "2026/01/05T10:11:12Z", "expected \"-\" at byte 4" },
        { "2026-1-05T10:11:12Z", "the month needs 2 digits" },
        { "2026-00-05T10:11:12Z", "month 0 is out of range" },
        { "2026-13-05T10:11:12Z", "month 13 is out of range" },
        { "2026-01-00T10:11:12Z", "day 0 is out of range" },
        { "2026-01-32T10:11:12Z", "day 32 is out of range" },
        { "2026-04-31T10:11:12Z", "day 31 is out of range" },
        { "2026-02-29T10:11:12Z", "day 29 is out of range" },
        { "1900-02-29T10:11:12Z", "day 29 is out of range" },
        { "2026-01-05_10:11:12Z", "expected \"T\" at byte 10" },
        { "2026-01-05T24:00:00Z", "hour 24 is out of range" },
        { "2026-01-05T10:60:12Z", "minute 60 is out of range" },
        { "2026-01-05T10:11:61Z", "second 61 is out of range" },
        { "2026-01-05T10:11Z", "expected \":\" at byte 16" },
        { "2026-01-05T1a:11:12Z", "the hour needs 2 digits" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed);
        // Compares the whole message, so the quoted input and the wording are both fixed here.
        EXPECT_EQ(parsed.error().text(),
            platform::quoted(c.text) + " is not an RFC 3339 time: " + std::string(c.reason));
    }
}

TEST(FormatTime, WritesUtcInEachForm)
{
    struct Case {
        int64_t unix_ms;
        std::string_view rfc3339, date_time, date_time_ms, file_stamp;
    };
    // Times before the epoch must round down: -1 is the last millisecond of 1969, where division
    // towards zero would land in 1970. The final row is one millisecond past year 9999, and the
    // year simply grows to five digits, a form the parser does not read.
    const Case cases[] = {
        { 0, "1970-01-01T00:00:00.000Z", "1970-01-01 00:00:00", "1970-01-01 00:00:00.000",
            "19700101-000000" },
        { 1797450464123, "2026-12-16T19:47:44.123Z", "2026-12-16 19:47:44", "2026-12-16 19:47:44.123",
            "20261216-194744" },
        { 951782400007, "2000-02-29T00:00:00.007Z", "2000-02-29 00:00:00", "2000-02-29 00:00:00.007",
            "20000229-000000" },
        { -1, "1969-12-31T23:59:59.999Z", "1969-12-31 23:59:59", "1969-12-31 23:59:59.999",
            "19691231-235959" },
        { -62167219200000, "0000-01-01T00:00:00.000Z", "0000-01-01 00:00:00", "0000-01-01 00:00:00.000",
            "00000101-000000" },
        { 253402300800000, "10000-01-01T00:00:00.000Z", "10000-01-01 00:00:00", "10000-01-01 00:00:00.000",
            "100000101-000000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix_ms);
        EXPECT_EQ(format_rfc3339(c.unix_ms), c.rfc3339);
        EXPECT_EQ(format_date_time(c.unix_ms, Zone::Utc, Precision::Seconds), c.date_time);
        EXPECT_EQ(format_date_time(c.unix_ms, Zone::Utc, Precision::Milliseconds), c.date_time_ms);
        EXPECT_EQ(format_file_stamp(c.unix_ms, Zone::Utc), c.file_stamp);
    }
}

// Every day from 1900 to 2100, leap days and century years included, parses back to itself.
TEST(FormatTime, Rfc3339RoundTripsThroughTheParser)
{
    constexpr int64_t DAY_MS = 86'400'000;
    // Starts 12.345 seconds into 1900. The extra 1001 ms a step varies the time of day and the
    // milliseconds; over some 73,000 steps it adds up to about 20 hours, less than a day, so no
    // date is skipped.
    for (int64_t unix_ms = -2208988800000 + 12'345; unix_ms < 4102444800000; unix_ms += DAY_MS + 1001) {
        auto parsed = parse_rfc3339(format_rfc3339(unix_ms));
        // ASSERT ends the sweep at the first bad day instead of reporting thousands.
        ASSERT_TRUE(parsed) << parsed.error().text();
        ASSERT_EQ(*parsed, unix_ms);
    }
}

// Saves TZ before each test and restores it afterwards, so a zone set here does not leak into
// later tests in the same process.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, because a later setenv may invalidate the pointer from getenv. An
        // empty optional means TZ was not set, which differs from being set to an empty text.
        if (const char* zone = std::getenv("TZ"))
            m_saved = zone;
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library must be told to read TZ again; changing the variable alone need not affect
        // later conversions.
        tzset();
    }
    static void use_zone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> m_saved;
};

// In POSIX zone rules the sign is reversed: XST-1 is one hour ahead of UTC, and XST+5:30 is five
// and a half hours behind.
TEST_F(LocalZone, UsesTheOffsetInForceAtThatInstant)
{
    // POSIX rules need no zone database: UTC+1 in winter, UTC+2 from the last Sunday of March.
    use_zone("XST-1XDT,M3.5.0/2,M10.5.0/3");
    const int64_t winter = 1767607872345; // 2026-01-05T10:11:12.345Z
    const int64_t summer = 1783246272345; // 2026-07-05T10:11:12.345Z
    // 10:11 UTC becomes 11:11 in winter and, on the next line, 12:11 in summer, although the zone
    // setting is the same. The offset must therefore come from the instant being formatted, not
    // from today's date.
    EXPECT_EQ(format_date_time(winter, Zone::Local, Precision::Milliseconds), "2026-01-05 11:11:12.345");
    EXPECT_EQ(format_date_time(summer, Zone::Local, Precision::Seconds), "2026-07-05 12:11:12");
    EXPECT_EQ(format_file_stamp(winter, Zone::Local), "20260105-111112");
    // 10:11 UTC less 5:30 is 04:41, which also shows that a second change of zone takes effect.
    use_zone("XST+5:30");
    EXPECT_EQ(format_file_stamp(winter, Zone::Local), "20260105-044112");
}

TEST(Instant, MeasuresForwardAndNeverGoesNegative)
{
    const Instant start = Instant::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Instant later = Instant::now();
    // sleep_for waits at least the time asked for, so 2 ms is a firm lower bound; an upper one
    // would depend on the machine's load.
    EXPECT_GE(later.duration_since(start), std::chrono::milliseconds(2));
    // Asked the wrong way round, the difference is clamped to zero.
    EXPECT_EQ(start.duration_since(later), Duration::zero());
    // elapsed() reads the clock again, after later was taken, so it cannot be the smaller of the
    // two.
    EXPECT_GE(start.elapsed(), later.duration_since(start));
    // An instant an hour ahead has no elapsed time yet, and the same clamp applies.
    const Instant future = start + std::chrono::hours(1);
    EXPECT_EQ(future.elapsed(), Duration::zero());
    EXPECT_EQ(future - std::chrono::hours(1), start);
    EXPECT_LT(start, later);
}

TEST(UnixTimeMs, FollowsTheSystemClock)
{
    // Whole seconds only, so this may lie up to 999 ms before the true time but not after it.
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const int64_t now = unix_time_ms();
    EXPECT_GE(now, before);
    // Of the 2000 ms, up to 999 go to that rounding, which leaves about a second between the two
    // readings.
    EXPECT_LT(now, before + 2000);
}

} // namespace
