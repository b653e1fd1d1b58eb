/*
 * Takes jobs from an inbox with plain system calls and a JSON parser, as a yardstick for the
 * store's own scan. Names are collected and sorted first; each job then passes through marker,
 * record and path checks, and one that fails a check is skipped without stopping the rest.
 */
#include "reference_consumer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zuvo::bench {
namespace {

bool readWhole(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The caller reuses one string for all records, so the previous job's bytes must go first.
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Returns an empty string when the path cannot be resolved, for example because the file does not
// exist.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

std::size_t referenceTake(const std::filesystem::path& root) {
    const std::string inbox = root.native() + "/inbox";
    std::vector<std::string> names;
    DIR* dir = ::opendir(inbox.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    std::size_t taken = 0;
    std::string bytes;
    for (const auto& name : names) {
        if (name.ends_with(".partial")) continue;
        const std::string jobDir = inbox + "/" + name;
        const std::string marker = jobDir + "/.taken";
        struct stat st;
        if (::lstat(marker.c_str(), &st) == 0) continue;
        if (!readWhole(jobDir + "/job.json", bytes)) continue;

        std::vector<std::string> files;
        try {
            const auto record = nlohmann::json::parse(bytes);
            // The values are discarded; the calls throw when a field is missing or not a string,
            // which skips the job.
            record.at("id").get<std::string>();
            record.at("deviceId").get<std::string>();
            record.at("createdAt").get<std::string>();
            files = record.at("files").get<std::vector<std::string>>();
        } catch (...) {
            continue;
        }

        // The trailing slash keeps a sibling out: /inbox/a/ is no prefix of /inbox/ab/x. If the
        // job directory cannot be resolved, base is just "/", which would match any absolute path,
        // hence the size check.
        const std::string base = realPath(jobDir) + "/";
        bool inside = base.size() > 1;
        for (const auto& file : files) {
            if (!realPath(jobDir + "/" + file).starts_with(base)) inside = false;
        }
        if (!inside) continue;

        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        ++taken;
    }
    return taken;
}

}  // namespace zuvo::bench
