#pragma once

#include <filesystem>

// Where a path leads once its symbolic links are followed.
namespace zuvo::path_resolution {

// As FileSystem::resolve.
std::filesystem::path resolve(const std::filesystem::path& path);

}  // namespace zuvo::path_resolution
