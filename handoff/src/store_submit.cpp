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

// Creates a staging directory for `job`, exactly once and never again, and runs `steps` in it
// while holding its lock, which tells purge that a live writer is filling it. The lock is taken
// right after the directory is made: until then a purge may remove it as a crashed writer's,
// and nothing has been staged yet, so another directory under a new id is tried. When any step
// throws, removes the staging directory and rethrows that failure, whatever becomes of the
// removal; a file-system failure because the staging directory vanished says so.
template <typename Steps>
void staged(FileSystem& fs, const std::filesystem::path& inboxDir, HandoffJob& job, Steps&& steps) {
    inInbox(inboxDir, [&] { fs.createDirectories(inboxDir); });
    for (int attempt = 1;; ++attempt) {
        const auto staging = layout::entry(inboxDir, layout::stagingName(job.id));
        inInbox(inboxDir, [&] { fs.createDirectoryUnflushed(staging); });
        std::unique_ptr<FileSystem::Lock> lock;
        try {
            lock = fs.tryLockDirectory(staging);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                try {
                    fs.removeAll(staging);
                } catch (...) {
                    // The lock's failure is the one to report.
                }
                failInInbox(e, inboxDir);
            }
            // Removed by a purge before the lock was had.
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
            inInbox(inboxDir, [&] { fs.sync(inboxDir); });  // the staging directory's entry
            std::forward<Steps>(steps)(staging);
        } catch (...) {
            lock.reset();  // its descriptor may be the one that the removal needs
            const bool vanished = !fs.status(staging).exists();
            try {
                fs.removeAll(staging);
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

// Writes the record, flushes the staging directory and publishes it under the job's own name,
// unless `stop` is requested before the rename begins. The rename is the commit point: once it
// succeeds the job is out, and nothing after it fails.
void publish(FileSystem& fs, const std::filesystem::path& inboxDir,
             const std::filesystem::path& staging, const HandoffJob& job,
             const std::stop_token& stop = {}) {
    const std::string record = encodeJob(job);
    // Consumers read no larger record: a job that they could never take is refused here.
    if (record.size() > HandoffStore::maxRecordBytes) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "The job is too large to hand off: its record would exceed " +
                                    std::to_string(HandoffStore::maxRecordBytes >> 20) + " MiB");
    }
    throwIfStopped(stop);
    inInbox(inboxDir, [&] {
        fs.writeAtomically(layout::record(staging), record);
        fs.sync(staging);
    });
    throwIfStopped(stop);
    inInbox(inboxDir, [&] { fs.rename(staging, layout::entry(inboxDir, job.id)); });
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

    const auto steps = [&](const std::filesystem::path& staging) {
        // Everything is written first and flushed together afterwards, so that the flushes share
        // the file system's commits instead of waiting for one each.
        std::vector<std::filesystem::path> unflushed;  // the copies, then their folders
        std::vector<std::filesystem::path> folders;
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
            const auto numbered = layout::fileDirectory(staging, index);
            inInbox(inboxDir, [&] { fs_->createDirectoryUnflushed(numbered); });
            folders.push_back(numbered);
            unflushed.push_back(layout::fileCopy(numbered, name));
            // A failed copy names the file that was shared, which the user knows.
            fs_->copyFileUnflushedStoppable(url, unflushed.back(), stop);
            job.files.push_back(layout::fileEntry(index, name));
        }
        throwIfStopped(stop);  // before the flushes, which may take long after large copies
        // Every copy and each folder's entry for it; the folders' own entries in the staging
        // directory are flushed with the record's, before the job is published.
        unflushed.insert(unflushed.end(), folders.begin(), folders.end());
        inInbox(inboxDir, [&] { fs_->syncEach(unflushed); });
        job.createdAt = std::chrono::system_clock::now();
        publish(*fs_, inboxDir, staging, job, stop);
    };
    try {
        staged(*fs_, inboxDir, job, steps);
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

    staged(*fs_, inboxDir, job, [&](const std::filesystem::path& staging) {
        job.createdAt = std::chrono::system_clock::now();
        publish(*fs_, inboxDir, staging, job);
    });
    return job;
}

}  // namespace zuvo
