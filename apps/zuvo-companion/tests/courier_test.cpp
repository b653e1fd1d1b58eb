/*
 * Drives a Courier by hand over a real store, journal and folder in a temporary directory, with an
 * engine whose answers the test sets. A step puts the files of the jobs into the device's folder
 * and announces them; a later step asks the engine whether each file arrived, and finishes the job
 * once all have. A test plays the device by writing a path and its size into the engine's
 * `arrived` and stepping again. The store, the journal and the folder outlive a Run, so what one
 * Run leaves behind is what the next one finds. Jobs submitted after a Run has begun are made
 * known with inboxChanged() before the step.
 */
#include "courier.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <sstream>

#include "journal.hpp"
#include "log.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/faulty_file_system.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion {
namespace {

using zuvo::testing::readFile;
using zuvo::testing::TempDir;
using zuvo::testing::writeFile;

// An engine that knows one paired device, carries nothing itself, and says a file arrived once
// the test says so; it records what it was told.
class RecordingEngine : public DeliveryEngine {
  public:
    explicit RecordingEngine(std::filesystem::path folder) : folder(std::move(folder)) {}

    bool reachable() const override { return true; }
    std::vector<HandoffDevice> devices(const std::vector<HandoffDevice>&) const override {
        return {HandoffDevice("phone", "Phone", true, false)};
    }
    // The folder's id stays the same whatever the path, so after a new pairing only the path tells
    // the courier that the place is another. An empty `folder` is how a test unpairs the phone,
    // while knows() goes on answering true for it.
    std::optional<Destination> destination(const std::string& device) const override {
        if (device != "phone" || !folder) return std::nullopt;
        return Destination{"zuvo-folder", *folder};
    }
    // Gives back the id, not the name that devices() lists, which is why the notifications
    // expected below say “phone” and not “Phone”.
    std::string deviceName(const std::string& device) const override { return device; }
    bool knows(const std::string& device) const override { return device == "phone"; }
    void announce(const Destination&, const std::vector<std::string>& paths) override {
        announced.insert(announced.end(), paths.begin(), paths.end());
    }
    bool has(const std::string&, const Destination&, const std::string& path,
             std::int64_t size) override {
        asked.push_back(path);
        // The size must match as well as the path, so a test has to give the exact byte count of
        // the content. Looking with contains() first keeps operator[] from adding an entry of size
        // 0, which would make an empty file count as arrived.
        return arrived.contains(path) && arrived[path] == size;
    }
    std::optional<std::size_t> outstanding(const std::string&, const Destination&) override {
        return std::nullopt;
    }
    // Reports progress for the phone on each call unless `quiet` is set, so a plain step() is
    // enough for the courier to ask about the files again. Nothing is used up by the call.
    Changes takeChanges() override {
        Changes changes;
        if (!quiet) changes.progress.insert("phone");
        return changes;
    }

    // Whether no word of the phone's progress comes, as when the engine lost it.
    bool quiet = false;
    // The phone's folder while it is paired.
    std::optional<std::filesystem::path> folder;
    // The paths in the order they were announced, gathered over all calls and never cleared, so a
    // second announcement of the same file would show.
    std::vector<std::string> announced;
    std::vector<std::string> asked;
    // Path below the folder, to the size in bytes the phone is said to have.
    std::map<std::string, std::int64_t> arrived;
};

class CourierTest : public ::testing::Test {
  protected:
    CourierTest() { std::filesystem::create_directories(folder()); }
    std::filesystem::path folder() const { return dir_ / "Zuvo" / "Phone"; }
    std::filesystem::path journalFile() const { return dir_ / "state" / "journal.log"; }
    // A new object over the same directory each time, so the test acts on the store as another
    // process would, beside the one its courier holds.
    HandoffStore store() const { return HandoffStore(dir_ / "store"); }
    // A companion's run over the store, as a value: a new one is a restart.
    struct Run {
        // The members are built in the order they are declared: `log` writes to `out`, and the
        // courier is given the journal and the log, so it comes last and is destroyed first. The
        // notification callback holds `this`, so a Run must stay where it was built. There is no
        // stop() on destruction: leaving the scope plays a kill, and a test that wants an orderly
        // end calls stop() itself.
        Run(CourierTest& test, RecordingEngine& engine,
            std::shared_ptr<FileSystem> fileSystem = systemFileSystem())
            : journal(test.journalFile()),
              log(out),
              courier(
                  test.store(), journal, engine, log, test.dir_ / "state" / "devices.lock",
                  [this](const std::string& summary, const std::string&) {
                      // Only the summary is kept; the second text of a notification isn't checked
                      // by these tests.
                      notified.push_back(summary);
                  },
                  [] { return std::chrono::system_clock::now(); }, std::move(fileSystem)) {
            courier.start();
        }
        Journal journal;
        std::ostringstream out;
        Log log;
        std::vector<std::string> notified;
        Courier courier;
    };
    // Each source file gets a numbered directory of its own, so two jobs can carry the same file
    // name: the first two calls with photo.jpg write sources/0/photo.jpg and sources/1/photo.jpg.
    // Returns the id the store gave the job.
    std::string job(const std::string& name, const std::string& content) {
        writeFile(dir_ / "sources" / std::to_string(sources_) / name, content);
        // The counter goes up only here, after the path above was written with the same number.
        return store().submit({dir_ / "sources" / std::to_string(sources_++) / name}, "phone").id;
    }
    // Counts all the entries the store reports, so 0 means that the job was finished and nothing
    // of it is left.
    std::size_t inStore() const { return store().inspect().size(); }
    // Publishes a job for the phone as another writer may record it: `files` are the record's
    // paths, each made with its own content.
    void publish(const std::string& id, const std::vector<std::string>& files) {
        // Built under a staging name and renamed at the end, so the job appears in the inbox
        // complete, record and files together. Writing straight to inbox/ID would let a reader
        // meet a half-made job.
        const auto staging = dir_ / "store" / "inbox" / (id + ".partial");
        nlohmann::json record = {{"id", id},
                                 {"deviceId", "phone"},
                                 {"createdAt", "2027-01-01T00:00:00Z"},
                                 {"files", files}};
        for (const auto& file : files) writeFile(staging / file, "content of " + file);
        writeFile(staging / "job.json", record.dump());
        std::filesystem::rename(staging, dir_ / "store" / "inbox" / id);
    }

    TempDir dir_;
    int sources_ = 0;
};

TEST_F(CourierTest, AJobIsFinishedOnlyOnceTheDeviceHasEveryFile) {
    RecordingEngine engine(folder());
    writeFile(folder() / "photo.jpg", "already there");
    job("photo.jpg", "new photo");
    Run run(*this, engine);
    run.courier.step();
    // Linked in beside the file of that name, and announced, but not finished.
    EXPECT_EQ(readFile(folder() / "photo (2).jpg"), "new photo");
    EXPECT_EQ(readFile(folder() / "photo.jpg"), "already there");
    EXPECT_EQ(engine.announced, std::vector<std::string>{"photo (2).jpg"});
    // Placing the file isn't enough to finish: `arrived` is still empty, so has() answers false in
    // this step and the next, and the job must stay in the store for a restart to find.
    EXPECT_EQ(inStore(), 1u);
    run.courier.step();
    EXPECT_EQ(inStore(), 1u);

    // “new photo” is 9 bytes, so has() is true from here on.
    engine.arrived["photo (2).jpg"] = 9;
    run.courier.step();
    EXPECT_EQ(inStore(), 0u);
    // Finishing drops the job from the journal but keeps the time of the last delivery to the
    // device, and the delivered file stays in the folder.
    EXPECT_TRUE(run.journal.jobs().empty());
    EXPECT_EQ(run.journal.lastDeliveries().count("phone"), 1u);
    EXPECT_EQ(readFile(folder() / "photo (2).jpg"), "new photo");
}

TEST_F(CourierTest, FilesRecordedInAnyFormBelowTheJobAreDelivered) {
    RecordingEngine engine(folder());
    // As the record names them: beside job.json, deeper than INDEX/NAME, through "." (which
    // only a copy through the file's handle reads).
    publish("00000000-0000-4000-8000-000000000001", {"flat.txt", "a/b/nested.txt", "./0/dot.txt"});
    Run run(*this, engine);
    run.courier.step();
    // Only the last part of a recorded path becomes the name in the folder: a/b/nested.txt arrives
    // as nested.txt, with no a/b made there.
    EXPECT_EQ(readFile(folder() / "flat.txt"), "content of flat.txt");
    EXPECT_EQ(readFile(folder() / "nested.txt"), "content of a/b/nested.txt");
    EXPECT_EQ(readFile(folder() / "dot.txt"), "content of ./0/dot.txt");
    // Two links are the store's name and the folder's name for one file, which shows that it was
    // linked and not copied.
    EXPECT_EQ(std::filesystem::hard_link_count(folder() / "flat.txt"), 2u);
    EXPECT_EQ(std::filesystem::hard_link_count(folder() / "nested.txt"), 2u);
    for (const auto& name : {"flat.txt", "nested.txt", "dot.txt"}) {
        engine.arrived[name] = static_cast<std::int64_t>(readFile(folder() / name).size());
    }
    run.courier.step();
    EXPECT_EQ(inStore(), 0u) << run.out.str();
}

TEST_F(CourierTest, JobsThatWaitHoldNoDescriptorEachAndAreDeliveredOncePaired) {
    // Counts this process's open descriptors. The iterator holds one of its own while it counts,
    // in both measurements, so it cancels out in the difference.
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    RecordingEngine engine(folder());
    // Unpaired from the start, so destination() gives none and the jobs have to wait.
    engine.folder.reset();
    Run run(*this, engine);
    run.courier.step();
    // Measured after the first step, so that what the run itself opens isn't charged to the jobs.
    const auto before = descriptors();
    // Sent one at a time, as a user sends, each taken alone while the device can't be reached.
    constexpr int jobs = 100;
    for (int i = 0; i < jobs; ++i) {
        job("photo" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
        run.courier.inboxChanged();
        run.courier.step();
    }
    EXPECT_EQ(run.courier.waiting(), std::size_t(jobs));
    // A descriptor kept per job would make the difference at least 100; the bound of 10 leaves
    // room for a few that don't grow with the number of jobs.
    EXPECT_LT(descriptors() - before, 10);
    engine.folder = folder();
    // No inboxChanged() here: the waiting jobs must be taken up because the device is back, not
    // because the inbox is read again.
    run.courier.step();
    EXPECT_EQ(run.courier.inFlight(), std::size_t(jobs));
    EXPECT_EQ(readFile(folder() / "photo99.jpg"), "photo 99");
}

TEST_F(CourierTest, AWaitingJobChangedInTheStoreMeanwhileIsLetGoWhenItsDeviceIsBack) {
    const auto inbox = dir_ / "store" / "inbox";
    // One way the store can change under a waiting job: `change` does it, `said` is a part of the
    // log line expected for it.
    struct Case {
        std::string what;
        std::function<void(const std::string& id)> change;
        std::string said;
        bool recordKept = false;  // in the journal, for a start that finds the job again
    };
    const std::vector<Case> cases = {
        {"a neighbour puts a folder of its own in the job's place, its claim marker and all",
         [&](const std::string& id) {
             // The copy has the same names and the same claim marker as the original but is
             // another directory, so comparing names or reading the marker can't tell them apart.
             // Its photo says “forged” where the job's says “mine”, and neither may reach the
             // phone.
             std::filesystem::copy(inbox / id, dir_ / "forged",
                                   std::filesystem::copy_options::recursive);
             for (const auto& entry :
                  std::filesystem::recursive_directory_iterator(dir_ / "forged")) {
                 if (entry.path().filename() == "photo.jpg") writeFile(entry.path(), "forged");
             }
             std::filesystem::rename(inbox / id, dir_ / ("original-" + id));
             std::filesystem::rename(dir_ / "forged", inbox / id);
         },
         "was replaced in the inbox"},
        {"another finishes it",
         [&](const std::string& id) {
             // The ASSERT leaves only this lambda, not the test; the checks after the change still
             // run.
             ASSERT_EQ(store().finish(id).status, EntryOutcome::Status::done);
         },
         "was taken from the companion"},
        {"its record is damaged meanwhile",
         [&](const std::string& id) { writeFile(inbox / id / "job.json", "{"); }, "isn't a job",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty store, folder and journal, so that the job or the record
        // of one can't be taken for that of the next.
        for (const auto& left : {dir_ / "store", folder(), journalFile()}) {
            std::filesystem::remove_all(left);
        }
        std::filesystem::create_directories(folder());
        RecordingEngine engine(folder());
        engine.folder.reset();
        const std::string id = job("photo.jpg", "mine");
        Run run(*this, engine);
        run.courier.step();
        // The change has to come after the job was taken and set waiting; made earlier, it would
        // only test how a new job is read.
        ASSERT_EQ(run.courier.waiting(), 1u);
        c.change(id);
        engine.folder = folder();
        run.courier.step();
        // The second step makes sure that a job let go in the first isn't picked up again.
        run.courier.step();
        EXPECT_FALSE(std::filesystem::exists(folder() / "photo.jpg"));
        EXPECT_EQ(run.courier.waiting() + run.courier.inFlight(), 0u);
        EXPECT_EQ(run.journal.jobs().contains(id), c.recordKept);
        EXPECT_NE(run.out.str().find(c.said), std::string::npos) << run.out.str();
        run.courier.stop();
    }
}

TEST_F(CourierTest, ADeviceUnpairedMidDeliveryIsSaidAndPairedAnewGetsTheJobInItsNewFolder) {
    RecordingEngine engine(folder());
    job("photo.jpg", "mine");
    Run run(*this, engine);
    run.courier.step();
    ASSERT_EQ(run.courier.inFlight(), 1u);
    engine.folder.reset();
    run.courier.step();
    // The device is missing for two steps, but the count below is 1: the problem is said when it
    // begins, not on each step.
    run.courier.step();
    const auto said = [&](const std::string& text) {
        const std::string log = run.out.str();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(said("isn't paired with Zuvo"), 1u) << run.out.str();
    // Paired again, its folder is another: the job is put in there, and confirmed there.
    const auto again = dir_ / "Zuvo" / "Phone (2)";
    std::filesystem::create_directories(again);
    engine.folder = again;
    run.courier.step();
    // The file was already in the first folder, yet it must be put into the new one too, since
    // only that is shared with the phone now.
    EXPECT_EQ(readFile(again / "photo.jpg"), "mine");
    // The earlier placing doesn't count as an arrival; the job waits until the phone has the file
    // from the new folder.
    EXPECT_EQ(inStore(), 1u);
    engine.arrived["photo.jpg"] = 4;
    run.courier.step();
    EXPECT_EQ(inStore(), 0u) << run.out.str();
}

TEST_F(CourierTest, AnArrivalThatNoWordCameOfIsFoundWhenTheClaimsAreRenewed) {
    RecordingEngine engine(folder());
    engine.quiet = true;
    job("photo.jpg", "one");
    Run run(*this, engine);
    auto now = std::chrono::steady_clock::now();
    // The courier reads `now` by reference, so moving the variable moves its time. It begins at
    // the real time because start() has already run by then.
    run.courier.useClock([&] { return now; });
    run.courier.step();
    engine.arrived["photo.jpg"] = 3;
    run.courier.step();
    // The phone has the file, but with no progress reported the courier doesn't ask, and the job
    // stays.
    EXPECT_EQ(inStore(), 1u);
    now += std::chrono::minutes(31);
    ASSERT_TRUE(run.courier.deadline());
    // The deadline must fall within the 31 minutes, otherwise a loop that sleeps until then would
    // wake too late to notice the arrival.
    EXPECT_LE(*run.courier.deadline(), now);
    run.courier.step();
    EXPECT_EQ(inStore(), 0u);
}

TEST_F(CourierTest, JobsThatArriveTogetherAreToldInOneNotification) {
    RecordingEngine engine(folder());
    job("photo.jpg", "one");
    job("notes.txt", "two");
    store().submit(std::string("Call me"), "phone");
    Run run(*this, engine);
    run.courier.step();
    // All three are set before a single step, so they are confirmed together. The text has no file
    // name, and gets one from its content: “Call me” becomes Call me.txt, 7 bytes long.
    engine.arrived = {{"photo.jpg", 3}, {"notes.txt", 3}, {"Call me.txt", 7}};
    run.courier.step();
    EXPECT_EQ(inStore(), 0u);
    EXPECT_EQ(run.notified, std::vector<std::string>{"3 files arrived on phone"});
    job("alone.jpg", "three");
    run.courier.inboxChanged();
    run.courier.step();
    engine.arrived["alone.jpg"] = 5;
    run.courier.step();
    // A job that arrives alone is told by its file name instead of a count.
    EXPECT_EQ(run.notified.back(), "alone.jpg arrived on phone");
}

TEST_F(CourierTest, ARunCutShortIsTakenUpWhereItWasWithoutASecondName) {
    RecordingEngine engine(folder());
    job("photo.jpg", "one");
    job("photo.jpg", "two");
    {
        Run first(*this, engine);
        first.courier.step();
        // Killed here: both placed, neither confirmed; the run leaves its claims.
    }
    const auto placed = zuvo::testing::entries(folder());
    EXPECT_EQ(placed, (std::set<std::string>{"photo.jpg", "photo (2).jpg"}));
    Run second(*this, engine);
    second.courier.step();
    // The same two names, nothing numbered again.
    EXPECT_EQ(zuvo::testing::entries(folder()), placed);
    // Both contents are 3 bytes, so the sizes fit whichever of the two jobs got the numbered name.
    engine.arrived["photo.jpg"] = 3;
    engine.arrived["photo (2).jpg"] = 3;
    second.courier.step();
    EXPECT_EQ(inStore(), 0u);
}

TEST_F(CourierTest, APowerLossThatDropsTheLinksOrTheirRecordGivesNoSecondName) {
    RecordingEngine engine(folder());
    job("photo.jpg", "one");
    job("photo.jpg", "two");
    {
        Run first(*this, engine);
        first.courier.step();
    }
    // The links that were not on stable storage yet are gone after the power loss...
    std::filesystem::remove(folder() / "photo (2).jpg");
    {
        Run second(*this, engine);
        // The journal still has the name for the job whose file is gone, so the file is put back
        // as photo (2).jpg. Numbering afresh could leave the phone with a third name.
        second.courier.step();
        EXPECT_EQ(zuvo::testing::entries(folder()),
                  (std::set<std::string>{"photo.jpg", "photo (2).jpg"}));
    }
    // ... and where the journal's record of them is lost (a journal that never was, here),
    // the files in the folder are still known as the jobs' own.
    std::filesystem::remove(journalFile());
    Run third(*this, engine);
    // Without the journal the courier has only the files themselves to go by. If it took them for
    // someone else's, both jobs would be numbered past them, as photo (3).jpg and photo (4).jpg.
    third.courier.step();
    EXPECT_EQ(zuvo::testing::entries(folder()),
              (std::set<std::string>{"photo.jpg", "photo (2).jpg"}));
    engine.arrived["photo.jpg"] = 3;
    engine.arrived["photo (2).jpg"] = 3;
    third.courier.step();
    EXPECT_EQ(inStore(), 0u);
}

TEST_F(CourierTest, AStopWhileAJobIsHalfPlacedKeepsItsClaimAndItsNames) {
    RecordingEngine engine(folder());
    store().submit(std::string("Call me"), "phone");
    {
        // The text is renamed into place, but the folder can't be flushed: not placed yet.
        auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(
            [&](zuvo::testing::FaultyFileSystem::Op op, const std::filesystem::path& path) {
                // Only the flush of the folder itself fails, with EIO; the other operations
                // succeed, so the text is in place under its final name when the step gives up.
                return op == zuvo::testing::FaultyFileSystem::Op::sync && path == folder() ? EIO
                                                                                           : 0;
            });
        Run first(*this, engine, faulty);
        first.courier.step();
        EXPECT_EQ(zuvo::testing::entries(folder()), std::set<std::string>{"Call me.txt"});
        // Counted as waiting and not as in flight, although the file can be seen: until the folder
        // is flushed, a power loss could still take the name away.
        EXPECT_EQ(first.courier.waiting(), 1u);
        // An orderly stop, unlike the kills above, and it too must keep what is known of the
        // half-placed file, or the next run would make Call me (2).txt.
        first.courier.stop();
    }
    Run second(*this, engine);
    second.courier.step();
    EXPECT_EQ(zuvo::testing::entries(folder()), std::set<std::string>{"Call me.txt"});
    engine.arrived["Call me.txt"] = 7;
    second.courier.step();
    EXPECT_EQ(inStore(), 0u);
}

TEST_F(CourierTest, AFolderThatRefusesTheFilesIsSaidOnceForAllItsJobsAndTold) {
    RecordingEngine engine(folder());
    for (const char* text : {"one", "two", "three"}) store().submit(std::string(text), "phone");
    // Read by reference at each createFile, so setting it to 0 later heals the folder for the same
    // running courier.
    int refusing = EACCES;
    auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(
        [&](zuvo::testing::FaultyFileSystem::Op op, const std::filesystem::path&) {
            return op == zuvo::testing::FaultyFileSystem::Op::createFile ? refusing : 0;
        });
    Run run(*this, engine, faulty);
    run.courier.step();
    run.courier.step();
    EXPECT_EQ(run.courier.waiting(), 3u);
    const std::string log = run.out.str();
    // One line in the whole log, after three jobs and two steps: the refusal is a fault of the
    // folder, not of each job.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
    ASSERT_EQ(run.notified.size(), 1u);
    EXPECT_EQ(run.notified[0], "Couldn't send to phone");
    refusing = 0;
    // The jobs go on by themselves in the next step, with neither a restart nor inboxChanged().
    run.courier.step();
    EXPECT_EQ(run.courier.inFlight(), 3u);
    EXPECT_EQ(zuvo::testing::entries(folder()),
              (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
}

TEST_F(CourierTest, AFileThatTookItsNameMeanwhileGetsTheNextOne) {
    RecordingEngine engine(folder());
    job("notes.txt", "mine");
    {
        Run first(*this, engine);
        first.courier.step();
    }
    // Between two runs the user replaces the delivered file with one of their own.
    std::filesystem::remove(folder() / "notes.txt");
    writeFile(folder() / "notes.txt", "the user's");
    Run second(*this, engine);
    // The journal names notes.txt for this job, but the file there is no longer the job's. The
    // name alone must not count as proof of delivery, and the user's file must not be overwritten,
    // so the job moves on to notes (2).txt.
    second.courier.step();
    EXPECT_EQ(readFile(folder() / "notes.txt"), "the user's");
    EXPECT_EQ(readFile(folder() / "notes (2).txt"), "mine");
}

TEST_F(CourierTest, ATextAndAFileOnAnotherFileSystemAreCopiedWholeAndFlushed) {
    std::error_code error;
    const auto shm = std::filesystem::path("/dev/shm");
    struct stat here {};
    struct stat there {};
    // A hard link can't cross file systems, and a different st_dev is what shows that there are
    // two. On a single one the file would be linked and the copying never tried.
    if (::stat(dir_.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev || ::access(shm.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/shm on another file system than the temporary folder";
    }
    TempDir otherBase;  // for its unique name only
    const auto other = shm / otherBase.path().filename();
    std::filesystem::create_directories(other);
    RecordingEngine engine(other);
    // 3 << 20 is 3145728 bytes, large enough that the copy is unlikely to be done in one small
    // read and write.
    job("big.bin", std::string(3 << 20, 'b'));
    store().submit(std::string("Call me\nwhen you land"), "phone");
    {
        Run run(*this, engine);
        run.courier.step();
        EXPECT_EQ(readFile(other / "big.bin"), std::string(3 << 20, 'b'));
        // The line break becomes a space in the file name, while the content keeps it.
        EXPECT_EQ(readFile(other / "Call me when you land.txt"), "Call me\nwhen you land");
        // A copy, not a link: the store's file is another.
        EXPECT_EQ(std::filesystem::hard_link_count(other / "big.bin"), 1u);
    }
    // Taken up again after a kill, the copies are recognised as made: nothing is copied twice.
    Run again(*this, engine);
    again.courier.step();
    EXPECT_EQ(zuvo::testing::entries(other),
              (std::set<std::string>{"big.bin", "Call me when you land.txt"}));
    engine.arrived["big.bin"] = 3 << 20;
    // 7 bytes for “Call me”, 1 for the line break and 13 for “when you land”.
    engine.arrived["Call me when you land.txt"] = 21;
    again.courier.step();
    EXPECT_EQ(inStore(), 0u);
    // This folder lies outside both temporary directories, so it has to be removed by hand.
    std::filesystem::remove_all(other);
}

}  // namespace
}  // namespace zuvo::companion
