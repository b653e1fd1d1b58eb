#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zuvo::random_bytes {

// Fills `out` from the kernel's random source (getrandom); throws std::system_error with
// `sentence` when none can be had.
void fill(std::span<std::uint8_t> out, const char* sentence);

// `count` random bytes as lowercase hexadecimal digits, two per byte.
std::string hex(std::size_t count, const char* sentence);

}  // namespace zuvo::random_bytes
