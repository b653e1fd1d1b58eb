/*
 * Prints the inbox entries it is given, as an aligned table or as one JSON object per line. Both
 * forms take the state's word from stateName(), the name from escapedName() and the age from
 * ageOf(), so they agree on an entry. The table is built in full before the first line is written,
 * as column widths depend on all rows; the JSON needs no such pass. Both write through
 * BufferedLines, whose last part reaches the stream when it goes out of scope.
 */
#include "status.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "escaped_name.hpp"
#include "printable.hpp"

namespace zuvo::cli {
namespace {

// These words are output that scripts may compare, and the help of status lists them.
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
        case InboxEntry::State::unclaimable:
            return "unclaimable";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn of a state left out.
    return "unreadable";
}

// A column's text: printable, and in “” when it holds a space or is empty, so that it stays
// one word.
std::string column(std::string_view text) {
    // A device id "my phone" would otherwise look like two columns, and an empty one would vanish.
    if (text.empty() || text.find(' ') != std::string_view::npos) return quotedName(text);
    return printable(text);
}

// Width on a terminal, counting each UTF-8 sequence once.
std::size_t displayWidth(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx and are skipped: the bytes C3 A9 count as one
    // column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// `now - modified`, floored to the second, also for dates too far apart for one duration.
std::chrono::seconds ageOf(Timestamp modified, Timestamp now) {
    constexpr Timestamp::rep perSecond =
        std::chrono::duration_cast<Timestamp::duration>(std::chrono::seconds(1)).count();
    // Splits a time into whole seconds and a fraction that is never negative. Division truncates
    // toward zero, so -0.5 s would give 0 and -0.5; the correction makes it -1 and 0.5.
    const auto split = [](Timestamp t) {
        const Timestamp::rep count = t.time_since_epoch().count();
        const Timestamp::rep fraction = count % perSecond;
        return fraction < 0 ? std::pair{count / perSecond - 1, fraction + perSecond}
                            : std::pair{count / perSecond, fraction};
    };
    const auto [nowSeconds, nowFraction] = split(now);
    const auto [modifiedSeconds, modifiedFraction] = split(modified);
    // Borrows a second when the fraction falls short: 10.2 - 7.9 gives 10 - 7 - 1 = 2, and 7.9 -
    // 10.2 gives -3, the floor of -2.3.
    return std::chrono::seconds(nowSeconds - modifiedSeconds -
                                (nowFraction < modifiedFraction ? 1 : 0));
}

// Lines gathered and written a buffer at a time: one write for many lines.
class BufferedLines {
  public:
    explicit BufferedLines(std::ostream& out) : out_(out) { buffer_.reserve(capacity); }
    // Writes what is left below the capacity, so the stream has to outlive this object.
    ~BufferedLines() { flush(); }
    BufferedLines(const BufferedLines&) = delete;
    BufferedLines& operator=(const BufferedLines&) = delete;

    // The line under way.
    std::string& text() { return buffer_; }
    void endLine() {
        buffer_ += '\n';
        if (buffer_.size() >= capacity) flush();
    }

  private:
    static constexpr std::size_t capacity = std::size_t{1} << 16;
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ostream& out_;
    std::string buffer_;
};

}  // namespace

// Shows the two largest units and drops the rest: 185 s is 3m05s, 7800 s is 2h10m, 349200 s is
// 4d01h. A date in the future gives a minus sign, as in -5s.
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
        Row row{column(escapedName(entry.name)), std::string(stateName(entry.state)),
                entry.modified ? formatAge(ageOf(*entry.modified, now)) : "?"};
        // Without a job record, the row ends after name, state and age.
        if (entry.job) {
            const std::size_t files = entry.job->files.size();
            row.push_back(column(entry.job->deviceId));
            row.push_back(files == 0 && entry.job->text
                              ? "text"
                              : std::to_string(files) + (files == 1 ? " file" : " files"));
        }
        // Why it is passed over, last, after the columns of a job.
        if (!entry.problem.empty()) {
            // Name, state, age, device and files make five columns; a shorter row gets empty
            // cells, so that the reason is in the sixth.
            row.resize(5);
            row.push_back("(" + printable(entry.problem) + ")");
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
    BufferedLines lines(out);
    for (const auto& row : rows) {
        // This is the whole buffer, with earlier lines still in it, so it may only be appended to.
        std::string& line = lines.text();
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The width is the column's maximum, so the subtraction cannot wrap below zero. In a
            // column 8 wide, a cell of 5 gets 3 + 2 spaces; the last cell gets none.
            if (c + 1 < row.size()) line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
        lines.endLine();
    }
}

void printInboxStatusJson(const std::vector<InboxEntry>& entries, Timestamp now,
                          std::ostream& out) {
    BufferedLines lines(out);
    for (const auto& entry : entries) {
        // The ordered type keeps the keys as listed, and a default-constructed value is null.
        // Problem and device go in without printable(), since JSON escapes control characters
        // itself.
        nlohmann::ordered_json line = {
            {"id", escapedName(entry.name)},
            {"state", std::string(stateName(entry.state))},
            {"age", entry.modified ? nlohmann::ordered_json(ageOf(*entry.modified, now).count())
                                   : nlohmann::ordered_json()},
            {"device",
             entry.job ? nlohmann::ordered_json(entry.job->deviceId) : nlohmann::ordered_json()},
            {"files", entry.job ? entry.job->files.size() : 0},
            {"consumer", entry.claim && !entry.claim->consumer.empty()
                             ? nlohmann::ordered_json(entry.claim->consumer)
                             : nlohmann::ordered_json()},
            {"problem", entry.problem.empty() ? nlohmann::ordered_json()
                                              : nlohmann::ordered_json(entry.problem)},
        };
        // A device id is UTF-8 whenever there is a record; a name that is not is escaped.
        lines.text() += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        lines.endLine();
    }
}

}  // namespace zuvo::cli
