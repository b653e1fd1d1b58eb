#include "zuvo/handoff/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace zuvo {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct FreeDeleter {
    void operator()(utf8proc_uint8_t* p) const noexcept { std::free(p); }
};

}  // namespace

Utf8Character firstUtf8Character(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};

    std::size_t length = 0;
    unsigned char low = 0x80;  // range of the second byte; later bytes are always 80..BF
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {i, false};
        const unsigned char b = byte(i);
        const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return {i, false};
    }
    return {length, true};
}

std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length = firstUtf8Character(text.substr(end)).length;
        if (end + length > maxBytes) break;
        end += length;
    }
    return text.substr(0, end);
}

bool textEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII is its own decomposition; a non-ASCII text may still decompose to ASCII (U+212A
    // KELVIN SIGN is "K"), so the shortcut needs both sides.
    if (isAscii(a) && isAscii(b)) return false;
    return canonicalKey(a) == canonicalKey(b);
}

bool canonicalLess(std::string_view a, std::string_view b) {
    // ASCII text is its own canonical decomposition.
    if (isAscii(a) && isAscii(b)) return a < b;
    return canonicalKey(a) < canonicalKey(b);
}

std::string canonicalKey(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
    if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    if (length < 0) return std::string(text);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

std::string replacingInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Character character = firstUtf8Character(text);
        if (character.wellFormed) {
            out.append(text.substr(0, character.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        text.remove_prefix(character.length);
    }
    return out;
}

}  // namespace zuvo
