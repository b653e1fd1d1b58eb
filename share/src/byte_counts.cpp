#include "zuvo/share/byte_counts.hpp"

#include <algorithm>
#include <array>

namespace zuvo {

ByteCounts byteCounts(std::uint64_t done, std::uint64_t total) {
    done = std::min(done, total);
    if (total < 1000) return {done, total, {}};
    constexpr std::array<const char*, 4> units{"kB", "MB", "GB", "TB"};
    std::uint64_t unit = 1000;
    std::size_t which = 0;
    // The largest unit that the total, as shown, reaches.
    while (which + 1 < units.size() && total >= unit * 1000 - unit / 20) {
        unit *= 1000;
        ++which;
    }
    // In tenths of the unit: the total to the nearest, the part done below it until it is all.
    const std::uint64_t tenth = unit / 10;
    const std::uint64_t totalTenths = total / tenth + (total % tenth >= tenth / 2 ? 1 : 0);
    const std::uint64_t doneTenths =
        done == total ? totalTenths : std::min(done / tenth, totalTenths - 1);
    return {doneTenths, totalTenths, units[which]};
}

}  // namespace zuvo
