#pragma once

#include <ostream>

#include "settings.hpp"

namespace zuvo::companion {

// Delivers until SIGTERM or SIGINT; logs to `log` with the journal's priority prefixes.
// Returns the exit status: 0 after a clean stop, 1 when it can't go on.
int runCompanion(const Settings& settings, std::ostream& log);

}  // namespace zuvo::companion
