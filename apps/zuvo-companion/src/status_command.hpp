#pragma once

#include <ostream>

#include "settings.hpp"

namespace zuvo::companion {

// Per device: connected, jobs waiting, in flight (bytes to go), the last delivery.
int printStatus(const Settings& settings, bool json, std::ostream& out, std::ostream& err);

}  // namespace zuvo::companion
