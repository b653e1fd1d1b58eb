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
    const Case cases[] = {
        {0, 0, {"0", "0 bytes"}},
        {512, 900, {"512", "900 bytes"}},
        {999, 999, {"999", "999 bytes"}},
        {0, 1000, {"0.0", "1.0 kB"}},
        {2'100'000'000, 4'000'000'000, {"2.1", "4.0 GB"}},
        {4'294'967'295, 4'294'967'296, {"4.2", "4.3 GB"}},  // 4 GiB: nearly done is not done
        {4'294'967'296, 4'294'967'296, {"4.3", "4.3 GB"}},
        {4'030'000'000, 4'040'000'000, {"3.9", "4.0 GB"}},  // both 4.0 to the nearest tenth
        {12'884'901'888, 12'884'901'888, {"12.9", "12.9 GB"}},
        {999'940, 999'949, {"999.8", "999.9 kB"}},
        {999'950, 999'950, {"1.0", "1.0 MB"}},  // not "1000.0 kB"
        {5, 3'000'000, {"0.0", "3.0 MB"}},
        {7'000, 3'000, {"3.0", "3.0 kB"}},  // never more than the total
        {max, max, {"18446744.1", "18446744.1 TB"}},
    };
    for (const Case& c : cases) {
        const ByteCounts got = byteCounts(c.done, c.total);
        EXPECT_EQ(got.done, c.expected.done) << c.done << " of " << c.total;
        EXPECT_EQ(got.total, c.expected.total) << c.done << " of " << c.total;
    }
}

}  // namespace
}  // namespace zuvo
