// The example companion (examples/companion.py), a consumer written from the store's manual
// alone, killed before each system call by which it changes the store or its delivery folder,
// and the machine made to lose power at that moment or after it completed: a job that has left
// the queue must have been delivered whole, and stay so; and the companion started again
// delivers every job and leaves none claimed.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <set>

#include "support/power_loss.hpp"
#include "support/store_check.hpp"
#include "support/sweep.hpp"
#include "support/syscall_trace.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::writeFile;

std::string contentNamed(const std::string& name, std::size_t size) {
    std::string content;
    while (content.size() < size) content += name + " " + std::to_string(content.size()) + "\n";
    return content;
}

Expectations expectations() {
    Expectations e;
    e.files = {{"photo.jpg", contentNamed("photo.jpg", 70000)},
               {"notes.txt", contentNamed("notes.txt", 300)}};
    e.texts = {"a note"};
    return e;
}

// A store with a pending file job and (with `text`) a pending text, and an empty folder to
// deliver into.
struct World {
    fs::path store;
    fs::path into;
    std::map<std::string, HandoffJob> jobs;  // by id
};

World prepare(const fs::path& world, bool text = true) {
    World w{world / "store", world / "delivered", {}};
    const Expectations expected = expectations();
    std::vector<std::filesystem::path> sources;
    for (const std::string name : {"photo.jpg", "notes.txt"}) {
        sources.push_back(world / "src" / name);
        writeFile(sources.back(), expected.files.at(name));
    }
    const HandoffStore store(w.store);
    const HandoffJob files = store.submit(sources, "pixel-8");
    w.jobs.emplace(files.id, files);
    if (text) {
        const HandoffJob note = store.submit(std::string("a note"), "ipad");
        w.jobs.emplace(note.id, note);
    }
    fs::create_directory(w.into);
    return w;
}

Command companion(const World& w) {
    Command command;
    // Without the site packages, which only slow its start.
    command.argv = {ZUVO_PYTHON, "-S",     ZUVO_COMPANION,  "--store", w.store.native(),
                    "run",       "--into", w.into.native(), "--once"};
    command.environment = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONHASHSEED=0"};
    return command;
}

// What is wrong with the state below `world` (the run's own or a copy after power loss): each job
// is still queued, whole, or delivered whole into its folder.
std::vector<std::string> problemsIn(const fs::path& world, const World& w) {
    const Expectations expected = expectations();
    const InboxState inbox = inspectInbox(world / "store", expected);
    std::vector<std::string> problems = inbox.problems;
    const fs::path into = world / w.into.filename();
    for (const auto& [id, job] : w.jobs) {
        if (inbox.pending.contains(id) || inbox.taken.contains(id)) continue;
        std::string delivered;
        if (job.text) {
            if (!readWhole(into / id / "text", delivered) || delivered != *job.text) {
                problems.push_back("job " + id + " left the queue without its text delivered");
            }
        }
        for (const auto& file : job.files) {
            const std::string name = fs::path(file).filename();
            if (!readWhole(into / id / file, delivered) || delivered != expected.files.at(name)) {
                problems.push_back("job " + id + " left the queue without " + file +
                                   " delivered whole");
            }
        }
    }
    return problems;
}

class CompanionCrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!straceProgram())
            GTEST_SKIP() << "strace is missing, or may not trace here (scripts/setup installs it)";
        if (std::string(ZUVO_PYTHON).empty()) GTEST_SKIP() << "no Python 3.11 or later";
    }
};

// The companion started again on the state below `world`, with the store and folder that `w`
// names there: what is wrong once it has run, every job delivered whole and nothing left
// claimed.
std::vector<std::string> problemsAfterRestart(const fs::path& world, const World& w,
                                              const fs::path& original) {
    World there = w;
    there.store = world / w.store.lexically_relative(original);
    there.into = world / w.into.lexically_relative(original);
    const Outcome again = run(companion(there));
    std::vector<std::string> problems;
    if (!again.succeeded()) problems.push_back("the restarted companion: " + again.describe());
    for (const auto& problem : problemsIn(world, w)) problems.push_back(problem);
    const InboxState inbox = inspectInbox(there.store, expectations());
    for (const auto& id : inbox.taken) problems.push_back("job " + id + " is left claimed");
    for (const auto& id : inbox.pending) problems.push_back("job " + id + " is left pending");
    return problems;
}

TEST_F(CompanionCrashTest, AJobLeavesTheQueueOnlyOnceItIsDeliveredForGood) {
    PointDir counting;
    const World countWorld = prepare(counting.world);
    const TracedRun clean = runTraced(companion(countWorld), {}, counting.beside("trace"));
    ASSERT_TRUE(clean.outcome.succeeded()) << clean.outcome.describe();
    ASSERT_TRUE(problemsIn(counting.world, countWorld).empty());

    // A kill before a call that changes nothing leaves what a kill before the next one that
    // does leaves: only those are swept.
    const std::set<std::string> changing = {
        "mkdir",     "mkdirat", "openat",   "write", "fsync",  "rename", "renameat",
        "renameat2", "unlink",  "unlinkat", "rmdir", "linkat", "link",   "utimensat"};
    std::vector<std::optional<CallSite>> points{std::nullopt};
    for (const auto& site : callsUnder(clean.trace, counting.world.native())) {
        if (changing.contains(site.name)) points.push_back(site);
    }
    ASSERT_GT(points.size(), 5u);

    const auto results = sweep(points, [&](const std::optional<CallSite>& site) {
        PointResult result;
        result.point = site ? "kill before " + site->name + " #" + std::to_string(site->n) + " (" +
                                  clean.trace[site->position].line.substr(0, 160) + ")"
                            : "completion";
        PointDir dir;
        const World w = prepare(dir.world);
        const Snapshot before = Snapshot::of(dir.world);
        std::vector<Tampering> kill;
        if (site) kill.push_back({site->name, std::to_string(site->n), "signal=SIGKILL"});
        const TracedRun traced = runTraced(companion(w), kill, dir.beside("trace"));
        result.tampered = !site || traced.outcome.signal == SIGKILL;
        if (traced.outcome.signal != SIGKILL && !traced.outcome.succeeded()) {
            result.problems.push_back("the run failed: " + traced.outcome.describe());
        }
        for (const auto& problem : problemsIn(dir.world, w)) result.problems.push_back(problem);

        const fs::path lost = dir.beside("lost");
        copyTree(dir.world, lost);
        for (const auto& call : losePower(before, traced.trace, dir.world, lost)) {
            result.problems.push_back("the power-loss model cannot undo: " + call);
        }
        for (const auto& problem : problemsIn(lost, w)) {
            result.problems.push_back("after power loss: " + problem);
        }
        // On a journaled file system that writes data late: every name, flushed data only.
        const fs::path journaled = dir.beside("journaled");
        copyTree(dir.world, journaled);
        losePower(before, traced.trace, dir.world, journaled, Durability::namesCommitted);
        for (const auto& problem : problemsAfterRestart(dir.world, w, dir.world)) {
            result.problems.push_back("restarted: " + problem);
        }
        for (const auto& problem : problemsAfterRestart(lost, w, dir.world)) {
            result.problems.push_back("restarted after power loss: " + problem);
        }
        for (const auto& problem : problemsAfterRestart(journaled, w, dir.world)) {
            result.problems.push_back("restarted after power loss with a journal: " + problem);
        }
        return result;
    });

    std::size_t killed = 0;
    for (const auto& r : results) killed += r.tampered;
    EXPECT_GE(killed * 10, results.size() * 9)
        << "only " << killed << " of " << results.size() << " kills happened";
    EXPECT_EQ(brokenPoints(results), 0u) << summary(results);
}

// A delivery folder that cannot be listed while the delivery is flushed fails the delivery: the
// job stays queued rather than leave with its delivery not on the disk. One job, so that each
// run makes its calls in the same order.
TEST_F(CompanionCrashTest, ADeliveryThatCannotBeListedIsNotFinished) {
    PointDir counting;
    const World countWorld = prepare(counting.world, false);
    const TracedRun clean = runTraced(companion(countWorld), {}, counting.beside("trace"));
    ASSERT_TRUE(clean.outcome.succeeded()) << clean.outcome.describe();
    std::vector<CallSite> listings;
    for (const auto& site : callsUnder(clean.trace, countWorld.into.native())) {
        if (site.name == "getdents64") listings.push_back(site);
    }
    ASSERT_FALSE(listings.empty());

    for (const auto& site : listings) {
        SCOPED_TRACE(clean.trace[site.position].line.substr(0, 160));
        PointDir dir;
        const World w = prepare(dir.world, false);
        const Snapshot before = Snapshot::of(dir.world);
        const TracedRun traced = runTraced(
            companion(w), {{site.name, std::to_string(site.n), "error=EIO"}}, dir.beside("trace"));
        EXPECT_TRUE(traced.tampered());
        EXPECT_EQ(traced.outcome.exitCode, 1) << traced.outcome.describe();
        const fs::path lost = dir.beside("lost");
        copyTree(dir.world, lost);
        EXPECT_TRUE(losePower(before, traced.trace, dir.world, lost).empty());
        const auto problems = problemsIn(lost, w);
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

}  // namespace
}  // namespace zuvo::integrity
