#pragma once

// How a failure of the store's own folders (the inbox, a staging directory and all that the
// store makes in it) is told: as one of the inbox, named with its path, since the names of the
// folders inside it mean nothing to a user.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "zuvo/handoff/text.hpp"

namespace zuvo::inbox_failure {

// "Zuvo's inbox “/path/inbox”".
inline std::string inboxName(const std::filesystem::path& inboxDir) {
    return "Zuvo's inbox \u201c" + replacingInvalidUtf8(inboxDir.native()) + "\u201d";
}

// The failure told as one of the inbox, with its code.
[[noreturn]] inline void fail(const std::system_error& failure,
                              const std::filesystem::path& inboxDir) {
    throw std::system_error(failure.code(), "Couldn't write to " + inboxName(inboxDir));
}

// Runs `step`, which works on the store's own folders only.
template <typename Step>
decltype(auto) inInbox(const std::filesystem::path& inboxDir, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::system_error& failure) {
        fail(failure, inboxDir);
    }
}

}  // namespace zuvo::inbox_failure
