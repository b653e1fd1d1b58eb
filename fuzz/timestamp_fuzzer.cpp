// The timestamp parser: what it accepts it formats back to the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"
#include "zuvo/handoff/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zuvo::parseTimestamp(text);
    if (!parsed) return 0;
    zuvo::fuzz::require(zuvo::formatTimestamp(*parsed) == text, "a parsed time formats back");
    return 0;
}
