/*
 * Turns 16 random bytes into a UUID string of the form that layout::isJobId accepts.
 */
#include "job_id.hpp"

#include <cstddef>

#include "random_bytes.hpp"

namespace zuvo::job_id {

std::string formatVersion4(std::array<std::uint8_t, 16> bytes) {
    // Six bits are fixed and 122 stay random: FF becomes 4F in byte 6 and BF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // At two digits a byte, the dashes land at text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string make() {
    std::array<std::uint8_t, 16> bytes{};
    random_bytes::fill(bytes, "Couldn't make a random job identifier");
    return formatVersion4(bytes);
}

}  // namespace zuvo::job_id
