#include "claim_folder.hpp"

#include <system_error>

#include "layout.hpp"
#include "random_bytes.hpp"

namespace zuvo {
namespace {

const std::string claimMarker(layout::claimMarkerName);

// The name under which a link waits in a job folder to be swapped with its marker.
std::string swapName() {
    return claimMarker + "." + random_bytes::hex(8, "Couldn't make a temporary name") + ".tmp";
}

bool linksRefused(const std::error_code& code) {
    return code == std::errc::cross_device_link || code == std::errc::operation_not_permitted ||
           code == std::errc::operation_not_supported || code == std::errc::too_many_links;
}

}  // namespace

BatchMarker::BatchMarker(ClaimFolder& folder, std::string line, std::string handedOut) noexcept
    : folder_(folder), line_(std::move(line)), handedOut_(std::move(handedOut)) {}

BatchMarker::~BatchMarker() {
    unname();
}

void BatchMarker::prepare() {
    const std::lock_guard lock(making_);
    if (file_) return;
    std::string name;
    std::unique_ptr<FileSystem::File> file = folder_.create(line_, name);
    // On stable storage before any link to it: a journal may commit a link before data never
    // flushed, and a claim would come back after a power loss naming no one, never taken over.
    file->sync();
    file_ = std::move(file);
    name_ = std::move(name);
}

std::unique_ptr<FileSystem::File> BatchMarker::claim(FileSystem::Directory& job) {
    prepare();
    try {
        folder_.held().link(name_, job, claimMarker);
        return nullptr;
    } catch (const std::system_error& e) {
        if (!linksRefused(e.code())) throw;
    }
    // A marker of its own, through a name of its own where the folder takes a link within it.
    const std::string own = line_ + handedOut_;
    const std::string waiting = swapName();
    std::unique_ptr<FileSystem::File> file = job.createFile(waiting, own);
    try {
        file->sync();  // as the batch's marker, before it becomes the claim
        job.link(waiting, job, claimMarker);
    } catch (const std::system_error& e) {
        file.reset();
        job.removeFile(waiting);
        if (!linksRefused(e.code())) throw;
        return job.createFile(claimMarker, own);
    }
    job.removeFile(waiting);
    return file;
}

bool BatchMarker::takeOver(FileSystem::Directory& job, const FileSystem::Identity& abandoned) {
    prepare();
    // One take-over of a job at a time, under the job folder's lock: a take that judged the
    // claim abandoned too never swaps its own in over the claim of one that took it over first,
    // where being killed before it swapped back would leave its own, abandoned in turn.
    std::unique_ptr<FileSystem::Lock> lock;
    try {
        lock = job.tryLock(".");
    } catch (const std::system_error&) {
        return false;  // gone, or no lock to be had here: left for a later take
    }
    if (!lock) return false;  // another is taking it over
    // Still the claim judged: one taken over or given back meanwhile is not.
    if (job.identityOf(claimMarker) != abandoned) return false;
    const std::string waiting = swapName();
    try {
        folder_.held().link(name_, job, waiting);
    } catch (const std::system_error& e) {
        if (linksRefused(e.code())) return false;
        throw;
    }
    try {
        job.exchange(waiting, claimMarker);
    } catch (const std::system_error& e) {
        // No swap on this file system, or the marker went meanwhile (released, given back):
        // left as it is.
        job.removeFile(waiting);
        if (e.code() == std::errc::invalid_argument ||
            e.code() == std::errc::no_such_file_or_directory) {
            return false;
        }
        throw;
    }
    if (job.identityOf(waiting) != abandoned) {
        // Another claim took the abandoned one's place meanwhile: it is put back, also where
        // ours was given back in that moment.
        try {
            job.exchange(waiting, claimMarker);
            job.removeFile(waiting);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) throw;
            job.rename(waiting, claimMarker);
        }
        return false;
    }
    job.removeFile(waiting);
    return true;
}

void BatchMarker::handOut() {
    if (FileSystem::File* marker = file()) marker->append(handedOut_);
}

FileSystem::File* BatchMarker::file() noexcept {
    const std::lock_guard lock(making_);
    return file_.get();
}

void BatchMarker::unname() noexcept {
    const std::lock_guard lock(making_);
    if (name_.empty()) return;
    try {
        folder_.held().removeFile(name_);
    } catch (...) {
        // Removed with the folder.
    }
    name_.clear();
}

ClaimFolder::~ClaimFolder() {
    if (!dir_) return;
    try {
        // Only the folder made, never one that took its name since.
        inbox_.removeAllIfSame(name_, dir_->identity());
    } catch (...) {
        // Left for purge, which removes it once its lock has gone with this take.
    }
}

void ClaimFolder::removeIfLeft(FileSystem::Directory& inbox, const std::string& name) noexcept {
    try {
        // Held by its take from just after it was made: a take that finds it taken here, or
        // gone, makes another. Only the folder locked goes, never one that took its name since.
        const auto seen = inbox.identityOf(name);
        if (!seen) return;
        if (const auto lock = inbox.tryLock(name); lock && inbox.identityOf(name) == seen) {
            inbox.removeAllIfSame(name, *seen);
        }
    } catch (...) {
        // Tried again by the next take.
    }
}

FileSystem::Directory& ClaimFolder::held() {
    const std::lock_guard lock(mutex_);
    if (!dir_) throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor));
    return *dir_;
}

std::unique_ptr<FileSystem::File> ClaimFolder::create(std::string_view bytes, std::string& name) {
    const std::lock_guard lock(mutex_);
    // A take that cleans up after killed ones may lock or remove a folder in the moment before
    // its maker locks it: then another is made.
    constexpr int attempts = 8;
    for (int attempt = 1; !dir_; ++attempt) {
        std::string folder = layout::claimFolderName(
            random_bytes::hex(layout::withdrawnNonceHex / 2, "Couldn't make a temporary name"));
        std::unique_ptr<FileSystem::Directory> dir;
        try {
            dir = inbox_.createDirectory(folder);
        } catch (const std::system_error& e) {
            // Removed by such a take between its making and its opening.
            if (e.code() != std::errc::no_such_file_or_directory || attempt == attempts) throw;
            continue;
        }
        try {
            lock_ = inbox_.tryLock(folder);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory || attempt == attempts) {
                const FileSystem::Identity made = dir->identity();
                dir.reset();
                inbox_.removeAllIfSame(folder, made);
                throw;
            }
            continue;
        }
        if (!lock_ && attempt < attempts) continue;
        dir_ = std::move(dir);
        name_ = std::move(folder);
    }
    name = std::to_string(files_++);
    return dir_->createFile(name, bytes);
}

}  // namespace zuvo
