#pragma once

#include <filesystem>

#include "posix_io.hpp"

// Removal of an entry with everything below it, never following a link and holding a bounded
// number of descriptors whatever the depth.
namespace zuvo::tree_removal {

// Removes the entry `name` of the directory `dir` (AT_FDCWD: `name` is a path): a file or a link
// itself, or a directory with everything below it. `path` is where the entry is, for reopening
// by path when descriptors run out. Returns 0, else the first errno met, after every entry that
// could be reached has been tried.
int removeEntry(int dir, const char* name, const std::filesystem::path& path);

// The same, only while the entry is the item `expected` (its device and inode); ESTALE, touching
// nothing, when it is another. A directory is emptied through a descriptor of it that was found
// to be that item.
int removeEntryIfSame(int dir, const char* name, const std::filesystem::path& path,
                      const posix_io::Identity& expected);

}  // namespace zuvo::tree_removal
