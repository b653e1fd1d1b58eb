#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// "42s", "3m05s", "2h10m", "4d01h"; a leading "-" for a negative age.
std::string formatAge(std::chrono::seconds age);

// One line per inbox entry: name, state, age and, where the job record reads, device id and
// file count, in columns. Control characters in names and ids are written as \xNN; a name or id
// that holds a space, or is empty, is written in “”, so that every column stays one word.
void printInboxStatus(const std::vector<InboxEntry>& entries, Timestamp now, std::ostream& out);

// One JSON object per entry and line: {"id","state","age","device","files"}; "age" in whole
// seconds (null without a modification date), "device" null without a job record.
void printInboxStatusJson(const std::vector<InboxEntry>& entries, Timestamp now, std::ostream& out);

}  // namespace zuvo::cli
