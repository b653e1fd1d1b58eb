#pragma once

// CLI11 is slow to compile: command_line.cpp is the one file that includes it, and this header,
// which defines its formatter inline.

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <utility>

namespace zuvo::cli {

// Help in the form "Usage: ...", a description, the options and the commands with one-line
// summaries, then notes. `usage` holds the whole usage text, one line per form. The texts are
// ASCII, so that help2man reads them in any locale.
class HelpFormatter : public CLI::Formatter {
  public:
    // `summary` is the command's line in its parent's list of commands.
    HelpFormatter(std::string usage, std::string summary)
        : usage_(std::move(usage)), summary_(std::move(summary)) {
        column_width(24);
    }

    const std::string& summary() const { return summary_; }

    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        std::string text = usage_ + "\n\n" + app->get_description() + "\n";
        text += make_groups(app, mode);
        text += make_subcommands(app, mode);
        if (!app->get_footer().empty()) text += "\n" + app->get_footer() + "\n";
        return text;
    }

    // A command in its parent's list: its name and summary.
    std::string make_subcommand(const CLI::App* command) const override {
        std::ostringstream out;
        auto formatter = std::dynamic_pointer_cast<const HelpFormatter>(command->get_formatter());
        CLI::detail::format_help(out, command->get_name(), formatter ? formatter->summary() : "",
                                 get_column_width());
        return out.str();
    }

    // The value's name only; the usage lines and descriptions tell which options go together.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_size() == 0 ? "" : " " + option->get_type_name();
    }

    // "-h, --help" rather than "-h,--help".
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string spaced;
        for (char c : CLI::Formatter::make_option_name(option, positional)) {
            spaced += c == ',' ? std::string(", ") : std::string(1, c);
        }
        return spaced;
    }

  private:
    std::string usage_;
    std::string summary_;
};

}  // namespace zuvo::cli
