#pragma once

#include <cstdint>
#include <string>

namespace zuvo {

// Bytes done of a total, in the decimal unit that suits the total: bytes, or tenths of a kB, MB,
// GB or TB ("2.1 of 4.0 GB" is 21 and 40 tenths of a GB). The part done is rounded down, so that
// it reads as the total only once all of it is done. Any thread.
struct ByteCounts {
    std::uint64_t done = 0;  // in bytes, or in tenths of `unit`
    std::uint64_t total = 0;
    std::string unit;  // "kB", "MB", "GB" or "TB"; empty for bytes
    friend bool operator==(const ByteCounts&, const ByteCounts&) = default;
};

ByteCounts byteCounts(std::uint64_t done, std::uint64_t total);

}  // namespace zuvo
