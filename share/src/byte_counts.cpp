#include "zuvo/share/byte_counts.hpp"

#include <algorithm>
#include <array>

namespace zuvo {

namespace {

std::string inTenths(std::uint64_t count) {
    return std::to_string(count / 10) + "." + std::to_string(count % 10);
}

}  // namespace

ByteCounts byteCounts(std::uint64_t done, std::uint64_t total) {
    done = std::min(done, total);
    if (total < 1000) return {std::to_string(done), std::to_string(total) + " bytes"};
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
    return {inTenths(doneTenths), inTenths(totalTenths) + " " + units[which]};
}

}  // namespace zuvo
