#include "arguments.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "zuvo/platform/url.hpp"

namespace zuvo::share_app {

namespace {

// The parser works on QStrings; every byte of an argument is carried as one Latin-1 character,
// so names that are not UTF-8 come back unchanged.
QString carried(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string bytesOf(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// "scheme:" as RFC 3986 spells it, followed by "//": what a file manager hands over as a URL.
bool looksLikeURL(const std::string& argument) {
    static const std::regex url("^[A-Za-z][A-Za-z0-9+.-]*://.*");
    return std::regex_match(argument, url);
}

std::filesystem::path fileOperand(const std::string& argument) {
    if (argument.empty()) throw std::invalid_argument("an empty FILE argument");
    if (argument.rfind("file:", 0) == 0) {
        const auto url = platform::URL::fromString(argument);
        if (!url) throw std::invalid_argument("not a local file URL: " + argument);
        return url->path();
    }
    if (looksLikeURL(argument)) {
        throw std::invalid_argument("only local files can be shared: " + argument);
    }
    if (argument.find('\0') != std::string::npos) {
        throw std::invalid_argument("a FILE argument holds a NUL byte");
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    if (error) throw std::invalid_argument("cannot locate " + argument + ": " + error.message());
    return absolute;
}

std::string quoted(const std::filesystem::path& path) {
    return "\u201c" + path.string() + "\u201d";
}

}  // namespace

std::variant<Options, HelpRequest, VersionRequest> parseArguments(
    const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version("version");
    const QCommandLineOption screenshot("screenshot", QString(), "PICTURE");
    parser.addOptions({help, version, screenshot});

    QStringList words{"zuvo-share"};
    for (const std::string& argument : arguments) words << carried(argument);
    const bool parsed = parser.parse(words);
    if (parser.isSet(help)) return HelpRequest{};
    if (parser.isSet(version)) return VersionRequest{};
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) throw std::invalid_argument("--screenshot needs a FILE");
        const std::string name = bytesOf(unknown.front());
        throw std::invalid_argument(
            "unknown option: " + std::string(name.size() == 1 ? "-" : "--") + name);
    }

    Options options;
    if (parser.isSet(screenshot)) {
        const std::string picture = bytesOf(parser.value(screenshot));
        if (picture.empty()) throw std::invalid_argument("--screenshot needs a FILE");
        options.screenshot = std::filesystem::path(picture);
    }
    for (const QString& operand : parser.positionalArguments()) {
        options.files.push_back(fileOperand(bytesOf(operand)));
    }
    if (options.files.empty()) throw std::invalid_argument("no FILE to share");
    return options;
}

void checkShareable(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(file, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            throw std::invalid_argument("cannot share " + quoted(file) + ": there is no such file");
        }
        if (error)
            throw std::invalid_argument("cannot share " + quoted(file) + ": " + error.message());
        if (status.type() == std::filesystem::file_type::directory) {
            throw std::invalid_argument("cannot share " + quoted(file) +
                                        ": it is a folder; choose the files inside it");
        }
        if (status.type() != std::filesystem::file_type::regular) {
            throw std::invalid_argument("cannot share " + quoted(file) +
                                        ": it is not a regular file");
        }
    }
}

std::string helpText() {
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
    return "zuvo-share " ZUVO_SHARE_VERSION "\n";
}

}  // namespace zuvo::share_app
