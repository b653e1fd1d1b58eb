#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "file_url.hpp"
#include "layout.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

enum class Containment { inside, escaping, unknown };

// Whether every url lies strictly below `jobDir`, both sides with their symbolic links
// resolved, so a path through a link to somewhere else escapes as a ".." would. A file path
// holding a NUL byte names, to the kernel, only the part before it: it escapes as well.
Containment containment(FileSystem& fs, const std::filesystem::path& jobDir,
                        const std::vector<std::filesystem::path>& urls) {
    std::string base;
    try {
        base = fs.resolve(file_url::standardized(jobDir)).native() + "/";
    } catch (...) {
        return Containment::unknown;
    }
    for (const auto& url : urls) {
        if (url.native().find('\0') != std::string::npos) return Containment::escaping;
        std::string resolved;
        try {
            resolved = fs.resolve(url).native();
        } catch (...) {
            return Containment::unknown;
        }
        if (!resolved.starts_with(base)) return Containment::escaping;
    }
    return Containment::inside;
}

// An inbox entry as the consumer sees it.
struct Examined {
    InboxEntry::State state;
    std::optional<HandoffJob> job;
    std::vector<std::filesystem::path> urls;  // of a pending job
};

std::optional<HandoffJob> recordOf(FileSystem& fs, const std::filesystem::path& jobDir) {
    try {
        return decodeJob(fs.readFile(layout::record(jobDir)));
    } catch (...) {
        return std::nullopt;  // unreadable or undecodable
    }
}

// How the consumer treats the entry `name` of `inboxDir`, found by reading only. The one
// classification, shared by taking and inspecting. With `readTaken`, a taken job's record is
// read as well, for show.
Examined examine(FileSystem& fs, const std::filesystem::path& inboxDir, const std::string& name,
                 bool readTaken) {
    using State = InboxEntry::State;
    if (layout::isStaging(name)) return {State::staging, std::nullopt, {}};
    const auto jobDir = layout::entry(inboxDir, name);
    // An entry that is a link would lead the checks and the marker somewhere else.
    if (fs.status(jobDir).symlink) return {State::unreadable, std::nullopt, {}};
    if (fs.status(layout::claimMarker(jobDir)).exists()) {
        return {State::taken, readTaken ? recordOf(fs, jobDir) : std::nullopt, {}};
    }

    std::optional<HandoffJob> job = recordOf(fs, jobDir);
    if (!job) return {State::unreadable, std::nullopt, {}};

    std::vector<std::filesystem::path> urls;
    urls.reserve(job->files.size());
    for (const auto& file : job->files) {
        urls.push_back(file_url::standardized(file_url::appending(jobDir, file)));
    }
    switch (containment(fs, jobDir, urls)) {
        case Containment::inside:
            return {State::pending, std::move(job), std::move(urls)};
        case Containment::escaping:
            return {State::escaping, std::move(job), {}};
        case Containment::unknown:
            break;
    }
    return {State::unreadable, std::move(job), {}};
}

// Whether a failure to create a file means that its directory is gone.
bool directoryGone(const std::system_error& e) {
    return e.code() == std::errc::no_such_file_or_directory ||
           e.code() == std::errc::not_a_directory;
}

}  // namespace

std::vector<TakenJob> HandoffStore::takePending() const noexcept {
    return takePending(std::numeric_limits<std::size_t>::max());
}

std::vector<TakenJob> HandoffStore::takePending(std::size_t limit) const noexcept {
    std::vector<TakenJob> taken;
    std::vector<std::filesystem::path> claimed;
    try {
        const auto inboxDir = inbox();
        std::vector<std::string> names = inboxEntries();
        // std::string compares as unsigned bytes, and the byte order of UTF-8 is code-point order.
        std::sort(names.begin(), names.end());

        for (const auto& name : names) {
            if (taken.size() >= limit) break;
            try {
                Examined examined = examine(*fs_, inboxDir, name, false);
                const auto jobDir = layout::entry(inboxDir, name);
                if (examined.state == InboxEntry::State::escaping) {
                    try {
                        fs_->removeAll(jobDir);
                    } catch (...) {
                        // Examined and removed again by the next call.
                    }
                    continue;
                }
                if (examined.state != InboxEntry::State::pending) continue;

                try {
                    fs_->createEmptyFile(layout::claimMarker(jobDir));
                    claimed.push_back(jobDir);
                } catch (const std::system_error& e) {
                    // The marker appeared since the test: another consumer has claimed the job.
                    if (e.code() == std::errc::file_exists) continue;
                    // The job has left the queue since it was read (finished or purged).
                    if (directoryGone(e)) continue;
                    // Any other failure: the job is returned, and returned again next time.
                } catch (...) {
                }
                taken.push_back(TakenJob{std::move(*examined.job), std::move(examined.urls)});
            } catch (...) {
                // Whatever went wrong with this entry, the others are still examined.
            }
        }
    } catch (...) {
        // Out of memory while sorting or collecting: return what has been taken so far.
    }
    try {
        // The markers' entries, flushed together: a claim survives a power loss.
        if (!claimed.empty()) fs_->syncEach(claimed);
    } catch (...) {
        // Claimed all the same; after a power loss such a job may be delivered again.
    }
    return taken;
}

void HandoffStore::release(std::string_view jobId) const noexcept {
    if (!layout::isPlainName(jobId)) return;
    try {
        const auto jobDir = layout::entry(inbox(), jobId);
        fs_->removeAll(layout::claimMarker(jobDir));
        fs_->sync(jobDir);
    } catch (...) {
        // No marker, no job, or a failure: nothing to report.
    }
}

std::vector<InboxEntry> HandoffStore::inspect() const noexcept {
    std::vector<InboxEntry> entries;
    try {
        const auto inboxDir = inbox();
        std::vector<std::string> names = inboxEntries();
        std::sort(names.begin(), names.end());
        entries.reserve(names.size());
        for (auto& name : names) {
            Examined examined = examine(*fs_, inboxDir, name, true);
            const auto modified = fs_->modificationDate(layout::entry(inboxDir, name));
            entries.push_back(
                InboxEntry{std::move(name), examined.state, modified, std::move(examined.job)});
        }
    } catch (...) {
        // Out of memory: what has been gathered so far.
    }
    return entries;
}

}  // namespace zuvo
