#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Path handling in the manner of file URLs, which differs from std::filesystem::path.
namespace zuvo::file_url {

// Appends `relative` to `base` component by component: a leading "/" or a "//" inside
// `relative` never replaces `base` (unlike path::operator/).
std::filesystem::path appending(const std::filesystem::path& base, std::string_view relative);

// The absolute form of `path` with "." and empty components dropped and each ".." resolved
// against the component before it; no trailing "/". Purely textual.
std::filesystem::path standardized(const std::filesystem::path& path);

// `path` without trailing "/" ("/" stays): "link/" would name what a link leads to.
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path);

// The last component, ignoring trailing "/": "/a/b/" gives "b", "/" gives "/".
std::string lastPathComponent(const std::filesystem::path& path);

// The longest name is 255 bytes on the file systems the store runs on.
inline constexpr std::size_t maxNameBytes = 255;

// `name`, valid UTF-8, cut to at most `maxBytes` bytes at a character boundary, keeping its
// extension (from the last "." that does not begin the name) when that leaves part of the stem.
std::string fittingName(std::string_view name, std::size_t maxBytes = maxNameBytes);

}  // namespace zuvo::file_url
