#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace zuvo::bench {

// Writes `count` published jobs of one 16-byte file each under `root`/inbox, directly rather
// than through submission, so that a take benchmark's setup spends no time on flushes. Their
// ids ascend with their number.
void publishJobs(const std::filesystem::path& root, std::size_t count);

// The id of the published job number `number`.
std::string publishedJobId(std::size_t number);

}  // namespace zuvo::bench
