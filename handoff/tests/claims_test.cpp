// Claims that name their owner: the marker's line, abandoned claims taken over, a consumer's
// claims found again after a restart, renewed and given back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "claim_marker.hpp"
#include "process_identity.hpp"
#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/process_liveness.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::writeFile;

std::vector<std::string> namesOf(const std::vector<TakenJob>& jobs) {
    std::vector<std::string> names;
    for (const auto& job : jobs) names.push_back(job.name);
    return names;
}

class ClaimsTest : public ::testing::Test {
  public:
    fs::path jobDir(const std::string& name) const { return inbox / name; }
    fs::path marker(const std::string& name) const { return jobDir(name) / ".taken"; }

    void publishJob(const std::string& name) const {
        writeFile(jobDir(name) / "job.json", nlohmann::json{{"id", name},
                                                            {"deviceId", "phone"},
                                                            {"createdAt", "2024-05-01T12:00:00Z"},
                                                            {"files", {"0/photo.jpg"}}}
                                                 .dump());
        writeFile(jobDir(name) / "0" / "photo.jpg", "jpeg of " + name);
    }
    // A claim on `name` as another take would have left it.
    void claimAs(const std::string& name, const std::string& content) const {
        writeFile(marker(name), content);
    }
    bool marked(const std::string& name) const {
        return fs::exists(fs::symlink_status(marker(name)));
    }
    claim_marker::Claim markerOf(const std::string& name) const {
        return claim_marker::decode(testing::readFile(marker(name)));
    }

    TempDir tmp;
    fs::path root = tmp / "store";
    fs::path inbox = root / "inbox";
    HandoffStore store{root};
};

// A process of this machine that has ended and been reaped, as it would describe itself.
process_identity::Process goneProcess() {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        const process_identity::Process self = process_identity::current();
        const std::string line = claim_marker::claimLine("", Timestamp{}, self);
        static_cast<void>(::write(pipeEnds[1], line.data(), line.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string line;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return *claim_marker::decode(line).claimer;
}

// A take names its consumer in every claim, with the time and the claiming process, from the
// moment the claim exists; the claims of a batch share one file, which says handed out once the
// batch was.
TEST_F(ClaimsTest, AClaimNamesItsConsumerTimeAndProcessAndIsMarkedHandedOut) {
    publishJob("a");
    publishJob("b");
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const TakeReport report = store.takePending(
        10,
        [&](std::span<const TakenJob> batch) {
            for (const auto& job : batch) {
                const claim_marker::Claim claim = markerOf(job.name);
                EXPECT_TRUE(claim.handedOut) << "marked before it is handed out";
            }
            return batch.size();
        },
        "companion");
    EXPECT_EQ(report.delivered, 2u);
    for (const std::string name : {"a", "b"}) {
        const std::string content = testing::readFile(marker(name));
        const auto lines = content.find('\n');
        ASSERT_NE(lines, std::string::npos) << content;
        const auto first = nlohmann::json::parse(content.substr(0, lines));
        EXPECT_EQ(first.at("consumer"), "companion");
        const auto claimedAt = parseTimestamp(first.at("claimedAt").get<std::string>());
        ASSERT_TRUE(claimedAt);
        EXPECT_GE(*claimedAt, before);
        EXPECT_EQ(first.at("claimer").at("pid"), ::getpid());
        EXPECT_TRUE(nlohmann::json::parse(content.substr(lines + 1)).contains("handedOutAt"));
        EXPECT_EQ(fs::status(marker(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(fs::equivalent(marker("a"), marker("b"))) << "one file for the batch";
    // Nothing of the take is left beside the jobs.
    EXPECT_EQ(testing::entries(inbox), (std::set<std::string>{"a", "b"}));

    // Without a consumer, the marker names none.
    publishJob("c");
    ASSERT_EQ(store.takePending().size(), 1u);
    EXPECT_EQ(markerOf("c").consumer, "");
    EXPECT_TRUE(markerOf("c").handedOut);
}

TEST_F(ClaimsTest, AConsumerNameMustBeOneLineOfText) {
    publishJob("a");
    for (const std::string& name : {std::string("two\nlines"), std::string("caf\xe9"),
                                    std::string(256, 'x'), std::string("tab\there")}) {
        const TakeReport report = store.takePending(
            10, [](auto batch) { return batch.size(); }, name);
        ASSERT_TRUE(report.failure);
        EXPECT_THAT(report.failure->sentence, HasSubstr("consumer name"));
        EXPECT_FALSE(marked("a"));
        EXPECT_TRUE(store.takePending(10, name).empty());
    }
    EXPECT_EQ(store.takePending(10, std::string(255, 'x')).size(), 1u);
}

// A claim that was never handed out, by a process that is certainly gone (ended on this boot, or
// of an earlier boot of this machine), is taken over by the next take, as a pending job would
// be. Any other claim stays: one handed out, one whose process runs, one that cannot be judged
// (another machine or pid namespace, a marker of format 1.0 or one that does not decode).
TEST_F(ClaimsTest, TheNextTakeTakesOverAbandonedClaimsOnly) {
    const process_identity::Process self = process_identity::current();
    ASSERT_FALSE(self.boot.empty()) << "no boot id to be read here";
    if (self.pidNamespace == 0) GTEST_SKIP() << "no /proc/self/ns/pid here";
    const process_identity::Process gone = goneProcess();
    const auto line = [](const process_identity::Process& p) {
        return claim_marker::claimLine("companion", std::chrono::system_clock::now(), p);
    };
    const std::string handedOut = claim_marker::handedOutLine(std::chrono::system_clock::now());
    auto earlierBoot = self;
    earlierBoot.boot = "00000000-0000-4000-8000-000000000000";
    auto otherMachine = earlierBoot;
    otherMachine.machine = "another machine";
    auto otherNamespace = gone;
    otherNamespace.pidNamespace += 1;
    auto reused = self;  // this process's id, but a process that started at another time
    reused.started += 1;

    struct Case {
        std::string name;
        std::string marker;
        bool takenOver;
    };
    const std::vector<Case> cases = {
        {"a-gone", line(gone), true},
        {"b-earlier-boot", line(earlierBoot), true},
        {"c-id-reused", line(reused), true},
        {"d-gone-handed-out", line(gone) + handedOut, false},
        {"e-alive", line(self), false},
        {"f-other-machine", line(otherMachine), false},
        {"g-other-namespace", line(otherNamespace), false},
        {"h-empty", "", false},
        {"i-not-json", "taken\n", false},
        {"j-cut-short", line(gone).substr(0, 20), false},
    };
    for (const auto& c : cases) {
        publishJob(c.name);
        claimAs(c.name, c.marker);
    }
    std::set<std::string> takenOver;
    for (const auto& job : store.takePending(100, "another")) takenOver.insert(job.name);
    for (const auto& c : cases) {
        EXPECT_EQ(takenOver.contains(c.name), c.takenOver) << c.name;
        EXPECT_TRUE(marked(c.name)) << c.name;
        if (c.takenOver) {
            EXPECT_EQ(markerOf(c.name).consumer, "another") << c.name;
        } else {
            EXPECT_EQ(testing::readFile(marker(c.name)), c.marker) << c.name;
        }
    }
    // Nothing of the swap is left in a job's folder.
    for (const auto& c : cases) {
        EXPECT_EQ(testing::entries(jobDir(c.name)),
                  (std::set<std::string>{".taken", "0", "job.json"}))
            << c.name;
    }
}

// Two takes that find one abandoned claim take it over one at a time: the one that comes second
// never swaps its claim in over the first one's, so that being killed half way through a swap
// (here: a take in a child that ends itself between swapping a claim out and back) cannot leave
// its own claim, abandoned again, where the first one's was handed out.
TEST_F(ClaimsTest, AnAbandonedClaimIsTakenOverOnceByTakesThatRaceAndOneIsKilledMidSwap) {
    if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    publishJob("job");
    claimAs("job",
            claim_marker::claimLine("companion", std::chrono::system_clock::now(), goneProcess()));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string handedOut;  // one line for each job handed out, by either take
        const auto tell = [&] {
            static_cast<void>(::write(pipeEnds[1], handedOut.data(), handedOut.size()));
            ::_exit(0);
        };
        int exchanges = 0;
        auto faulty = std::make_shared<testing::FaultyFileSystem>([&](auto op, const fs::path&) {
            if (op != testing::FaultyFileSystem::Op::exchange) return 0;
            if (++exchanges == 1) {
                // The other take judges the same claim abandoned, and is quicker.
                for (const auto& job : HandoffStore(root).takePending()) {
                    handedOut += "by the other: " + job.name + "\n";
                }
            } else {
                tell();  // killed before it could swap back
            }
            return 0;
        });
        for (const auto& job : HandoffStore(root, faulty).takePending()) {
            handedOut += "by the first: " + job.name + "\n";
        }
        tell();
    }
    ::close(pipeEnds[1]);
    std::string handedOut;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        handedOut.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const auto& job : store.takePending()) handedOut += "by a later take: " + job.name + "\n";
    EXPECT_EQ(std::count(handedOut.begin(), handedOut.end(), '\n'), 1) << handedOut;
}

// A take in a pid namespace of its own that kept another namespace's /proc (unshare --pid without
// a /proc of its own) cannot tell its processes there: its claims are never judged abandoned,
// however another take of that namespace reads /proc, while it runs. Here the claimer is the
// second process of such a namespace, and the first one judges it.
TEST_F(ClaimsTest, AClaimerWithoutAProcOfItsOwnIsNeverJudgedGoneWhileItRuns) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
        int said[2];
        int held[2];  // the claimer runs until this closes
        if (::pipe(said) != 0 || ::pipe(held) != 0) ::_exit(1);
        const pid_t first = ::fork();
        if (first == 0) {
            const pid_t claimer = ::fork();
            if (claimer == 0) {
                const std::string line = claim_marker::claimLine(
                    "", std::chrono::system_clock::now(), process_identity::current());
                static_cast<void>(::write(said[1], line.data(), line.size()));
                ::close(said[1]);
                ::close(held[1]);
                char byte;
                static_cast<void>(::read(held[0], &byte, 1));
                ::_exit(0);
            }
            ::close(said[1]);
            std::string line;
            char buffer[1024];
            for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) {
                line.append(buffer, static_cast<std::size_t>(n));
            }
            const auto claim = claim_marker::decode(line).claimer;
            const char* verdict =
                !claim ? "unreadable"
                : process_identity::liveness(*claim) == process_identity::Liveness::gone
                    ? "gone"
                    : "not gone";
            static_cast<void>(::write(report[1], verdict, std::strlen(verdict)));
            ::close(held[1]);
            ::waitpid(claimer, nullptr, 0);
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(held[1]);
        ::waitpid(first, nullptr, 0);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string verdict;
    char buffer[64];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        verdict.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no user and pid namespace can be made here";
    }
    EXPECT_EQ(verdict, "not gone");
}

// A take killed part way (here: a child that kills itself while it delivers the first batch)
// leaves the batch it handed out claimed for its consumer, and the next one, claimed but never
// handed out, to the next take.
TEST_F(ClaimsTest, AKilledTakeStrandsNothingItDidNotHandOut) {
    if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("job-" + std::to_string(100 + i));
        publishJob(names.back());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        HandoffStore(root).takePending(
            100,
            [](std::span<const TakenJob>) -> std::size_t {
                ::raise(SIGKILL);
                return 0;
            },
            "companion");
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::vector<std::string> handedOut = namesOf(store.claimed("companion"));
    ASSERT_EQ(handedOut.size(), 8u) << "the first batch";
    EXPECT_EQ(handedOut, std::vector<std::string>(names.begin(), names.begin() + 8));
    std::size_t claimedNotHandedOut = 0;
    for (const auto& entry : store.inspect()) {
        if (entry.claim && !entry.claim->handedOut) {
            ++claimedNotHandedOut;
            EXPECT_TRUE(entry.claim->abandoned) << entry.name;
        }
    }
    EXPECT_GT(claimedNotHandedOut, 0u) << "the next batch was being claimed";

    const std::vector<std::string> rest = namesOf(store.takePending());
    EXPECT_EQ(rest, std::vector<std::string>(names.begin() + 8, names.end()));
    // Nothing is left of the killed take but its claims.
    for (const auto& name : testing::entries(inbox)) {
        EXPECT_FALSE(name.ends_with(".partial")) << name;
    }
}

// After a restart a consumer finds the claims handed out to it, and only those; it resumes them
// (through the same jobs a take hands out) or gives them all back, those it cannot read too.
TEST_F(ClaimsTest, AConsumerFindsItsOwnClaimsAndCanGiveThemBack) {
    for (const std::string name : {"a", "b", "c", "d", "e", "f"}) publishJob(name);
    ASSERT_EQ(store.takePending(2, "companion").size(), 2u);  // a, b
    ASSERT_EQ(store.takePending(1, "other").size(), 1u);      // c
    ASSERT_EQ(store.takePending(1).size(), 1u);               // d
    claimAs("e", claim_marker::claimLine("companion", std::chrono::system_clock::now(),
                                         process_identity::current()));  // being handed out
    fs::remove(jobDir("b") / "job.json");                                // unreadable now

    const TakeReport report = store.claimed("companion", [&](std::span<const TakenJob> batch) {
        EXPECT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].name, "a");
        EXPECT_EQ(batch[0].urls, std::vector<fs::path>{inbox / "a" / "0" / "photo.jpg"});
        EXPECT_EQ(batch[0].job.id, "a");
        return batch.size();
    });
    EXPECT_EQ(report.delivered, 1u);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].name, "b");
    EXPECT_TRUE(marked("b")) << "left as it is";
    EXPECT_TRUE(store.claimed("nobody").empty());
    EXPECT_TRUE(store.claimed("").empty());

    publishJob("b-again");
    ASSERT_EQ(store.takePending(1, "companion").size(), 1u);
    EXPECT_EQ(namesOf(store.claimed("companion")), (std::vector<std::string>{"a", "b-again"}));
    EXPECT_TRUE(store.releaseAll("companion").empty());
    for (const std::string name : {"a", "b", "b-again"}) EXPECT_FALSE(marked(name)) << name;
    for (const std::string name : {"c", "d", "e"}) EXPECT_TRUE(marked(name)) << name;
    EXPECT_TRUE(store.claimed("companion").empty());
}

// A look at the inbox tells a job that this process may not claim (a folder it may not write in)
// from a pending one, and why, as the take that passes it over says.
TEST_F(ClaimsTest, AJobThatCannotBeClaimedIsShownSoAndPassedOver) {
    publishJob("a");
    publishJob("b");
    auto faulty = std::make_shared<testing::FaultyFileSystem>([&](auto op, const fs::path& p) {
        using Op = testing::FaultyFileSystem::Op;
        const bool b = p == jobDir("b") || p.parent_path() == jobDir("b");
        return b && (op == Op::mayWrite || op == Op::link || op == Op::createFile) ? EACCES : 0;
    });
    const HandoffStore faultyStore(root, faulty);
    const std::vector<InboxEntry> entries = faultyStore.inspect();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].state, InboxEntry::State::pending);
    EXPECT_EQ(entries[0].problem, "");
    EXPECT_EQ(entries[1].state, InboxEntry::State::unclaimable);
    EXPECT_EQ(entries[1].problem, "it couldn't be claimed: Permission denied");

    const TakeReport report = faultyStore.takePending(10, [](auto batch) { return batch.size(); });
    EXPECT_EQ(report.delivered, 1u);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].sentence,
              "Skipped \u201cb\u201d: it couldn't be claimed: Permission denied");
    EXPECT_EQ(store.inspect()[1].state, InboxEntry::State::pending) << "the real one may";
}

// A renewal dates a claim anew, so that a purge of taken jobs by age passes it over; a job
// without a claim, or without a folder, is not renewed.
TEST_F(ClaimsTest, ARenewedClaimOutlivesAPurgeOfItsAge) {
    publishJob("a-renewed");
    publishJob("b-stale");
    publishJob("c-pending");
    ASSERT_EQ(store.takePending(2, "companion").size(), 2u);
    const auto now = std::chrono::system_clock::now();
    for (const std::string name : {"a-renewed", "b-stale", "c-pending"}) {
        testing::setModified(jobDir(name), now - std::chrono::hours(2));
    }
    EXPECT_EQ(store.renew("a-renewed").status, EntryOutcome::Status::done);
    EXPECT_EQ(store.renew("c-pending").status, EntryOutcome::Status::notTaken);
    EXPECT_EQ(store.renew("missing").status, EntryOutcome::Status::absent);
    EXPECT_EQ(store.renew("../store").status, EntryOutcome::Status::absent);

    EXPECT_TRUE(store.purge(3600, now, HandoffStore::PurgeScope::taken).empty());
    EXPECT_TRUE(fs::exists(jobDir("a-renewed")));
    EXPECT_FALSE(fs::exists(jobDir("b-stale")));
    EXPECT_TRUE(fs::exists(jobDir("c-pending")));
    EXPECT_TRUE(marked("a-renewed")) << "still its consumer's";
    EXPECT_EQ(namesOf(store.claimed("companion")), std::vector<std::string>{"a-renewed"});
}

TEST_F(ClaimsTest, ARenewalThatCannotBeFlushedSaysWhy) {
    publishJob("a");
    ASSERT_EQ(store.takePending().size(), 1u);
    auto faulty = std::make_shared<testing::FaultyFileSystem>([&](auto op, const fs::path& p) {
        return op == testing::FaultyFileSystem::Op::sync && p == jobDir("a") ? EIO : 0;
    });
    const EntryOutcome outcome = HandoffStore(root, faulty).renew("a");
    EXPECT_EQ(outcome.status, EntryOutcome::Status::failed);
    ASSERT_TRUE(outcome.problem);
    EXPECT_EQ(outcome.problem->sentence,
              "Couldn't renew the claim on the job \u201ca\u201d: Input/output error");
}

// A taken job is read through its folder as claimed: a neighbour who swaps the folder for
// another after the take (one with a link to a private file) redirects no read; a folder
// reached anew must be the one claimed, and no file is opened through a link that leaves it.
TEST_F(ClaimsTest, ATakenJobsFilesAreReadThroughTheFolderClaimed) {
    publishJob("held");
    publishJob("reopened");
    writeFile(tmp / "private.txt", "secret");
    std::vector<TakenJob> taken = store.takePending();
    ASSERT_EQ(taken.size(), 2u);
    ASSERT_TRUE(taken[0].directory) << "a small batch keeps its folders open";
    taken[1].directory.reset();
    for (const auto& job : taken) {
        fs::rename(jobDir(job.name), tmp / ("moved-" + job.name));
        fs::create_directories(jobDir(job.name) / "0");
        fs::create_symlink(tmp / "private.txt", jobDir(job.name) / "0" / "photo.jpg");
    }
    const auto input = taken[0].openFile(0);
    std::string bytes(64, '\0');
    bytes.resize(input->read(0, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, "jpeg of held");
    try {
        taken[1].openFile(0);
        ADD_FAILURE() << "opened a folder that isn't the one claimed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ESTALE);
    }
    EXPECT_THROW(taken[0].openFile(1), std::out_of_range);

    // Links inside the job itself that lead out of it: at the file, and on the way.
    const fs::path held = tmp / "moved-held";
    fs::remove(held / "0" / "photo.jpg");
    fs::create_symlink(tmp / "private.txt", held / "0" / "photo.jpg");
    EXPECT_THROW(taken[0].openFile(0), std::system_error);
    fs::remove_all(held / "0");
    writeFile(tmp / "outside" / "photo.jpg", "secret");
    fs::create_directory_symlink(tmp / "outside", held / "0");
    EXPECT_THROW(taken[0].openFile(0), std::system_error);
}

}  // namespace
}  // namespace zuvo
