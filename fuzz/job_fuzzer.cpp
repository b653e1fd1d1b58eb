// The job-record decoder: any bytes decode or throw, a decoded record keeps the format's rules
// (no byte-order mark before it, no NUL in a file's path), and it survives encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
    zuvo::fuzz::require(!bytes.starts_with("\xEF\xBB\xBF"), "no record after a byte-order mark");
    for (const auto& file : job->files) {
        zuvo::fuzz::require(file.find('\0') == std::string::npos, "no NUL in a file's path");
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
