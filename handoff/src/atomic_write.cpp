// The temporary file of a replacement is ".<name>.<16 hex>.tmp" beside the file; a writer
// holds its lock from just after creating it until it has been renamed.

#include "atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "file_url.hpp"
#include "posix_io.hpp"
#include "private_modes.hpp"
#include "random_bytes.hpp"

namespace zuvo::atomic_write {
namespace {

namespace fs = std::filesystem;
using namespace posix_io;

// The temporary file behind an atomic write of the file named `name`: ".<name>.<16 hex>.tmp".
constexpr std::size_t temporaryNonceBytes = 8;

std::string temporaryName(const std::string& name) {
    return "." + name + "." +
           random_bytes::hex(temporaryNonceBytes, "Couldn't make a temporary file name") + ".tmp";
}

bool isTemporaryNameOf(std::string_view candidate, const std::string& name) {
    const std::string prefix = "." + name + ".";
    constexpr std::string_view suffix = ".tmp";
    if (!candidate.starts_with(prefix) || !candidate.ends_with(suffix)) return false;
    const std::string_view nonce =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    return nonce.size() == 2 * temporaryNonceBytes &&
           std::all_of(nonce.begin(), nonce.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files that writers of `dir`/`name` left when they crashed: those whose
// lock no one holds. A live writer holds its file's lock from just after creating it until it
// has been renamed. Failures are dropped; the next write tries again.
void clearStaleTemporaries(const fs::path& dir, const std::string& name) noexcept {
    try {
        Descriptor dirFd = openPath(dir, O_RDONLY | O_DIRECTORY);
        if (!dirFd.valid()) return;
        std::vector<std::pair<std::string, bool>> entries;
        if (entriesOf(dirFd.get(), entries) != 0) return;
        for (const auto& [entry, isDirectory] : entries) {
            if (isDirectory || !isTemporaryNameOf(entry, name)) continue;
            const int fd = ::openat(dirFd.get(), entry.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            const Descriptor temporary(fd);
            if (lockDescriptor(temporary.get(), false) != 0) continue;
            // Still the file that was locked, not one that took its name since.
            struct stat locked, named;
            if (::fstat(temporary.get(), &locked) != 0 ||
                ::fstatat(dirFd.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
                continue;
            }
            ::unlinkat(dirFd.get(), entry.c_str(), 0);
        }
    } catch (...) {
    }
}

}  // namespace

void replace(const fs::path& path, std::string_view bytes) {
    const fs::path parent = file_url::withoutTrailingSlash(path).parent_path();
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    const std::string name = file_url::lastPathComponent(path);

    // The temporary file is locked while it exists under its name, so that a clean-up of
    // crashed writers' files passes it by. A clean-up may take it in the moment before the
    // lock: then another name is tried.
    fs::path temporary;
    Descriptor fd;
    for (int attempt = 0; !fd.valid(); ++attempt) {
        temporary = dir / temporaryName(name);
        fd = openPath(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, private_modes::file);
        int error = fd.valid() ? 0 : errno;
        if (error == EEXIST && attempt < 100) continue;
        if (!error) error = private_modes::restoreOwner(fd.get(), private_modes::file);
        if (!error) error = lockDescriptor(fd.get(), true);
        if (error) {
            if (fd.valid()) ::unlink(temporary.c_str());
            throw posixError("Couldn't save", path, error);
        }
        if (unlinked(fd.get())) {
            if (attempt == 100) throw posixError("Couldn't save", path, ENOENT);
            fd.close();
        }
    }

    int error = writeAll(fd.get(), bytes.data(), bytes.size());
    if (!error) error = fsyncDescriptor(fd.get());
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        throw posixError("Couldn't save", path, error);
    }
    // Replaced: from here on the call succeeds. The new entry is the caller's to flush.
    fd.close();
    clearStaleTemporaries(dir, name);
}

}  // namespace zuvo::atomic_write
