/*
 * Judges a store by reading its directory tree and the tool's printed output, comparing what it
 * finds with the file contents and texts a test says it sent. The inbox walk and the reading of
 * take's output share the same helpers for texts and files, so a job is held to one standard on
 * disk and when handed out. Violations come back as strings rather than exceptions, which lets a
 * sweep collect them from many points. Nothing here writes to the store, so the order of
 * inspections does not matter, but a take run in between changes what the inbox shows.
 */
#include "store_check.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "zuvo/handoff/records.hpp"

namespace zuvo::integrity {
namespace {

// Expectations are keyed by bare name while a job lists paths, so "a/b.txt" is looked up as
// "b.txt"; a path without a slash is its own name.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What is wrong with the file of a job that should hold the sent file named `name`.
std::string fileProblem(const fs::path& path, const std::string& name,
                        const Expectations& expected) {
    std::error_code ec;
    // The status is that of the entry itself, so a symbolic link is refused even when it leads to
    // a file with the right content.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return "missing file " + path.native();
    std::string content;
    if (!readWhole(path, content)) return "unreadable file " + path.native();
    const auto known = expected.files.find(name);
    if (known == expected.files.end()) return "file of an unknown name " + path.native();
    if (content != known->second) {
        return "wrong content in " + path.native() + " (" + std::to_string(content.size()) +
               " bytes, expected " + std::to_string(known->second.size()) + ")";
    }
    return {};
}

std::string textProblem(const std::optional<std::string>& text, const Expectations& expected) {
    if (text && !expected.texts.contains(*text)) return "unknown text “" + *text + "”";
    return {};
}

// The marker at `path`: one JSON line naming the claimer, and a second once handed out.
Marker markerOf(const fs::path& path) {
    Marker marker;
    struct stat st;
    // The inode is read without following a link and stays 0 when the marker cannot be examined.
    if (::lstat(path.c_str(), &st) == 0) marker.inode = st.st_ino;
    std::string content;
    if (!readWhole(path, content)) return marker;
    const std::size_t end = content.find('\n');
    // A first line without its newline was cut short, so it names no owner and the defaults stand.
    if (end == std::string::npos) return marker;
    // One byte past the first newline is enough: "{}\n" has end 2 and size 3, so 3 < 3 is false,
    // while "{}\n{" has size 4 and counts as handed out.
    marker.handedOut = end + 1 < content.size();
    try {
        const auto line = nlohmann::json::parse(content.substr(0, end));
        marker.owned = line.at("claimer").contains("pid");
        marker.consumer = line.value("consumer", "");
    } catch (const std::exception&) {
        // A consumer that is not a string throws after owned was set, so owned is cleared again
        // here; handedOut keeps what was found above.
        marker.owned = false;
    }
    return marker;
}

}  // namespace

// `content` is assigned only once the read is through, so a failure leaves the caller's string as
// it was. An empty file is a success with empty content.
bool readWhole(const fs::path& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    content = s.str();
    return true;
}

InboxState inspectInbox(const fs::path& store, const Expectations& expected) {
    InboxState state;
    const fs::path inbox = store / "inbox";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(inbox, ec))) return state;
    for (const auto& entry : fs::directory_iterator(inbox, ec)) {
        const std::string name = entry.path().filename().native();
        // Tested before anything else, so a staging entry is never examined and may be in any
        // condition.
        if (name.ends_with(".partial")) {
            state.staging.insert(name);
            continue;
        }
        // Records the fault and files the entry under others; each caller must then continue, or
        // the entry could be counted as a whole job too.
        const auto problem = [&](const std::string& what) {
            state.problems.push_back("inbox/" + name + ": " + what);
            state.others.insert(name);
        };
        if (!fs::is_directory(fs::symlink_status(entry.path(), ec))) {
            problem("not a job directory");
            continue;
        }
        std::string record;
        if (!readWhole(entry.path() / "job.json", record)) {
            problem("a job directory without its record");
            continue;
        }
        std::optional<HandoffJob> job;
        try {
            job = decodeJob(record);
        } catch (const std::exception& e) {
            problem(std::string("a record that does not decode: ") + e.what());
            continue;
        }
        if (job->id != name) {
            problem("a record for job " + job->id);
            continue;
        }
        std::string fault = textProblem(job->text, expected);
        for (const auto& file : job->files) {
            // The first fault found is the one reported, so a bad text or file ends the checks of
            // this job.
            if (!fault.empty()) break;
            fault = fileProblem(entry.path() / file, lastComponent(file), expected);
        }
        // Overwrites no earlier fault: without text and files, neither check above had anything to
        // object to.
        if (job->files.empty() && !job->text) fault = "neither files nor text";
        if (!fault.empty()) {
            problem(fault);
            continue;
        }
        // The marker's mere presence makes the job taken, even if it is a dangling link or cannot
        // be read; markerOf then reports no owner.
        const bool claimed = fs::exists(fs::symlink_status(entry.path() / ".taken", ec));
        (claimed ? state.taken : state.pending).insert(name);
        if (claimed) state.markers[name] = markerOf(entry.path() / ".taken");
    }
    return state;
}

TakeOutput readTakeOutput(const std::string& output, const Expectations& expected) {
    TakeOutput result;
    // A last line without its end was cut short: its job was given back, not handed out.
    std::istringstream lines(output.substr(0, output.rfind('\n') + 1));
    // The cut above also covers output without any newline: npos + 1 wraps to 0, leaving no lines
    // to read.
    for (std::string line; std::getline(lines, line);) {
        try {
            const auto json = nlohmann::json::parse(line);
            const HandoffJob job = decodeJob(json.at("job").dump());
            const auto urls = json.at("urls").get<std::vector<std::string>>();
            // Noted before the checks below, so a job with a fault still counts as given out and a
            // repeat of it stays visible.
            result.ids.push_back(job.id);
            std::string fault = textProblem(job.text, expected);
            if (fault.empty() && json.at("name") != job.id) fault = "a name that is not its id";
            // Must come before the loop, which uses one index for both lists.
            if (fault.empty() && urls.size() != job.files.size()) fault = "urls do not match files";
            for (std::size_t i = 0; fault.empty() && i < urls.size(); ++i) {
                fault = fileProblem(urls[i], lastComponent(job.files[i]), expected);
            }
            if (!fault.empty()) result.problems.push_back("take gave job " + job.id + ": " + fault);
        } catch (const std::exception& e) {
            result.problems.push_back("take printed a line that is no job: " + line + " (" +
                                      e.what() + ")");
        }
    }
    return result;
}

fs::path toolProgram() {
    return ZUVO_HANDOFF_BINARY;
}

Command tool(const fs::path& store, std::vector<std::string> words) {
    Command command;
    // The program stands first, so a caller can put a shell wrapper in front and have it arrive as
    // "$0" with the rest as "$@".
    command.argv = {toolProgram().native(), "--store", store.native()};
    command.argv.insert(command.argv.end(), words.begin(), words.end());
    return command;
}

std::set<std::string> filesBelow(const fs::path& dir) {
    std::set<std::string> files;
    std::error_code ec;
    // Stepping with an error code ends the walk on failure instead of throwing, which matters when
    // entries vanish during it; a missing `dir` gives an empty set.
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec)) files.insert(fs::relative(it->path(), dir, ec).native());
    }
    return files;
}

std::vector<std::string> openToOthers(const fs::path& dir) {
    std::vector<std::string> open;
    const auto check = [&](const fs::path& path) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || status.type() == fs::file_type::not_found) return;  // gone meanwhile
        const auto others = fs::perms::group_all | fs::perms::others_all;
        // One bit for group or others is enough: 0640 & 0077 leaves 0040 and is listed, 0700
        // leaves nothing and passes.
        if ((status.permissions() & others) != fs::perms::none) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.permissions()));
            open.push_back(path.native() + " (mode " + mode + ")");
        }
    };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return open;
    // The iterator below yields only what is inside `dir`, so `dir` itself is checked here.
    check(dir);
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        check(it->path());
    }
    return open;
}

}  // namespace zuvo::integrity
