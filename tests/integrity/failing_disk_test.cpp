// A disk that fails as a whole: the store on a read-only mount (what ext4's errors=remount-ro
// leaves of a failing disk) and on a file system without free inodes, each in a mount namespace
// of its own, and one claim marker that cannot be made. take hands nothing out that it could
// not claim and says why; finish, release and purge name each entry they could not change; no
// job changes its state.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/power_loss.hpp"
#include "support/scenarios.hpp"
#include "support/sweep.hpp"
#include "support/syscall_trace.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::TempDir;

// The state of each inbox entry, as "status --json" tells it.
std::map<std::string, std::string> statesIn(const std::string& statusJson) {
    std::map<std::string, std::string> states;
    std::istringstream lines(statusJson);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = nlohmann::json::parse(line);
        states[entry.at("id")] = entry.at("state");
    }
    return states;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A disk that fails: how to make a store on it, in a shell script run in a mount namespace of
// its own, with $T the tool and $S the store, and the reason its writes fail with.
struct Disk {
    std::string name;
    std::string setup;
    std::string reason;
    bool removalsFail;  // on a disk without free inodes, a removal still goes
};

// Three pending jobs and a taken one, made while the disk still works.
const std::string jobs =
    "for t in one two three four; do \"$T\" --store \"$S\" send --to phone --text \"$t\" "
    ">/dev/null || exit 98; done; \"$T\" --store \"$S\" take --max 1 >/dev/null || exit 98; ";

const Disk disks[] = {
    {"read_only",
     "S=\"$W/store\"; " + jobs +
         "mount --bind \"$S\" \"$S\" && mount -o remount,bind,ro \"$S\" || exit 99; ",
     "Read-only file system", true},
    // Room for the store's entries and a few more, then every inode taken by a file.
    {"no_free_inodes",
     "mount -t tmpfs -o size=8m,nr_inodes=64 none \"$W/mnt\" || exit 99; S=\"$W/mnt/store\"; " +
         jobs +
         "i=0; while { : >\"$W/mnt/fill-$i\"; } 2>/dev/null; do i=$((i + 1)); done; "
         "mkdir \"$W/mnt/probe\" 2>/dev/null && exit 97; ",
     "No space left on device", false},
};

void PrintTo(const Disk& d, std::ostream* os) {
    *os << d.name;
}

// Why this process may not mount in a namespace of its own, as unshare or mount says; empty
// where it may. A builder that is not root is refused the namespace, and root in a chroot the
// change of the root's propagation that unshare makes.
std::string whyMountsAreRefused() {
    const TempDir probe;
    Command command;
    command.argv = {"unshare", "-m", "mount", "-t", "tmpfs", "none", probe.path().native()};
    const Outcome o = run(command);
    if (o.succeeded()) return "";
    std::string why = o.err.empty() ? o.describe() : o.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return why;
}

class FailingDiskTest : public ::testing::TestWithParam<Disk> {
  protected:
    // Runs `words` of the tool on the failing disk ("PENDING" stands for every pending job's
    // name, "TAKEN" for the taken one's); its outcome, and the inbox's states after it.
    struct Run {
        Outcome outcome;
        std::map<std::string, std::string> before, after;
    };
    std::optional<Run> onFailingDisk(const std::vector<std::string>& words) {
        const TempDir world;
        std::filesystem::create_directories(world / "mnt");
        const std::string script =
            "W=\"$1\"; T=\"$2\"; shift 2; " + GetParam().setup +
            "\"$T\" --store \"$S\" status --json >\"$W/before\"; "
            "pending=$(grep '\"state\":\"pending\"' \"$W/before\" | sed "
            "'s/{\"id\":\"\\([^\"]*\\)\".*/\\1/'); "
            "taken=$(grep '\"state\":\"taken\"' \"$W/before\" | sed "
            "'s/{\"id\":\"\\([^\"]*\\)\".*/\\1/'); "
            "args=(); for a in \"$@\"; do case $a in PENDING) args+=($pending) ;; "
            "TAKEN) args+=($taken) ;; *) args+=(\"$a\") ;; esac; done; "
            "\"$T\" --store \"$S\" \"${args[@]}\"; rc=$?; "
            "\"$T\" --store \"$S\" status --json >\"$W/after\"; exit $rc";
        Command command;
        command.argv = {"unshare",
                        "-m",
                        "bash",
                        "-c",
                        script,
                        "bash",
                        world.path().native(),
                        toolProgram().native()};
        command.argv.insert(command.argv.end(), words.begin(), words.end());
        Run r{run(command), {}, {}};
        if (r.outcome.exitCode == 99 || r.outcome.exitCode == 127) return std::nullopt;
        if (r.outcome.exitCode == 98 || r.outcome.exitCode == 97) {
            ADD_FAILURE() << "the disk could not be made: " << r.outcome.describe();
            return std::nullopt;
        }
        std::string text;
        if (readWhole(world / "before", text)) r.before = statesIn(text);
        if (readWhole(world / "after", text)) r.after = statesIn(text);
        return r;
    }
};

TEST_P(FailingDiskTest, NothingIsHandedOutOrRemovedAndEachFailureIsNamed) {
    static const std::string refusal = whyMountsAreRefused();
    if (!refusal.empty()) GTEST_SKIP() << "needs a mount namespace of its own: " << refusal;
    const Disk& disk = GetParam();
    struct Case {
        std::vector<std::string> words;
        std::function<std::vector<std::string>(const Run&)> expectedErrors;
        bool applies;
    };
    const auto firstPending = [](const Run& r) {
        for (const auto& [name, state] : r.before) {
            if (state == "pending") return name;
        }
        return std::string();
    };
    const auto each = [&](const std::string& start, const std::string& state) {
        return [&, start, state](const Run& r) {
            std::vector<std::string> lines;
            for (const auto& [name, s] : r.before) {
                if (state.empty() || s == state) {
                    lines.push_back("zuvo-handoff: " + start + " \u201c" + name +
                                    "\u201d: " + disk.reason);
                }
            }
            return lines;
        };
    };
    const auto claim = [&](const Run& r) {
        return std::vector<std::string>{"zuvo-handoff: Couldn't claim the job \u201c" +
                                        firstPending(r) + "\u201d: " + disk.reason};
    };
    const Case cases[] = {
        {{"take"}, claim, true},
        {{"take", "--max", "3"}, claim, true},
        // Not a wait for a job that no take can claim: the failure, at once.
        {{"take", "--wait", "--max", "1", "--timeout", "300"}, claim, true},
        {{"finish", "PENDING"}, each("Couldn't remove", "pending"), disk.removalsFail},
        {{"purge", "--older-than", "-100000"}, each("Couldn't remove", ""), disk.removalsFail},
        {{"release", "TAKEN"}, each("Couldn't release the job", "taken"), disk.removalsFail},
    };
    for (const auto& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const std::optional<Run> r = onFailingDisk(c.words);
        if (!r) GTEST_SKIP() << "mounting is not allowed here";
        ASSERT_EQ(r->before.size(), 4u) << r->outcome.describe();
        EXPECT_EQ(r->outcome.exitCode, 1) << r->outcome.describe();
        EXPECT_EQ(r->outcome.out, "");
        auto expected = c.expectedErrors(*r);
        auto errors = linesOf(r->outcome.err);
        std::sort(expected.begin(), expected.end());
        std::sort(errors.begin(), errors.end());
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(r->after, r->before) << "no job changed its state";
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FailingDiskTest, ::testing::ValuesIn(disks),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                             return info.param.name;
                         });

// One claim marker that cannot be made, the second job's: the first is handed out, the take
// stops there and says why, and the second and third stay pending for the next take.
TEST(MarkerFaultTest, ATakeStopsAtTheClaimItCannotMake) {
    if (!straceProgram()) GTEST_SKIP() << "strace is missing, or may not trace here";
    const Scenario& scene = scenario("take");
    PointDir counting;
    const Prepared prepared = scene.setup(counting.world);
    const InboxState before = inspectInbox(prepared.store, scene.expected);
    ASSERT_EQ(before.pending.size(), 3u);
    PointDir faulty;
    std::filesystem::remove(faulty.world);
    copyTree(counting.world, faulty.world);
    const fs::path faultyStore = faulty.world / "store";

    // The markers' calls, as a clean run on the same store makes them: each a link to the
    // batch's marker.
    const TracedRun clean =
        runTraced(tool(prepared.store, {"take"}), {}, counting.beside("trace"), "linkat");
    ASSERT_TRUE(clean.outcome.succeeded()) << clean.outcome.describe();
    std::vector<int> markers;
    int links = 0;
    for (const auto& call : clean.trace) {
        if (call.name != "linkat") continue;
        ++links;
        if (call.line.find(", \".taken\", ") != std::string::npos) markers.push_back(links);
    }
    ASSERT_EQ(markers.size(), 3u);

    const TracedRun failed = runTraced(tool(faultyStore, {"take"}),
                                       {{"linkat", std::to_string(markers[1]), "error=EIO"}},
                                       faulty.beside("trace"), "linkat");
    ASSERT_TRUE(failed.tampered());
    EXPECT_EQ(failed.outcome.exitCode, 1);
    const std::vector<std::string> pending(before.pending.begin(), before.pending.end());
    EXPECT_EQ(failed.outcome.err, "zuvo-handoff: Couldn't claim the job \u201c" + pending[1] +
                                      "\u201d: Input/output error\n");
    const TakeOutput printed = readTakeOutput(failed.outcome.out, scene.expected);
    EXPECT_EQ(printed.ids, std::vector<std::string>{pending[0]});
    const InboxState after = inspectInbox(faultyStore, scene.expected);
    EXPECT_EQ(after.pending, (std::set<std::string>{pending[1], pending[2]}));

    const Outcome later = run(tool(faultyStore, {"take"}));
    EXPECT_EQ(readTakeOutput(later.out, scene.expected).ids,
              (std::vector<std::string>{pending[1], pending[2]}));
}

}  // namespace
}  // namespace zuvo::integrity
