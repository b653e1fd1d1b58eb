// The device-list decoder: any bytes decode or throw, and a decoded list survives encoding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "require.hpp"
#include "zuvo/handoff/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<zuvo::HandoffDevice> devices;
    try {
        devices = zuvo::decodeDevices(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    std::string encoded;
    try {
        encoded = zuvo::encodeDevices(devices);
    } catch (const std::exception&) {
        return 0;  // a string that is not UTF-8 cannot be written again
    }
    zuvo::fuzz::require(zuvo::decodeDevices(encoded) == devices, "devices survive encoding");
    return 0;
}
