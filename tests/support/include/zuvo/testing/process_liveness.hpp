#pragma once

// Whether this environment lets a take tell that a claiming process is gone, which the tests of
// abandoned claims rely on.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zuvo::testing {

// Empty where claims of processes that are gone can be judged abandoned here; else why not, for
// GTEST_SKIP. Not so without a boot id, or in a pid namespace that kept another's /proc, where
// a process id names some other process and every claim stays until it is purged.
inline std::string whyAbandonedClaimsCannotBeJudged() {
    if (!std::ifstream("/proc/sys/kernel/random/boot_id")) return "no boot id to be read here";
    struct stat namespaceFile {};
    if (::stat("/proc/self/ns/pid", &namespaceFile) != 0) return "no /proc/self/ns/pid here";
    long shown = 0;
    if (!(std::ifstream("/proc/self/stat") >> shown) || shown != ::getpid()) {
        return "this /proc shows another pid namespace's processes, so no claim here can be "
               "judged abandoned";
    }
    return {};
}

}  // namespace zuvo::testing
