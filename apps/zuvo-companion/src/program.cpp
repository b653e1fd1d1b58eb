/*
 * Turns the command line into one call of a command function. The parser writes options and
 * arguments into a local Values, the two global options are resolved into Settings, and the
 * command that was parsed picks the function whose result becomes the exit status. Wrong arguments
 * end the run before settings are resolved.
 */
#include "program.hpp"

#include <CLI/CLI.hpp>

#include <optional>

#include "device_commands.hpp"
#include "printable.hpp"
#include "run_command.hpp"
#include "settings.hpp"
#include "status_command.hpp"

#ifndef ZUVO_VERSION
// Has to be a string literal, because --version joins it to the text before it at compile time.
#define ZUVO_VERSION "unknown"
#endif

namespace zuvo::companion {
namespace {

// The parser keeps references to these fields, so the object must live until parsing is done.
// Commands share fields (`device` serves pair, unpair and favorite), which works because one run
// parses one command.
struct Values {
    std::string store;
    std::string syncthingHome;
    bool json = false;
    std::string device;
    bool favorite = false;
    bool off = false;
    bool noNotify = false;
};

// The returned command belongs to `app`; the pointer is valid for as long as `app` lives.
CLI::App* command(CLI::App& app, const std::string& name, const std::string& description) {
    CLI::App* added = app.add_subcommand(name, description);
    added->set_help_flag("-h,--help", "print this help");
    return added;
}

}  // namespace

int runProgram(std::span<const std::string> words, std::ostream& out, std::ostream& err) {
    CLI::App app{"Delivers what is sent with Zuvo to the paired devices, over Syncthing.",
                 "zuvo-companion"};
    app.set_help_flag("-h,--help", "print this help");
    app.set_version_flag("--version", "zuvo-companion " ZUVO_VERSION, "print the version");
    Values values;
    app.add_option("--store", values.store, "use the hand-off store whose root is DIR")
        ->type_name("DIR");
    app.add_option("--syncthing-home", values.syncthingHome,
                   "Syncthing's home (as syncthing --home), holding its config.xml")
        ->type_name("DIR");
    // Exactly one command is required. The tests of parsed() at the end rest on this: when no
    // other command was parsed, it was `run`.
    app.require_subcommand(1);

    CLI::App* devices = command(app, "devices", "list Syncthing's devices and which are Zuvo's");
    devices->add_flag("--json", values.json, "print a JSON array");
    CLI::App* pair = command(app, "pair", "make a Syncthing device one of Zuvo's");
    pair->add_option("DEVICE", values.device, "a Syncthing device id or its name")->required();
    pair->add_flag("--favorite", values.favorite, "make it the share window's favourite too");
    CLI::App* unpair = command(app, "unpair", "stop sending to a device (its files stay)");
    unpair->add_option("DEVICE", values.device, "a Syncthing device id or its name")->required();
    CLI::App* favorite = command(app, "favorite", "mark a paired device as a favourite");
    favorite->add_option("DEVICE", values.device, "a device id or its name")->required();
    favorite->add_flag("--off", values.off, "no longer a favourite");
    CLI::App* run = command(app, "run", "deliver queued jobs until stopped (SIGTERM, SIGINT)");
    run->add_flag("--no-notify", values.noNotify, "show no desktop notifications");
    CLI::App* status = command(app, "status", "per device: jobs waiting and in flight");
    status->add_flag("--json", values.json, "print one JSON object per device");

    // CLI11 takes the words of a vector from its back, so they go in reversed: "pair Phone"
    // becomes {"Phone", "pair"}. In the given order the command would be read last.
    std::vector<std::string> arguments(words.rbegin(), words.rend());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        // Help and the version, for the program or the command that was asked.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        err << "zuvo-companion: " << cli::printable(e.what()) << '\n'
            << "Try \"zuvo-companion --help\".\n";
        return 2;
    }

    std::optional<Settings> settings;
    try {
        // An empty value counts as an option that was not given, so resolveSettings gets no path
        // for it rather than an empty one.
        settings = resolveSettings(
            values.store.empty() ? std::nullopt
                                 : std::optional<std::filesystem::path>(values.store),
            values.syncthingHome.empty()
                ? std::nullopt
                : std::optional<std::filesystem::path>(values.syncthingHome));
    } catch (const std::exception& e) {
        err << "zuvo-companion: " << cli::printable(e.what()) << '\n';
        return 1;
    }
    if (devices->parsed()) return listDevices(*settings, values.json, out, err);
    if (pair->parsed()) return pairDevice(*settings, values.device, values.favorite, out, err);
    if (unpair->parsed()) return unpairDevice(*settings, values.device, err);
    if (favorite->parsed()) return favoriteDevice(*settings, values.device, !values.off, err);
    if (status->parsed()) return printStatus(*settings, values.json, out, err);
    // Only `run` gets this far. A new command needs its own test above, or it would start
    // delivering.
    settings->notify = !values.noNotify;
    return runCompanion(*settings, err);
}

}  // namespace zuvo::companion
