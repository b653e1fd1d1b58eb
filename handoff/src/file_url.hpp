#pragma once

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

// The last component, ignoring trailing "/": "/a/b/" gives "b", "/" gives "/".
std::string lastPathComponent(const std::filesystem::path& path);

}  // namespace zuvo::file_url
