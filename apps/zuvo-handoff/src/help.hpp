#pragma once

#include <string>

namespace zuvo::cli {

// The --help text of `command` ("devices", "devices set", "send", ...), or of the tool as a whole
// for an empty command. Ends with a newline.
std::string helpText(const std::string& command);

}  // namespace zuvo::cli
