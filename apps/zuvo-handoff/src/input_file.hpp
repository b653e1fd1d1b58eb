#pragma once

#include <cstddef>
#include <string>

namespace zuvo::cli {

// The whole content of the input named `path`: a regular file, or a pipe or a device, as a shell
// hands over for <(...) or /dev/stdin. More than `limit` bytes fails with
// std::errc::file_too_large, reading no further (a regular file that states a larger size is not
// read at all); every failure throws std::system_error with `sentence` and the system's reason.
std::string readInputFile(const std::string& path, std::size_t limit, const std::string& sentence);

}  // namespace zuvo::cli
