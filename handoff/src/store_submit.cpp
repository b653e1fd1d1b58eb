#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_url.hpp"
#include "job_id.hpp"
#include "layout.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {
namespace {

// How many fresh staging directories a writer tries when a purge takes each of them away before
// the writer holds its lock.
constexpr int stagingAttempts = 5;

// The inbox as its failures name it: the names of the folders inside it mean nothing to a user.
std::string inboxName(const std::filesystem::path& inboxDir) {
    return "Zuvo's inbox \u201c" + replacingInvalidUtf8(inboxDir.native()) + "\u201d";
}

// A file-system failure of the store's own folders (the inbox, a staging directory and all that
// the store makes in it), told as one of the inbox, with its code.
[[noreturn]] void failInInbox(const std::system_error& failure,
                              const std::filesystem::path& inboxDir) {
    throw std::system_error(failure.code(), "Couldn't write to " + inboxName(inboxDir));
}

// Runs `step`, which works on the store's own folders only.
template <typename Step>
decltype(auto) inInbox(const std::filesystem::path& inboxDir, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::system_error& failure) {
        failInInbox(failure, inboxDir);
    }
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw HandoffError::cancelled();
}

// Creates a staging directory for `job` in `inbox`, exactly once and never again, and runs
// `steps` in it while holding its lock, which tells purge that a live writer is filling it. The
// lock is taken right after the directory is made: until then a purge may remove it as a crashed
// writer's, and nothing has been staged yet, so another directory under a new id is tried. When
// any step throws, removes the staging directory and rethrows that failure, whatever becomes of
// the removal; a file-system failure because the staging directory vanished says so.
template <typename Steps>
void staged(FileSystem::Directory& inbox, const std::filesystem::path& inboxDir, HandoffJob& job,
            Steps&& steps) {
    for (int attempt = 1;; ++attempt) {
        const std::string name = layout::stagingName(job.id);
        std::unique_ptr<FileSystem::Directory> staging;
        std::unique_ptr<FileSystem::Lock> lock;
        try {
            staging = inbox.createDirectory(name);
            lock = inbox.tryLock(name);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                if (staging) {
                    staging.reset();
                    try {
                        inbox.removeAll(name);
                    } catch (...) {
                        // The lock's failure is the one to report.
                    }
                }
                failInInbox(e, inboxDir);
            }
            // Removed by a purge before it was held open or locked.
        }
        if (!lock) {
            // Removed, or held by a purge that is removing it: nothing of the job is there yet.
            if (attempt == stagingAttempts) {
                throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                        "A new job's folder in " + inboxName(inboxDir) +
                                            " vanished before the job was begun");
            }
            job.id = job_id::make();
            continue;
        }
        try {
            std::forward<Steps>(steps)(*staging, name);
        } catch (...) {
            // Their descriptors may be the ones that the removal needs.
            lock.reset();
            staging.reset();
            const bool vanished = !inbox.status(name).exists();
            try {
                inbox.removeAll(name);
            } catch (...) {
                // The step's failure is the one to report.
            }
            if (vanished) {
                try {
                    throw;
                } catch (const std::system_error& e) {
                    throw std::system_error(e.code(), "A new job's folder in " +
                                                          inboxName(inboxDir) +
                                                          " vanished before the job was complete");
                }
            }
            throw;
        }
        return;
    }
}

// The job's record, refused where consumers would read no larger one: a job that they could
// never take.
std::string recordOf(const HandoffJob& job) {
    std::string record = encodeJob(job);
    if (record.size() > HandoffStore::maxRecordBytes) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "The job is too large to hand off: its record would exceed " +
                                    std::to_string(HandoffStore::maxRecordBytes >> 20) + " MiB");
    }
    return record;
}

// Writes the record into the staging directory, flushes it with everything in `written` (closed
// once flushed) and the staging directory's entries, and publishes the job under its own name,
// unless `stop` is requested before the rename begins; then flushes the inbox. The staging
// directory is its writer's alone, so the record needs no temporary of its own. The rename is the
// commit point: once it succeeds the job is out, and nothing after it fails.
void publish(FileSystem& fs, FileSystem::Directory& inbox, const std::filesystem::path& inboxDir,
             FileSystem::Directory& staging, const std::string& stagingName, const HandoffJob& job,
             std::vector<std::unique_ptr<FileSystem::Handle>> written,
             const std::stop_token& stop = {}) {
    const std::string record = recordOf(job);
    throwIfStopped(stop);
    written.push_back(inInbox(
        inboxDir, [&] { return staging.createFile(std::string(layout::recordName), record); }));
    throwIfStopped(stop);
    inInbox(inboxDir, [&] { fs.syncAllAndClose(std::move(written), {&staging}); });
    throwIfStopped(stop);
    inInbox(inboxDir, [&] { inbox.rename(stagingName, job.id); });
    // Published: readers may see the job already, so a failed flush of the inbox can be neither
    // undone nor told as if nothing had happened.
    try {
        inbox.sync();
    } catch (const std::system_error&) {
    }
}

}  // namespace

HandoffJob HandoffStore::submit(const std::vector<std::filesystem::path>& urls,
                                const std::string& to, std::stop_token stop) const {
    if (urls.empty()) throw HandoffError::noFiles();
    if (urls.size() > maxFiles) throw HandoffError::tooManyFiles();
    throwIfStopped(stop);

    HandoffJob job;
    job.id = job_id::make();
    job.deviceId = to;
    const auto inboxDir = inbox();
    const auto inboxOpen = openInboxToWrite();

    const auto steps = [&](FileSystem::Directory& staging, const std::string& stagingName) {
        // Everything is written first and flushed together afterwards, so that the flushes share
        // the file system's commits instead of waiting for one each.
        std::vector<std::unique_ptr<FileSystem::Handle>> written;  // each copy, then its folder
        for (std::size_t index = 0; index < urls.size(); ++index) {
            throwIfStopped(stop);
            const auto& url = urls[index];
            // Linux names need not be UTF-8; the record's text must be. Each invalid byte
            // becomes three, so the name may need shortening to remain one.
            const std::string name =
                file_url::fittingName(replacingInvalidUtf8(file_url::lastPathComponent(url)));
            // A NUL byte would end the path early, at some other file. Only a regular file, or
            // a link to one, has content to copy; one that cannot be looked at is refused with
            // the reason.
            if (url.native().find('\0') != std::string::npos) throw HandoffError::notAFile(name);
            const FileSystem::Status status = fs_->status(url);
            if (status.error) {
                throw std::system_error(status.error, "Couldn't copy \u201c" + name + "\u201d");
            }
            if (status.type != FileSystem::Type::regular) throw HandoffError::notAFile(name);
            auto numbered = inInbox(inboxDir, [&] {
                return staging.createDirectory(layout::fileDirectoryName(index));
            });
            // A failed copy names the file that was shared, which the user knows.
            written.push_back(numbered->copyFile(url, name, stop));
            written.push_back(std::move(numbered));
            job.files.push_back(layout::fileEntry(index, name));
        }
        throwIfStopped(stop);  // before the flushes, which may take long after large copies
        job.createdAt = std::chrono::system_clock::now();
        publish(*fs_, *inboxOpen, inboxDir, staging, stagingName, job, std::move(written), stop);
    };
    try {
        staged(*inboxOpen, inboxDir, job, steps);
    } catch (...) {
        // A stop may cut a step short in that step's own way, as a copy that gives up.
        throwIfStopped(stop);
        throw;
    }
    return job;
}

HandoffJob HandoffStore::submit(const std::string& text, const std::string& to) const {
    if (text.empty()) throw HandoffError::emptyText();

    HandoffJob job;
    job.id = job_id::make();
    job.deviceId = to;
    job.text = text;
    const auto inboxDir = inbox();
    const auto inboxOpen = openInboxToWrite();

    staged(*inboxOpen, inboxDir, job,
           [&](FileSystem::Directory& staging, const std::string& stagingName) {
               job.createdAt = std::chrono::system_clock::now();
               publish(*fs_, *inboxOpen, inboxDir, staging, stagingName, job, {});
           });
    return job;
}

std::unique_ptr<FileSystem::Directory> HandoffStore::openInboxToWrite() const {
    const auto inboxDir = inbox();
    try {
        try {
            return fs_->openDirectory(inboxDir);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) throw;
        }
        createDirectoriesDurably(inboxDir);
        return fs_->openDirectory(inboxDir);
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::too_many_symbolic_link_levels) failInInbox(e, inboxDir);
        // Never followed, as by every other operation: what lies behind it is not the store's.
        throw std::system_error(
            e.code(), inboxName(inboxDir) + " is a symbolic link, which the store doesn't follow");
    }
}

}  // namespace zuvo
