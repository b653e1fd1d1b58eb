/*
 * Runs forEachIndex over combinations of thread and index counts, zero included, and checks that
 * each index runs exactly once and on no more threads than asked.
 */
#include "parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zuvo {
namespace {

TEST(ParallelTest, RunsEveryIndexOnceOnUpToTheThreadsAsked) {
    for (const std::size_t threads : {0u, 1u, 3u, 8u}) {
        for (const std::size_t count : {0u, 1u, 2u, 1000u}) {
            std::vector<std::atomic<int>> runs(count);
            std::mutex lock;
            std::set<std::thread::id> seen;
            // Workers may overlap, so the counters are atomic and the set of thread ids is locked.
            parallel::forEachIndex(count, threads, [&](std::size_t i) noexcept {
                ++runs[i];
                const std::lock_guard guard(lock);
                seen.insert(std::this_thread::get_id());
            });
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i], 1) << i << " of " << count << " on " << threads;
            }
            EXPECT_LE(seen.size(), std::max<std::size_t>(threads, 1));
            // With a count of 0 no thread is recorded, and begin() could not be dereferenced.
            if (threads <= 1 && count > 0) {
                EXPECT_EQ(*seen.begin(), std::this_thread::get_id()) << "the caller's thread";
            }
        }
    }
}

}  // namespace
}  // namespace zuvo
