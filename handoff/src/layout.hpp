#pragma once

// The names of the store's tree, in one place; every path the store forms comes from here.
//
//   <root>/devices.json                   the paired devices
//   <root>/inbox/<id>.partial/            staging: being written by the writer that holds its
//                                         lock, never taken
//   <root>/inbox/<name>.<nonce>.partial/  withdrawn: being removed, never taken
//   <root>/inbox/<id>/job.json            a published job's record ...
//   <root>/inbox/<id>/<index>/<name>      ... with a copy of its file number <index>
//   <root>/inbox/<id>/.taken              claim marker: a consumer has taken the job
//   <root>/inbox/.claims.<nonce>.partial/ a take's own folder for the markers it makes

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_url.hpp"
#include "zuvo/handoff/text.hpp"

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

// The name that an entry takes when it is withdrawn before its removal; `nonce` (withdrawnNonceHex
// hexadecimal digits) keeps it apart from every other name. A name longer than what is added to
// it is cut at a character boundary (to its first character at least) so that the result is no
// longer than it: a rename to a name no longer than the old one fits where the old entry did, so
// a full disk never stops a removal. A shorter name, which no withdrawn name fits, is kept whole.
inline constexpr std::size_t withdrawnNonceHex = 16;
inline std::string withdrawnName(std::string_view name, std::string_view nonce) {
    constexpr std::size_t added = 1 + withdrawnNonceHex + stagingSuffix.size();
    std::string_view kept = name;
    if (name.size() > added) {
        kept = prefixAtCharacterBoundary(name, name.size() - added);
        if (kept.empty()) kept = name.substr(0, firstUtf8Character(name).length);
    }
    return std::string(kept) + "." + std::string(nonce) + std::string(stagingSuffix);
}

// The folder in which a take makes its claim markers; `nonce` as a withdrawn name's. Consumers
// pass it over, and purge takes it for a withdrawn entry.
inline constexpr std::string_view claimFolderPrefix = ".claims.";
inline std::string claimFolderName(std::string_view nonce) {
    return std::string(claimFolderPrefix) + std::string(nonce) + std::string(stagingSuffix);
}

inline bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A job id as submit makes it: the canonical 8-4-4-4-12 form of a UUID, lowercase.
inline bool isJobId(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !isLowerHex(name[i])) return false;
    }
    return true;
}

// The name of a staging directory that submit made.
inline bool isStagingOfAJob(std::string_view name) {
    return isStaging(name) && isJobId(name.substr(0, name.size() - stagingSuffix.size()));
}

// The name of an entry withdrawn for removal: "<name>.<nonce>.partial".
inline bool isWithdrawn(std::string_view name) {
    if (!isStaging(name)) return false;
    const std::string_view stem = name.substr(0, name.size() - stagingSuffix.size());
    if (stem.size() < withdrawnNonceHex + 2) return false;
    const std::string_view nonce = stem.substr(stem.size() - withdrawnNonceHex);
    return stem[stem.size() - withdrawnNonceHex - 1] == '.' &&
           std::all_of(nonce.begin(), nonce.end(), isLowerHex);
}

// The name of a take's claim folder.
inline bool isClaimFolder(std::string_view name) {
    return name.starts_with(claimFolderPrefix) && isWithdrawn(name) &&
           name.size() == claimFolderPrefix.size() + withdrawnNonceHex + stagingSuffix.size();
}

// A single plain name, which alone can name an entry of the inbox. A NUL byte would end the path
// early.
inline bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The names of a job directory's record and claim marker.
inline constexpr std::string_view recordName = "job.json";
inline constexpr std::string_view claimMarkerName = ".taken";

inline std::filesystem::path record(const std::filesystem::path& jobDir) {
    return file_url::appending(jobDir, recordName);
}

// A record's entry for a file as a path below its job directory, empty components and "."
// dropped and each ".." resolved against the component before it ("0/./a" and "1/../0/a" are
// "0/a"); nullopt for one that climbs above the directory on the way, or leads to the directory
// itself, which names no file below it.
inline std::optional<std::string> inJob(std::string_view entry) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= entry.size();) {
        const std::size_t end = std::min(entry.find('/', start), entry.size());
        const std::string_view part = entry.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            return std::nullopt;
        } else {
            parts.pop_back();
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string below;
    for (const std::string_view part : parts) {
        if (!below.empty()) below += '/';
        below += part;
    }
    return below;
}

// The name of the directory that holds the copy of file number `index`, and the record's entry
// for the copy named `name` in it.
inline std::string fileDirectoryName(std::size_t index) {
    return std::to_string(index);
}
inline std::string fileEntry(std::size_t index, std::string_view name) {
    return std::to_string(index) + "/" + std::string(name);
}

}  // namespace zuvo::layout
