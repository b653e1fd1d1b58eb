#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "zuvo/handoff/file_system.hpp"

// Directories of the real file system held open, on the *at() calls.
namespace zuvo::system_directory {

// Opens `path` below the directory `dir` (AT_FDCWD: `path` as it stands) without following a
// link in its last component; `shown` is the path the handle names in messages.
std::unique_ptr<FileSystem::Directory> open(int dir, const std::filesystem::path& path,
                                            const std::filesystem::path& shown);

// FileSystem::syncAllAndClose for handles made by open; with no `closing`, syncAll.
void syncAll(std::vector<std::unique_ptr<FileSystem::Handle>> closing,
             const std::vector<FileSystem::Handle*>& items);

}  // namespace zuvo::system_directory
