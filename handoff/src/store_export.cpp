/*
 * Copies the files of a taken job into a directory of the caller's choice, and takes back what it
 * made there if a step fails. exportJob first checks the claim marker and decodes the record, so
 * the target isn't touched for a job that can't be exported. Each listed file is then copied
 * through Made, which notes every new directory and file and keeps them open. Only a successful
 * flush of them all makes the copies stay; until then, leaving the scope removes them. The job
 * itself is left as it was.
 */
#include <string>
#include <system_error>
#include <vector>

#include "layout.hpp"
#include "no_directory.hpp"
#include "quoted_name.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;

// What an export made in its target, to flush, or to take away again when it fails: new
// directories (each with the directory it was made in) and files, in the order made.
class Made {
  public:
    explicit Made(Directory& target) : target_(target) {}
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    // The members are still alive while this body runs, which takeAway needs: its entries point
    // into the directories that held_ keeps open.
    ~Made() {
        if (!kept_) takeAway();
    }

    // The directory `relative` below the target (names joined by "/"), made where it is missing;
    // never through a link.
    Directory& directory(const std::string& relative) {
        Directory* at = &target_;
        // For "a/b" the parts are [0, 1) and [2, 3), and start = 4 ends the loop. An empty
        // `relative` runs no round and gives the target itself.
        for (std::size_t start = 0; start < relative.size();) {
            const std::size_t end = std::min(relative.find('/', start), relative.size());
            const std::string name = relative.substr(start, end - start);
            std::unique_ptr<Directory> next;
            try {
                next = at->createDirectory(name);
                // Noted only when made here: a directory that was there before is opened below
                // instead, and so is never taken away.
                made_.push_back({at, name, true});
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists) throw;
                next = at->openDirectory(name);
            }
            at = next.get();
            // Growing the vector moves the pointers, not the directories, so `at`, the entries'
            // `in` and references returned earlier stay valid.
            held_.push_back(std::move(next));
            start = end + 1;
        }
        return *at;
    }
    void file(Directory& in, const std::string& name, std::unique_ptr<FileSystem::File> file) {
        made_.push_back({&in, name, false});
        files_.push_back(std::move(file));
    }
    // Everything made, with the target: on stable storage once this returns.
    void flush(FileSystem& fs) {
        std::vector<FileSystem::Handle*> all{&target_};
        for (const auto& dir : held_) all.push_back(dir.get());
        for (const auto& file : files_) all.push_back(file.get());
        fs.syncAll(all);
        // Set last: if the flush throws, the destructor still takes everything away.
        kept_ = true;
    }

  private:
    struct Entry {
        // The target, or a directory owned by held_; not owned here.
        Directory* in;
        std::string name;
        bool directory;
    };

    void takeAway() noexcept {
        files_.clear();
        // Newest first, so that what lies in a directory goes before it: with "a" made and then
        // "a/x", x is removed and then a. A failure at one entry doesn't stop the rest.
        for (auto entry = made_.rbegin(); entry != made_.rend(); ++entry) {
            try {
                entry->directory ? entry->in->removeAll(entry->name)
                                 : entry->in->removeFile(entry->name);
            } catch (...) {
                // Left for the caller to see.
            }
        }
    }

    Directory& target_;
    std::vector<Entry> made_;
    std::vector<std::unique_ptr<Directory>> held_;
    std::vector<std::unique_ptr<FileSystem::File>> files_;
    bool kept_ = false;
};

}  // namespace

EntryOutcome HandoffStore::exportJob(std::string_view name,
                                     const std::filesystem::path& into) const noexcept {
    using Status = EntryOutcome::Status;
    EntryOutcome outcome;
    if (!layout::isPlainName(name)) return outcome;
    const std::string entry(name);
    const auto failed = [&](const std::string& why, std::error_code reason) {
        outcome.status = Status::failed;
        outcome.problem = EntryProblem{
            entry, "Couldn't export the job " + quotedName(entry) + ": " + why, reason};
        return outcome;
    };
    try {
        const auto inbox = openInbox(&outcome.problem);
        if (!inbox) {
            if (outcome.problem) outcome.status = Status::failed;
            return outcome;
        }
        std::unique_ptr<Directory> job;
        try {
            // Never through a link, as a take opens it.
            job = inbox->openDirectory(entry);
        } catch (const std::system_error& e) {
            if (noDirectoryThere(e.code())) return outcome;
            return failed(e.what(), e.code());
        }
        // Only a job that was taken is exported; one still in the queue is told as such.
        if (!job->status(std::string(layout::claimMarkerName)).exists()) {
            outcome.status = Status::notTaken;
            return outcome;
        }
        HandoffJob record;
        try {
            // The same limit that submission holds records to, so a record it wrote is never too
            // large here.
            record = decodeJob(job->readFile(std::string(layout::recordName), maxRecordBytes));
        } catch (const std::system_error& e) {
            return failed(std::string("its record couldn't be read: ") + e.code().message(),
                          e.code());
        } catch (const std::exception& e) {
            return failed(std::string("its record isn't a job: ") + e.what(), {});
        }
        // With "/." added, "out" becomes "out/.", whose last part is no link even where "out" is
        // one.
        try {
            // A link at `into` itself is the caller's own choice, and followed.
            const auto target = fs_->openDirectory(into.native() + "/.");
            // Declared after `target` and inside the try, so its removals run while the target is
            // still open, and before the failure is returned. A job without files, such as one of
            // text, makes nothing and ends as done.
            Made made(*target);
            for (const auto& file : record.files) {
                const auto below = layout::inJob(file);
                if (!below) {
                    throw std::system_error(
                        std::make_error_code(std::errc::cross_device_link),
                        "its file " + quotedName(file) + " leads outside its folder");
                }
                const std::string& relative = *below;
                const std::size_t slash = relative.rfind('/');
                // Opened before the target directory is made, so a file missing from the job adds
                // no directory of its own.
                auto input = job->openFile(relative);
                Directory& dir = made.directory(
                    slash == std::string::npos ? std::string() : relative.substr(0, slash));
                // For "1/a.txt" slash is 1 and the leaf "a.txt". Without a slash, npos + 1 wraps
                // to 0 and the leaf is the whole name.
                const std::string leaf = relative.substr(slash + 1);
                made.file(dir, leaf, dir.copyFrom(*input, leaf));
            }
            // Nothing counts as done before this returns; a failure here undoes the export like a
            // failed copy.
            made.flush(*fs_);
        } catch (const std::system_error& e) {
            return failed(e.what(), e.code());
        }
        outcome.status = Status::done;
    } catch (...) {
        outcome.status = Status::failed;
    }
    return outcome;
}

}  // namespace zuvo
