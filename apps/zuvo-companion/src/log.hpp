#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>

namespace zuvo::companion {

// The service's log on stderr, each line with the priority prefix that systemd's journal reads
// ("<3>" error, "<4>" warning, "<6>" information), text from outside made printable. A problem
// that lasts is said once, when it starts, and its end once; not thread-safe.
class Log {
  public:
    enum class Priority { error = 3, warning = 4, notice = 5, info = 6 };

    explicit Log(std::ostream& out) : out_(out) {}

    void say(Priority priority, std::string_view message);
    void error(std::string_view message) { say(Priority::error, message); }
    void warning(std::string_view message) { say(Priority::warning, message); }
    void info(std::string_view message) { say(Priority::info, message); }

    // Says `message` unless the problem `key` was said already, as this `kind` of it (by
    // default, with this message), and has not ended since.
    void problem(const std::string& key, Priority priority, std::string_view message,
                 std::string_view kind = {});
    // Ends the problem `key`; says `message` (when not empty) if the problem had been said.
    // Returns whether it had.
    bool ended(const std::string& key, std::string_view message = {});
    bool ongoing(const std::string& key) const { return problems_.contains(key); }

  private:
    std::ostream& out_;
    std::map<std::string, std::string> problems_;
};

}  // namespace zuvo::companion
