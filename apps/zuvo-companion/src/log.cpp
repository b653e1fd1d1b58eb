/*
 * Writes one flushed line per message and keeps, per problem key, what was last said, so that a
 * lasting problem is repeated only once it changes or has ended.
 */
#include "log.hpp"

#include "printable.hpp"

namespace zuvo::companion {

void Log::say(Priority priority, std::string_view message) {
    out_ << '<' << static_cast<int>(priority) << '>' << cli::printable(message) << '\n';
    out_.flush();
}

void Log::problem(const std::string& key, Priority priority, std::string_view message,
                  std::string_view kind) {
    // A `kind` keeps a message whose details vary, such as a count, the same problem.
    const std::string said(kind.empty() ? message : kind);
    const auto found = problems_.find(key);
    if (found != problems_.end() && found->second == said) return;
    problems_[key] = said;
    say(priority, message);
}

bool Log::ended(const std::string& key, std::string_view message) {
    if (problems_.erase(key) == 0) return false;
    if (!message.empty()) say(Priority::info, message);
    return true;
}

}  // namespace zuvo::companion
