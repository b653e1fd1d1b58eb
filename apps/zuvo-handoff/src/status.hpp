#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// One entry of a store's inbox, as seen from outside without claiming it.
struct InboxEntry {
    enum class State { staging, pending, taken, unreadable, escaping };

    std::string name;
    State state = State::unreadable;
    std::optional<Timestamp> modified;  // the entry's own modification date
    // From the job record, when it can be read:
    std::optional<std::string> deviceId;
    std::size_t fileCount = 0;
    bool isText = false;
};

// The entries of `root`/inbox in ascending order of name, classified as the consumer would:
// a name ending in ".partial" is staging; an entry that is a symbolic link is unreadable; one
// with a claim marker is taken; one whose job record reads and decodes is pending; anything
// else is unreadable. Reads only. No inbox gives no entries; an inbox that cannot be listed
// throws the file system's failure.
std::vector<InboxEntry> inspectInbox(const std::filesystem::path& root, FileSystem& fs);

// "42s", "3m05s", "2h10m", "4d01h"; a leading "-" for a negative age.
std::string formatAge(std::chrono::seconds age);

// One line per entry: name, state, age and, for jobs, device id and file count, in columns.
// Control characters in names and ids are written as \xNN; a name or id that holds a space, or
// is empty, is written in “”, so that every column stays one word.
void printInboxStatus(const std::vector<InboxEntry>& entries, Timestamp now, std::ostream& out);

// One JSON object per entry and line: {"id","state","age","device","files"}; "age" in whole
// seconds (null without a modification date), "device" null without a job record.
void printInboxStatusJson(const std::vector<InboxEntry>& entries, Timestamp now, std::ostream& out);

}  // namespace zuvo::cli
