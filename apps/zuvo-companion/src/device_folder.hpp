#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "journal.hpp"

namespace zuvo::companion {

// A file held open for reading: the store's file of a job, opened beneath its job folder.
class SourceFile {
  public:
    // Opens `relative` below the directory `base` without following a link on the way, nor
    // leaving it. Throws std::system_error.
    SourceFile(const std::filesystem::path& base, const std::string& relative);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int descriptor() const { return fd_; }
    FileIdentity identity() const { return identity_; }
    std::int64_t size() const { return size_; }

  private:
    int fd_ = -1;
    FileIdentity identity_;
    std::int64_t size_ = 0;
};

// A device's folder held open: files are put in by names in it, never through a link, so that
// a folder renamed or swapped after it was opened redirects nothing. Throws std::system_error
// for failures it doesn't answer.
class DeviceFolder {
  public:
    explicit DeviceFolder(const std::filesystem::path& path);
    ~DeviceFolder();
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The identity of the entry `name` itself; none when there is no such entry.
    std::optional<FileIdentity> identityOf(const std::string& name) const;

    enum class Put { done, taken, elsewhere };
    // Links `source` in as `name`: taken when something is there already; elsewhere when the
    // folder is on another file system (or linking is refused), so it must be copied.
    Put link(const SourceFile& source, const std::string& name);
    // Makes the file `partial` (replacing one a crash left) holding a copy of `source`, or
    // `text`, cloned where the file system can, flushed; returns its identity.
    FileIdentity copyIn(const SourceFile& source, const std::string& partial);
    FileIdentity writeIn(std::string_view text, const std::string& partial);
    // Renames `partial` to `name` unless something is there: taken then, and `partial` stays.
    Put rename(const std::string& partial, const std::string& name);
    void remove(const std::string& name) noexcept;
    // Flushes the folder's entries: what was linked or renamed in is then on stable storage.
    void sync();

  private:
    FileIdentity finish(int fd, const std::string& partial);

    std::filesystem::path path_;
    int fd_ = -1;
};

// The name a copy is made under, beside where it goes: hidden, and ignored by Syncthing.
std::string partialName(const std::string& job, std::size_t index);

}  // namespace zuvo::companion
