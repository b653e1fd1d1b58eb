/*
 * Sorts words into valued options, flags and positional words in one pass from left to right,
 * checking each option against the specs the caller passes. The result's `consumed` tells the
 * caller where to go on, so that the words of an inner command can be left for another call. The
 * first mistake ends the pass with an exception, so no partial result comes back.
 */
#include "arguments.hpp"

#include <algorithm>
#include <string_view>

namespace zuvo::cli {

std::optional<std::string> ParsedArguments::value(const std::string& option) const {
    auto it = values.find(option);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

ParsedArguments parseArguments(std::span<const std::string> words,
                               std::span<const OptionSpec> options, const std::string& command,
                               bool stopAtPositional) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool isOption = !optionsEnded && word.size() > 1 && word.front() == '-';
        if (!isOption) {
            if (stopAtPositional) break;
            parsed.positionals.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            if (stopAtPositional) {
                // Counts the "--" itself as used, so that the caller resumes after it: {"--", "x"}
                // gives `consumed` 1.
                ++i;
                break;
            }
            continue;
        }
        if (word == "-h" || word == "--help") {
            parsed.help = true;
            parsed.consumed = i + 1;
            return parsed;
        }
        std::string_view name(word);
        std::optional<std::string> inlineValue;
        // Only long options are split, at the first "=": "--to=a=b" is "--to" with "a=b", and
        // "--to=" gives an empty value, not a missing one.
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        auto option = std::find_if(options.begin(), options.end(),
                                   [&](const OptionSpec& o) { return o.name == name; });
        if (option == options.end()) {
            throw UsageError("unknown option " + std::string(name), command);
        }
        if (parsed.values.contains(option->name) || parsed.flags.contains(option->name)) {
            throw UsageError(option->name + " given more than once", command);
        }
        if (!option->takesValue) {
            if (inlineValue) throw UsageError(option->name + " takes no value", command);
            parsed.flags.insert(option->name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 == words.size()) throw UsageError(option->name + " needs a value", command);
            inlineValue = words[++i];
        }
        parsed.values.emplace(option->name, std::move(*inlineValue));
    }
    parsed.consumed = i;
    return parsed;
}

}  // namespace zuvo::cli
