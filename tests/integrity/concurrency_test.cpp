// Racing processes: writers (`send`) and consumers (`take` whole, one at a time, waiting, a
// few at a time; read every file; `finish`, or `release` for a delivery that failed) work on
// one store at once through the real tool, beside a purge with a threshold no job reaches.
// Every job sent is delivered exactly once and whole, held by one consumer at a time, and
// nothing is left at the end.
//
// The run is bounded by the number of jobs, not by time. ZUVO_SOAK_JOBS sets the jobs per
// writer, ZUVO_SOAK_WRITERS and ZUVO_SOAK_CONSUMERS the processes (scripts/soak runs it long).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/store_check.hpp"
#include "support/sweep.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::TempDir;
using zuvo::testing::writeFile;

int setting(const char* name, int otherwise) {
    if (const char* n = std::getenv(name)) return std::max(1, std::atoi(n));
    return otherwise;
}

TEST(ConcurrencyTest, RacingWritersAndConsumersDeliverEveryJobOnceAndWhole) {
    const int writers = setting("ZUVO_SOAK_WRITERS", 4);
    const int consumers = setting("ZUVO_SOAK_CONSUMERS", 4);
    const int perWriter = setting("ZUVO_SOAK_JOBS", 25);

    TempDir temp;
    const fs::path store = temp / "store";
    Expectations expected;
    expected.files = {{"photo.jpg", std::string(200000, 'p') + "end"}, {"notes.txt", "notes\n"}};
    for (const auto& [name, content] : expected.files) writeFile(temp / "src" / name, content);
    for (int w = 0; w < writers; ++w) {
        for (int j = 0; j < perWriter; ++j) {
            expected.texts.insert("note " + std::to_string(w) + "." + std::to_string(j));
        }
    }

    std::mutex mutex;
    std::vector<std::string> problems;      // the first few; guarded by mutex
    std::size_t problemCount = 0;           // guarded by mutex
    std::map<std::string, int> sent;        // id: 1; guarded by mutex
    std::map<std::string, int> deliveries;  // guarded by mutex
    const auto problem = [&](std::string what) {
        std::lock_guard lock(mutex);
        if (problemCount++ < 8) problems.push_back(std::move(what));
    };

    std::atomic<int> writersLeft{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int j = 0; j < perWriter; ++j) {
                const bool text = j % 3 == 2;
                const Outcome outcome = run(
                    text ? tool(store, {"send", "--to", "phone", "--text",
                                        "note " + std::to_string(w) + "." + std::to_string(j)})
                         : tool(store, {"send", "--to", "phone", (temp / "src/photo.jpg").native(),
                                        (temp / "src/notes.txt").native()}));
                if (!outcome.succeeded()) {
                    problem("send failed: " + outcome.describe());
                    continue;
                }
                std::lock_guard lock(mutex);
                sent[outcome.out.substr(0, outcome.out.find('\n'))] = 1;
            }
            --writersLeft;
        });
    }
    // Consumers of every kind: a whole take, one job at a time, a waiting take, a few at a time.
    // Some deliveries fail once: such a job is given back, to be taken again, by anyone.
    const std::vector<std::vector<std::string>> takes = {
        {"take"},
        {"take", "--max", "1"},
        {"take", "--wait", "--timeout", "0.2"},
        {"take", "--max", "3"},
    };
    std::map<std::string, int> holders;  // who holds each job now; guarded by mutex
    std::set<std::string> failedOnce;    // guarded by mutex
    std::atomic<std::size_t> finished{0};
    const std::size_t total = static_cast<std::size_t>(writers * perWriter);
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            const std::vector<std::string>& words =
                takes[static_cast<std::size_t>(c) % takes.size()];
            // Stops once every job sent has been finished; a bound keeps a lost job from hanging
            // it.
            for (int round = 0; round < 100000 && (writersLeft > 0 || finished < total); ++round) {
                const Outcome outcome = run(tool(store, words));
                const bool timedOut = words.size() > 1 && words[1] == "--wait" &&
                                      outcome.exitCode == 1 &&
                                      outcome.err.starts_with("zuvo-handoff: Timed out after ") &&
                                      outcome.out.empty();
                if (!outcome.succeeded() && !timedOut)
                    problem("take failed: " + outcome.describe());
                const TakeOutput taken = readTakeOutput(outcome.out, expected);
                for (const auto& p : taken.problems) problem(p);
                {
                    std::lock_guard lock(mutex);
                    for (const auto& id : taken.ids) {
                        if (holders[id]++ > 0 && problemCount++ < 8) {
                            problems.push_back(id + " was handed to two consumers at once");
                        }
                    }
                }
                for (const auto& id : taken.ids) {
                    bool giveBack = false;
                    {
                        std::lock_guard lock(mutex);
                        // One job in four fails its first delivery.
                        giveBack =
                            std::hash<std::string>{}(id) % 4 == 0 && failedOnce.insert(id).second;
                        if (!giveBack) ++deliveries[id];
                        // No longer this consumer's once it is given back or finished.
                        --holders[id];
                    }
                    const Outcome after = run(tool(store, {giveBack ? "release" : "finish", id}));
                    if (!after.succeeded()) {
                        problem((giveBack ? "release" : "finish") + std::string(" failed: ") +
                                after.describe());
                    }
                    if (!giveBack) ++finished;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (writersLeft > 0) {
            const Outcome outcome = run(tool(store, {"purge", "--older-than", "3600"}));
            if (!outcome.succeeded()) problem("purge failed: " + outcome.describe());
        }
    });
    for (auto& t : threads) t.join();

    std::size_t twice = 0, lost = 0, unknown = 0;
    for (const auto& [id, count] : deliveries) {
        if (count > 1) ++twice;
        if (!sent.contains(id)) ++unknown;
    }
    for (const auto& [id, one] : sent) {
        if (!deliveries.contains(id)) ++lost;
    }
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(writers * perWriter));
    EXPECT_EQ(lost, 0u) << "jobs sent but never delivered";
    EXPECT_EQ(twice, 0u) << "jobs delivered more than once, of " << sent.size();
    EXPECT_EQ(unknown, 0u) << "jobs delivered that no writer sent";
    std::string list;
    for (const auto& p : problems) list += "\n  " + p;
    EXPECT_EQ(problemCount, 0u) << "takes with missing files and failed commands, e.g.:" << list;
    std::set<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store / "inbox", ec)) {
        left.insert(entry.path().filename().native());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " entries are left in the inbox, e.g. "
                              << (left.empty() ? "" : *left.begin());
}

}  // namespace
}  // namespace zuvo::integrity
