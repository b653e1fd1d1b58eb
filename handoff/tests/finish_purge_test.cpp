/*
 * Runs the store's removals, finish and purge, on real directories and checks what is left, what
 * is reported and in which order the file system was called. Jobs are laid out by hand under the
 * inbox and given explicit dates, so an entry's age is a chosen number and not the time the test
 * took. Where order or failure matters, a second store over the same root gets a FaultyFileSystem,
 * whose callback sees each operation and path before it happens and returns 0 to let it through or
 * an errno to fail it. The plain store then shows what a later consumer or purge makes of the
 * remains. Dates have to be set after the last write into a directory, because adding or removing
 * a name there dates it anew.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::writeFile;

// 2024-05-01T12:00:00.5Z, with a fraction so that whole-second rounding would show.
const Timestamp now =
    Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1).time_since_epoch()) + 12h +
    500ms;

class FinishPurgeTest : public ::testing::Test {
  protected:
    // Lays out a pending job: a record and its one file, with no .taken marker. Writing the first
    // one also makes the root and the inbox. The name goes into the JSON unescaped, so it must not
    // hold quotes or backslashes.
    void makeJob(const std::string& name) const {
        writeFile(
            inbox / name / "job.json",
            R"({"id":")" + name +
                R"(","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":["0/a"]})");
        writeFile(inbox / name / "0" / "a", "a");
    }
    // Asks about the name itself without following a link. A link whose target is gone still
    // counts as present, and a removed link counts as absent though its target lives on.
    bool present(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

    // Members are initialised in the order they are declared, and each of these is built from the
    // one before it: the directory, the root in it, the inbox path, the store. Reordering them
    // would build paths from members that don't exist yet. None of this creates the root on disk,
    // which the tests without an inbox rely on.
    TempDir tmp;
    fs::path root = tmp / "store";
    fs::path inbox = root / "inbox";
    HandoffStore store{root};
};

TEST_F(FinishPurgeTest, FinishRemovesAJobWhetherTakenOrNot) {
    makeJob("taken");
    makeJob("never-taken");
    // Taking marks both jobs, so the first finish below meets a job with its marker.
    ASSERT_EQ(store.takePending().size(), 2u);
    EXPECT_EQ(store.finish("taken").status, EntryOutcome::Status::done);
    EXPECT_FALSE(present(inbox / "taken"));

    // Without its marker the job is pending again, which gives finish the untaken case.
    fs::remove(inbox / "never-taken" / ".taken");
    EXPECT_EQ(store.finish("never-taken").status, EntryOutcome::Status::done);
    EXPECT_FALSE(present(inbox / "never-taken"));
    EXPECT_TRUE(store.takePending().empty());
    // Stricter than the two checks by name: a remainder left under a withdrawn name would show
    // here.
    EXPECT_TRUE(fs::is_empty(inbox));
}

// A finish looks at the one entry it removes, whatever the size of the inbox: no listing, no
// record read.
TEST_F(FinishPurgeTest, FinishLooksAtItsOwnEntryOnly) {
    // Twenty jobs make a listing or a stray look at a neighbour possible, so that the recorded
    // calls can rule it out.
    for (int i = 0; i < 20; ++i) makeJob("job-" + std::to_string(i));
    std::vector<std::pair<FaultyFileSystem::Op, fs::path>> calls;
    auto recording = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        calls.emplace_back(op, p);
        return 0;
    });
    // A separate store over the same root, so that the calls of the fixture's own store are not
    // recorded.
    const HandoffStore recorded(root, recording);
    EXPECT_EQ(recorded.finish("job-7").status, EntryOutcome::Status::done);
    EXPECT_EQ(recorded.finish("no-such-job").status, EntryOutcome::Status::absent);
    for (const auto& [op, path] : calls) {
        EXPECT_NE(op, FaultyFileSystem::Op::list) << path;
        EXPECT_NE(op, FaultyFileSystem::Op::readFile) << path;
        // Allowed are the inbox and its direct entries, which covers the withdrawn name too, as it
        // is a sibling of the job. A look at job-7/job.json would have job-7 as its parent and
        // fail here.
        EXPECT_TRUE(path == inbox || path.parent_path() == inbox) << path;
    }
    EXPECT_FALSE(present(inbox / "job-7"));
}

TEST_F(FinishPurgeTest, FinishOfAnUnknownJobOrWithoutInboxDoesNothing) {
    // The root doesn't exist yet at this point, and a finish with nothing to do must not create
    // it.
    EXPECT_EQ(store.finish("no-such-job").status, EntryOutcome::Status::absent);
    EXPECT_FALSE(present(root));
    makeJob("job");
    const EntryOutcome outcome = store.finish("no-such-job");
    EXPECT_EQ(outcome.status, EntryOutcome::Status::absent);
    // An absent job is an answer and not a failure, so no problem comes with it.
    EXPECT_FALSE(outcome.problem);
    EXPECT_TRUE(present(inbox / "job" / "0" / "a"));
}

TEST_F(FinishPurgeTest, FinishRefusesAnythingButAPlainName) {
    makeJob("job");
    // The victim for the id with a NUL inside: cut at the NUL, that id would name this job.
    makeJob("x");
    writeFile(root / "devices.json", "[]");
    // Two of the ids below would reach real files if they were joined to the inbox path:
    // "../devices.json" leads to the store's device list, and "../../outside" climbs from
    // store/inbox to this folder.
    writeFile(tmp / "outside" / "file", "keep");
    const std::string refused[] = {
        "",
        ".",
        "..",
        "/",
        "//",
        "job/",
        "job/0",
        "../devices.json",
        "../../outside",
        "/job",
        std::string("x\0y", 3),  // the path would end at the NUL and name "x"
        std::string("\0", 1),    // ... and name the inbox itself
    };
    for (const auto& id : refused) {
        // A refused id gets the same answer as an unknown one. The survivors are checked after
        // each id, so that a failure names the id that did the damage.
        EXPECT_EQ(store.finish(id).status, EntryOutcome::Status::absent);
        EXPECT_TRUE(present(inbox / "job" / "0" / "a")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(inbox / "x")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(root / "devices.json")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(tmp / "outside" / "file")) << "after finish(\"" << id << "\")";
    }
}

TEST_F(FinishPurgeTest, FinishOfALinkRemovesOnlyTheLink) {
    makeJob("job");
    // The link leads to a job beside it in the same inbox. A removal that went through the link
    // would empty that job.
    fs::create_directory_symlink(inbox / "job", inbox / "link");
    store.finish("link");
    EXPECT_FALSE(present(inbox / "link"));
    EXPECT_TRUE(present(inbox / "job" / "0" / "a"));
}

TEST_F(FinishPurgeTest, PurgeWithoutInboxDoesNothing) {
    // A threshold of 0 would take anything dated before now; with no inbox there is nothing to
    // judge, and the root is not created either.
    EXPECT_TRUE(store.purge(0, now).empty());
    EXPECT_FALSE(present(root));
}

TEST_F(FinishPurgeTest, PurgeRemovesExactlyTheEntriesOlderThanTheThreshold) {
    struct Case {
        double olderThan;
        Timestamp::duration before;  // the entry's date lies this long before now
        bool removed;
    };
    // A comparison with NaN is false, so a threshold that is no number must remove nothing,
    // whichever way the entry is dated.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An entry goes when its age in seconds is strictly greater than the threshold. With -10, an
    // entry dated 5 s ahead has age -5, which is greater, and goes; one dated 15 s ahead has age
    // -15 and stays. The 1 ns cases need the two times subtracted before the result becomes a
    // double: seconds since 1970, about 1.7e9, step by some 240 ns in a double, while an age near
    // 60 s still tells 1 ns apart.
    const Case cases[] = {
        {60, 61s, true},
        {60, 60s, false},  // equal stays
        {60, 60s + 1ns, true},
        {60, 60s - 1ns, false},
        {60, 10s, false},
        {60, -5s, false},
        {0, 1ns, true},
        {0, 0s, false},
        {0, -1s, false},
        {-10, -5s, true},  // dated after now, by less than ten seconds
        {-10, -10s, false},
        {-10, -15s, false},
        {-10, 1s, true},
        {nan, 1000000s, false},
        {nan, -1000000s, false},
        {std::numeric_limits<double>::infinity(), 1000000s, false},
        {-std::numeric_limits<double>::infinity(), -1000000s, true},
    };
    for (const auto& c : cases) {
        // A new root for each case, so that an entry kept by one case is not judged again by the
        // next.
        const TempDir dir;
        const HandoffStore purged(dir.path());
        const fs::path entry = dir / "inbox" / "entry";
        // A bare directory without a record is enough, since purge goes by the date here and not
        // by what the entry holds.
        fs::create_directories(entry);
        zuvo::testing::setModified(entry, now - c.before);
        purged.purge(c.olderThan, now);
        EXPECT_EQ(!present(entry), c.removed)
            << "olderThan " << c.olderThan << ", dated "
            << std::chrono::duration<double>(c.before).count() << " s before now";
    }
}

TEST_F(FinishPurgeTest, PurgeJudgesEveryKindOfEntryByItsOwnDateOnly) {
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside / "dir");
    writeFile(outside / "file", "keep");
    // The target of the new link is far older than the threshold. Were the link judged by its
    // target's date, it would be removed, and the final list would miss it.
    zuvo::testing::setModified(outside / "file", now - 100000s);

    makeJob("old-pending");
    makeJob("old-taken");
    writeFile(inbox / "old-taken" / ".taken", "");
    makeJob("old-job-changed-deep-down");
    fs::create_directories(inbox / "old-staging.partial" / "0");
    fs::create_directories(inbox / "old-unreadable");
    writeFile(inbox / "old-stray-file", "x");
    fs::create_directory_symlink(outside / "dir", inbox / "old-link");
    fs::create_symlink(outside / "file", inbox / "new-link-to-an-old-file");
    makeJob("new-job");
    writeFile(root / "devices.json", "[]");

    // Dated in one pass after everything is made. The old ones lie one second beyond the threshold
    // of 3600 and the others are one second old.
    for (const auto& entry : fs::directory_iterator(inbox)) {
        if (entry.path().filename().native().starts_with("old-"))
            zuvo::testing::setModified(entry.path(), now - 3601s);
        else
            zuvo::testing::setModified(entry.path(), now - 1s);
    }
    // Older than anything in the inbox, yet it must stay: purge judges the inbox's entries and not
    // the files beside the inbox.
    zuvo::testing::setModified(root / "devices.json", now - 100000s);
    // Changes below a job directory leave its own date alone.
    writeFile(inbox / "old-job-changed-deep-down" / "0" / "a", "changed");
    writeFile(inbox / "old-job-changed-deep-down" / "0" / "new", "new");
    // Both levels below the job now have age 0 against 3601 s for the job directory. A purge that
    // went by the newest date in the tree would keep this job.
    zuvo::testing::setModified(inbox / "old-job-changed-deep-down" / "0" / "a", now);
    zuvo::testing::setModified(inbox / "old-job-changed-deep-down" / "0", now);

    store.purge(3600, now);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inbox)) left.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"new-job", "new-link-to-an-old-file"}));
    EXPECT_TRUE(present(outside / "dir"));
    EXPECT_TRUE(present(outside / "file"));
    EXPECT_TRUE(present(root / "devices.json"));
}

TEST_F(FinishPurgeTest, TakingAJobRestartsItsAge) {
    makeJob("job");
    // The system's clock and not the fixed `now`, because the marker makes the file system date
    // the directory by the real time. Against `now` the job would be dated far ahead and would
    // stay whether or not taking it had restarted its age.
    zuvo::testing::setModified(inbox / "job", std::chrono::system_clock::now() - 24h);
    ASSERT_EQ(store.takePending().size(), 1u);
    // The marker is a new entry of the job directory, dated by the file system when it was made.
    store.purge(3600, std::chrono::system_clock::now());
    EXPECT_TRUE(present(inbox / "job"));
}

TEST_F(FinishPurgeTest, PurgeGoesOnPastEntriesItCannotDateOrRemove) {
    // The three stand for a failed removal, a failed date and an entry with no trouble; the last
    // must go although the other two went wrong.
    for (const std::string name : {"a-undeletable", "b-undatable", "c-old"}) {
        fs::create_directories(inbox / name);
        zuvo::testing::setModified(inbox / name, now - 3601s);
    }
    auto faulty = std::make_shared<FaultyFileSystem>([](auto op, const fs::path& p) {
        // The entry is withdrawn under another name before its removal.
        if (op == FaultyFileSystem::Op::removeAll &&
            p.filename().native().starts_with("a-undeletable"))
            return EBUSY;
        // The exact name will do here, since this entry is asked for its date under its own name
        // and gets no further.
        if (op == FaultyFileSystem::Op::modificationDate && p.filename() == "b-undatable")
            return EIO;
        return 0;
    });
    const HandoffStore faultyStore(root, faulty);
    const std::vector<EntryProblem> problems = faultyStore.purge(3600, now);
    ASSERT_EQ(problems.size(), 1u) << "the undatable one is no failure to remove";
    // The problem bears the name the entry had before the removal began, not the withdrawn name
    // that is now on disk.
    EXPECT_EQ(problems[0].name, "a-undeletable");
    EXPECT_EQ(problems[0].reason, std::errc::device_or_resource_busy);
    EXPECT_EQ(problems[0].sentence,
              "Couldn't remove \u201ca-undeletable\u201d: Device or resource busy");
    const auto names = [&] {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(inbox))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        return left;
    }();
    // What remains is the withdrawn folder, whose rename went through before its removal failed,
    // and the entry without a date.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("a-undeletable") && names[0].ends_with(".partial"))
        << names[0];
    EXPECT_TRUE(present(inbox / "b-undatable"));
    EXPECT_FALSE(present(inbox / "c-old"));

    // An empty callback lets all operations through. The next purge clears both leftovers by age:
    // the withdrawn folder still has its old date, as a rename changes the date of the directory
    // around it and not its own.
    faulty->setFault({});
    EXPECT_TRUE(faultyStore.purge(3600, now).empty());
    EXPECT_TRUE(fs::is_empty(inbox));
}

// Every removal first withdraws the entry under a name that consumers skip, in one step: a
// removal cut short anywhere never leaves a job that can be taken half removed.
TEST_F(FinishPurgeTest, FinishAndPurgeWithdrawAJobInOneStepBeforeRemovingIt) {
    for (const bool purging : {false, true}) {
        SCOPED_TRACE(purging ? "purge" : "finish");
        makeJob("job");
        writeFile(inbox / "job" / ".taken", "");
        // After the marker is written, which had just dated the directory anew.
        zuvo::testing::setModified(inbox / "job", now - 3601s);
        std::vector<std::pair<FaultyFileSystem::Op, fs::path>> calls;
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            // Dates and identities are read around the rename; they change nothing.
            if (op != FaultyFileSystem::Op::modificationDate &&
                op != FaultyFileSystem::Op::identityOf) {
                calls.emplace_back(op, p);
            }
            // The removal stops short, as a crash would stop it.
            return op == FaultyFileSystem::Op::removeAll ? EIO : 0;
        });
        const HandoffStore faultyStore(root, faulty);
        if (purging) {
            EXPECT_EQ(faultyStore.purge(3600, now).size(), 1u);
        } else {
            EXPECT_EQ(faultyStore.finish("job").status, EntryOutcome::Status::failed);
        }

        // Renamed, the inbox flushed, and only then removed.
        const auto rename = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
            return c.first == FaultyFileSystem::Op::rename;
        });
        ASSERT_NE(rename, calls.end());
        EXPECT_EQ(rename->second, inbox / "job");
        // Makes sure that the two calls after the rename exist before the iterators step to them.
        ASSERT_GE(calls.end() - rename, 3);
        EXPECT_EQ((rename + 1)->first, FaultyFileSystem::Op::sync);
        // The rename changed the inbox's list of names, so the inbox is the directory that has to
        // be flushed for the withdrawal to last.
        EXPECT_EQ((rename + 1)->second, inbox);
        EXPECT_EQ((rename + 2)->first, FaultyFileSystem::Op::removeAll);
        const std::string withdrawn = (rename + 2)->second.filename();
        EXPECT_TRUE(withdrawn.starts_with("job.") && withdrawn.ends_with(".partial")) << withdrawn;

        EXPECT_FALSE(present(inbox / "job"));
        // The removal failed before it deleted anything, so the whole job is still there under the
        // withdrawn name.
        EXPECT_TRUE(present(inbox / withdrawn / "job.json"));
        // With the marker gone, the withdrawn name is the one thing left that can keep the job
        // from being taken.
        std::filesystem::remove(inbox / withdrawn / ".taken");
        EXPECT_TRUE(store.takePending().empty()) << "a withdrawn job is never taken";
        // Deleting the marker dated the folder by the real clock, which lies after `now`; without
        // this the purge below would find it too young.
        zuvo::testing::setModified(inbox / withdrawn, now - 3601s);
        store.purge(3600, now);
        EXPECT_TRUE(fs::is_empty(inbox)) << "purge clears it by age";
    }
}

// A consumer claims a job after purge judged it old but before purge withdraws it: the claim
// dates the job anew, so purge gives it back. A claim that comes once the purge has read the
// withdrawn job's date is no claim: the consumer gets nothing, and the job goes.
TEST_F(FinishPurgeTest, PurgeGivesBackAJobClaimedAfterItJudgedItOld) {
    using Op = FaultyFileSystem::Op;
    struct Case {
        const char* name;
        Op claimAt;  // the purge's call on the job before which the consumer claims it
        bool kept;
    };
    const Case cases[] = {
        {"claimed before the withdrawal", Op::rename, true},
        {"claimed after the date was read again", Op::sync, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeJob("job");
        // The real clock again, since the claim that is to save the job is dated by the file
        // system.
        zuvo::testing::setModified(inbox / "job", std::chrono::system_clock::now() - 24h);
        std::vector<TakenJob> claimed;
        bool claimedOnce = false;
        auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
            // The rename is reported with the job's path and the flush with the inbox's, so both
            // count as calls about this job.
            const bool onJob = p == inbox / "job" || p == inbox;
            // One claim in each round; a later call of the same kind must not claim a second time.
            if (op == c.claimAt && onJob && !claimedOnce) {
                claimedOnce = true;
                // Runs inside the purge, just before the call it was told of goes ahead. It goes
                // through the plain store, so its own operations don't come back to this callback.
                // Before the rename the job still has its name and can be taken; before the flush
                // it has the withdrawn name and is skipped.
                claimed = store.takePending();
            }
            return 0;
        });
        HandoffStore(root, faulty).purge(3600, std::chrono::system_clock::now());
        ASSERT_TRUE(claimedOnce);
        if (c.kept) {
            ASSERT_EQ(claimed.size(), 1u);
            // Back under its old name with the consumer's marker: the purge read the date again
            // after the rename, found the claim's new date and undid the withdrawal.
            EXPECT_TRUE(present(inbox / "job" / ".taken"));
            // The path handed out while the purge was under way must still open once the job has
            // been moved away and back.
            EXPECT_EQ(testing::readFile(claimed[0].urls.at(0)), "a");
            // One entry in all, so no withdrawn copy is left beside the job.
            EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator{}), 1);
        } else {
            EXPECT_TRUE(claimed.empty());
            EXPECT_TRUE(fs::is_empty(inbox));
        }
        // The kept job would otherwise still be there when the next case makes its own.
        fs::remove_all(inbox);
    }
}

// The removal waits for the withdrawal to be on disk: were the rename lost in a power loss,
// the job would be back under its name with parts of it removed.
TEST_F(FinishPurgeTest, AWithdrawnJobIsNotRemovedWhenTheInboxCannotBeFlushed) {
    for (const bool purging : {false, true}) {
        SCOPED_TRACE(purging ? "purge" : "finish");
        makeJob("job");
        zuvo::testing::setModified(inbox / "job", now - 3601s);
        // Fails the flush of the inbox alone; a flush of another directory would go through.
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            return op == FaultyFileSystem::Op::sync && p == inbox ? EIO : 0;
        });
        const HandoffStore faultyStore(root, faulty);
        // Purge returns a list and finish a single optional problem; put into a vector, both can
        // be checked by the same lines.
        const auto problems = purging ? faultyStore.purge(3600, now)
                                      : std::vector{*faultyStore.finish("job").problem};
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].sentence, "Couldn't remove \u201cjob\u201d: Input/output error");

        // The failed flush does not undo the rename: the job stays withdrawn, and just its removal
        // is put off.
        EXPECT_FALSE(present(inbox / "job"));
        std::vector<fs::path> left(fs::directory_iterator(inbox), fs::directory_iterator{});
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].filename().native().ends_with(".partial")) << left[0];
        EXPECT_EQ(testing::readFile(left[0] / "0" / "a"), "a") << "withdrawn whole";
        EXPECT_TRUE(present(left[0] / "job.json"));
        EXPECT_TRUE(store.takePending().empty());

        zuvo::testing::setModified(left[0], now - 3601s);
        // Through the plain store, whose flush succeeds, the remainder goes by age like any other
        // entry.
        store.purge(3600, now);
        EXPECT_TRUE(fs::is_empty(inbox)) << "purge removes it later";
    }
}

TEST_F(FinishPurgeTest, PurgeLeavesAStagingFolderAloneWhileItsWriterHoldsIt) {
    fs::create_directories(inbox / "live.partial" / "0");
    fs::create_directories(inbox / "crashed.partial" / "0");
    // Both are past the threshold, so the lock is the one thing that tells them apart.
    for (const char* name : {"live.partial", "crashed.partial"}) {
        zuvo::testing::setModified(inbox / name, now - 3601s);
    }
    // Stands for a writer still at work. The lock counts against this same process too, which is
    // why one test can play both the writer and the purge.
    auto lock = systemFileSystem()->lockDirectory(inbox / "live.partial");
    store.purge(3600, now);
    // Naming the folder outright doesn't get round the lock: finish leaves it alone as well.
    store.finish("live.partial");
    EXPECT_TRUE(present(inbox / "live.partial" / "0"));
    EXPECT_FALSE(present(inbox / "crashed.partial"));

    // The folder kept its old date, so letting go of the lock is enough for the next purge to take
    // it.
    lock.reset();
    store.purge(3600, now);
    EXPECT_TRUE(fs::is_empty(inbox));
}

// A disk that has gone read-only, or a job the consumer may not remove: finish and purge say
// which entries they could not remove, and why, and change nothing.
TEST_F(FinishPurgeTest, FinishAndPurgeSayWhatTheyCouldNotRemove) {
    makeJob("a");
    makeJob("b");
    fs::create_directories(inbox / "c.partial");
    for (const char* name : {"a", "b", "c.partial"})
        zuvo::testing::setModified(inbox / name, now - 2h);
    auto readOnly = std::make_shared<FaultyFileSystem>([](auto op, auto&) {
        using Op = FaultyFileSystem::Op;
        // Two operations, for the two ways a removal begins: a job is renamed first, while a
        // staging folder is removed under its own name and fails at that step.
        return op == Op::rename || op == Op::removeAll ? EROFS : 0;
    });
    const HandoffStore faultyStore(root, readOnly);

    const EntryOutcome finished = faultyStore.finish("a");
    EXPECT_EQ(finished.status, EntryOutcome::Status::failed);
    ASSERT_TRUE(finished.problem);
    EXPECT_EQ(finished.problem->name, "a");
    EXPECT_EQ(finished.problem->reason, std::errc::read_only_file_system);
    EXPECT_EQ(finished.problem->sentence, "Couldn't remove \u201ca\u201d: Read-only file system");

    std::vector<std::string> named;
    for (const auto& problem : faultyStore.purge(3600, now)) {
        EXPECT_EQ(problem.reason, std::errc::read_only_file_system) << problem.name;
        named.push_back(problem.name);
    }
    std::sort(named.begin(), named.end());
    // The failed finish left job a in place under its name, so purge tries it again and reports it
    // with the others.
    EXPECT_EQ(named, (std::vector<std::string>{"a", "b", "c.partial"}));
    for (const char* name : {"a/0/a", "b/0/a", "c.partial"}) EXPECT_TRUE(present(inbox / name));
}

// A companion clears what it took and abandoned, what is left of removals cut short and of
// crashed writers, without touching what was never delivered.
// Where a full disk leaves no room for a withdrawn name, a job is removed where it is, which
// needs none: claimed first unless it is, its record removed and flushed, then the rest; so no
// consumer takes it half removed, and it never comes back a job.
TEST_F(FinishPurgeTest, AJobWithNoRoomForItsWithdrawnNameIsRemovedWhereItIs) {
    // The first means a full disk and the second a used-up quota; both leave no room for a new
    // name and must lead to the same fallback.
    for (const int full : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(full);
        std::vector<std::pair<FaultyFileSystem::Op, std::string>> calls;
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            if (op == FaultyFileSystem::Op::rename) return full;
            if (op != FaultyFileSystem::Op::modificationDate &&
                op != FaultyFileSystem::Op::identityOf && op != FaultyFileSystem::Op::status) {
                calls.emplace_back(op, p.filename());
            }
            return 0;
        });
        const HandoffStore faultyStore(root, faulty);
        makeJob("taken");
        writeFile(inbox / "taken" / ".taken", "");
        makeJob("pending");
        EXPECT_EQ(faultyStore.finish("taken").status, EntryOutcome::Status::done);
        // Keeps the steps for the pending job alone. The other one already had its marker and
        // needed no claim.
        calls.clear();
        EXPECT_EQ(faultyStore.finish("pending").status, EntryOutcome::Status::done);
        EXPECT_FALSE(present(inbox / "taken"));
        EXPECT_FALSE(present(inbox / "pending"));
        // The place of the first such call, or the number of calls if there was none.
        const auto at = [&](FaultyFileSystem::Op op, const std::string& name) {
            return std::find(calls.begin(), calls.end(), std::pair{op, name}) - calls.begin();
        };
        using Op = FaultyFileSystem::Op;
        EXPECT_LT(at(Op::createEmptyFile, ".taken"), at(Op::removeFile, "job.json"));
        EXPECT_LT(at(Op::removeFile, "job.json"), at(Op::sync, "pending"));
        EXPECT_LT(at(Op::sync, "pending"), at(Op::removeAll, "pending"));
        // Closes the chain: a missing call would be placed at calls.size(), so with the last place
        // below it and each earlier one smaller still, all four calls must have happened.
        EXPECT_LT(at(Op::removeAll, "pending"), static_cast<long>(calls.size()));

        // Purge alike, by age: the old ones go, taken or not, and the new one stays.
        for (const char* name : {"old-taken", "old-pending", "new"}) makeJob(name);
        writeFile(inbox / "old-taken" / ".taken", "");
        zuvo::testing::setModified(inbox / "old-taken", now - 3601s);
        zuvo::testing::setModified(inbox / "old-pending", now - 3601s);
        zuvo::testing::setModified(inbox / "new", now);
        EXPECT_TRUE(faultyStore.purge(3600, now).empty());
        EXPECT_FALSE(present(inbox / "old-taken"));
        EXPECT_FALSE(present(inbox / "old-pending"));
        EXPECT_TRUE(present(inbox / "new/job.json"));
        // Purge may claim a job only once it is to be removed. A marker here would hide a new job
        // from its consumer.
        EXPECT_FALSE(present(inbox / "new/.taken"));
        fs::remove_all(inbox / "new");

        // And take's removal of a job that leads outside its folder.
        writeFile(inbox / "escaping" / "job.json",
                  R"({"id":"e","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z",)"
                  R"("files":["../x"]})");
        // The file "../x" would lie outside the job's files, so the job is not handed out but
        // removed, here too without the rename.
        EXPECT_TRUE(faultyStore.takePending().empty());
        EXPECT_TRUE(fs::is_empty(inbox));
    }
}

// A staging directory that no writer holds is removed under its lock, held to the end: a
// writer that made it just before cannot take it up meanwhile and lose it half written.
TEST_F(FinishPurgeTest, AStagingDirectoryIsRemovedUnderItsLock) {
    // Counted so that the lock check can't pass merely because the removal was never reached.
    int removals = 0;
    bool lockedThroughout = true;
    auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::removeAll && p.filename() == "crashed.partial") {
            ++removals;
            // A new open of the directory, not a copy of the holder's descriptor: flock sets
            // separate opens against each other even within one process, so this acts like another
            // writer.
            const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // LOCK_NB makes the attempt answer at once instead of waiting for the purge that is
            // calling this. Getting the lock proves that no one held it when the removal began.
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) lockedThroughout = false;
            // Closing also gives back the lock if it was obtained, so the probe doesn't hold up
            // what follows.
            if (fd >= 0) ::close(fd);
        }
        return 0;
    });
    for (const auto scope :
         {HandoffStore::PurgeScope::everything, HandoffStore::PurgeScope::taken}) {
        fs::create_directories(inbox / "crashed.partial" / "0");
        zuvo::testing::setModified(inbox / "crashed.partial", now - 3601s);
        EXPECT_TRUE(HandoffStore(root, faulty).purge(3600, now, scope).empty());
        EXPECT_FALSE(present(inbox / "crashed.partial"));
    }
    // One for each scope.
    EXPECT_EQ(removals, 2);
    EXPECT_TRUE(lockedThroughout) << "the lock was let go before the removal";
}

TEST_F(FinishPurgeTest, PurgeOfTakenJobsOnlyLeavesWhatWasNeverDelivered) {
    makeJob("old-taken");
    writeFile(inbox / "old-taken" / ".taken", "");
    makeJob("old-pending");
    // A job folder under a name of the withdrawn shape, with no marker: the name alone has to be
    // enough for this scope to clear it.
    makeJob("old-withdrawn.0123456789abcdef.partial");
    fs::create_directories(inbox / "old-staging.partial" / "0");
    writeFile(inbox / "old-stray", "x");
    fs::create_directories(tmp / "outside");
    writeFile(tmp / "outside" / ".taken", "");
    // Seen through the link, the folder has a marker. The link must be judged as itself, and a
    // link is not a taken job.
    fs::create_directory_symlink(tmp / "outside", inbox / "old-link-to-a-taken-one");
    makeJob("new-taken");
    writeFile(inbox / "new-taken" / ".taken", "");
    for (const auto& entry : fs::directory_iterator(inbox)) {
        // Everything but new-taken is past the threshold, so among the old ones it is the scope
        // that decides what stays.
        const bool old = entry.path().filename().native().starts_with("old-");
        zuvo::testing::setModified(entry.path(), old ? now - 3601s : now - 1s);
    }

    EXPECT_TRUE(store.purge(3600, now, HandoffStore::PurgeScope::taken).empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inbox)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    // A staging directory that no writer holds can never be delivered either.
    EXPECT_EQ(left, (std::vector<std::string>{"new-taken", "old-link-to-a-taken-one", "old-pending",
                                              "old-stray"}));
    EXPECT_TRUE(present(tmp / "outside" / ".taken"));
}

// An inbox that is a link may lead anywhere, to files of the user's own: no operation follows
// it, and the store counts as having no inbox.
TEST_F(FinishPurgeTest, AnInboxThatIsALinkIsNeverFollowed) {
    const fs::path elsewhere = tmp / "elsewhere";
    makeJob("job");  // in what will be the link's target
    // Moves the whole inbox away to become the link's target. Making the next job creates a plain
    // inbox again, which has to be cleared before the link can take its name.
    fs::rename(inbox, elsewhere);
    writeFile(elsewhere / "job" / ".taken", "");
    makeJob("pending");
    fs::rename(inbox / "pending", elsewhere / "pending");
    writeFile(elsewhere / "old-notes.txt", "mine");
    for (const auto& entry : fs::directory_iterator(elsewhere))
        zuvo::testing::setModified(entry.path(), now - 48h);
    fs::remove_all(inbox);
    fs::create_directory_symlink(elsewhere, inbox);

    EXPECT_EQ(store.inboxKind(), HandoffStore::InboxKind::symbolicLink);
    // The threshold of 0 and a clock an hour ahead would make every entry of the target old
    // enough, so what survives does so because the link is not followed.
    EXPECT_TRUE(store.purge(0, now + 1h).empty());
    EXPECT_EQ(store.finish("job").status, EntryOutcome::Status::absent);
    EXPECT_EQ(store.release("job").status, EntryOutcome::Status::absent);
    EXPECT_TRUE(store.takePending().empty());
    EXPECT_TRUE(store.inspect().empty());
    const TakeReport report = store.takePending(10, [](auto batch) { return batch.size(); });
    EXPECT_FALSE(report.failure) << "no inbox is no failure";
    // The target holds job records, which in a real inbox would make the root a store; behind a
    // link they count for nothing.
    EXPECT_EQ(store.rootKind(), HandoffStore::RootKind::empty);

    EXPECT_EQ(testing::readFile(elsewhere / "old-notes.txt"), "mine");
    EXPECT_TRUE(present(elsewhere / "job" / ".taken"));
    EXPECT_TRUE(present(elsewhere / "job" / "0" / "a"));
    // Neither form of takePending claimed the job behind the link, as a claim would have left its
    // marker.
    EXPECT_FALSE(present(elsewhere / "pending" / ".taken"));

    // Removes the link and leaves its target.
    fs::remove(inbox);
    EXPECT_EQ(store.inboxKind(), HandoffStore::InboxKind::none);
    writeFile(inbox, "not a folder");
    EXPECT_EQ(store.inboxKind(), HandoffStore::InboxKind::other);
    EXPECT_TRUE(store.takePending().empty());
    fs::remove(inbox);
    fs::create_directories(inbox);
    EXPECT_EQ(store.inboxKind(), HandoffStore::InboxKind::directory);
}

// Whether a root looks like a store, before anything is removed below it.
TEST_F(FinishPurgeTest, ARootLooksLikeAStoreOnlyByWhatTheStoreMakes) {
    using Kind = HandoffStore::RootKind;
    struct Case {
        std::string name;
        std::function<void(const fs::path& root)> make;
        Kind kind;
    };
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // A device list settles it whatever else is there. Otherwise one entry of a known shape is
    // enough: a directory named by a lower-case id, alone or with .partial, a name ending in
    // sixteen hex digits and .partial, or a real folder holding job.json. An inbox with other
    // entries alone is foreign, and one with no entries is empty.
    const Case cases[] = {
        {"nothing there", [](auto&) {}, Kind::empty},
        {"an empty inbox", [](auto& r) { fs::create_directories(r / "inbox"); }, Kind::empty},
        {"a device list", [](auto& r) { writeFile(r / "devices.json", "[]"); }, Kind::store},
        {"a device list, and files of one's own",
         [](auto& r) {
             writeFile(r / "devices.json", "[]");
             writeFile(r / "inbox" / "notes.txt", "mine");
         },
         Kind::store},
        {"files of one's own",
         [](auto& r) {
             writeFile(r / "inbox" / "notes.txt", "mine");
             fs::create_directories(r / "inbox" / "photos");
         },
         Kind::foreign},
        {"a job directory", [&](auto& r) { fs::create_directories(r / "inbox" / id); },
         Kind::store},
        {"an upper-case id",
         [&](auto& r) {
             std::string upper = id;
             // Changes nothing but the case of the letters, so this shows that the shape of an id
             // is matched by case.
             std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
             fs::create_directories(r / "inbox" / upper);
         },
         Kind::foreign},
        {"a staging directory",
         [&](auto& r) { fs::create_directories(r / "inbox" / (id + ".partial")); }, Kind::store},
        {"a withdrawn entry",
         [](auto& r) { writeFile(r / "inbox" / "x.0123456789abcdef.partial", ""); }, Kind::store},
        {"some other .partial", [](auto& r) { writeFile(r / "inbox" / "download.partial", ""); },
         Kind::foreign},
        {"a folder holding a job record",
         [](auto& r) { writeFile(r / "inbox" / "hand-made" / "job.json", "{}"); }, Kind::store},
        {"a link to a folder holding one",
         [](auto& r) {
             // Beside the inbox and not in it, so the record can be reached through the link
             // alone.
             writeFile(r / "elsewhere" / "job.json", "{}");
             fs::create_directories(r / "inbox");
             fs::create_directory_symlink(r / "elsewhere", r / "inbox" / "link");
         },
         Kind::foreign},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        c.make(dir.path());
        EXPECT_EQ(HandoffStore(dir.path()).rootKind(), c.kind) << c.name;
    }

    // A name about to be acted on answers at once, if it is there and of the store's shapes.
    const TempDir dir;
    writeFile(dir / "inbox" / "notes.txt", "mine");
    const HandoffStore mixed(dir.path());
    const std::vector<std::string> job{id};
    // The name has the right shape but nothing is there yet, so the answer falls back on what the
    // inbox holds, which is a file of one's own.
    EXPECT_EQ(mixed.rootKind(job), Kind::foreign);
    fs::create_directories(dir / "inbox" / id);
    EXPECT_EQ(mixed.rootKind(job), Kind::store);

    // An inbox that cannot be read tells nothing either way.
    auto unlistable = std::make_shared<FaultyFileSystem>(
        [](auto op, auto&) { return op == FaultyFileSystem::Op::list ? EIO : 0; });
    // There is no device list to settle it first, and the directory named by the id goes unseen,
    // so the answer is neither store nor foreign.
    EXPECT_EQ(HandoffStore(dir.path(), unlistable).rootKind(), Kind::unknown);
}

}  // namespace
}  // namespace zuvo
