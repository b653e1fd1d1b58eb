#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "file_url.hpp"
#include "job_containment.hpp"
#include "layout.hpp"
#include "parallel.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

// An inbox entry as the consumer sees it.
struct Examined {
    InboxEntry::State state;
    std::optional<HandoffJob> job;
    std::vector<std::filesystem::path> urls;  // of a pending job
};

std::optional<HandoffJob> recordOf(FileSystem& fs, const std::filesystem::path& jobDir) {
    try {
        return decodeJob(fs.readFile(layout::record(jobDir), HandoffStore::maxRecordBytes));
    } catch (...) {
        return std::nullopt;  // unreadable or undecodable
    }
}

// How the consumer treats the entry `name` of `inboxDir`, found by reading only. The one
// classification, shared by taking and inspecting. With `readTaken`, a taken job's record is
// read as well, for show.
Examined examine(FileSystem& fs, JobContainment& containment, const std::filesystem::path& inboxDir,
                 const std::string& name, bool readTaken) {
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

    // Normalised from the normalised job directory: no further look at the current directory
    // for a relative root.
    const auto base = containment.jobDirectory(name);
    std::vector<std::filesystem::path> urls;
    urls.reserve(job->files.size());
    for (const auto& file : job->files) {
        urls.push_back(file_url::standardized(file_url::appending(base, file)));
    }
    switch (containment.check(name, urls)) {
        case JobContainment::Verdict::inside:
            return {State::pending, std::move(job), std::move(urls)};
        case JobContainment::Verdict::escaping:
            return {State::escaping, std::move(job), {}};
        case JobContainment::Verdict::unknown:
            break;
    }
    return {State::unreadable, std::move(job), {}};
}

// Inboxes with this many entries are taken from `takeThreads` threads.
constexpr std::size_t parallelFrom = 64;
constexpr std::size_t takeThreads = 8;

// What taking one entry gave: the job, and the directory whose new marker needs flushing.
struct Claim {
    std::optional<TakenJob> taken;
    std::optional<std::filesystem::path> marked;
};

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
        JobContainment containment(*fs_, inboxDir);
        std::vector<std::string> names = inboxEntries();
        // std::string compares as unsigned bytes, and the byte order of UTF-8 is code-point order.
        std::sort(names.begin(), names.end());

        // Examines the entry `name` and claims it when it is pending.
        const auto take = [&](const std::string& name) noexcept -> Claim {
            try {
                Examined examined = examine(*fs_, containment, inboxDir, name, false);
                const auto jobDir = layout::entry(inboxDir, name);
                if (examined.state == InboxEntry::State::escaping) {
                    try {
                        fs_->removeAll(jobDir);
                    } catch (...) {
                        // Examined and removed again by the next call.
                    }
                    return {};
                }
                if (examined.state != InboxEntry::State::pending) return {};

                // Everything that may need memory comes before the marker, so that a job once
                // claimed is handed out.
                Claim claim;
                claim.taken = TakenJob{std::move(*examined.job), std::move(examined.urls), name};
                std::optional<std::filesystem::path> marked = jobDir;
                try {
                    fs_->createEmptyFile(layout::claimMarker(jobDir));
                    claim.marked = std::move(marked);
                } catch (const std::system_error& e) {
                    // The marker appeared since the test: another consumer has claimed the job.
                    if (e.code() == std::errc::file_exists) return {};
                    // The job has left the queue since it was read (finished or purged).
                    if (directoryGone(e)) return {};
                    // Any other failure: the job is returned, and returned again next time.
                } catch (...) {
                }
                return claim;
            } catch (...) {
                // Whatever went wrong with this entry, the others are still examined.
                return {};
            }
        };
        // Room for every job that can be claimed, made before the first claim: a claimed job is
        // never dropped for want of memory.
        const std::size_t most = std::min(limit, names.size());
        taken.reserve(most);
        claimed.reserve(most);
        const auto keep = [&](Claim& claim) noexcept {
            if (!claim.taken) return;
            taken.push_back(std::move(*claim.taken));
            if (claim.marked) claimed.push_back(std::move(*claim.marked));
        };

        if (limit == std::numeric_limits<std::size_t>::max() && names.size() >= parallelFrom) {
            // A large inbox from a few threads: the claims wait on the file system's journal,
            // and those that wait together are served together. Results keep the names' order.
            std::vector<Claim> claims(names.size());
            parallel::forEachIndex(names.size(), takeThreads,
                                   [&](std::size_t i) noexcept { claims[i] = take(names[i]); });
            for (auto& claim : claims) keep(claim);
        } else {
            for (const auto& name : names) {
                if (taken.size() >= limit) break;
                Claim claim = take(name);
                keep(claim);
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
        // As in examine: a link would lead to another directory's marker. Swapped for a link
        // after this test, the entry is still not followed.
        if (fs_->status(jobDir).symlink) return;
        const auto marker = layout::claimMarker(jobDir);
        fs_->removeFileFrom(jobDir, file_url::lastPathComponent(marker));
    } catch (...) {
        // No marker, no job, or a failure: nothing to report.
    }
}

std::vector<InboxEntry> HandoffStore::inspect() const noexcept {
    std::vector<InboxEntry> entries;
    try {
        const auto inboxDir = inbox();
        JobContainment containment(*fs_, inboxDir);
        std::vector<std::string> names = inboxEntries();
        std::sort(names.begin(), names.end());
        entries.reserve(names.size());
        for (auto& name : names) {
            Examined examined = examine(*fs_, containment, inboxDir, name, true);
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
