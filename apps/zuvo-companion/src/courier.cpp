#include "courier.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "delivered_names.hpp"
#include "device_folder.hpp"
#include "device_list_update.hpp"
#include "printable.hpp"

namespace zuvo::companion {
namespace {

using namespace std::chrono_literals;

constexpr auto retryDelay = 5s;
// How often the claims held are dated anew, well within any sensible age that a purge of taken
// jobs removes them at.
constexpr auto renewInterval = std::chrono::minutes(30);
// The name the companion's claims carry in the store.
constexpr std::string_view consumerName = "zuvo-companion";
// How long files may wait unasked while the engine counts as many outstanding as there are
// (some may be others' files).
constexpr auto sweepDelay = 5s;

std::string fileNameOf(const std::string& recorded) {
    const auto slash = recorded.rfind('/');
    return slash == std::string::npos ? recorded : recorded.substr(slash + 1);
}

// The directory that holds the job's file at `recorded` (a path below the job's folder, in
// whatever form the record has it), reached name by name beneath the folder and never through a
// link, and the file's name in it; none where that way is not plain (a "." or "..", a link on
// it), so that the file is copied through its handle instead.
std::optional<std::pair<std::shared_ptr<FileSystem::Directory>, std::string>> holderOf(
    const TakenJob& job, const std::string& recorded) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= recorded.size();) {
        const auto slash = std::min(recorded.find('/', at), recorded.size());
        const std::string name = recorded.substr(at, slash - at);
        if (name == "." || name == "..") return std::nullopt;
        if (!name.empty()) names.push_back(name);
        at = slash + 1;
    }
    if (names.empty()) return std::nullopt;
    try {
        std::shared_ptr<FileSystem::Directory> holder = job.folder();
        for (std::size_t i = 0; i + 1 < names.size(); ++i) holder = holder->openDirectory(names[i]);
        return std::pair{std::move(holder), names.back()};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

struct Courier::Active {
    InFlight plan;
    FileSystem::Identity folder;             // the job's folder, as it was claimed
    std::optional<TakenJob> taken;           // as handed out, while it is being placed
    std::optional<Destination> destination;  // where its files are, once placed
    std::vector<bool> confirmed;
    bool placed = false;
    bool reported = false;  // that it can't be delivered was said

    std::size_t count() const { return plan.files.size(); }
};

Courier::Courier(HandoffStore store, Journal& journal, DeliveryEngine& engine, Log& log,
                 std::filesystem::path deviceListLock, Notify notify,
                 std::function<Timestamp()> now, std::shared_ptr<FileSystem> fileSystem)
    : store_(std::move(store)),
      journal_(journal),
      engine_(engine),
      log_(log),
      deviceListLock_(std::move(deviceListLock)),
      notify_(std::move(notify)),
      now_(std::move(now)),
      fileSystem_(std::move(fileSystem)),
      renewAt_(clock_() + renewInterval) {}

void Courier::useClock(std::function<Clock::time_point()> clock) {
    clock_ = std::move(clock);
    renewAt_ = clock_() + renewInterval;
    retryAt_.reset();
    sweepAt_.reset();
}

Courier::~Courier() = default;

void Courier::start() {
    // The claims handed to this consumer before, by a run that ended without finishing them:
    // each goes on where the journal says it was.
    std::vector<std::string> added;
    try {
        const TakeReport report = store_.claimed(consumerName, adopting(added));
        for (const auto& skipped : report.skipped) {
            log_.problem("skipped:" + skipped.name, Log::Priority::warning, skipped.sentence);
        }
        // What the journal holds beyond them was finished, or taken away meanwhile.
        std::vector<std::string> gone;
        for (const auto& [name, plan] : journal_.jobs()) {
            if (!jobs_.contains(name)) gone.push_back(name);
        }
        for (const auto& name : gone) journal_.forget(name);
        journal_.commit();
    } catch (const std::system_error& e) {
        journalFailed(e);
        return;
    }
    started_ = true;
}

void Courier::journalFailed(const std::system_error& e) {
    log_.problem("journal", Log::Priority::error,
                 std::string(e.what()) + "; jobs wait in the store until it can be written");
    retryLater();
}

void Courier::retryLater() {
    const auto at = clock_() + retryDelay;
    if (!retryAt_ || *retryAt_ > at) retryAt_ = at;
}

void Courier::step() {
    bool retrying = false;
    if (retryAt_ && clock_() >= *retryAt_) {
        retryAt_.reset();
        retrying = true;
        inboxChanged_ = true;
    }
    if (!started_) {
        start();
        if (!started_) return;
    }
    const bool renewing = clock_() >= renewAt_;
    if (renewing) renewClaims();
    DeliveryEngine::Changes changes = engine_.takeChanges();
    if (changes.devices || devicesChanged_ || retrying) {
        devicesChanged_ = false;
        followDevices();
    }
    if (inboxChanged_) {
        inboxChanged_ = false;
        take();
    }
    followDestinations();
    placeWaiting();
    if (retrying || renewing) {
        for (const auto& [name, job] : jobs_) changes.progress.insert(job->plan.device);
    }
    changes.progress.merge(recheck_);
    recheck_.clear();
    bool everyFile = retrying || renewing;
    if (sweepAt_ && clock_() >= *sweepAt_) {
        sweepAt_.reset();
        everyFile = true;
        for (const auto& [name, job] : jobs_) changes.progress.insert(job->plan.device);
    }
    confirm(changes.progress, everyFile);
    try {
        journal_.commit();
        log_.ended("journal", "The journal can be written again");
    } catch (const std::system_error& e) {
        journalFailed(e);
    }
}

HandoffStore::Deliver Courier::adopting(std::vector<std::string>& added) {
    return [this, &added](std::span<const TakenJob> batch) {
        const std::size_t before = added.size();
        for (const TakenJob& taken : batch) {
            auto active = std::make_unique<Active>();
            const std::size_t files = taken.job.text ? 1 : taken.job.files.size();
            const auto known = journal_.jobs().find(taken.name);
            if (known != journal_.jobs().end() && known->second.files.size() == files &&
                known->second.device == taken.job.deviceId) {
                active->plan = known->second;
            } else {
                active->plan = InFlight{taken.name, taken.job.deviceId, taken.job.text.has_value(),
                                        std::vector<PlannedFile>(files)};
                journal_.record(active->plan);
            }
            active->folder = taken.identity;
            active->taken = taken;
            added.push_back(taken.name);
            jobs_[taken.name] = std::move(active);
        }
        try {
            journal_.commit();
        } catch (...) {
            for (std::size_t i = before; i < added.size(); ++i) jobs_.erase(added[i]);
            added.resize(before);
            throw;
        }
        return batch.size();
    };
}

void Courier::renewClaims() {
    renewAt_ = clock_() + renewInterval;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const EntryOutcome outcome = store_.renew(it->first);
        if (outcome.status == EntryOutcome::Status::absent ||
            outcome.status == EntryOutcome::Status::notTaken) {
            // Taken away meanwhile (purged, or given back by hand): no longer ours to deliver.
            log_.warning("The job " + cli::quotedName(it->first) +
                         " was taken from the companion before it was delivered");
            journal_.forget(it->first);
            it = jobs_.erase(it);
            continue;
        }
        if (outcome.status == EntryOutcome::Status::failed && outcome.problem) {
            log_.problem("renew:" + it->first, Log::Priority::warning, outcome.problem->sentence);
        }
        ++it;
    }
}

void Courier::take() {
    std::vector<std::string> added;
    TakeReport report;
    try {
        report = store_.takePending(SIZE_MAX, adopting(added), consumerName);
    } catch (const std::system_error& e) {
        journalFailed(e);
        return;
    }
    if (report.failure) {
        log_.problem("take", Log::Priority::warning, report.failure->sentence);
        retryLater();
    } else {
        log_.ended("take");
    }
    for (const auto& skipped : report.skipped) {
        log_.problem("skipped:" + skipped.name, Log::Priority::warning, skipped.sentence);
    }
}

void Courier::followDestinations() {
    if (!engine_.reachable()) return;
    for (auto& [name, job] : jobs_) {
        if (!job->placed) continue;
        const auto destination = engine_.destination(job->plan.device);
        if (!destination) {
            // Unpaired while its files were on their way: it waits for the device to be paired
            // again, and is put into that folder then.
            reportUndeliverable(*job);
        } else if (*destination != *job->destination) {
            // Paired anew, or its folder moved: what is in the old one is no longer sent. The
            // job is put into the new one, under names of its own there.
            job->placed = false;
            job->destination.reset();
            job->confirmed.clear();
            for (PlannedFile& file : job->plan.files) file = PlannedFile{};
            journal_.record(job->plan);
        }
    }
}

void Courier::placeWaiting() {
    // Handed out again first: that may drop a job.
    if (std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& entry) {
            const Active& job = *entry.second;
            return !job.placed && !job.taken && engine_.destination(job.plan.device);
        })) {
        takeUpAgain();
    }
    std::vector<Active*> waiting;
    for (auto& [name, job] : jobs_) {
        if (!job->placed) waiting.push_back(job.get());
    }
    if (waiting.empty()) return;
    place(waiting);
    // What goes on waiting lets go of its folder and inbox, held by each take: a backlog for a
    // device that can't be reached holds no descriptors.
    for (Active* job : waiting) {
        if (!job->placed) job->taken.reset();
    }
}

void Courier::takeUpAgain() {
    // The claims are ours already: claimed() hands them out again, changing nothing. Only the
    // folder that was claimed is the job: another put in its place is no job of ours.
    std::set<std::string> replaced;
    const TakeReport report = store_.claimed(consumerName, [&](std::span<const TakenJob> batch) {
        for (const TakenJob& taken : batch) {
            const auto found = jobs_.find(taken.name);
            if (found == jobs_.end() || found->second->placed || found->second->taken) continue;
            Active& job = *found->second;
            if (taken.identity == job.folder && taken.job.deviceId == job.plan.device &&
                job.count() == (taken.job.text ? 1 : taken.job.files.size())) {
                job.taken = taken;
            } else {
                replaced.insert(taken.name);
            }
        }
        return batch.size();
    });
    for (const auto& skipped : report.skipped) {
        log_.problem("skipped:" + skipped.name, Log::Priority::warning, skipped.sentence);
    }
    for (const auto& name : replaced) {
        log_.warning("The job " + cli::quotedName(name) +
                     " was replaced in the inbox by another folder, which is not delivered");
        journal_.forget(name);
        jobs_.erase(name);
    }
    // What it didn't hand out is no longer the companion's claim (finished, given back or purged
    // by another), or can't be read (said above): not asked about again and again.
    std::set<std::string> unread;
    for (const auto& skipped : report.skipped) unread.insert(skipped.name);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const Active& job = *it->second;
        if (job.placed || job.taken || !engine_.destination(job.plan.device)) {
            ++it;
            continue;
        }
        // One that can't be read now keeps its record, for a start that finds it again.
        if (!unread.contains(it->first)) {
            log_.warning("The job " + cli::quotedName(it->first) +
                         " was taken from the companion before it was delivered");
            journal_.forget(it->first);
        }
        it = jobs_.erase(it);
    }
}

void Courier::reportUndeliverable(Active& job) {
    const std::string name = engine_.deviceName(job.plan.device);
    const bool known = engine_.knows(job.plan.device);
    log_.problem("unpaired:" + job.plan.device, Log::Priority::warning,
                 "Jobs for " + cli::quotedName(name) + " wait in the store: " +
                     (known ? "the device isn't paired with Zuvo (zuvo-companion pair)"
                            : "Syncthing has no device of that id (zuvo-companion devices "
                              "lists those it has)"));
    if (!job.reported && notify_) {
        notify_("Couldn't send to " + name,
                known ? "It isn't paired with Zuvo: pair it with zuvo-companion pair, and the "
                        "files follow."
                      : "Syncthing doesn't know the device: add it in Syncthing, pair it with "
                        "zuvo-companion pair, and the files follow.");
    }
    job.reported = true;
}

std::string Courier::chooseName(Active& job, std::size_t index, DeviceFolder& folder) {
    std::string base;
    if (job.plan.text) {
        base = textFileName(job.taken && job.taken->job.text ? *job.taken->job.text : "");
    } else {
        base = safeEntryName(fileNameOf(job.taken->job.files[index]));
        if (base.empty()) base = "File";
    }
    std::set<std::string>& reserved = reserved_[folder.path()];
    const PlannedFile& file = job.plan.files[index];
    for (unsigned n = 1;; ++n) {
        std::string candidate = numberedName(base, n);
        if (reserved.contains(candidate)) continue;
        const auto present = folder.identityOf(candidate);
        // Free, or the very file already linked in under it (by a run whose record of it was
        // lost): never a second name for one file.
        if (!present || (!file.copied && file.identity && *present == *file.identity)) {
            reserved.insert(candidate);
            return candidate;
        }
    }
}

void Courier::place(std::vector<Active*>& jobs) {
    std::map<std::filesystem::path, std::unique_ptr<DeviceFolder>> folders;
    // The names every job holds in each folder, made or to be made.
    reserved_.clear();
    for (const auto& [name, job] : jobs_) {
        const auto destination =
            job->destination ? job->destination : engine_.destination(job->plan.device);
        if (!destination) continue;
        for (const auto& file : job->plan.files) {
            if (!file.target.empty()) reserved_[destination->path].insert(file.target);
        }
    }
    // Names first, for every job, recorded together before anything is made under them.
    std::vector<std::pair<Active*, DeviceFolder*>> ready;
    for (Active* job : jobs) {
        const auto destination = engine_.destination(job->plan.device);
        if (!destination) {
            if (engine_.reachable()) reportUndeliverable(*job);
            continue;
        }
        if (!job->taken) continue;
        log_.ended("unpaired:" + job->plan.device);
        auto& folder = folders[destination->path];
        try {
            if (!folder) folder = std::make_unique<DeviceFolder>(destination->path, fileSystem_);
        } catch (const std::system_error& e) {
            folderFailed(job->plan.device, destination->path, e.what(), e.code());
            continue;
        }
        job->destination = destination;
        try {
            if (nameFiles(*job, *folder)) journal_.record(job->plan);
            ready.emplace_back(job, folder.get());
            log_.ended("job:" + job->plan.name);
        } catch (const std::system_error& e) {
            // The job's own files can't be read.
            log_.problem(
                "job:" + job->plan.name, Log::Priority::warning,
                "Couldn't deliver the job " + cli::quotedName(job->plan.name) + ": " + e.what());
            retryLater();
        }
    }
    // Nothing is made under a name that the journal doesn't hold.
    try {
        journal_.commit();
    } catch (const std::system_error& e) {
        journalFailed(e);
        return;
    }
    std::map<std::filesystem::path, std::vector<Active*>> placedIn;
    for (auto [job, folder] : ready) {
        try {
            putFiles(*job, *folder);
            placedIn[folder->path()].push_back(job);
        } catch (const std::system_error& e) {
            placementFailed(*job, e);
        }
    }
    for (auto& [path, placed] : placedIn) {
        try {
            folders[path]->sync();
        } catch (const std::system_error& e) {
            folderFailed(placed.front()->plan.device, path, e.what(), e.code());
            continue;
        }
        log_.ended("folder:" + path.native());
        std::vector<std::string> announced;
        for (Active* job : placed) {
            // A file that was there before (a delivery cut short) may be on the device already,
            // which no event will tell.
            recheck_.insert(job->plan.device);
            job->placed = true;
            job->taken.reset();
            job->confirmed.assign(job->count(), false);
            for (const auto& file : job->plan.files) announced.push_back(file.target);
        }
        engine_.announce(*placed.front()->destination, announced);
    }
}

void Courier::placementFailed(Active& job, const std::system_error& e) {
    folderFailed(job.plan.device, job.destination->path,
                 "Couldn't deliver the job " + cli::quotedName(job.plan.name) + ": " + e.what(),
                 e.code());
}

void Courier::folderFailed(const std::string& device, const std::filesystem::path& path,
                           const std::string& message, std::error_code reason) {
    // One problem a folder, said anew only for another reason, however many jobs it stops.
    const std::string key = "folder:" + path.native();
    const bool told = log_.ongoing(key);
    log_.problem(key, Log::Priority::warning, message + "; the jobs for it wait",
                 reason.category().name() + std::string(":") + std::to_string(reason.value()));
    if (!told && notify_) {
        notify_("Couldn't send to " + engine_.deviceName(device),
                "Its folder " + cli::quotedName(path.native()) +
                    " can't take the files: " + reason.message() + ". They wait until it can.");
    }
    retryLater();
}

std::unique_ptr<FileSystem::Input> Courier::source(const Active& job, std::size_t index) const {
    if (job.plan.text) return nullptr;
    return job.taken->openFile(index);
}

bool Courier::nameFiles(Active& job, DeviceFolder& folder) {
    InFlight& plan = job.plan;
    bool changed = false;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        PlannedFile& file = plan.files[i];
        if (plan.text) {
            const auto size = static_cast<std::int64_t>(job.taken->job.text.value_or("").size());
            changed = changed || file.size != size || !file.copied;
            file.size = size;
            file.copied = true;
        } else {
            const auto opened = source(job, i);
            const FileIdentity identity = identityOf(opened->identity());
            if (!file.copied && file.identity != identity) {
                file.identity = identity;
                changed = true;
            }
            file.size = static_cast<std::int64_t>(opened->size());
        }
        if (file.target.empty()) {
            file.target = chooseName(job, i, folder);
            changed = true;
        }
    }
    return changed;
}

void Courier::putFiles(Active& job, DeviceFolder& folder) {
    InFlight& plan = job.plan;
    const std::string text = job.taken->job.text.value_or("");
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        PlannedFile& file = plan.files[i];
        const auto opened = source(job, i);
        for (;;) {
            const auto present = folder.identityOf(file.target);
            if (present && file.identity && *present == *file.identity) break;
            if (present) {
                // Someone else's file took the name meanwhile.
                file.target = chooseName(job, i, folder);
                journal_.record(plan);
                journal_.commit();
                continue;
            }
            if (!file.copied) {
                const FileIdentity identity = identityOf(opened->identity());
                if (file.identity != identity) {
                    file.identity = identity;
                    journal_.record(plan);
                    journal_.commit();
                }
                const auto holder = holderOf(*job.taken, job.taken->job.files[i]);
                const auto put =
                    holder ? folder.link(*holder->first, holder->second, *opened, file.target)
                           : DeviceFolder::Put::elsewhere;
                if (put == DeviceFolder::Put::done) break;
                if (put == DeviceFolder::Put::taken) continue;
                file.copied = true;
                file.identity.reset();
            }
            const std::string partial = partialName(plan.name, i);
            if (!file.identity || folder.identityOf(partial) != file.identity) {
                file.identity =
                    plan.text ? folder.writeIn(text, partial) : folder.copyIn(*opened, partial);
                journal_.record(plan);
                journal_.commit();
            }
            if (folder.rename(partial, file.target) == DeviceFolder::Put::done) break;
        }
    }
}

void Courier::confirm(const std::set<std::string>& devices, bool everyFile) {
    // Files not confirmed yet, by device and folder: each is asked about only while the engine
    // counts fewer files outstanding than there are, so that a backlog costs a question per
    // change rather than one per file.
    std::map<std::pair<std::string, std::string>, std::size_t> unconfirmed;
    for (const auto& [name, job] : jobs_) {
        if (!job->placed || !devices.contains(job->plan.device) ||
            engine_.destination(job->plan.device) != job->destination) {
            continue;
        }
        unconfirmed[{job->plan.device, job->destination->folder}] += static_cast<std::size_t>(
            std::count(job->confirmed.begin(), job->confirmed.end(), false));
    }
    std::set<std::pair<std::string, std::string>> asked;
    for (auto& [key, count] : unconfirmed) {
        const auto& [device, folder] = key;
        const Active* any = nullptr;
        for (const auto& [name, job] : jobs_) {
            if (job->placed && job->plan.device == device && job->destination->folder == folder) {
                any = job.get();
                break;
            }
        }
        const auto outstanding = engine_.outstanding(device, *any->destination);
        if (everyFile || !outstanding || *outstanding < count) {
            asked.insert(key);
        } else {
            sweepAt_ = clock_() + sweepDelay;
        }
    }
    std::vector<Active*> complete;
    for (auto& [name, job] : jobs_) {
        if (!job->placed || !asked.contains({job->plan.device, job->destination->folder})) continue;
        bool all = true;
        for (std::size_t i = 0; i < job->count(); ++i) {
            if (!job->confirmed[i]) {
                job->confirmed[i] = engine_.has(job->plan.device, *job->destination,
                                                job->plan.files[i].target, job->plan.files[i].size);
            }
            all = all && job->confirmed[i];
        }
        if (all) complete.push_back(job.get());
    }
    // What arrived, told once a device for all the jobs finished together: a backlog is one
    // notification, not one a job.
    struct Arrived {
        std::string what;  // of a job alone
        std::size_t jobs = 0;
        std::size_t files = 0;
    };
    std::map<std::string, Arrived> arrived;
    for (Active* job : complete) {
        const std::string device = job->plan.device;
        const std::string what = job->plan.text      ? std::string("Your text")
                                 : job->count() == 1 ? job->plan.files.front().target
                                                     : std::to_string(job->count()) + " files";
        const std::size_t files = job->count();
        if (!finish(*job)) continue;
        Arrived& told = arrived[device];
        told.what = what;
        ++told.jobs;
        told.files += files;
    }
    if (!notify_) return;
    for (const auto& [device, told] : arrived) {
        notify_((told.jobs == 1 ? told.what : std::to_string(told.files) + " files") +
                    " arrived on " + engine_.deviceName(device),
                "");
    }
}

bool Courier::finish(Active& job) {
    const EntryOutcome outcome = store_.finish(job.plan.name);
    if (outcome.status == EntryOutcome::Status::failed) {
        log_.problem(
            "finish:" + job.plan.name, Log::Priority::warning,
            outcome.problem ? outcome.problem->sentence : "Couldn't finish " + job.plan.name);
        retryLater();
        return false;
    }
    log_.ended("finish:" + job.plan.name);
    journal_.delivered(job.plan.name, job.plan.device, now_());
    jobs_.erase(job.plan.name);
    return true;
}

void Courier::followDevices() {
    try {
        updateDeviceList(store_, deviceListLock_, [&](const std::vector<HandoffDevice>& listed) {
            return engine_.devices(listed);
        });
        log_.ended("devices");
    } catch (const std::exception& e) {
        log_.problem("devices", Log::Priority::warning,
                     std::string("Couldn't write the device list: ") + e.what());
        retryLater();
    }
}

void Courier::stop() {
    // A job with a name chosen may have a file in its folder already: it stays claimed, so that
    // the next run goes on with it under the journal's names.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        Active& job = *it->second;
        const bool named = std::any_of(job.plan.files.begin(), job.plan.files.end(),
                                       [](const auto& f) { return !f.target.empty(); });
        if (!job.placed && !named &&
            store_.release(job.plan.name).status == EntryOutcome::Status::done) {
            journal_.forget(job.plan.name);
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    try {
        journal_.commit();
    } catch (const std::system_error& e) {
        log_.error(e.what());
    }
}

std::size_t Courier::waiting() const {
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const auto& entry) { return !entry.second->placed; }));
}

std::size_t Courier::inFlight() const {
    return jobs_.size() - waiting();
}

}  // namespace zuvo::companion
