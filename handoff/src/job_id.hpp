#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zuvo::job_id {

// A new random RFC 4122 version 4 UUID in its canonical 8-4-4-4-12 form, lowercase. Its
// randomness comes from the kernel (getrandom); throws std::system_error when none can be had.
std::string make();

// The canonical lowercase text of 16 random bytes with the version 4 and variant bits set.
std::string formatVersion4(std::array<std::uint8_t, 16> bytes);

}  // namespace zuvo::job_id
