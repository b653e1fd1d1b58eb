/*
 * Turns raw name bytes into text that is all valid UTF-8, and back. Both directions share one
 * test, standsForItself: the writer escapes only what fails it, and the reader rejects an escaped
 * form whose decoded bytes pass it. So each name has one plain or escaped form, apart from the
 * case of hexadecimal digits and needlessly escaped bytes.
 */
#include "escaped_name.hpp"

#include "zuvo/handoff/text.hpp"

namespace zuvo::cli {
namespace {

constexpr char escapeMark = '%';

// Whether `bytes` is written as it is: valid UTF-8 that does not begin with the mark.
bool standsForItself(std::string_view bytes) {
    if (bytes.starts_with(escapeMark)) return false;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Character character = firstUtf8Character(bytes.substr(i));
        if (!character.wellFormed) return false;
        i += character.length;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string escapedName(std::string_view bytes) {
    if (standsForItself(bytes)) return std::string(bytes);
    constexpr char digits[] = "0123456789ABCDEF";
    // The leading mark tells the reader to decode: the bytes 61 FF 25 become "%a%FF%25".
    std::string out(1, escapeMark);
    out.reserve(bytes.size() + bytes.size() / 2 + 1);
    const auto escape = [&](unsigned char byte) {
        out += escapeMark;
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Character character = firstUtf8Character(bytes.substr(i));
        // In a malformed sequence every byte is escaped; in a well-formed one only the mark is, so
        // multibyte characters stay whole.
        for (std::size_t k = i; k < i + character.length; ++k) {
            if (!character.wellFormed || bytes[k] == escapeMark) {
                escape(static_cast<unsigned char>(bytes[k]));
            } else {
                out += bytes[k];
            }
        }
        i += character.length;
    }
    return out;
}

std::optional<std::string> nameFromArgument(std::string_view argument) {
    if (!argument.starts_with(escapeMark)) return std::string(argument);
    std::string bytes;
    bytes.reserve(argument.size());
    for (std::size_t i = 1; i < argument.size(); ++i) {
        if (argument[i] != escapeMark) {
            bytes += argument[i];
            continue;
        }
        // Both digits must lie inside the argument: in "%%4", i is 1 and i + 2 equals the size, 3,
        // so it names nothing.
        if (i + 2 >= argument.size()) return std::nullopt;
        const int high = hexValue(argument[i + 1]);
        const int low = hexValue(argument[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the mark.
        i += 2;
    }
    // A name that stands for itself has that form alone: "%abc" is no other spelling of "abc".
    if (standsForItself(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace zuvo::cli
