#pragma once

#include <cstdint>
#include <string>

namespace zuvo {

// Bytes done of a total, for "%@ of %@": "2.1" and "4.0 GB", both in the decimal unit that suits
// the total (bytes, kB, MB, GB, TB), with one decimal beyond bytes. The part done is rounded down,
// so that it reads as the total only once all of it is done. Any thread.
struct ByteCounts {
    std::string done;
    std::string total;  // with its unit
    friend bool operator==(const ByteCounts&, const ByteCounts&) = default;
};

ByteCounts byteCounts(std::uint64_t done, std::uint64_t total);

}  // namespace zuvo
