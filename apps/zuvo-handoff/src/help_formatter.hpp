#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace zuvo::cli {

// Help in the form "Usage: ...", a description, the options and the commands with one-line
// summaries, then notes. `usage` holds the whole usage text, one line per form. The texts are
// ASCII, so that help2man reads them in any locale.
class HelpFormatter : public CLI::Formatter {
  public:
    // `summary` is the command's line in its parent's list of commands.
    HelpFormatter(std::string usage, std::string summary);

    const std::string& summary() const { return summary_; }

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override;
    // A command in its parent's list: its name and summary.
    std::string make_subcommand(const CLI::App* command) const override;
    // The value's name only; the usage lines and descriptions tell which options go together.
    std::string make_option_opts(const CLI::Option* option) const override;
    // "-h, --help" rather than "-h,--help".
    std::string make_option_name(const CLI::Option* option, bool positional) const override;

  private:
    std::string usage_;
    std::string summary_;
};

}  // namespace zuvo::cli
