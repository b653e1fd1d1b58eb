// zuvo-share: the share window for files picked in a file manager.
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "display.hpp"
#include "muted_stderr.hpp"
#include "outcome.hpp"
#include "share_session.hpp"
#include "translations.hpp"
#include "zuvo/platform/notifications/desktop_notifier.hpp"
#include "zuvo/platform/qt/qt_text_lookup.hpp"
#include "zuvo/platform/quotation.hpp"

namespace {

using zuvo::share_app::Options;

// Set while Qt starts: a fatal error then means the display could not be used. Standard error
// is muted meanwhile, for what libraries print past Qt's message handler.
bool startingQt = false;
zuvo::share_app::MutedStderr* mutedWhileStarting = nullptr;
std::string lastQtWarning;

// The platform the command line asks for, which the sentence for a display that cannot be used
// names.
std::optional<std::string> platformOption;

// Qt's own diagnostics are not for the user. A fatal error while Qt starts is told as the
// display that could not be used, and ends the program with 2; other fatal errors show Qt's
// message, after the warning that came last, which often names the cause.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg || (type == QtCriticalMsg && startingQt)) {
        lastQtWarning = message.toStdString();
        return;
    }
    if (type != QtCriticalMsg && type != QtFatalMsg) return;
    if (type == QtFatalMsg && startingQt) {
        if (mutedWhileStarting) mutedWhileStarting->restore();
        std::cerr << "zuvo-share: "
                  << zuvo::share_app::displayFailure(lastQtWarning, platformOption) << '\n';
        std::_Exit(2);
    }
    if (!lastQtWarning.empty()) std::cerr << "zuvo-share: " << lastQtWarning << '\n';
    lastQtWarning.clear();
    std::cerr << "zuvo-share: " << message.toStdString() << '\n';
}

int run(const Options& options) {
    // Qt reads its own options from its arguments; the files are no business of it.
    std::vector<std::string> qtWords{"zuvo-share"};
    if (options.screenshot) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (const auto refusal = zuvo::share_app::unusableDisplay(options.platform)) {
        std::cerr << "zuvo-share: " << *refusal << '\n';
        return 2;
    } else {
        zuvo::share_app::chooseDisplayPlatform(options.platform);
        platformOption = options.platform;
        if (options.platform) qtWords.insert(qtWords.end(), {"-platform", *options.platform});
    }
    qtWords.insert(qtWords.end(), options.qtArguments.begin(), options.qtArguments.end());

    qInstallMessageHandler(quietMessages);
    std::vector<char*> qtArgv;
    for (std::string& word : qtWords) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtWords.size());
    std::optional<zuvo::share_app::MutedStderr> muted(std::in_place);
    mutedWhileStarting = &*muted;
    startingQt = true;
    QApplication application(qtArgc, qtArgv.data());
    startingQt = false;
    mutedWhileStarting = nullptr;
    muted.reset();
    QApplication::setApplicationName("zuvo-share");
    QApplication::setApplicationVersion(ZUVO_SHARE_VERSION);
    QApplication::setDesktopFileName("zuvo-share");
    QApplication::setQuitOnLastWindowClosed(false);
    zuvo::share_app::installTranslations();

    zuvo::ShareEnvironment environment;
    environment.lookUpText = zuvo::ui::qt::qtTextLookup();
    zuvo::share_app::ShareSession session(options.files, std::move(environment));
    QDialog& window = session.window();
    if (!options.screenshot) {
        window.show();
        window.raise();
        window.activateWindow();
        const int status =
            zuvo::share_app::runToTheEnd(session, std::cerr, zuvo::platform::DesktopNotifier());
        // Every send has ended and its outcome is said. Qt's Wayland plugin can wait forever
        // for its event thread as it disconnects from the compositor (wayland, wayland-egl, ...),
        // so there the process ends now, without taking the window and the connection down.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(status);
        }
        return status;
    }

    window.show();
    session.waitUntilFilesCounted();
    if (!window.grab().save(QString::fromStdString(options.screenshot->string()), "PNG")) {
        std::cerr << "zuvo-share: cannot save the picture in " << options.screenshot->string()
                  << '\n';
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace app = zuvo::share_app;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    Options options;
    try {
        const auto parsed = app::parseArguments(arguments);
        if (std::holds_alternative<app::HelpRequest>(parsed)) {
            std::cout << app::helpText();
            return 0;
        }
        if (std::holds_alternative<app::VersionRequest>(parsed)) {
            std::cout << app::versionText();
            return 0;
        }
        options = std::get<Options>(parsed);
    } catch (const std::invalid_argument& refusal) {
        std::cerr << "zuvo-share: " << refusal.what() << "\nTry 'zuvo-share --help'.\n";
        return 2;
    }
    try {
        app::checkShareable(options.files);
    } catch (const std::invalid_argument& refusal) {
        std::cerr << "zuvo-share: " << refusal.what() << '\n';
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& failure) {
        std::cerr << "zuvo-share: " << zuvo::platform::withLocaleQuotes(failure.what()) << '\n';
        return 2;
    }
}
