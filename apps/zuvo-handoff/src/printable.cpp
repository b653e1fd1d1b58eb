#include "printable.hpp"

#include <array>
#include <cstdio>

#include "zuvo/platform/quotation.hpp"

namespace zuvo::cli {
namespace {

// The length of the control character at text[i]: 1 for C0 and DEL, 2 for C1 (U+0080..U+009F
// in UTF-8), 0 for anything else.
std::size_t controlCharacterAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return 1;
    if (byte == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t length = controlCharacterAt(text, i);
        if (length == 0) {
            out += text[i];
            continue;
        }
        i += length - 1;  // a C1 character is shown by its code, the byte after 0xc2
        std::array<char, 5> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "\\x%02x", static_cast<unsigned char>(text[i]));
        out += buffer.data();
    }
    return out;
}

std::string quotedName(std::string_view text) {
    return platform::quoted(printable(text));
}

bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (controlCharacterAt(text, i) != 0) return true;
    }
    return false;
}

}  // namespace zuvo::cli
