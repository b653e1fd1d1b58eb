#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "delivery_engine.hpp"
#include "journal.hpp"
#include "log.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo::companion {

class DeviceFolder;

// Moves jobs from the store to their devices through an engine, once each: claims them, puts
// their files into the device's folder under names the journal holds before they are made,
// has the engine carry them, and finishes a job once the engine says the device has every file.
// A job for a device that isn't paired, or while the engine can't be asked, waits claimed; one
// that can't be finished stays for the next step. Its own claims from a run that ended without
// finishing them are handed to it again at the start (claimed), so that a delivery cut short
// goes on where the journal says it was. Keeps the store's device list as the engine has it. Not
// thread-safe; no step throws.
class Courier {
  public:
    using Clock = std::chrono::steady_clock;
    using Notify = std::function<void(const std::string& summary, const std::string& body)>;

    Courier(
        HandoffStore store, Journal& journal, DeliveryEngine& engine, Log& log,
        std::filesystem::path deviceListLock, Notify notify = {},
        std::function<Timestamp()> now = [] { return std::chrono::system_clock::now(); },
        std::shared_ptr<FileSystem> fileSystem = systemFileSystem());
    ~Courier();

    // Takes up the claims that an earlier run was handed and did not finish; where the journal
    // can't be written, the next steps try again before anything else.
    void start();
    // The inbox may hold new jobs.
    void inboxChanged() { inboxChanged_ = true; }
    // Does what is to do now: takes jobs, delivers, confirms, finishes.
    void step();
    // When step() should run next without anything having happened; none: only on an event.
    std::optional<Clock::time_point> deadline() const {
        Clock::time_point next = renewAt_;
        if (retryAt_) next = std::min(next, *retryAt_);
        if (sweepAt_) next = std::min(next, *sweepAt_);
        return next;
    }
    // Gives back the claims of the jobs that wait with no name chosen in a folder yet.
    void stop();
    // The clock that retries, renewals and sweeps go by (for tests); from now on.
    void useClock(std::function<Clock::time_point()> clock);

    // The jobs held now, by device: for tests and status.
    std::size_t waiting() const;
    std::size_t inFlight() const;

  private:
    struct Active;
    void take();
    void renewClaims();
    // Jobs placed for a device that is no longer paired, or whose folder is another now.
    void followDestinations();
    void placeWaiting();
    // Hands back, from the store, the jobs that wait without them.
    void takeUpAgain();
    void place(std::vector<Active*>& jobs);
    // The names (and sizes, and what each must be) of the job's files: whether they changed.
    bool nameFiles(Active& job, DeviceFolder& folder);
    // Puts the named files in, the names recorded already.
    void putFiles(Active& job, DeviceFolder& folder);
    void placementFailed(Active& job, const std::system_error& e);
    // Says, once while it lasts, that files can't be put into the device's folder at `path`,
    // tells the user, and tries again later.
    void folderFailed(const std::string& device, const std::filesystem::path& path,
                      const std::string& message, std::error_code reason);
    // Says, once, that the journal can't be written, and tries again later.
    void journalFailed(const std::system_error& e);
    std::unique_ptr<FileSystem::Input> source(const Active& job, std::size_t index) const;
    // The deliver of a take (or of the claims found again) that makes each job one the courier
    // holds, its plan from the journal where it has one, recorded before it returns; `added`
    // gets their names.
    HandoffStore::Deliver adopting(std::vector<std::string>& added);
    void confirm(const std::set<std::string>& devices, bool everyFile);
    // Whether it was finished (or was gone already).
    bool finish(Active& job);
    void followDevices();
    void retryLater();
    std::string chooseName(Active& job, std::size_t index, DeviceFolder& folder);
    void reportUndeliverable(Active& job);

    HandoffStore store_;
    Journal& journal_;
    DeliveryEngine& engine_;
    Log& log_;
    std::filesystem::path deviceListLock_;
    Notify notify_;
    std::function<Timestamp()> now_;
    std::shared_ptr<FileSystem> fileSystem_;
    std::map<std::string, std::unique_ptr<Active>> jobs_;
    bool started_ = false;
    bool inboxChanged_ = true;
    bool devicesChanged_ = true;
    std::optional<Clock::time_point> retryAt_;
    std::optional<Clock::time_point> sweepAt_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    // When the claims are renewed and every file not confirmed is asked about again, in case
    // the engine's word of its arrival was lost.
    Clock::time_point renewAt_;
    std::map<std::filesystem::path, std::set<std::string>> reserved_;  // names held, by folder
    std::set<std::string> recheck_;  // devices to ask about at once
};

}  // namespace zuvo::companion
