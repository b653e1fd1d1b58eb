/*
 * Fills buffers from getrandom; the hexadecimal form fills a temporary one first, so both throw
 * with the caller's sentence.
 */
#include "random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "posix_io.hpp"

namespace zuvo::random_bytes {

void fill(std::span<std::uint8_t> out, const char* sentence) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = posix_io::retrying(
            [&] { return ::getrandom(out.data() + filled, out.size() - filled, 0); });
        if (got < 0) throw std::system_error(errno, std::generic_category(), sentence);
        // getrandom may give fewer bytes than asked for, so the next call starts after these; an
        // empty `out` makes no call.
        filled += static_cast<std::size_t>(got);
    }
}

std::string hex(std::size_t count, const char* sentence) {
    std::vector<std::uint8_t> bytes(count);
    fill(bytes, sentence);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3A becomes "3a".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

}  // namespace zuvo::random_bytes
