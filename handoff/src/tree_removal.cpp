#include "tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix_io.hpp"

namespace zuvo::tree_removal {
namespace {

using namespace posix_io;

// The removal of everything below an open directory, never following a link and holding at
// most two descriptors whatever the depth: it goes down into one subdirectory at a time and back
// up through "..", checking that ".." is still the directory it came from. When descriptors run
// out, it closes the one it holds and reopens by path, checked the same way. The first failure
// is returned, after every entry that could be reached has been tried.
class TreeRemoval {
  public:
    explicit TreeRemoval(std::filesystem::path top) : top_(std::move(top)) {}

    int run(Descriptor dir) {
        Identity identity;
        if (const int error = identityOf(dir.get(), identity)) return error;
        levels_.push_back({{}, identity, {}});
        clear(dir.get());
        for (;;) {
            Level& here = levels_.back();
            if (!here.subdirectories.empty()) {
                const std::string name = std::move(here.subdirectories.back());
                here.subdirectories.pop_back();
                descend(dir, name);
                if (!dir.valid()) return firstError_;
                continue;
            }
            if (levels_.size() == 1) return firstError_;
            const std::string name = std::move(levels_.back().name);
            levels_.pop_back();
            if (const int error = ascend(dir)) {
                note(error);
                return firstError_;  // the way back is lost: nothing more is touched
            }
            if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) note(errno);
        }
    }

  private:
    struct Level {
        std::string name;  // in its parent; empty for the top
        Identity identity;
        std::vector<std::string> subdirectories;  // still to be removed
    };

    void note(int error) {
        if (error && error != ENOENT && !firstError_) firstError_ = error;
    }

    std::filesystem::path pathOf(std::size_t depth) const {
        std::string path = top_.native();
        for (std::size_t i = 1; i < depth; ++i) path += "/" + levels_[i].name;
        return path;
    }

    // Removes what can go at once from the directory `fd`; keeps the subdirectories that are not
    // empty for later.
    void clear(int fd) {
        std::vector<std::pair<std::string, bool>> entries;
        note(entriesOf(fd, entries));
        for (const auto& [name, isDirectory] : entries) {
            int unlinkError = 0;
            if (!isDirectory) {
                if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
                unlinkError = errno;
                if (unlinkError != EISDIR && unlinkError != EPERM) {
                    note(unlinkError);
                    continue;
                }
            }
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
            const int error = errno;
            if (error == ENOTEMPTY || error == EEXIST) {
                levels_.back().subdirectories.push_back(name);
            } else {
                note(error == ENOTDIR && unlinkError ? unlinkError : error);
            }
        }
    }

    // Moves `dir` down into its subdirectory `name` and clears it. On failure `dir` stays where
    // it was, or is invalid when even that is lost.
    void descend(Descriptor& dir, const std::string& name) {
        Descriptor child = openAt(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        Identity identity;
        if (!child.valid()) {
            int error = errno;
            if (error != EMFILE && error != ENFILE) return note(error);
            struct stat st;
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return note(errno);
            }
            if (!S_ISDIR(st.st_mode)) return note(ENOTDIR);
            identity = {st.st_dev, st.st_ino};
            const std::size_t depth = levels_.size();
            dir.close();
            error = openVerified(pathOf(depth).native() + "/" + name, identity, child);
            if (error) {
                note(error);
                if (const int back = openVerified(pathOf(depth), levels_.back().identity, dir)) {
                    note(back);
                }
                return;
            }
        } else if (const int error = identityOf(child.get(), identity)) {
            return note(error);
        }
        dir = std::move(child);
        levels_.push_back({name, identity, {}});
        clear(dir.get());
    }

    // Moves `dir` up to the directory of the last level; 0 or the errno.
    int ascend(Descriptor& dir) {
        const Identity& expected = levels_.back().identity;
        Descriptor parent = openAt(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!parent.valid()) {
            if (errno != EMFILE && errno != ENFILE) return errno;
            dir.close();
            return openVerified(pathOf(levels_.size()), expected, dir);
        }
        Identity identity;
        if (const int error = identityOf(parent.get(), identity)) return error;
        if (identity != expected) return ESTALE;
        dir = std::move(parent);
        return 0;
    }

    std::filesystem::path top_;
    std::vector<Level> levels_;
    int firstError_ = 0;
};

}  // namespace

namespace {

// removeEntry, and with `expected` removeEntryIfSame.
int remove(int dir, const char* name, const std::filesystem::path& path,
           const std::optional<Identity>& expected) {
    const auto unexpected = [&](const struct stat& st) {
        return expected && Identity{st.st_dev, st.st_ino} != *expected;
    };
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (unexpected(st)) return ESTALE;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
    // An empty directory goes without a descriptor, which may be the last one to be had.
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
    Descriptor top = openAt(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!top.valid()) return errno;
    // What is emptied is the directory held open: it must be the one expected.
    if (::fstat(top.get(), &st) != 0) return errno;
    if (unexpected(st)) return ESTALE;
    const int error = TreeRemoval(path).run(std::move(top));
    if (expected && (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || unexpected(st))) {
        return error ? error : ESTALE;  // emptied, but moved away meanwhile
    }
    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return error ? error : errno;
    return 0;
}

}  // namespace

int removeEntry(int dir, const char* name, const std::filesystem::path& path) {
    return remove(dir, name, path, std::nullopt);
}

int removeEntryIfSame(int dir, const char* name, const std::filesystem::path& path,
                      const Identity& expected) {
    return remove(dir, name, path, expected);
}

}  // namespace zuvo::tree_removal
