#pragma once

#include <ostream>
#include <span>
#include <string>

namespace zuvo::companion {

// Runs zuvo-companion on `words`, its command line without the program's name: output to `out`,
// messages to `err`. Returns the exit status: 0 on success, 1 when the work failed (Syncthing
// can't be reached, a device is unknown, ...), 2 for wrong arguments.
int runProgram(std::span<const std::string> words, std::ostream& out, std::ostream& err);

}  // namespace zuvo::companion
