// Faults inside one operation: zuvo-handoff runs under strace, and one of the system calls it
// makes on the store fails, for every such call in turn. A success must leave the whole job
// (or the new device list), a failure nothing visible and nothing staged. A take must hand out
// no job whose claim failed and leave no claim it did not hand out. A finish or purge whose
// removal fails part of the way must not leave a job half there.
//
// "sticky" models a disk that stops working: the chosen call and every later call of the
// kinds that touch the disk fail, so the clean-up cannot succeed either. Then a failure may
// leave a staging directory behind, but never a visible job or a new list.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/scenarios.hpp"
#include "support/sweep.hpp"
#include "support/syscall_trace.hpp"
#include "zuvo/testing/process_liveness.hpp"

namespace zuvo::integrity {
namespace {

struct Mode {
    std::string error;  // EIO, ENOSPC
    bool sticky = false;
};

struct FaultCase {
    std::string scenario;
    Mode mode;
    // A umask that takes the owner's own bits, so that the store gives them back (chmod).
    bool ownerlessUmask = false;
};

std::string nameOf(const FaultCase& c) {
    return c.scenario + "_" + c.mode.error + (c.mode.sticky ? "_sticky" : "") +
           (c.ownerlessUmask ? "_umask0277" : "");
}

// The tool's command line for the case, started under its umask.
Command commandFor(const FaultCase& c, const Prepared& prepared) {
    Command command = tool(prepared.store, prepared.words);
    if (c.ownerlessUmask) {
        command.argv.insert(command.argv.begin(),
                            {"/bin/sh", "-c", "umask 0277 && exec \"$0\" \"$@\""});
    }
    return command;
}
std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
    return nameOf(info.param);
}
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << nameOf(c);
}

// Calls that can run out of space.
bool canRunOutOfSpace(const SyscallRecord& call) {
    static const std::set<std::string> names = {
        "mkdir",  "mkdirat",  "write",     "writev", "copy_file_range", "fsync",   "fdatasync",
        "rename", "renameat", "renameat2", "linkat", "fallocate",       "sendfile"};
    if (names.contains(call.name)) return true;
    if (call.name == "ioctl")
        return call.args.size() > 1 && call.args[1].find("FICLONE") != std::string::npos;
    return call.name == "openat" && call.args.size() > 2 &&
           call.args[2].find("O_CREAT") != std::string::npos;
}

// Calls that a dead disk fails. Writes are left out, so the program's own output still
// reaches us (only the job record is written with write, before any of these fail).
const std::set<std::string> diskCalls = {
    "openat", "mkdir",      "mkdirat",    "rename", "renameat",  "renameat2",
    "unlink", "unlinkat",   "rmdir",      "fsync",  "fdatasync", "copy_file_range",
    "ioctl",  "getdents64", "newfstatat", "statx",  "fstat",     "lstat",
    "close",  "linkat",     "fcntl",      "flock",  "chmod",     "fchmod"};

std::vector<Tampering> tamperings(const std::vector<SyscallRecord>& trace, const CallSite& site,
                                  const Mode& mode) {
    const std::string action = "error=" + mode.error;
    if (!mode.sticky) return {{site.name, std::to_string(site.n), action}};
    // The site's own call and every later one of its kind, and every later disk call.
    std::map<std::string, int> counts;
    std::map<std::string, int> firstAfter;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const int n = ++counts[trace[i].name];
        if (i > site.position && !firstAfter.contains(trace[i].name)) {
            firstAfter[trace[i].name] = n;
        }
    }
    std::vector<Tampering> list;
    if (site.name == "write") {
        list.push_back({site.name, std::to_string(site.n), action});
    } else {
        list.push_back({site.name, std::to_string(site.n) + "+", action});
    }
    for (const auto& name : diskCalls) {
        if (name == site.name) continue;
        const int first = firstAfter.contains(name) ? firstAfter[name] : counts[name] + 1;
        list.push_back({name, std::to_string(first) + "+", action});
    }
    return list;
}

class SyscallFaultTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        if (!straceProgram())
            GTEST_SKIP() << "strace is missing, or may not trace here (scripts/setup installs it)";
    }
};

TEST_P(SyscallFaultTest, FailsWithNothingVisibleOrSucceedsWhole) {
    const Scenario& scene = scenario(GetParam().scenario);
    // A take that follows a broken one takes its claims back only where it can tell their taker
    // is gone.
    if (std::string_view(GetParam().scenario).starts_with("take")) {
        if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged();
            !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const Mode mode = GetParam().mode;

    // One clean run to learn which calls the operation makes on its files.
    PointDir counting;
    const Prepared countPrepared = scene.setup(counting.world);
    Command countCommand = commandFor(GetParam(), countPrepared);
    const TracedRun clean = runTraced(countCommand, {}, counting.beside("trace"));
    ASSERT_TRUE(clean.outcome.succeeded()) << clean.outcome.describe();
    std::vector<CallSite> sites;
    for (const auto& site : callsUnder(clean.trace, counting.world.native())) {
        if (mode.error == "ENOSPC" && !canRunOutOfSpace(clean.trace[site.position])) continue;
        sites.push_back(site);
    }
    ASSERT_GT(sites.size(), 5u);

    const auto results = sweep(sites, [&](const CallSite& site) {
        PointResult result;
        result.point = site.name + " #" + std::to_string(site.n) + " (" +
                       clean.trace[site.position].line.substr(0, 160) + ")";
        PointDir dir;
        const Prepared prepared = scene.setup(dir.world);
        Command command = commandFor(GetParam(), prepared);
        const TracedRun faulty =
            runTraced(command, tamperings(clean.trace, site, mode), dir.beside("trace"), "");
        result.tampered = faulty.tampered();
        const Outcome& outcome = faulty.outcome;
        // strace numbers each thread's calls on its own, so a write fault may strike the
        // sanitizers' own probe of memory (a write to a pipe of theirs) in another thread, which
        // then stops the tool: the fault reached the sanitizer, not the store, and the point
        // says nothing.
        if (outcome.err.find("SanitizerTool: CHECK failed") != std::string::npos &&
            outcome.err.find("write_errno") != std::string::npos) {
            result.tampered = false;
            return result;
        }
        if (outcome.signal != 0 || outcome.err.find("Sanitizer") != std::string::npos) {
            result.problems.push_back("the tool crashed: " + outcome.describe());
            return result;
        }
        const Ending ending = outcome.exitCode == 0 ? Ending::completed : Ending::failed;
        // strace numbers each thread's calls on its own, so a point in a worker thread also
        // strikes the main thread's call of that number, which may be the loader's: then the
        // tool never ran, and the point reached nothing of the store.
        const bool loaderFailed =
            outcome.exitCode == 127 &&
            outcome.err.find("error while loading shared libraries") != std::string::npos;
        if (loaderFailed) result.tampered = false;
        if (ending == Ending::failed && outcome.exitCode != 1 && !loaderFailed) {
            result.problems.push_back("a failure with exit status " + outcome.describe());
        }
        if (ending == Ending::failed && outcome.err.empty()) {
            result.problems.push_back("a failure without a message");
        }
        // Looked at before the checks' own take adds markers.
        const InboxState inbox = inspectInbox(prepared.store, scene.expected);
        const std::set<std::string> files = filesBelow(prepared.store);
        const auto broken =
            checkAfter(scene, prepared, prepared.store, ending, outcome, false, mode.sticky);
        result.problems.insert(result.problems.end(), broken.begin(), broken.end());
        // A consumer's failed removal may leave a withdrawn entry for purge; a writer's may not.
        const bool writes = prepared.words.front() == "send" || prepared.devices;
        if (!mode.sticky && writes) {
            for (const auto& name : inbox.staging) {
                result.problems.push_back("a staging directory is left behind: " + name + " (" +
                                          outcome.describe() + ")");
            }
            for (const auto& file : files) {
                if (file.ends_with(".tmp")) {
                    result.problems.push_back("a temporary file is left behind: " + file);
                }
            }
        }
        return result;
    });

    std::size_t tampered = 0;
    for (const auto& r : results) tampered += r.tampered;
    // The Nth call of a name moves a little from run to run where the work depends on the
    // random job ids (the order of the inbox), and much where threads interleave (see
    // callsUnder); a point past the end of its run sees the run complete.
    const std::size_t share = threaded(clean.trace) ? 2 : 10;
    EXPECT_GE(tampered * share, results.size() * (share - 1))
        << "only " << tampered << " of " << results.size() << " faults were injected";
    EXPECT_EQ(brokenPoints(results), 0u) << summary(results);
}

std::vector<FaultCase> faultCases() {
    std::vector<FaultCase> cases;
    for (const std::string scenario :
         {"send_files", "send_three_devices", "send_text", "devices_set"}) {
        cases.push_back({scenario, {"EIO", false}});
        cases.push_back({scenario, {"ENOSPC", false}});
        cases.push_back({scenario, {"EIO", true}});
    }
    // A claim that cannot be made or flushed hands nothing out, and nothing beyond what was
    // handed out stays claimed.
    cases.push_back({"take", {"EIO", false}});
    cases.push_back({"take", {"EIO", true}});
    cases.push_back({"take_batches", {"EIO", false}});
    cases.push_back({"take_batches", {"ENOSPC", false}});
    cases.push_back({"take_consumer", {"EIO", false}});
    // Where the umask took from the owner, giving it back is one more call that can fail.
    cases.push_back({"send_files", {"EIO", false}, true});
    cases.push_back({"devices_set", {"EIO", false}, true});
    // Removals that fail part of the way must not leave a job half there.
    cases.push_back({"finish", {"EIO", false}});
    cases.push_back({"purge", {"EIO", false}});
    cases.push_back({"purge_taken_only", {"EIO", false}});
    // A claim that cannot be given back leaves the job claimed or pending, whole.
    cases.push_back({"release", {"EIO", false}});
    cases.push_back({"release_consumer", {"EIO", false}});
    cases.push_back({"renew", {"EIO", false}});
    // Every folder that a write makes is one more call that can fail.
    cases.push_back({"send_new_folders", {"EIO", false}});
    cases.push_back({"devices_set_new_folders", {"EIO", false}});
    return cases;
}

// Four descriptors: standard input, output and error, and one more. A copy needs two, so the
// send fails, and its clean-up has to make do with the one that is left.
TEST(DescriptorLimitTest, ASendOutOfDescriptorsLeavesNothingBehind) {
#ifdef __SANITIZE_ADDRESS__
    // UndefinedBehaviorSanitizer's checks probe memory through a pipe, which needs two more.
    GTEST_SKIP() << "the sanitizers' runtime needs more descriptors than the limit leaves";
#endif
    const Scenario& scene = scenario("send_files");
    PointDir dir;
    const Prepared prepared = scene.setup(dir.world);
    Command command = tool(prepared.store, prepared.words);
    // Descriptors inherited from whoever runs the test are closed first.
    command.argv.insert(command.argv.begin(),
                        {"/bin/sh", "-c",
                         "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; "
                         "ulimit -n 4 && exec \"$0\" \"$@\""});
    const Outcome outcome = run(command);
    ASSERT_EQ(outcome.signal, 0) << outcome.describe();
    EXPECT_NE(outcome.err.find("Too many open files"), std::string::npos) << outcome.describe();
    const Ending ending = outcome.exitCode == 0 ? Ending::completed : Ending::failed;
    const InboxState inbox = inspectInbox(prepared.store, scene.expected);
    EXPECT_TRUE(inbox.staging.empty())
        << "left behind: " << *inbox.staging.begin() << " (" << outcome.describe() << ")";
    const auto problems = checkAfter(scene, prepared, prepared.store, ending, outcome, false);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

INSTANTIATE_TEST_SUITE_P(EveryCall, SyscallFaultTest, ::testing::ValuesIn(faultCases()), caseName);

}  // namespace
}  // namespace zuvo::integrity
