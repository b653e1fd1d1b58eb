#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "journal.hpp"
#include "zuvo/handoff/file_system.hpp"

namespace zuvo::companion {

// A device's folder held open: files are put in by names in it, never through a link, so that
// a folder renamed or swapped after it was opened redirects nothing. Works through the store's
// file system, whose directories and files it links and copies from. Throws std::system_error
// for failures it doesn't answer.
class DeviceFolder {
  public:
    DeviceFolder(const std::filesystem::path& path, std::shared_ptr<FileSystem> fileSystem);

    const std::filesystem::path& path() const { return path_; }

    // The identity of the entry `name` itself; none when there is no such entry.
    std::optional<FileIdentity> identityOf(const std::string& name) const;

    enum class Put { done, taken, elsewhere };
    // Links the file `name` of `from` in as `as`, the file that `expected` was opened on:
    // taken when something is at `as` already; elsewhere when the folder is on another file
    // system, linking is refused, or `name` no longer leads to that file, so it must be copied.
    Put link(FileSystem::Directory& from, const std::string& name,
             const FileSystem::Input& expected, const std::string& as);
    // Makes the file `partial` (replacing one a crash left) holding a copy of `source`, or
    // `text`, cloned where the file system can, flushed; returns its identity.
    FileIdentity copyIn(FileSystem::Input& source, const std::string& partial);
    FileIdentity writeIn(std::string_view text, const std::string& partial);
    // Renames `partial` to `name` unless something is there: taken then, and `partial` stays.
    Put rename(const std::string& partial, const std::string& name);
    // Flushes the folder's entries: what was linked or renamed in is then on stable storage.
    void sync();

  private:
    FileIdentity flushed(FileSystem::File& file, const std::string& partial);

    std::filesystem::path path_;
    std::unique_ptr<FileSystem::Directory> directory_;
};

FileIdentity identityOf(const FileSystem::Identity& identity);

// The name a copy is made under, beside where it goes: hidden, and ignored by Syncthing.
std::string partialName(const std::string& job, std::size_t index);

}  // namespace zuvo::companion
