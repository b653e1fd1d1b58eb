#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "zuvo/handoff/export.hpp"

// Threads: pure functions, safe on any thread.
namespace zuvo {

using Timestamp = std::chrono::system_clock::time_point;

// "YYYY-MM-DDThh:mm:ssZ", in UTC, the fraction of a second dropped (floored).
ZUVO_HANDOFF_API std::string formatTimestamp(Timestamp t);

// Strict inverse of formatTimestamp: exactly that fixed-width form, a real calendar date,
// hours 00-23, minutes and seconds 00-59, and the designator "Z". Anything else is nullopt.
ZUVO_HANDOFF_API std::optional<Timestamp> parseTimestamp(std::string_view text);

}  // namespace zuvo
