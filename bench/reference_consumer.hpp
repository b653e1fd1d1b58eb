#pragma once

#include <cstddef>
#include <filesystem>

namespace zuvo::bench {

// A plain consumer of the store, as one would write it without the library: list the inbox,
// sort, skip staging and taken jobs, read and decode each record, check with realpath that every
// file lies inside its job, claim with an O_EXCL marker. Returns the number of jobs taken.
std::size_t referenceTake(const std::filesystem::path& root);

}  // namespace zuvo::bench
