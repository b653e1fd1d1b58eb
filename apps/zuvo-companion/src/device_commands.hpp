#pragma once

#include <ostream>
#include <string>

#include "settings.hpp"

namespace zuvo::companion {

// The commands that work on the devices, once: each returns the exit status, having said why
// on `err` where it failed.
int listDevices(const Settings& settings, bool json, std::ostream& out, std::ostream& err);
int pairDevice(const Settings& settings, const std::string& device, bool favorite,
               std::ostream& out, std::ostream& err);
int unpairDevice(const Settings& settings, const std::string& device, std::ostream& err);
int favoriteDevice(const Settings& settings, const std::string& device, bool favorite,
                   std::ostream& err);

}  // namespace zuvo::companion
