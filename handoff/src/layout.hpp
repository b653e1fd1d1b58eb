#pragma once

// The names of the store's tree, in one place; every path the store forms comes from here.
//
//   <root>/devices.json
//   <root>/inbox/<id>.partial/            staging: being written, never taken
//   <root>/inbox/<name>.<nonce>.partial/  withdrawn: being removed, never taken
//   <root>/inbox/<id>/job.json            a published job's record
//   <root>/inbox/<id>/<index>/<name>      a copy of its file number <index>
//   <root>/inbox/<id>/.taken              claim marker

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_url.hpp"

namespace zuvo::layout {

inline constexpr std::string_view stagingSuffix = ".partial";

inline std::filesystem::path devices(const std::filesystem::path& root) {
    return file_url::appending(root, "devices.json");
}

inline std::filesystem::path inbox(const std::filesystem::path& root) {
    return file_url::appending(root, "inbox");
}

inline std::filesystem::path entry(const std::filesystem::path& inbox, std::string_view name) {
    return file_url::appending(inbox, name);
}

// The staging directory's name for the job `id`.
inline std::string stagingName(std::string_view id) {
    return std::string(id) + std::string(stagingSuffix);
}

// A name that takers skip: a staging directory, or an entry withdrawn for removal.
inline bool isStaging(std::string_view name) {
    return name.ends_with(stagingSuffix);
}

// The name that an entry takes when it is withdrawn before its removal; `nonce` keeps it apart
// from every other name. A long name is cut, so that the result is a valid name too.
inline std::string withdrawnName(std::string_view name, std::string_view nonce) {
    constexpr std::size_t keep = 64;
    return std::string(name.substr(0, keep)) + "." + std::string(nonce) +
           std::string(stagingSuffix);
}

// A single plain name, which alone can name an entry of the inbox. A NUL byte would end the path
// early.
inline bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

inline std::filesystem::path record(const std::filesystem::path& jobDir) {
    return file_url::appending(jobDir, "job.json");
}

inline std::filesystem::path claimMarker(const std::filesystem::path& jobDir) {
    return file_url::appending(jobDir, ".taken");
}

// The directory that holds the copy of file number `index`, the copy named `name` in it, and
// the record's entry for that copy.
inline std::filesystem::path fileDirectory(const std::filesystem::path& jobDir, std::size_t index) {
    return file_url::appending(jobDir, std::to_string(index));
}
inline std::filesystem::path fileCopy(const std::filesystem::path& fileDir, std::string_view name) {
    return file_url::appending(fileDir, name);
}
inline std::string fileEntry(std::size_t index, std::string_view name) {
    return std::to_string(index) + "/" + std::string(name);
}

}  // namespace zuvo::layout
