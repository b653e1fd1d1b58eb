#include "directory_creation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix_io.hpp"
#include "private_modes.hpp"

namespace zuvo::directory_creation {
namespace {

namespace fs = std::filesystem;

// Makes `dir` and its missing parents, adding each made to `made`; 0, else the errno, with
// `failed` the folder that could not be made.
int make(const fs::path& dir, std::vector<fs::path>& made, fs::path& failed) {
    int error = ::mkdir(dir.c_str(), private_modes::directory) == 0 ? 0 : errno;
    if (error == ENOENT) {
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) {
            failed = dir;
            return error;
        }
        if (const int parentError = make(parent, made, failed)) return parentError;
        error = ::mkdir(dir.c_str(), private_modes::directory) == 0 ? 0 : errno;
    }
    if (error == 0) {
        made.push_back(dir);
        error = private_modes::restoreOwnerOfDirectory(dir.c_str(), private_modes::directory);
    } else if (error == EEXIST) {
        struct stat st;
        error = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (error) failed = dir;
    return error;
}

}  // namespace

std::vector<fs::path> createDirectories(const fs::path& dir) {
    std::vector<fs::path> made;
    fs::path failed;
    // Those made on the way stay: each is what a later call would make anyway.
    if (const int error = make(dir, made, failed)) {
        throw posix_io::posixError("Couldn't create the folder", failed, error);
    }
    return made;
}

}  // namespace zuvo::directory_creation
