#include "path_resolution.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "posix_io.hpp"

namespace zuvo::path_resolution {
namespace {

namespace fs = std::filesystem;

// The first prefix of the absolute `path` that is a symbolic link, with the position of the
// components after it; none when there is none.
std::optional<std::pair<fs::path, fs::path::iterator>> firstLink(const fs::path& path) {
    struct stat st;
    // An existing item that is no link: its canonical prefix holds no link either.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return std::nullopt;
    fs::path prefix;
    for (auto it = path.begin(); it != path.end(); ++it) {
        prefix /= *it;
        if (::lstat(prefix.c_str(), &st) != 0) return std::nullopt;  // nothing more below
        if (S_ISLNK(st.st_mode)) return std::pair{prefix, std::next(it)};
    }
    return std::nullopt;
}

}  // namespace

fs::path resolve(const fs::path& path) {
    constexpr const char* verb = "Couldn't find the location of";
    fs::path current = path;
    for (int links = 0;; ++links) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(current, ec);
        if (ec) throw posix_io::posixError(verb, path, ec.value());
        // weakly_canonical stops at the first component that does not exist, and a link whose
        // target is missing does not exist to it: follow such a link here.
        const auto link = firstLink(resolved);
        if (!link) return resolved;
        if (links == 40) throw posix_io::posixError(verb, path, ELOOP);
        const fs::path target = fs::read_symlink(link->first, ec);
        if (ec) throw posix_io::posixError(verb, path, ec.value());
        current = target.is_absolute() ? target : link->first.parent_path() / target;
        for (auto rest = link->second; rest != resolved.end(); ++rest) current /= *rest;
    }
}

}  // namespace zuvo::path_resolution
