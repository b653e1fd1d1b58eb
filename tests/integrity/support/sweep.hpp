#pragma once

// Runs the points of a sweep on a few threads and gathers what went wrong at each.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {

// How many points run at once: ZUVO_INTEGRITY_JOBS, else up to 4.
inline unsigned sweepThreads() {
    if (const char* jobs = std::getenv("ZUVO_INTEGRITY_JOBS")) {
        const int n = std::atoi(jobs);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// One point's own directory: "world" holds the files its run works on, and beside it go the
// trace and the copies the checks need.
struct PointDir {
    zuvo::testing::TempDir temp;
    std::filesystem::path world;
    PointDir() : world(std::filesystem::canonical(temp.path()) / "world") {
        std::filesystem::create_directory(world);
    }
    std::filesystem::path beside(const std::string& name) const {
        return world.parent_path() / name;
    }
};

struct PointResult {
    std::string point;                  // e.g. "fsync #3"
    bool tampered = false;              // the fault or the kill happened
    std::vector<std::string> problems;  // the invariants it broke
};

// Runs `work(item)` for every item, `sweepThreads()` at a time; an exception is a problem.
template <typename Item, typename Work>
std::vector<PointResult> sweep(const std::vector<Item>& items, Work work) {
    std::vector<PointResult> results(items.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < items.size();) {
            try {
                results[i] = work(items[i]);
            } catch (const std::exception& e) {
                results[i].problems.push_back(std::string("the harness failed: ") + e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::min<std::size_t>(sweepThreads(), items.size());
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    return results;
}

// "12 of 59 points broke an invariant:" and the first few, for a failure message.
inline std::string summary(const std::vector<PointResult>& results, std::size_t shown = 12) {
    std::size_t broken = 0;
    std::ostringstream details;
    for (const auto& r : results) {
        if (r.problems.empty()) continue;
        if (broken++ < shown) {
            details << "  at " << r.point << ":";
            for (const auto& p : r.problems) details << "\n      " << p;
            details << "\n";
        }
    }
    std::ostringstream out;
    out << broken << " of " << results.size() << " points broke an invariant";
    if (broken) out << ":\n" << details.str();
    if (broken > shown) out << "  ...\n";
    return out.str();
}

inline std::size_t brokenPoints(const std::vector<PointResult>& results) {
    return static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const PointResult& r) { return !r.problems.empty(); }));
}

}  // namespace zuvo::integrity
