#include "status.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "printable.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo::cli {
namespace {

constexpr std::string_view kStagingSuffix = ".partial";

// Reads the entry's job record into `entry`; false when there is none that decodes.
bool readJobDetails(const std::filesystem::path& dir, FileSystem& fs, InboxEntry& entry) {
    try {
        HandoffJob job = decodeJob(fs.readFile(dir / "job.json"));
        entry.deviceId = job.deviceId;
        entry.fileCount = job.files.size();
        entry.isText = job.files.empty() && job.text.has_value();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string_view stateName(InboxEntry::State state) {
    switch (state) {
        case InboxEntry::State::staging:
            return "staging";
        case InboxEntry::State::pending:
            return "pending";
        case InboxEntry::State::taken:
            return "taken";
        case InboxEntry::State::unreadable:
            return "unreadable";
        case InboxEntry::State::escaping:
            return "escaping";
    }
    return "unreadable";
}

// A column's text: printable, and in “” when it holds a space or is empty, so that it stays
// one word.
std::string column(std::string_view text) {
    if (text.empty() || text.find(' ') != std::string_view::npos) return quotedName(text);
    return printable(text);
}

// Width on a terminal, counting each UTF-8 sequence once.
std::size_t displayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// `now - modified`, floored to the second, also for dates too far apart for one duration.
std::chrono::seconds ageOf(Timestamp modified, Timestamp now) {
    constexpr Timestamp::rep perSecond =
        std::chrono::duration_cast<Timestamp::duration>(std::chrono::seconds(1)).count();
    const auto split = [](Timestamp t) {
        const Timestamp::rep count = t.time_since_epoch().count();
        const Timestamp::rep fraction = count % perSecond;
        return fraction < 0 ? std::pair{count / perSecond - 1, fraction + perSecond}
                            : std::pair{count / perSecond, fraction};
    };
    const auto [nowSeconds, nowFraction] = split(now);
    const auto [modifiedSeconds, modifiedFraction] = split(modified);
    return std::chrono::seconds(nowSeconds - modifiedSeconds -
                                (nowFraction < modifiedFraction ? 1 : 0));
}

}  // namespace

std::vector<InboxEntry> inspectInbox(const std::filesystem::path& root, FileSystem& fs) {
    const std::filesystem::path inbox = root / "inbox";
    if (!fs.status(inbox).exists()) return {};
    std::vector<std::string> names = fs.list(inbox);
    std::sort(names.begin(), names.end());  // byte order is code-point order for UTF-8

    std::vector<InboxEntry> entries;
    entries.reserve(names.size());
    for (auto& name : names) {
        const std::filesystem::path dir = inbox / name;
        InboxEntry entry;
        entry.modified = fs.modificationDate(dir);
        if (std::string_view(name).ends_with(kStagingSuffix)) {
            entry.state = InboxEntry::State::staging;
        } else if (fs.status(dir).symlink) {
            entry.state = InboxEntry::State::unreadable;
        } else if (fs.status(dir / ".taken").exists()) {
            entry.state = InboxEntry::State::taken;
            readJobDetails(dir, fs, entry);
        } else if (readJobDetails(dir, fs, entry)) {
            entry.state = InboxEntry::State::pending;
        } else {
            entry.state = InboxEntry::State::unreadable;
        }
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string formatAge(std::chrono::seconds age) {
    using std::chrono::seconds;
    if (age < seconds::zero()) return "-" + formatAge(-age);
    const long long s = age.count();
    auto twoDigits = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m" + twoDigits(s % 60) + "s";
    if (s < 86400) return std::to_string(s / 3600) + "h" + twoDigits(s / 60 % 60) + "m";
    return std::to_string(s / 86400) + "d" + twoDigits(s / 3600 % 24) + "h";
}

void printInboxStatus(const std::vector<InboxEntry>& entries, Timestamp now, std::ostream& out) {
    using Row = std::vector<std::string>;
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        Row row{column(entry.name), std::string(stateName(entry.state)),
                entry.modified ? formatAge(ageOf(*entry.modified, now)) : "?"};
        if (entry.deviceId) {
            row.push_back(column(*entry.deviceId));
            row.push_back(entry.isText ? "text"
                                       : std::to_string(entry.fileCount) +
                                             (entry.fileCount == 1 ? " file" : " files"));
        }
        rows.push_back(std::move(row));
    }

    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
        out << line << '\n';
    }
}

void printInboxStatusJson(const std::vector<InboxEntry>& entries, Timestamp now,
                          std::ostream& out) {
    for (const auto& entry : entries) {
        nlohmann::ordered_json line = {
            {"id", entry.name},
            {"state", std::string(stateName(entry.state))},
            {"age", entry.modified ? nlohmann::ordered_json(ageOf(*entry.modified, now).count())
                                   : nlohmann::ordered_json()},
            {"device",
             entry.deviceId ? nlohmann::ordered_json(*entry.deviceId) : nlohmann::ordered_json()},
            {"files", entry.fileCount},
        };
        // Names need not be UTF-8; each invalid sequence shows as U+FFFD.
        out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    }
}

}  // namespace zuvo::cli
