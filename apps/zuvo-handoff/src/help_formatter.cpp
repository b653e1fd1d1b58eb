/*
 * Lays out CLI11's help from a ready-made usage text, the app's description, its option groups,
 * its commands and its footer. CLI11's own usage line is never asked for. A command's summary
 * lives in that command's formatter, where the parent's list looks it up.
 */
#include "help_formatter.hpp"

#include <sstream>
#include <utility>

namespace zuvo::cli {

HelpFormatter::HelpFormatter(std::string usage, std::string summary)
    : usage_(std::move(usage)), summary_(std::move(summary)) {
    column_width(24);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string,
                                     CLI::AppFormatMode mode) const {
    std::string text = usage_ + "\n\n" + app->get_description() + "\n";
    text += make_groups(app, mode);
    text += make_subcommands(app, mode);
    if (!app->get_footer().empty()) text += "\n" + app->get_footer() + "\n";
    return text;
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
    std::ostringstream out;
    // The cast gives null for a command with another kind of formatter, which is then listed
    // without a summary.
    auto formatter = std::dynamic_pointer_cast<const HelpFormatter>(command->get_formatter());
    CLI::detail::format_help(out, command->get_name(), formatter ? formatter->summary() : "",
                             get_column_width());
    return out.str();
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // A type size of 0 marks a flag, which takes no value to name.
    return option->get_type_size() == 0 ? "" : " " + option->get_type_name();
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    std::string spaced;
    for (char c : CLI::Formatter::make_option_name(option, positional)) {
        spaced += c == ',' ? std::string(", ") : std::string(1, c);
    }
    return spaced;
}

}  // namespace zuvo::cli
