#pragma once

#include <filesystem>
#include <string_view>

// Replacing a file's content so that a reader sees the old content or the new one whole, even
// after a power loss: a locked temporary file beside it, flushed, then renamed over it.
namespace zuvo::atomic_write {

// As FileSystem::writeAtomically.
void replace(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zuvo::atomic_write
