#pragma once

// What a store may look like after any interruption, checked from the outside: every
// published job whole, `take` handing out only whole jobs and none twice, the device list old
// or new but never torn.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"

namespace zuvo::integrity {

namespace fs = std::filesystem;

// The contents that the jobs of a test may hold: the files it sends, by name, and its texts.
struct Expectations {
    std::map<std::string, std::string> files;
    std::set<std::string> texts;
};

// What a job's claim marker says, as the checks see it.
struct Marker {
    bool owned = false;      // a first line naming the claiming process
    std::string consumer;    // the consumer it names, if any
    bool handedOut = false;  // a second line
    std::uint64_t inode = 0;
};

// The inbox as the checks see it.
struct InboxState {
    std::vector<std::string> problems;      // each names the entry and what is wrong with it
    std::set<std::string> pending;          // whole jobs without a claim marker
    std::set<std::string> taken;            // whole jobs with one
    std::set<std::string> staging;          // names ending in ".partial"
    std::set<std::string> others;           // anything else in the inbox, for the problems above
    std::map<std::string, Marker> markers;  // of the taken jobs
};

// Examines every entry of `store`/inbox. An entry whose name does not end in ".partial" must
// be a whole job: a directory holding a job.json that decodes, whose id is the directory's
// name, and every file it lists, with the content that `expected` holds for its name.
InboxState inspectInbox(const fs::path& store, const Expectations& expected);

// The jobs in the output of `take`, one JSON line each, and what is wrong with them: a line
// that does not parse, a job whose files are missing, unreadable or of the wrong content, or
// whose name is not its id. A last line without its end is no job handed out.
struct TakeOutput {
    std::vector<std::string> problems;
    std::vector<std::string> ids;  // in output order, repeats kept
};
TakeOutput readTakeOutput(const std::string& output, const Expectations& expected);

// The built zuvo-handoff, and a command line for it on `store`.
fs::path toolProgram();
Command tool(const fs::path& store, std::vector<std::string> words);

// Reads the whole file into `content`; false when it cannot be read.
bool readWhole(const fs::path& path, std::string& content);

// The regular files below `dir` (relative paths), for "nothing left over" checks.
std::set<std::string> filesBelow(const fs::path& dir);

// `dir` and the items below it that others than their owner may use at all, each named with
// its mode; none when everything is private.
std::vector<std::string> openToOthers(const fs::path& dir);

}  // namespace zuvo::integrity
