#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// Runs zuvo-handoff on `words`, its command line without the program's name. Output goes to
// `out`, messages to `err`. `now` is the clock behind status ages and purge's default time.
// Returns the exit status: 0 on success, 1 when an operation fails, 2 for wrong arguments.
int run(
    std::span<const std::string> words, std::istream& in, std::ostream& out, std::ostream& err,
    const std::function<Timestamp()>& now = [] { return std::chrono::system_clock::now(); });

}  // namespace zuvo::cli
