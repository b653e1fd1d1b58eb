#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_url.hpp"
#include "inbox_failure.hpp"
#include "job_id.hpp"
#include "layout.hpp"
#include "posix_io.hpp"
#include "staged_job.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {
namespace {

using inbox_failure::inInbox;
using Handle = FileSystem::Handle;
using Handles = std::vector<std::unique_ptr<Handle>>;

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw HandoffError::cancelled();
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

// How many descriptors a submission holds at most: half of what the process may have, the rest
// left to the caller, and never so many that one group's flushes would wait long for each other.
std::size_t descriptorBudget() noexcept {
    return std::clamp<std::size_t>(posix_io::descriptorLimit() / 2, 64, 1024);
}

// A file to be sent, checked.
struct Source {
    const std::filesystem::path* url;
    std::string name;  // of its copy
    std::uint64_t size;
};

// Only a regular file, or a link to one, has content to copy; one that cannot be looked at is
// refused with the reason.
Source checkedSource(FileSystem& fs, const std::filesystem::path& url) {
    // Linux names need not be UTF-8; the record's text must be. Each invalid byte becomes
    // three, so the name may need shortening to remain one.
    std::string name =
        file_url::fittingName(replacingInvalidUtf8(file_url::lastPathComponent(url)));
    // A NUL byte would end the path early, at some other file.
    if (url.native().find('\0') != std::string::npos) throw HandoffError::notAFile(name);
    const FileSystem::Status status = fs.status(url);
    if (status.error) {
        throw std::system_error(status.error, "Couldn't copy \u201c" + name + "\u201d");
    }
    if (status.type != FileSystem::Type::regular) throw HandoffError::notAFile(name);
    return {&url, std::move(name), status.size};
}

// What a progress callback is told, kept up to date.
class ProgressReport {
  public:
    ProgressReport(const HandoffStore::Progress& callback, std::uint64_t total)
        : callback_(callback) {
        state_.bytesTotal = total;
    }

    void beginDevice(std::size_t device) {
        state_.device = device;
        tell();
    }

    // What a copy of a file of `size` bytes tells; `extra`: a copy beyond the one planned for
    // it, which adds to the total once it begins.
    FileSystem::CopyProgress ofCopy(std::uint64_t size, bool extra) {
        if (!callback_) return {};
        const std::uint64_t before = copiedBefore_;
        return [this, before, size, extra, counted = false](std::uint64_t done) mutable {
            if (extra && !counted) {
                state_.bytesTotal += size;
                counted = true;
            }
            state_.bytesCopied = before + done;
            copiedBefore_ = state_.bytesCopied;
            state_.bytesTotal = std::max(state_.bytesTotal, state_.bytesCopied);
            tell();
        };
    }

  private:
    void tell() noexcept {
        if (!callback_) return;
        try {
            callback_(state_);
        } catch (...) {
            // Told for the caller's sake only.
        }
    }

    const HandoffStore::Progress& callback_;
    SubmitProgress state_;
    std::uint64_t copiedBefore_ = 0;
};

// Puts into a job's staging directory what the job holds besides its record, adding to `written`
// what is to be flushed (and then closed) with it.
using Fill = std::function<void(FileSystem::Directory& staging, HandoffJob& job,
                                std::size_t device, Handles& written)>;

// One submission of a job for each of several devices. The jobs are made a group at a time, as
// many as the descriptors allow: each job of a group staged whole, then everything of the group
// flushed together (the staging directories, all they hold, and the files that its jobs share
// with earlier ones), so that the flushes share the file system's commits instead of waiting for
// one each, then each job published by its rename, and the inbox flushed once.
class Submission {
  public:
    // `blank` is the job that each job begins as.
    Submission(FileSystem& fs, FileSystem::Directory& inbox, std::filesystem::path inboxDir,
               const std::stop_token& stop, HandoffJob blank, SubmitReport& report)
        : fs_(fs),
          inbox_(inbox),
          inboxDir_(std::move(inboxDir)),
          stop_(stop),
          blank_(std::move(blank)),
          report_(report) {}

    // Makes the jobs of devices [begin, end), which may link to the files of `shared` (made by
    // the first job): those are flushed too, since a link changes the file, and closed with the
    // last group. Throws what stopped a device, once the jobs made whole before it are
    // published.
    void makeGroup(const std::vector<std::string>& devices, std::size_t begin, std::size_t end,
                   const Fill& fill, std::vector<std::unique_ptr<FileSystem::File>>& shared);

  private:
    FileSystem& fs_;
    FileSystem::Directory& inbox_;
    std::filesystem::path inboxDir_;
    const std::stop_token& stop_;
    HandoffJob blank_;
    SubmitReport& report_;
};

void Submission::makeGroup(const std::vector<std::string>& devices, std::size_t begin,
                           std::size_t end, const Fill& fill,
                           std::vector<std::unique_ptr<FileSystem::File>>& shared) {
    std::vector<std::unique_ptr<StagedJob>> staged;
    std::vector<HandoffJob> jobs;
    Handles written;  // flushed, then closed
    std::exception_ptr failure;
    for (std::size_t device = begin; device < end; ++device) {
        try {
            throwIfStopped(stop_);
            HandoffJob job = blank_;
            job.id = job_id::make();
            job.deviceId = devices[device];
            auto staging = std::make_unique<StagedJob>(inbox_, inboxDir_, job);
            Handles own;  // closed before a failed job's folder is removed
            staging->fill([&] {
                fill(staging->directory(), job, device, own);
                throwIfStopped(stop_);
                job.createdAt = std::chrono::system_clock::now();
                const std::string record = recordOf(job);
                // The staging directory is its writer's alone: the record needs no temporary.
                own.push_back(inInbox(inboxDir_, [&] {
                    return staging->directory().createFile(std::string(layout::recordName),
                                                           record);
                }));
            });
            for (auto& handle : own) written.push_back(std::move(handle));
            staged.push_back(std::move(staging));
            jobs.push_back(std::move(job));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    // A stop leaves out whatever is not published yet; another failure, only the job it struck
    // and those after it.
    if (failure && stop_.stop_requested()) throw HandoffError::cancelled();
    if (staged.empty()) std::rethrow_exception(failure);

    std::vector<Handle*> held;
    if (failure || end == devices.size()) {
        // First, so that the copies' data, which takes longest, is on its way first.
        written.insert(written.begin(), std::make_move_iterator(shared.begin()),
                       std::make_move_iterator(shared.end()));
        shared.clear();
    } else {
        for (const auto& file : shared) held.push_back(file.get());
    }
    for (const auto& job : staged) held.push_back(&job->directory());
    throwIfStopped(stop_);  // before the flushes, which may take long after large copies
    inInbox(inboxDir_, [&] { fs_.syncAllAndClose(std::move(written), held); });
    throwIfStopped(stop_);
    // The renames are the commit points: once one succeeds its job is out, and a stop that comes
    // now is too late for it.
    std::size_t published = 0;
    try {
        for (; published < staged.size(); ++published) {
            staged[published]->publish(jobs[published].id);
            report_.jobs.push_back(std::move(jobs[published]));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Readers may see the jobs already, so a failed flush of the inbox can be neither undone nor
    // told as if nothing had happened.
    if (published > 0) {
        try {
            inbox_.sync();
        } catch (const std::system_error&) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// Runs `work`, which fills the report, and records in it what stopped it; a stop may cut a step
// short in that step's own way, as a copy that gives up, and is told as such.
template <typename Work>
SubmitReport reported(const std::stop_token& stop, Work&& work) noexcept {
    SubmitReport report;
    try {
        try {
            std::forward<Work>(work)(report);
        } catch (...) {
            throwIfStopped(stop);
            throw;
        }
    } catch (...) {
        report.failure = std::current_exception();
    }
    return report;
}

// The throwing form of a submission for one device.
HandoffJob only(SubmitReport report) {
    if (report.failure) std::rethrow_exception(report.failure);
    return std::move(report.jobs.front());
}

}  // namespace

SubmitReport HandoffStore::submit(const std::vector<std::filesystem::path>& urls,
                                  const std::vector<std::string>& devices, std::stop_token stop,
                                  const Progress& progress) const noexcept {
    return reported(stop, [&](SubmitReport& report) {
        if (urls.empty()) throw HandoffError::noFiles();
        if (urls.size() > maxFiles) throw HandoffError::tooManyFiles();
        throwIfStopped(stop);
        if (devices.empty()) return;
        const auto inboxDir = inbox();
        const auto inboxOpen = openInboxToWrite();

        std::vector<Source> sources;
        std::uint64_t total = 0;
        for (const auto& url : urls) {
            sources.push_back(checkedSource(*fs_, url));
            total += sources.back().size;
        }
        ProgressReport told(progress, total);
        // The first job's copies, which the others link to.
        std::vector<std::unique_ptr<FileSystem::File>> copies;
        const Fill fill = [&](FileSystem::Directory& staging, HandoffJob& job,
                              std::size_t device, Handles& written) {
            told.beginDevice(device);
            for (std::size_t index = 0; index < sources.size(); ++index) {
                throwIfStopped(stop);
                const Source& source = sources[index];
                auto numbered = inInbox(inboxDir, [&] {
                    return staging.createDirectory(layout::fileDirectoryName(index));
                });
                // A failed copy names the file that was shared, which the user knows.
                if (copies.size() == index) {
                    copies.push_back(
                        numbered->copyFile(*source.url, source.name, stop,
                                           told.ofCopy(source.size, false)));
                } else if (auto copy = numbered->linkOrCopy(*copies[index], source.name, stop,
                                                            told.ofCopy(source.size, true))) {
                    written.push_back(std::move(copy));
                }
                written.push_back(std::move(numbered));
                job.files.push_back(layout::fileEntry(index, source.name));
            }
        };

        // Each staged job holds its folder, its lock, a folder for each file and its record.
        const std::size_t perJob = sources.size() + 3;
        const std::size_t budget = descriptorBudget();
        const std::size_t group = std::max<std::size_t>(
            1, budget > sources.size() ? (budget - sources.size()) / perJob : 1);
        Submission submission(*fs_, *inboxOpen, inboxDir, stop, HandoffJob(), report);
        for (std::size_t begin = 0; begin < devices.size(); begin += group) {
            submission.makeGroup(devices, begin, std::min(devices.size(), begin + group), fill,
                                 copies);
        }
    });
}

SubmitReport HandoffStore::submit(const std::string& text,
                                  const std::vector<std::string>& devices) const noexcept {
    const std::stop_token never;
    return reported(never, [&](SubmitReport& report) {
        if (text.empty()) throw HandoffError::emptyText();
        if (devices.empty()) return;
        const auto inboxDir = inbox();
        const auto inboxOpen = openInboxToWrite();
        const Fill fill = [&](FileSystem::Directory&, HandoffJob& job, std::size_t, Handles&) {
            job.text = text;
        };
        const std::size_t group = descriptorBudget() / 3;
        Submission submission(*fs_, *inboxOpen, inboxDir, never, HandoffJob(), report);
        std::vector<std::unique_ptr<FileSystem::File>> none;
        for (std::size_t begin = 0; begin < devices.size(); begin += group) {
            submission.makeGroup(devices, begin, std::min(devices.size(), begin + group), fill,
                                 none);
        }
    });
}

HandoffJob HandoffStore::submit(const std::vector<std::filesystem::path>& urls,
                                const std::string& to, std::stop_token stop) const {
    return only(submit(urls, std::vector<std::string>{to}, std::move(stop)));
}

HandoffJob HandoffStore::submit(const std::string& text, const std::string& to) const {
    return only(submit(text, std::vector<std::string>{to}));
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
        if (e.code() != std::errc::too_many_symbolic_link_levels) inbox_failure::fail(e, inboxDir);
        // Never followed, as by every other operation: what lies behind it is not the store's.
        throw std::system_error(e.code(), inbox_failure::inboxName(inboxDir) +
                                              " is a symbolic link, which the store doesn't follow");
    }
}

}  // namespace zuvo
