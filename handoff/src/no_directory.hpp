#pragma once

// Whether opening an entry as a directory, never through a link, failed because no directory is
// there to open: nothing by that name, a link (never followed), or something else than a
// directory. Any other failure is one to report.

#include <system_error>

namespace zuvo {

inline bool noDirectoryThere(const std::error_code& code) {
    return code == std::errc::no_such_file_or_directory ||
           code == std::errc::too_many_symbolic_link_levels || code == std::errc::not_a_directory;
}

}  // namespace zuvo
