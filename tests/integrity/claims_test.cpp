// Claims that name their consumer, through the real tool: a take killed while it works through a
// large inbox, consumers that renew their claims while purges of taken jobs run, a consumer
// killed again and again that resumes its own claims, a job that cannot be claimed among many,
// and a neighbour who swaps a claimed job's folder while it is delivered.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "support/process.hpp"
#include "support/store_check.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"
#include "zuvo/testing/process_liveness.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::TempDir;
using zuvo::testing::writeFile;
using namespace std::chrono_literals;

// The texts of the jobs that makeJobs queues.
Expectations noteTexts(int count) {
    Expectations expected;
    for (int i = 0; i < count; ++i) expected.texts.insert("note " + std::to_string(i));
    return expected;
}

// Queues `count` text jobs by hand, as a writer of the format would publish them (names in the
// form of job ids, so that the store is one to finish and purge in); their names.
std::vector<std::string> makeJobs(const fs::path& store, int count, const std::string& tag = "") {
    std::vector<std::string> names;
    fs::create_directories(store / "inbox");
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "%08x-0000-4000-8000-%012x",
                      static_cast<unsigned>(std::hash<std::string>{}(tag)) & 0xfffffff,
                      static_cast<unsigned>(i));
        const fs::path job = store / "inbox" / name;
        writeFile(job / "job.json", nlohmann::json{{"id", name},
                                                   {"deviceId", "phone"},
                                                   {"createdAt", "2026-05-01T12:00:00Z"},
                                                   {"files", nlohmann::json::array()},
                                                   {"text", "note " + std::to_string(i)}}
                                        .dump());
        fs::permissions(job, fs::perms::owner_all);
        names.emplace_back(name);
    }
    return names;
}

// The names in lines that take or claimed printed; a last line cut short is none.
std::vector<std::string> namesPrinted(const std::string& out) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        names.push_back(nlohmann::json::parse(out.substr(start, end - start)).at("name"));
    }
    return names;
}

std::set<std::string> asSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

// The most jobs a take claims in one batch.
constexpr std::size_t mostInABatch = 2048;

// A take by a consumer over 5,000 jobs, killed (SIGKILL) once its reader has read a number of
// lines: the jobs it printed stay claimed for the consumer, the next take hands out every other
// one, and none twice. Only the batch it was writing when it was killed (its reader slower than
// it), marked handed out, can be among the consumer's claims without having been printed: at
// most one batch's worth. A slow reader keeps the take waiting in its write when it is killed.
TEST(KilledTakeTest, TheNextTakeHandsOutEveryJobNotPrintedAndNoneTwice) {
    if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        std::size_t readBeforeKill;
        bool slowReader;
    };
    for (const Case c : {Case{1, false}, Case{100, false}, Case{600, false}, Case{1000, true}}) {
        const std::size_t readBeforeKill = c.readBeforeKill;
        SCOPED_TRACE("killed after " + std::to_string(readBeforeKill) + " lines were read" +
                     (c.slowReader ? " slowly" : ""));
        TempDir temp;
        const fs::path store = temp / "store";
        const std::set<std::string> all = asSet(makeJobs(store, 5000));

        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        Command command = tool(store, {"take", "--consumer", "companion"});
        command.descriptors = {{ends[1], 1}};
        Process take(command);
        ::close(ends[1]);
        std::string out;
        char buffer[65536];
        // A slow reader takes a few lines at a time.
        const std::size_t chunk = c.slowReader ? 512 : sizeof buffer;
        for (ssize_t n; std::count(out.begin(), out.end(), '\n') <
                            static_cast<std::ptrdiff_t>(readBeforeKill) &&
                        (n = ::read(ends[0], buffer, chunk)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (c.slowReader) std::this_thread::sleep_for(1ms);
        }
        if (c.slowReader) {
            // Until the take has filled the pipe and so waits in its write: a bounded wait, past
            // which the case is only weaker.
            const auto queued = [&] {
                int bytes = 0;
                return ::ioctl(ends[0], FIONREAD, &bytes) == 0 ? bytes : 0;
            };
            for (int i = 0; i < 2000 && queued() < 48 * 1024; ++i) {
                std::this_thread::sleep_for(1ms);
            }
        }
        ::kill(take.pid(), SIGKILL);
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ends[0]);
        const Outcome killed = take.wait();
        if (killed.signal != SIGKILL) {
            ADD_FAILURE() << "the take ended before it was killed: " << killed.describe();
            continue;
        }
        const std::set<std::string> printed = asSet(namesPrinted(out));

        const Outcome later = run(tool(store, {"take"}));
        ASSERT_TRUE(later.succeeded()) << later.describe();
        const std::vector<std::string> laterNames = namesPrinted(later.out);
        const std::set<std::string> takenLater = asSet(laterNames);
        EXPECT_EQ(takenLater.size(), laterNames.size()) << "a job handed out twice by one take";
        const Outcome resumed = run(tool(store, {"claimed", "--consumer", "companion"}));
        ASSERT_TRUE(resumed.succeeded()) << resumed.describe();
        const std::set<std::string> claimed = asSet(namesPrinted(resumed.out));

        std::size_t twice = 0, lost = 0, strandedWithoutMark = 0, stranded = 0;
        std::set<std::uint64_t> strandedBatches;
        const InboxState inbox = inspectInbox(store, noteTexts(5000));
        EXPECT_TRUE(inbox.problems.empty()) << inbox.problems.front();
        for (const auto& name : all) {
            const bool wasPrinted = printed.contains(name);
            if (wasPrinted && takenLater.contains(name)) ++twice;
            if (wasPrinted && !claimed.contains(name)) ++lost;
            if (!wasPrinted && !takenLater.contains(name)) {
                // Claimed for the consumer and never printed: only the batch about to be written.
                const auto marker = inbox.markers.find(name);
                if (!claimed.contains(name) || marker == inbox.markers.end() ||
                    !marker->second.handedOut) {
                    ++strandedWithoutMark;
                } else {
                    ++stranded;
                    strandedBatches.insert(marker->second.inode);
                }
            }
        }
        EXPECT_GT(printed.size(), 0u);
        EXPECT_LT(printed.size(), all.size()) << "killed before it printed everything";
        EXPECT_EQ(twice, 0u) << "jobs printed by the killed take and handed out again";
        EXPECT_EQ(lost, 0u) << "jobs printed that are no longer the consumer's";
        EXPECT_EQ(strandedWithoutMark, 0u) << "jobs neither printed nor handed out later";
        EXPECT_LE(strandedBatches.size(), 1u);
        EXPECT_LE(stranded, mostInABatch) << "jobs handed out and never printed";
    }
}

// Consumers whose deliveries outlast the age that purges of taken jobs use, and who renew their
// claims meanwhile, lose none of them; a consumer that does not renew loses its job to the
// purge, as it should.
TEST(RenewingConsumersTest, APurgeOfTakenJobsNeverRemovesAJobMidDelivery) {
    TempDir temp;
    const fs::path store = temp / "store";
    const std::vector<std::string> names = makeJobs(store, 7);
    const auto delivery = 1600ms;
    const auto renewEvery = 250ms;
    const std::string purgeAge = "1";

    // The one that does not renew takes its job first.
    const Outcome first = run(tool(store, {"take", "--consumer", "forgetful", "--max", "1"}));
    ASSERT_TRUE(first.succeeded()) << first.describe();
    const std::string forgotten = namesPrinted(first.out).at(0);

    std::mutex mutex;
    std::vector<std::string> problems;  // guarded by mutex
    std::set<std::string> delivered;    // guarded by mutex
    const auto problem = [&](std::string what) {
        const std::lock_guard lock(mutex);
        problems.push_back(std::move(what));
    };
    std::atomic<int> consumersLeft{3};
    std::vector<std::thread> threads;
    for (int c = 0; c < 3; ++c) {
        threads.emplace_back([&, c] {
            const std::string me = "renewing-" + std::to_string(c);
            for (;;) {
                const Outcome taken = run(tool(store, {"take", "--consumer", me, "--max", "1"}));
                if (!taken.succeeded()) problem("take: " + taken.describe());
                const std::vector<std::string> got = namesPrinted(taken.out);
                if (got.empty()) break;
                const std::string& name = got.front();
                const auto start = std::chrono::steady_clock::now();
                while (std::chrono::steady_clock::now() - start < delivery) {
                    std::this_thread::sleep_for(renewEvery);
                    const Outcome renewed = run(tool(store, {"renew", name}));
                    if (!renewed.succeeded()) problem("renew " + name + ": " + renewed.describe());
                }
                const fs::path into = temp / "out" / name;
                fs::create_directories(into);
                for (const auto& words : std::vector<std::vector<std::string>>{
                         {"export", name, into.native()}, {"finish", name}}) {
                    const Outcome step = run(tool(store, words));
                    if (!step.succeeded()) problem(words[0] + " " + name + ": " + step.describe());
                }
                const std::lock_guard lock(mutex);
                delivered.insert(name);
            }
            --consumersLeft;
        });
    }
    threads.emplace_back([&] {
        while (consumersLeft > 0) {
            const Outcome purged =
                run(tool(store, {"purge", "--taken-only", "--older-than", purgeAge}));
            if (!purged.succeeded()) problem("purge: " + purged.describe());
            std::this_thread::sleep_for(200ms);
        }
    });
    for (auto& thread : threads) thread.join();

    std::string list;
    for (const auto& p : problems) list += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << "steps of deliveries that found the job gone:" << list;
    std::set<std::string> expected = asSet(names);
    expected.erase(forgotten);
    EXPECT_EQ(delivered, expected);
    // The consumer that did not renew found its job purged.
    EXPECT_FALSE(run(tool(store, {"renew", forgotten})).succeeded());
    EXPECT_FALSE(fs::exists(store / "inbox" / forgotten));
}

// A consumer that resumes its own claims (claimed --consumer, then take --consumer), killed with
// SIGKILL again and again at random moments and started again each time: at the end every job is
// delivered and nothing is left claimed.
TEST(KilledConsumerTest, AConsumerThatResumesItsClaimsLeavesNoneClaimed) {
    if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir temp;
    const fs::path store = temp / "store";
    const std::vector<std::string> names = makeJobs(store, 60);
    const fs::path out = temp / "out";
    fs::create_directories(out);
    // Delivers each job into OUT/NAME, a folder made whole by one rename, and finishes it; a job
    // found delivered already is only finished.
    writeFile(temp / "consumer.sh", R"(set -u
tool=$1 store=$2 out=$3
deliver() {
    while IFS= read -r job; do
        name=${job##*\"name\":\"}
        name=${name%%\"*}
        if [ ! -d "$out/$name" ]; then
            rm -rf "$out/.$name" && mkdir "$out/.$name" || exit 1
            "$tool" --store "$store" export "$name" "$out/.$name" || exit 1
            mv "$out/.$name" "$out/$name" || exit 1
        fi
        "$tool" --store "$store" finish "$name" || exit 1
    done
}
"$tool" --store "$store" claimed --consumer resumer | deliver || exit 1
while :; do
    lines=$("$tool" --store "$store" take --consumer resumer --max 4) || exit 1
    [ -z "$lines" ] && exit 0
    printf '%s\n' "$lines" | deliver || exit 1
done
)");
    std::mt19937 random(20270105);
    Command command;
    // A session of its own, so that the whole consumer can be killed at once.
    command.argv = {
        "setsid",       "sh",        (temp / "consumer.sh").native(), toolProgram().native(),
        store.native(), out.native()};
    const auto deliveredSoFar = [&] {
        std::size_t count = 0;
        for (const auto& name : names) count += fs::is_directory(out / name);
        return count;
    };
    int kills = 0;
    bool done = false;
    // The kills come later on a machine too slow to deliver anything before them.
    unsigned latest = 120;
    for (int start = 0; start < 60 && !done; ++start) {
        const std::size_t before = deliveredSoFar();
        Process consumer(command);
        // Killed, whatever it is doing, unless it got through by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % (latest - 20)));
        ::kill(-consumer.pid(), SIGKILL);
        const Outcome ended = consumer.wait();
        done = ended.succeeded();
        kills += ended.signal == SIGKILL;
        if (deliveredSoFar() == before) latest = std::min(2 * latest, 3000u);
        if (!done && ended.signal != SIGKILL) {
            ADD_FAILURE() << "the consumer failed: " << ended.describe();
            break;
        }
    }
    // The last start runs to its end, however slow the machine.
    if (!done && kills > 0) {
        const Outcome last = run(command);
        done = last.succeeded();
        EXPECT_TRUE(done) << "the last consumer failed: " << last.describe();
    }
    ASSERT_TRUE(done) << "the consumer never got through";
    EXPECT_GE(kills, 5) << "killed too seldom to tell anything";

    // What killed finishes withdrew and could not remove is out of the queue, for purge; any
    // other entry is a job left behind.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(store / "inbox")) {
        const std::string name = entry.path().filename().native();
        if (!name.ends_with(".partial")) left.insert(name);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " entries left in the inbox after " << kills
                              << " kills, e.g. " << (left.empty() ? "" : *left.begin());
    std::size_t undelivered = 0;
    for (const auto& name : names) undelivered += !fs::is_directory(out / name);
    EXPECT_EQ(undelivered, 0u);
}

// One job among 1,000 in a folder that this user may not claim (read-only to its owner, or
// immutable for root): every other job is handed out, the take succeeds, and says so once;
// status shows the job and why.
TEST(UnclaimableEntryTest, OneJobThatCannotBeClaimedStopsNothing) {
    TempDir temp;
    const fs::path store = temp / "store";
    const std::vector<std::string> names = makeJobs(store, 1000);
    const fs::path locked = store / "inbox" / names[500];
    bool immutable = false;
    // Writable again when the test ends, so that its folder can be removed.
    struct Unlock {
        std::function<void()> unlock;
        ~Unlock() {
            if (unlock) unlock();
        }
    } unlocking;
    if (::geteuid() == 0) {
        // Root may write anywhere but in what is immutable.
        const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        if (!immutable) GTEST_SKIP() << "root here, and no immutable folders to be made";
    } else {
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    unlocking.unlock = [&] {
        if (!immutable) {
            fs::permissions(locked, fs::perms::owner_all);
            return;
        }
        const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    };
    const std::string reason = immutable ? "Operation not permitted" : "Permission denied";

    const Outcome status = run(tool(store, {"status"}));
    EXPECT_TRUE(status.succeeded()) << status.describe();
    EXPECT_NE(status.out.find(names[500] + "  unclaimable"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("(it couldn't be claimed: " + reason + ")"), std::string::npos);

    const Outcome taken = run(tool(store, {"take"}));
    EXPECT_TRUE(taken.succeeded()) << taken.describe();
    std::set<std::string> expected = asSet(names);
    expected.erase(names[500]);
    EXPECT_EQ(asSet(namesPrinted(taken.out)), expected);
    EXPECT_EQ(taken.err, "zuvo-handoff: Skipped \u201c" + names[500] +
                             "\u201d: it couldn't be claimed: " + reason + "\n");
}

// A neighbour who may write in the inbox swaps a claimed job's folder with one of its own, whose
// file is a link to the user's private file, again and again while the job is delivered:
// neither export nor the library's handles ever read a byte of it.
TEST(NeighbourSwapTest, ADeliveryNeverReadsFromOutsideTheJob) {
    TempDir temp;
    const fs::path store = temp / "store";
    writeFile(temp / "src" / "photo.jpg", "jpeg");
    const Outcome sent =
        run(tool(store, {"send", "--to", "phone", (temp / "src" / "photo.jpg").native()}));
    ASSERT_TRUE(sent.succeeded()) << sent.describe();
    const std::string job = sent.out.substr(0, sent.out.find('\n'));
    const HandoffStore library(store);
    const std::vector<TakenJob> taken = library.takePending(1, "companion");
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_TRUE(taken[0].directory);

    // The decoy: the same record and marker, the file a link to what the user keeps private.
    writeFile(temp / "private.txt", "secret");
    const fs::path decoy = temp / "decoy";
    fs::copy(store / "inbox" / job, decoy, fs::copy_options::recursive);
    fs::remove(decoy / "0" / "photo.jpg");
    fs::create_symlink(temp / "private.txt", decoy / "0" / "photo.jpg");
    const auto exchange = [&] {
        return ::renameat2(AT_FDCWD, (store / "inbox" / job).c_str(), AT_FDCWD, decoy.c_str(),
                           RENAME_EXCHANGE) == 0;
    };
    if (!exchange() || !exchange()) GTEST_SKIP() << "no RENAME_EXCHANGE here";

    std::atomic<bool> stop{false};
    std::thread neighbour([&] {
        while (!stop) exchange();
    });
    int exported = 0, read = 0;
    std::size_t secrets = 0;
    for (int i = 0; i < 60; ++i) {
        const fs::path into = temp / "out" / std::to_string(i);
        fs::create_directories(into);
        if (run(tool(store, {"export", job, into.native()})).succeeded()) ++exported;
        std::string content;
        if (readWhole(into / "0" / "photo.jpg", content)) secrets += content == "secret";
        // As taken, its folder held; and as a consumer that restarted would have it, reopened.
        TakenJob reopened = taken[0];
        reopened.directory.reset();
        for (const TakenJob* handle : {&taken[0], static_cast<const TakenJob*>(&reopened)}) {
            try {
                const auto input = handle->openFile(0);
                std::string bytes(16, '\0');
                bytes.resize(input->read(0, bytes.data(), bytes.size()));
                secrets += bytes == "secret";
                ++read;
            } catch (const std::system_error&) {
                // The folder of that name is the neighbour's now: refused.
            }
        }
    }
    stop = true;
    neighbour.join();
    // The job back in place for the checks of how often each path succeeded.
    if (fs::is_symlink(store / "inbox" / job / "0" / "photo.jpg")) exchange();
    EXPECT_EQ(secrets, 0u) << "bytes from outside the job were delivered";
    EXPECT_GT(read, 60) << "the held folder reads the job whatever its name leads to";
    RecordProperty("exports", exported);
}

}  // namespace
}  // namespace zuvo::integrity
