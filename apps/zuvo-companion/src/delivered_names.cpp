/*
 * Turns device names, texts and already taken names into single folder-entry names by filtering
 * bytes, trimming spaces and cutting between UTF-8 characters. The cleaning is done in
 * safeEntryName, which deviceFolderName and textFileName call with tighter limits. numberedName
 * expects a finished name and only makes room for its number, without cleaning again.
 */
#include "delivered_names.hpp"

#include <vector>

#include "zuvo/handoff/text.hpp"

namespace zuvo::companion {
namespace {

// True for bytes of the form 10xxxxxx, the second and later bytes of a UTF-8 character: 0xA9 &
// 0xC0 is 0x80.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// `text` cut to at most `limit` bytes, never inside a character.
std::string cutAt(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. If it continues a character, the cut would split
    // that character, so the end moves back to its lead byte: "a" followed by C3 A9, cut at 2,
    // leaves just "a".
    std::size_t end = limit;
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
    text.resize(end);
    return text;
}

std::string trimmedSpaces(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string safeEntryName(std::string_view name, std::size_t limit) {
    // Invalid bytes are replaced before anything is measured, because U+FFFD takes three bytes and
    // can make the name longer than it came in.
    const std::string valid = replacingInvalidUtf8(name);
    std::string safe;
    safe.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            safe += ' ';
        } else if (byte == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            safe += ' ';  // a C1 control character, two bytes in UTF-8
            ++i;
        } else if (byte == '/') {
            safe += '-';
        } else {
            safe += valid[i];
        }
    }
    safe = trimmedSpaces(std::move(safe));
    const auto visible = safe.find_first_not_of('.');
    safe = visible == std::string::npos ? std::string() : safe.substr(visible);
    // The cut can end right after a space, so the ends are trimmed once more: "ab cd" cut at 3 is
    // "ab ", then "ab".
    return trimmedSpaces(cutAt(trimmedSpaces(std::move(safe)), limit));
}

std::string deviceFolderName(std::string_view deviceName, std::string_view fallback) {
    std::string name = safeEntryName(deviceName, 64);
    // The fallback is cleaned in the same way, so the result is still empty if neither name leaves
    // anything.
    return name.empty() ? safeEntryName(fallback, 64) : name;
}

std::string textFileName(std::string_view text) {
    constexpr std::size_t limit = 40;
    std::string words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() &&
               std::string_view(" \t\r\n\f\v").find(text[at]) != std::string_view::npos) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() &&
               std::string_view(" \t\r\n\f\v").find(text[end]) == std::string_view::npos) {
            ++end;
        }
        if (end == at) break;
        const std::string_view word = text.substr(at, end - at);
        // The 1 is the joining space: 35 bytes and a word of 5 make 41, over 40, so the word is
        // left out. The first word is taken whatever its length, and safeEntryName cuts it.
        if (!words.empty() && words.size() + 1 + word.size() > limit) break;
        if (!words.empty()) words += ' ';
        words += word;
        at = end;
        if (words.size() >= limit) break;
    }
    std::string name = safeEntryName(words, limit);
    // Sentence punctuation at the end makes a poor name.
    while (!name.empty() &&
           std::string_view(".,;:!?").find(name.back()) != std::string_view::npos) {
        // The marks are all ASCII, so dropping one byte never splits a character.
        name.pop_back();
    }
    name = trimmedSpaces(std::move(name));
    return (name.empty() ? std::string("Text") : name) + ".txt";
}

std::string numberedName(std::string_view name, unsigned n) {
    if (n <= 1) return std::string(name);
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The extension is kept where that leaves room for part of the stem.
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > 0 &&
                              name.size() - dot + suffix.size() < maxNameBytes;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    // For "photo.jpg" and n = 2, the suffix " (2)" and ".jpg" take 4 bytes each, which leaves 255
    // - 8 = 247 for the stem.
    const std::size_t room =
        maxNameBytes - std::min(maxNameBytes, suffix.size() + extension.size());
    return cutAt(std::string(stem), room) + suffix + std::string(extension);
}

}  // namespace zuvo::companion
