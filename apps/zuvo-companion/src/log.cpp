#include "log.hpp"

#include "printable.hpp"

namespace zuvo::companion {

void Log::say(Priority priority, std::string_view message) {
    out_ << '<' << static_cast<int>(priority) << '>' << cli::printable(message) << '\n';
    out_.flush();
}

void Log::problem(const std::string& key, Priority priority, std::string_view message) {
    const auto found = problems_.find(key);
    if (found != problems_.end() && found->second == message) return;
    problems_[key] = std::string(message);
    say(priority, message);
}

bool Log::ended(const std::string& key, std::string_view message) {
    if (problems_.erase(key) == 0) return false;
    if (!message.empty()) say(Priority::info, message);
    return true;
}

}  // namespace zuvo::companion
