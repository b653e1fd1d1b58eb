#pragma once

#include <cstddef>
#include <filesystem>

namespace zuvo::bench {

// Writes `count` published jobs of one 16-byte file each under `root`/inbox, directly rather
// than through submission, so that a take benchmark's setup spends no time on flushes. Their
// ids ascend with their number.
void publishJobs(const std::filesystem::path& root, std::size_t count);

}  // namespace zuvo::bench
