// zuvo-share: the share window for files picked in a file manager.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "share_session.hpp"
#include "translations.hpp"

namespace {

using zuvo::share_app::Options;

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A new, empty file for a picture in the temporary directory; none when it cannot be made.
std::optional<std::string> temporaryPicture() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zuvo-share-XXXXXX.png";
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return name;
}

// Qt's own diagnostics are not for the user; only its fatal errors are shown, after the warning
// that came last, which often names the cause (a display that cannot be reached, say).
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static QString lastWarning;
    if (type == QtWarningMsg) {
        lastWarning = message;
    } else if (type == QtCriticalMsg || type == QtFatalMsg) {
        if (!lastWarning.isEmpty())
            std::cerr << "zuvo-share: " << lastWarning.toStdString() << '\n';
        lastWarning.clear();
        std::cerr << "zuvo-share: " << message.toStdString() << '\n';
    }
}

int run(const Options& options) {
    std::optional<std::string> picture;
    if (options.screenshot) picture = options.screenshot->string();
    const bool headless = !picture && !hasDisplay();
    if (headless) {
        picture = temporaryPicture();
        if (!picture) {
            std::cerr << "zuvo-share: no display to show the window on, and no room for a "
                         "picture of it in the temporary directory\n";
            return 2;
        }
    }
    if (picture) qputenv("QT_QPA_PLATFORM", "offscreen");

    qInstallMessageHandler(quietMessages);
    // Qt reads options of its own from its arguments; the files are no business of it.
    int qtArgc = 1;
    char programName[] = "zuvo-share";
    char* qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName("zuvo-share");
    QApplication::setDesktopFileName("zuvo-share");
    QApplication::setQuitOnLastWindowClosed(false);
    zuvo::share_app::installTranslations();

    zuvo::share_app::ShareSession session(options.files);
    QDialog& window = session.window();
    if (!picture) {
        window.show();
        window.raise();
        window.activateWindow();
        session.waitUntilFinished();
        return session.request().outcome().state ==
                       zuvo::platform::ExtensionContext::State::completed
                   ? 0
                   : 1;
    }

    window.show();
    session.waitUntilFilesCounted();
    if (!window.grab().save(QString::fromStdString(*picture), "PNG")) {
        std::cerr << "zuvo-share: cannot save the picture in " << *picture << '\n';
        return 2;
    }
    if (headless) {
        std::cerr << "zuvo-share: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set); saved a picture of it in "
                  << *picture << " instead; nothing was sent\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = zuvo::share_app::parseArguments(arguments);
    if (std::holds_alternative<zuvo::share_app::HelpRequest>(parsed)) {
        std::cout << zuvo::share_app::helpText();
        return 0;
    }
    if (const auto* error = std::get_if<zuvo::share_app::UsageError>(&parsed)) {
        std::cerr << "zuvo-share: " << error->message << "\nTry 'zuvo-share --help'.\n";
        return 2;
    }
    try {
        return run(std::get<Options>(parsed));
    } catch (const std::exception& failure) {
        std::cerr << "zuvo-share: " << failure.what() << '\n';
        return 2;
    }
}
