#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::companion {

// The longest name a folder entry may have on Linux file systems.
inline constexpr std::size_t maxNameBytes = 255;

// `name` made one safe entry name: valid UTF-8 (invalid sequences become U+FFFD), no control
// character (each becomes a space), no '/' (becomes '-'), no leading dot (so neither hidden,
// "." nor ".."), no space at either end, at most `limit` bytes, cut between characters. Empty
// when nothing is left.
std::string safeEntryName(std::string_view name, std::size_t limit = maxNameBytes);

// The name of the folder that holds what is sent to a device named `deviceName`: a safe name of
// at most 64 bytes, `fallback` (the device's short id) when that leaves nothing.
std::string deviceFolderName(std::string_view deviceName, std::string_view fallback);

// The file a text is delivered as: its first words (up to 40 bytes, cut at a word), ".txt";
// "Text.txt" when it has no word that makes a name.
std::string textFileName(std::string_view text);

// The `n`th name for `name` where earlier ones are taken, as file managers number copies:
// "photo.jpg", "photo (2).jpg", "photo (3).jpg"; ".bashrc (2)" for a name that is all
// extension. The stem is shortened (between characters) so the result stays within
// maxNameBytes.
std::string numberedName(std::string_view name, unsigned n);

}  // namespace zuvo::companion
