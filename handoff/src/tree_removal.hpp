#pragma once

#include <filesystem>

// Removal of an entry with everything below it, never following a link and holding a bounded
// number of descriptors whatever the depth.
namespace zuvo::tree_removal {

// Removes the entry `name` of the directory `dir` (AT_FDCWD: `name` is a path): a file or a link
// itself, or a directory with everything below it. `path` is where the entry is, for reopening
// by path when descriptors run out. Returns 0, else the first errno met, after every entry that
// could be reached has been tried.
int removeEntry(int dir, const char* name, const std::filesystem::path& path);

}  // namespace zuvo::tree_removal
