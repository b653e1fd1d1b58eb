/*
 * Runs byteCounts over a table of done and total pairs and compares both figures and the unit at
 * once. Figures with a unit count tenths, so 21 and 40 in GB read as 2.1 of 4.0 GB.
 */
#include "zuvo/share/byte_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zuvo {
namespace {

TEST(ByteCounts, ReadInTheUnitOfTheTotalWithThePartDoneRoundedDown) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t done, total;
        ByteCounts expected;
    };
    // The total rounds to the nearest tenth, the part done rounds down and stays a tenth short
    // until it reaches the total: 4'030'000'000 of 4'040'000'000 would give 40 and 40, so 39 is
    // expected.
    const Case cases[] = {
        {0, 0, {0, 0, ""}},
        {512, 900, {512, 900, ""}},
        {999, 999, {999, 999, ""}},
        {0, 1000, {0, 10, "kB"}},
        {2'100'000'000, 4'000'000'000, {21, 40, "GB"}},
        {4'294'967'295, 4'294'967'296, {42, 43, "GB"}},  // 4 GiB: nearly done is not done
        {4'294'967'296, 4'294'967'296, {43, 43, "GB"}},
        {4'030'000'000, 4'040'000'000, {39, 40, "GB"}},  // both 4.0 to the nearest tenth
        {12'884'901'888, 12'884'901'888, {129, 129, "GB"}},
        {999'940, 999'949, {9998, 9999, "kB"}},
        {999'950, 999'950, {10, 10, "MB"}},  // not "1000.0 kB"
        {5, 3'000'000, {0, 30, "MB"}},
        {7'000, 3'000, {30, 30, "kB"}},  // never more than the total
        {max, max, {184467441, 184467441, "TB"}},
    };
    for (const Case& c : cases) {
        const ByteCounts got = byteCounts(c.done, c.total);
        EXPECT_EQ(got, c.expected) << c.done << " of " << c.total << ": " << got.done << " of "
                                   << got.total << " " << got.unit;
    }
}

}  // namespace
}  // namespace zuvo
