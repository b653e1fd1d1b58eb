// The real file system: each operation is the call of the part that does it.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "atomic_write.hpp"
#include "directory_creation.hpp"
#include "file_url.hpp"
#include "path_resolution.hpp"
#include "posix_io.hpp"
#include "system_directory.hpp"
#include "tree_removal.hpp"
#include "zuvo/handoff/file_system.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace posix_io;

// Whether the item at `path` can be told; its status in `st`, else the reason in `result`.
bool statusOf(const fs::path& path, bool follow, struct stat& st, FileSystem::Status& result) {
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0) return true;
    // Nothing there, as a missing item or a file on the way tells; else the reason.
    if (errno != ENOENT && errno != ENOTDIR) {
        result.error = std::error_code(errno, std::generic_category());
    }
    return false;
}

class SystemFileSystem final : public FileSystem {
  public:
    std::vector<fs::path> createDirectories(const fs::path& dir) override {
        return directory_creation::createDirectories(dir);
    }

    Status status(const fs::path& path) noexcept override {
        Status result;
        struct stat st;
        if (!statusOf(path, false, st, result)) return result;
        if (S_ISLNK(st.st_mode)) {
            result.symlink = true;
            if (!statusOf(path, true, st, result)) return result;
        }
        result.type = S_ISREG(st.st_mode)   ? Type::regular
                      : S_ISDIR(st.st_mode) ? Type::directory
                                            : Type::other;
        if (S_ISREG(st.st_mode)) result.size = static_cast<std::uint64_t>(st.st_size);
        return result;
    }

    void removeAll(const fs::path& item) override {
        const fs::path path = file_url::withoutTrailingSlash(item);
        if (const int error = tree_removal::removeEntry(AT_FDCWD, path.c_str(), path))
            throw posixError("Couldn't remove", item, error);
    }

    std::string readFile(const fs::path& path, std::size_t limit) override {
        constexpr std::string_view verb = "Couldn't read";
        struct stat st;
        const Descriptor fd = openRegularFileAt(AT_FDCWD, path.c_str(), 0, verb, path, EINVAL, st);
        return readWhole(fd.get(), st, limit, verb, path);
    }

    void writeAtomically(const fs::path& path, std::string_view bytes) override {
        atomic_write::replace(path, bytes);
    }

    void sync(const fs::path& path) override {
        const Descriptor fd = openPath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        const int error = fd.valid() ? fsyncDescriptor(fd.get()) : errno;
        if (error) throw posixError("Couldn't save", path, error);
    }

    fs::path resolve(const fs::path& path) override { return path_resolution::resolve(path); }

    std::unique_ptr<Lock> lockDirectory(const fs::path& dir) override { return lockOf(dir, true); }

    std::unique_ptr<Lock> tryLockDirectory(const fs::path& dir) override {
        return lockOf(dir, false);
    }

    std::unique_ptr<Directory> openDirectory(const fs::path& path) override {
        return system_directory::open(AT_FDCWD, path, path);
    }

    void syncAll(const std::vector<Handle*>& items) override {
        system_directory::syncAll({}, items);
    }
    void syncAllAndClose(std::vector<std::unique_ptr<Handle>> closing,
                         const std::vector<Handle*>& items) override {
        system_directory::syncAll(std::move(closing), items);
    }

  private:
    static std::unique_ptr<Lock> lockOf(const fs::path& dir, bool wait) {
        return lockDirectoryAt(AT_FDCWD, file_url::withoutTrailingSlash(dir).c_str(), wait, dir);
    }
};

}  // namespace

std::shared_ptr<FileSystem> systemFileSystem() {
    static const std::shared_ptr<FileSystem> instance = std::make_shared<SystemFileSystem>();
    return instance;
}

}  // namespace zuvo
