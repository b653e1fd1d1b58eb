/*
 * Turns the words of the command line into Options, or into a request for help or the version.
 * Parsing takes two passes: Qt's own options are picked out first, then QCommandLineParser reads
 * what remains, and the operands become absolute paths. Whether those paths can be shared is a
 * separate question, asked of the file system by a second call that main makes once parsing has
 * succeeded, so help and version need no files. Both steps refuse by throwing
 * std::invalid_argument, whose text main prints before it exits with 2.
 */
#include "arguments.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cctype>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "zuvo/platform/quotation.hpp"
#include "zuvo/platform/url.hpp"

namespace zuvo::share_app {

namespace {

// The parser works on QStrings; every byte of an argument is carried as one Latin-1 character,
// so names that are not UTF-8 come back unchanged.
QString carried(const std::string& bytes) {
    // The length is passed along, so a NUL byte is carried too and does not cut the text short.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string bytesOf(const QString& text) {
    // Exact only for text made by carried(): a character above U+00FF has no Latin-1 byte and
    // would be lost.
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// "scheme:" as RFC 3986 spells it, followed by "//": what a file manager hands over as a URL.
bool looksLikeURL(const std::string& argument) {
    // The "//" is required, so a file called "notes:today" still counts as a path.
    static const std::regex url("^[A-Za-z][A-Za-z0-9+.-]*://.*");
    return std::regex_match(argument, url);
}

// Whether the argument starts with the scheme "file:", in any letter case.
bool hasFileScheme(const std::string& argument) {
    constexpr std::string_view scheme = "file:";
    if (argument.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The cast matters: std::tolower is undefined for the negative values a plain char can
        // have. The scheme itself must stay in lower case.
        if (std::tolower(static_cast<unsigned char>(argument[i])) != scheme[i]) return false;
    }
    return true;
}

std::filesystem::path fileOperand(const std::string& argument) {
    if (argument.empty()) throw std::invalid_argument("an empty FILE argument");
    if (hasFileScheme(argument)) {
        const auto url = platform::URL::fromString(argument);
        if (!url) throw std::invalid_argument("not a local file URL: " + argument);
        return url->path();
    }
    if (looksLikeURL(argument)) {
        throw std::invalid_argument("only local files can be shared: " + argument);
    }
    // System calls end a path at the first NUL, so such a name would stand for another file.
    if (argument.find('\0') != std::string::npos) {
        throw std::invalid_argument("a FILE argument holds a NUL byte");
    }
    std::error_code error;
    // Resolved against the current directory, without asking that the file exists;
    // checkShareable() does that.
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    if (error) throw std::invalid_argument("cannot locate " + argument + ": " + error.message());
    return absolute;
}

// Qt's own options that zuvo-share hands on: how and where the window is drawn. Those that load
// code from a path (-platformpluginpath, -plugin) or open a debugger are not among them.
struct QtOption {
    std::string_view name;
    // When true and there is no "=", the following word is the value.
    bool takesValue;
};
constexpr QtOption qtOptions[] = {
    {"platform", true},        {"platformtheme", true}, {"style", true},
    {"stylesheet", true},      {"reverse", false},      {"display", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},  {"qwindowicon", true},
};

// The Qt option that `argument` names ("-style", "--style=fusion"); none when it is not one.
const QtOption* qtOptionOf(std::string_view argument) {
    if (!argument.starts_with('-') || argument == "-" || argument == "--") return nullptr;
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const std::string_view name = argument.substr(0, argument.find('='));
    for (const QtOption& option : qtOptions) {
        // A flag given a value is no match: in "-reverse=1" the name has 7 characters and the
        // argument 9, so the word stays with the parser, which refuses it as unknown.
        if (option.name == name && (option.takesValue || name.size() == argument.size())) {
            return &option;
        }
    }
    return nullptr;
}

// Takes Qt's options out of `arguments` into `options`, up to "--"; returns the rest.
std::vector<std::string> takeQtOptions(const std::vector<std::string>& arguments,
                                       Options& options) {
    std::vector<std::string> rest;
    bool filesOnly = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const QtOption* option = filesOnly ? nullptr : qtOptionOf(argument);
        // The "--" itself still goes into the rest, since the parser needs it to see where the
        // options end.
        if (argument == "--") filesOnly = true;
        if (!option) {
            rest.push_back(argument);
            continue;
        }
        std::optional<std::string> value;
        if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
            // Split at the first "=", so "-stylesheet=a=b" has the value "a=b".
            value = argument.substr(equals + 1);
        } else if (option->takesValue) {
            if (i + 1 == arguments.size()) {
                throw std::invalid_argument("-" + std::string(option->name) + " needs a value");
            }
            // The next word is taken whatever it looks like, and the loop skips it: after
            // "-style", even "--" is a value and does not end the options.
            value = arguments[++i];
        }
        // Kept apart from the other Qt options because run() checks the display first and then
        // passes the platform on itself. The last one given wins.
        if (option->name == "platform") {
            options.platform = value;
            continue;
        }
        // Handed on in one form: "--style=fusion" becomes the two words "-style" and "fusion".
        options.qtArguments.push_back("-" + std::string(option->name));
        if (value) options.qtArguments.push_back(*value);
    }
    return rest;
}

// The option `name` with the dashes it was given with ("-plugin", "--bogus"), without a value.
std::string spelledAsGiven(const std::string& name, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        const std::size_t dashes = argument.starts_with("--")  ? 2
                                   : argument.starts_with('-') ? 1
                                                               : 0;
        // For "--bogus=1" the "=" is at 7, so 7 - 2 = 5 characters are compared. Without "=", npos
        // less the dashes is still huge and substr stops at the end.
        if (dashes > 0 && argument.substr(dashes, argument.find('=') - dashes) == name) {
            return argument.substr(0, dashes) + name;
        }
    }
    return (name.size() == 1 ? "-" : "--") + name;
}

std::string quoted(const std::filesystem::path& path) {
    return platform::quoted(path.native());
}

}  // namespace

std::variant<Options, HelpRequest, VersionRequest> parseArguments(
    const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    // A word such as -platformpluginpath is one option, as Qt's own are, not a row of letters
    // among which -h would ask for help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    const QCommandLineOption screenshot("screenshot", QString(), "PICTURE");
    parser.addOptions({help, version, screenshot});

    Options options;
    QStringList words{"zuvo-share"};
    // Qt's options are taken out before the parser runs, so a missing value there, as in "--help
    // -style", is refused even though help was asked for.
    for (const std::string& argument : takeQtOptions(arguments, options)) {
        words << carried(argument);
    }
    const bool parsed = parser.parse(words);
    // Asked before the result of the parse is looked at, so "--help --bogus" shows the help. Help
    // wins over version.
    if (parser.isSet(help)) return HelpRequest{};
    if (parser.isSet(version)) return VersionRequest{};
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        // With no unknown name, the failure is a missing value, and --screenshot is the one option
        // here that takes one.
        if (unknown.isEmpty()) throw std::invalid_argument("--screenshot needs a FILE");
        const std::string name = bytesOf(unknown.front());
        throw std::invalid_argument("unknown option: " + spelledAsGiven(name, arguments));
    }

    if (parser.isSet(screenshot)) {
        const std::string picture = bytesOf(parser.value(screenshot));
        // "--screenshot=" sets the option with an empty value, which the parse itself accepts.
        if (picture.empty()) throw std::invalid_argument("--screenshot needs a FILE");
        options.screenshot = std::filesystem::path(picture);
    }
    for (const QString& operand : parser.positionalArguments()) {
        options.files.push_back(fileOperand(bytesOf(operand)));
    }
    // Holds for --screenshot as well: the picture needs files to show.
    if (options.files.empty()) throw std::invalid_argument("no FILE to share");
    return options;
}

void checkShareable(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(file, error);
        // Tested before the error, which may be set as well for a missing file. Links are
        // followed, so a dangling one ends here too.
        if (status.type() == std::filesystem::file_type::not_found) {
            throw std::invalid_argument("cannot share " + quoted(file) + ": there is no such file");
        }
        if (error)
            throw std::invalid_argument("cannot share " + quoted(file) + ": " + error.message());
        if (status.type() == std::filesystem::file_type::directory) {
            throw std::invalid_argument("cannot share " + quoted(file) +
                                        ": it is a folder; choose the files inside it");
        }
        // What is left are pipes, sockets, devices and the like.
        if (status.type() != std::filesystem::file_type::regular) {
            throw std::invalid_argument("cannot share " + quoted(file) +
                                        ": it is not a regular file");
        }
    }
}

std::string helpText() {
    // Keep the options in step with qtOptions and parseArguments(), and the exit statuses with
    // main.
    return R"(Usage: zuvo-share [--screenshot PICTURE] [--] FILE...

Opens the share window for the FILEs: pick the devices that Zuvo has paired and press Send to
queue the files for each of them, or Cancel. A FILE is a path or a file:// URL, as a file
manager passes them; each must be a file that exists (not a folder).

Options:
  --screenshot PICTURE  draw the window without showing it, once the files are counted, save
                        it as a PNG picture in PICTURE and exit; nothing is sent
  -h, --help            show this help and exit
  --version             show the version and exit
  --                    treat every later argument as a FILE

Qt's own options for the window go to Qt: -platform NAME (xcb, wayland), -style STYLE,
-stylesheet FILE, -platformtheme NAME, -reverse (a right-to-left layout), -display DISPLAY,
-qwindowgeometry GEOMETRY, -qwindowtitle TITLE and -qwindowicon ICON.

Keys: Return presses Send while it is enabled, Space the focused button or row, Tab moves on,
and Escape or closing the window cancels. Cancel also stops a send that is under way: the
copy being made is abandoned, no further device is begun, and zuvo-share exits at once.

Exit status:
  0  the files were queued for every chosen device (or the picture was saved)
  1  the window was cancelled or closed and nothing was queued
  2  wrong arguments, a FILE that cannot be shared, no display to show the window on, or a
     picture that could not be saved
  3  the window was cancelled or closed while sending, after the files had been queued for
     some devices; those jobs stay queued, and stderr names the devices

The window needs a display: an X server (DISPLAY) or a Wayland compositor (WAYLAND_DISPLAY).
Without one, zuvo-share says why and exits with 2; --screenshot needs none.

The devices and the queue live in Zuvo's store, under $XDG_DATA_HOME/group-containers/
(~/.local/share when XDG_DATA_HOME is unset).
)";
}

std::string versionText() {
    // Joined at compile time, so ZUVO_SHARE_VERSION must be a string literal.
    return "zuvo-share " ZUVO_SHARE_VERSION "\n";
}

}  // namespace zuvo::share_app
