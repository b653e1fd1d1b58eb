/*
 * Pins the conversion between time points and one fixed UTC text form, in both directions.
 * Formatting drops the fraction by flooring; parsing accepts that form alone and gives an empty
 * result for other text or for times out of range. Expected values come from chrono calendar
 * arithmetic, so they do not depend on the functions under test.
 */
#include "zuvo/handoff/timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zuvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The sum has whole-second precision and widens to the finer Timestamp on return, so dates must
// stay within its range, about 1677 to 2262.
Timestamp at(year_month_day date, seconds time = 0s) {
    return sys_days{date} + time;
}

// Flooring shows before the epoch: -1500 ms becomes -2 s, written 23:59:58, where truncation
// toward zero would give 23:59:59.
TEST(FormatTimestamp, WritesUtcAndFloorsToTheSecond) {
    const Timestamp epoch{};
    const struct {
        Timestamp t;
        const char* text;
    } cases[] = {
        {epoch, "1970-01-01T00:00:00Z"},
        {epoch + 999ms, "1970-01-01T00:00:00Z"},
        {epoch - 1ns, "1969-12-31T23:59:59Z"},
        {epoch - 1s, "1969-12-31T23:59:59Z"},
        {epoch - 1500ms, "1969-12-31T23:59:58Z"},
        {at(1969y / July / 20, 20h + 17min) + 400ms, "1969-07-20T20:17:00Z"},
        {at(2024y / February / 29, 12h + 34min + 56s) + 789ms, "2024-02-29T12:34:56Z"},
        {at(1999y / December / 31, 23h + 59min + 59s) + 999999999ns, "1999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTimestamp(c.t), c.text);
}

// A signed 64-bit nanosecond count ends near 9223372036.85 s, so 23:47:16 is the last whole
// second. The low end lies at about 00:12:43.15, which makes 00:12:44 the first.
TEST(ParseTimestamp, ReadsTheFixedForm) {
    const struct {
        const char* text;
        Timestamp t;
    } cases[] = {
        {"1970-01-01T00:00:00Z", Timestamp{}},
        {"2024-02-29T12:34:56Z", at(2024y / February / 29, 12h + 34min + 56s)},
        {"2000-02-29T23:59:59Z", at(2000y / February / 29, 23h + 59min + 59s)},
        {"1969-12-31T23:59:59Z", Timestamp{} - 1s},
        // The extremes a time point can hold, to the whole second.
        {"2262-04-11T23:47:16Z", at(2262y / April / 11, 23h + 47min + 16s)},
        {"1677-09-21T00:12:44Z", at(1677y / September / 21, 12min + 44s)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTimestamp(c.text);
        // Ends the test before an empty result could be dereferenced.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.t) << c.text;
    }
}

TEST(ParseTimestamp, RejectsEverythingElse) {
    // The row with the fullwidth digit splits its literal because \x92 would otherwise absorb the
    // digits after it.
    const char* cases[] = {
        "2023-02-29T00:00:00Z",  // not a leap year
        "1900-02-29T00:00:00Z",  // century, not a leap year
        "2023-04-31T00:00:00Z",  // April has 30 days
        "2023-13-01T00:00:00Z",  // month 13
        "2023-00-10T00:00:00Z",  // month 0
        "2023-01-00T00:00:00Z",  // day 0
        "2023-01-01T24:00:00Z",  // hour 24
        "2023-01-01T23:60:00Z",  // minute 60
        "2016-12-31T23:59:60Z",  // leap second
        "2023-01-01T00:00:00",   // no designator
        "2023-01-01T00:00:00z",  // lowercase designator
        "2023-01-01t00:00:00Z",  // lowercase separator
        "2023-01-01 00:00:00Z",  // space for T
        "2023-01-01T00:00:00+00:00",
        "2023-01-01T00:00:00.5Z",  // fraction
        "2023-1-01T00:00:00Z",     // narrow field
        "+023-01-01T00:00:00Z",    // sign
        "2023-01-01T0a:00:00Z",    // letter
        "2023-01-01T00:00:00Z ",   // trailing space
        " 2023-01-01T00:00:00Z",   // leading space
        "20230101T000000Z",        // basic format
        "",
        "\xEF\xBC\x92"
        "023-01-01T00:00:00Z",   // FULLWIDTH DIGIT TWO
        "9999-12-31T23:59:59Z",  // beyond what a time point holds
        "2262-04-11T23:47:17Z",
        "1677-09-21T00:12:43Z",
        "0000-01-01T00:00:00Z",
    };
    for (const char* text : cases) EXPECT_FALSE(parseTimestamp(text)) << '"' << text << '"';
}

TEST(ParseTimestamp, InvertsFormatToTheWholeSecond) {
    // The samples cover both sides of the epoch: one day and 1 ns before it floors to
    // 1969-12-30T23:59:59. The 2038 value is 2^31 s, one more than a signed 32-bit count holds.
    for (const Timestamp t : {Timestamp{} + 1700000000s + 123ms, Timestamp{} - 86400s - 1ns,
                              at(2038y / January / 19, 3h + 14min + 8s) + 1ns}) {
        const auto back = parseTimestamp(formatTimestamp(t));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, floor<seconds>(t));
    }
}

}  // namespace
}  // namespace zuvo
