#pragma once

#include <filesystem>
#include <vector>

// Making a directory and its missing parents by path, each its owner's alone.
namespace zuvo::directory_creation {

// As FileSystem::createDirectories.
std::vector<std::filesystem::path> createDirectories(const std::filesystem::path& dir);

}  // namespace zuvo::directory_creation
