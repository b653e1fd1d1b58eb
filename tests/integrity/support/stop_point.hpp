#pragma once

// Stops a program just before one of its file-system calls (by the pause_shim preload
// library), runs something else meanwhile, and lets the program go on; and sweeps every such
// point of a run in turn.

#include <functional>
#include <optional>
#include <vector>

#include "process.hpp"
#include "sweep.hpp"

namespace zuvo::integrity {

// Runs `command` stopped before its `at`th file-system call (counted from 1) while `meanwhile`
// runs, then lets it go on to its end. Returns nullopt, without running `meanwhile`, when the
// program ended before reaching that call.
std::optional<Outcome> runStoppedAt(Command command, long at,
                                    const std::function<void()>& meanwhile);

// Runs `point(at)` for at = 1, 2, ... a few at a time, until a point finds that its run ended
// before reaching its call (nullopt); returns the results of the others.
std::vector<PointResult> sweepStopPoints(
    const std::function<std::optional<PointResult>(long at)>& point);

}  // namespace zuvo::integrity
