/*
 * Works out the path of an application group's shared directory, without creating it or checking
 * that it exists. The user's data directory comes from the environment, or from the user database
 * when HOME gives no absolute path, and the group's name is added as a single component. A step
 * that finds nothing usable gives nullopt, which containerURL passes on.
 */
#include "zuvo/platform/app_group.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef ZUVO_APP_GROUP
#error "ZUVO_APP_GROUP must name the build's application group"
#endif

namespace zuvo::platform {
namespace {

bool isSingleName(std::string_view identifier) {
    // A slash or `..` could lead out of the containers' directory. The explicit length 2 keeps the
    // NUL in the set of characters searched for.
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// An absolute directory named by the variable, or none when it is unset, empty or relative.
std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path dir(value);
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> homeFromUserDatabase() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles, say from 4096 to 8192, until
        // it reaches 1 MiB.
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        std::filesystem::path home(found->pw_dir);
        if (!home.is_absolute()) return std::nullopt;
        return home;
    }
}

std::optional<std::filesystem::path> dataHome() {
    if (auto dir = absoluteFromEnvironment("XDG_DATA_HOME")) return dir;
    // With HOME at /home/u the result is /home/u/.local/share.
    auto home = absoluteFromEnvironment("HOME");
    if (!home) home = homeFromUserDatabase();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace

std::optional<std::filesystem::path> containerURL(
    std::string_view forSecurityApplicationGroupIdentifier) {
    if (!isSingleName(forSecurityApplicationGroupIdentifier)) return std::nullopt;
    auto base = dataHome();
    if (!base) return std::nullopt;
    return containerIn(*base, forSecurityApplicationGroupIdentifier);
}

std::optional<std::filesystem::path> containerIn(const std::filesystem::path& dataHome,
                                                 std::string_view groupIdentifier) {
    // Checked here as well, since this function can be called directly with another base
    // directory.
    if (!isSingleName(groupIdentifier)) return std::nullopt;
    return dataHome / "group-containers" / std::string(groupIdentifier);
}

std::string defaultAppGroupIdentifier() {
    return ZUVO_APP_GROUP;
}

}  // namespace zuvo::platform
