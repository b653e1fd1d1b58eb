#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuvo::cli {

// A mistake in how the tool was called. `command` names the command whose help explains the
// right form; empty for the tool as a whole.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message, std::string command = {})
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string& command() const noexcept { return command_; }

  private:
    std::string command_;
};

struct OptionSpec {
    std::string name;         // "--to"
    bool takesValue = false;  // "--to ID" or "--to=ID"
};

struct ParsedArguments {
    bool help = false;  // "-h" or "--help" was given
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positionals;
    std::size_t consumed = 0;  // words used; less than all only when stopping at a positional

    std::optional<std::string> value(const std::string& option) const;
};

// Reads options and positional words. A word that starts with "-" (but is not "-" alone) is an
// option until "--", after which every word is positional. An option's value is the next word,
// whatever it looks like, or the text after "=". With `stopAtPositional`, parsing stops before
// the first positional word. Throws UsageError naming `command` for unknown, repeated or
// incomplete options. Stops at "-h" or "--help" and sets `help`.
ParsedArguments parseArguments(std::span<const std::string> words,
                               std::span<const OptionSpec> options, const std::string& command,
                               bool stopAtPositional = false);

}  // namespace zuvo::cli
