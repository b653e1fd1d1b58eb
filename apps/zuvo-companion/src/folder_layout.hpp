#pragma once

#include <filesystem>
#include <string_view>

namespace zuvo::companion {

// The ignore file in a device's folder, and the pattern in it that keeps the companion's
// half-made files (copies being written, named partialName()) from being sent.
inline constexpr std::string_view ignoreFileName = ".stignore";
inline constexpr std::string_view ignorePattern = "(?d).zuvo-*.partial";

// Makes the device folder at `path` (and its parents) open to its owner alone, with the
// ignore file; an existing folder and ignore file are kept as they are. Throws
// std::filesystem::filesystem_error.
void prepareDeviceFolder(const std::filesystem::path& path);

}  // namespace zuvo::companion
