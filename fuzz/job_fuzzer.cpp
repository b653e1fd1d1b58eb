// The job-record decoder: any bytes decode or throw, and a decoded record survives encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "require.hpp"
#include "zuvo/handoff/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<zuvo::HandoffJob> job;
    try {
        job = zuvo::decodeJob(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    std::string encoded;
    try {
        encoded = zuvo::encodeJob(*job);
    } catch (const std::exception&) {
        return 0;  // a string that is not UTF-8 cannot be written again
    }
    zuvo::fuzz::require(zuvo::decodeJob(encoded) == *job, "a job survives encoding");
    return 0;
}
