#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace zuvo::cli {

// A mistake in how the tool was called. `command` names the command whose help explains the
// right form ("send", "devices set"); empty for the tool as a whole.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message, std::string command = {})
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string& command() const noexcept { return command_; }

  private:
    std::string command_;
};

}  // namespace zuvo::cli
