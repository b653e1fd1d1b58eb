/*
 * Turns a Timestamp into the fixed 20-character UTC form YYYY-MM-DDThh:mm:ssZ and back. Formatting
 * drops fractions of a second, so a round trip returns the start of the second the time lay in.
 * Parsing checks the layout first, then the digits, the clock ranges, the calendar and finally the
 * range of Timestamp; a failure at any stage gives nullopt.
 */
#include "zuvo/handoff/timestamp.hpp"

#include <charconv>
#include <cstdio>

namespace zuvo {
namespace {

using std::chrono::seconds;

// Reads the unsigned decimal field of `width` ASCII digits at `at`.
std::optional<unsigned> field(std::string_view text, std::size_t at, std::size_t width) {
    // The caller must make sure that `at + width` lies within the text, as nothing here checks it.
    unsigned value = 0;
    const char* first = text.data() + at;
    const char* last = first + width;
    for (const char* p = first; p != last; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last) return std::nullopt;
    return value;
}

}  // namespace

std::string formatTimestamp(Timestamp t) {
    // floor, not a cast: a time before 1970 belongs to the second that begins before it.
    const auto whole = std::chrono::floor<seconds>(t);
    // Flooring to the day keeps the remainder within 0 to 86399 seconds before 1970 too: half a
    // second before the epoch floors to -1 s, hence day -1 and 23:59:59 on 1969-12-31.
    const auto day = std::chrono::floor<std::chrono::days>(whole);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{whole - day};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", int{date.year()},
                  unsigned{date.month()}, unsigned{date.day()},
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out;
}

std::optional<Timestamp> parseTimestamp(std::string_view text) {
    // YYYY-MM-DDThh:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = field(text, 0, 4);
    const auto month = field(text, 5, 2);
    const auto day = field(text, 8, 2);
    const auto hour = field(text, 11, 2);
    const auto minute = field(text, 14, 2);
    const auto second = field(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // A leap second, written as :60, is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    // Refuses days the calendar lacks, such as 2023-02-29 or month 13.
    if (!date.ok()) return std::nullopt;

    // Whole seconds since the epoch fit any four-digit year; a time point may not.
    const auto since = std::chrono::sys_days{date}.time_since_epoch() + std::chrono::hours{*hour} +
                       std::chrono::minutes{*minute} + seconds{*second};
    // The limits are rounded inwards, ceil for the minimum and floor for the maximum, so the
    // conversion below cannot overflow.
    const auto count = std::chrono::duration_cast<seconds>(since).count();
    if (count < std::chrono::ceil<seconds>(Timestamp::min()).time_since_epoch().count() ||
        count > std::chrono::floor<seconds>(Timestamp::max()).time_since_epoch().count()) {
        return std::nullopt;
    }
    return Timestamp{std::chrono::duration_cast<Timestamp::duration>(seconds{count})};
}

}  // namespace zuvo
