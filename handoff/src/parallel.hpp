#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zuvo::parallel {

// Runs work(i) for every i in [0, count), on up to `threads` threads with the caller's among
// them; each thread takes the next index in ascending order. Where a thread cannot be started,
// the others do its share. `work` must not throw; it is called concurrently from several threads.
template <typename Work>
void forEachIndex(std::size_t count, std::size_t threads, const Work& work) noexcept {
    std::atomic<std::size_t> next{0};
    const auto run = [&]() noexcept {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    };
    std::vector<std::thread> helpers;
    try {
        const std::size_t wanted = std::min(count, threads);
        helpers.reserve(wanted > 0 ? wanted - 1 : 0);
        while (helpers.size() + 1 < wanted) helpers.emplace_back(run);
    } catch (...) {
        // Fewer helpers, or none.
    }
    run();
    for (auto& helper : helpers) helper.join();
}

}  // namespace zuvo::parallel
