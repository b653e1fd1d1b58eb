// zuvo-share-pictures DIR: saves a picture of the share window in each of its states into DIR,
// for the README. Every picture comes from the real window over a real store, kept in a fresh
// temporary directory that is removed afterwards:
//   ready.png       two files, a favourite preselected
//   ready-rtl.png   the same, laid out right to left
//   sending.png     a long send under way: the device being prepared, the bytes copied
//   failure.png     Send of a file with a long name that is gone meanwhile: the message, the
//                   name shortened in the middle
//   no-devices.png  a store without paired devices
//   not-set-up.png  no store found
//   ready-dark.png  the ready window in a dark palette
//   many.png, many-dark.png
//                   a list that scrolls, the focus on a row, in the light and the dark palette
//   ready-10pt.png, ready-16pt.png, ready-20pt.png
//                   the ready window with its text at 10, 16 and 20 points, as large-text
//                   settings give it
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share_session.hpp"
#include "translations.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/qt/qt_text_lookup.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view_controller.hpp"

namespace {

namespace fs = std::filesystem;
using zuvo::HandoffDevice;
using zuvo::share_app::ShareSession;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

fs::path makeFile(const fs::path& dir, const std::string& name, const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << content;
    return dir / name;
}

void save(ShareSession& session, const fs::path& picture) {
    session.settle();
    if (!session.window().grab().save(QString::fromStdString(picture.string()), "PNG")) {
        throw Failure("cannot save " + picture.string());
    }
}

void pressSend(ShareSession& session) {
    for (QPushButton* button : session.window().findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isEnabled()) {
            button->click();
            return;
        }
    }
    throw Failure("Send is not enabled");
}

// The window's environment: the store, when there is one, and the texts in the user's language.
zuvo::ShareEnvironment environment(const std::optional<zuvo::HandoffStore>& store) {
    zuvo::ShareEnvironment environment;
    environment.locateStore = [store] { return store; };
    environment.lookUpText = zuvo::ui::qt::qtTextLookup();
    return environment;
}

// Saves a picture of the window over `files` and `store` as `name`.png; with `send`, after
// pressing Send, once `beforeSend` has run.
void picture(const fs::path& out, const std::string& name, const std::vector<fs::path>& files,
             const std::optional<zuvo::HandoffStore>& store, bool send,
             const std::function<void()>& beforeSend = {}) {
    ShareSession session(files, environment(store));
    session.window().show();
    if (!session.waitUntilFilesCounted()) throw Failure(name + ": the files were never counted");
    if (beforeSend) beforeSend();
    if (send) {
        pressSend(session);
        const bool ended = session.waitUntil(
            [&] { return session.request().isFinished() || !session.model().working.get(); },
            60000);
        if (!ended) throw Failure(name + ": the send did not end");
    }
    save(session, out / (name + ".png"));
}

// Saves a picture of the window during a long send, once its bar shows: the window as a send of
// 4 GB to its second device has it, told by the send, half way through.
void sendingPicture(const fs::path& out, const std::vector<fs::path>& files,
                    const zuvo::HandoffStore& store) {
    ShareSession session(files, environment(store));
    session.window().show();
    if (!session.waitUntilFilesCounted()) throw Failure("sending: the files were never counted");
    session.model().selected.modify([](zuvo::DeviceIdSet& chosen) { chosen.insert("macbook"); });
    session.model().working = true;
    session.model().progress = zuvo::SendProgress{"Work MacBook", 2'100'000'000, 4'000'000'000};
    // The bar shows once a send has taken a second.
    session.waitUntil([] { return false; }, 1500);
    save(session, out / "sending.png");
}

// The colours of a dark desktop theme (Breeze Dark's), with its blue highlight.
QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(32, 35, 38));
    dark.setColor(QPalette::WindowText, QColor(252, 252, 252));
    dark.setColor(QPalette::Base, QColor(20, 22, 24));
    dark.setColor(QPalette::Text, QColor(252, 252, 252));
    dark.setColor(QPalette::Button, QColor(41, 44, 48));
    dark.setColor(QPalette::ButtonText, QColor(252, 252, 252));
    dark.setColor(QPalette::Mid, QColor(60, 64, 69));
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    dark.setColor(QPalette::HighlightedText, QColor(252, 252, 252));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 113, 116));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 113, 116));
    return dark;
}

void run(const fs::path& out, const fs::path& scratch) {
    const zuvo::HandoffStore store(scratch / "store");
    const fs::path files = scratch / "files";
    const std::vector<fs::path> two{makeFile(files, "Quarterly report.pdf", "report"),
                                    makeFile(files, "Team photo.jpg", "photo")};

    store.writeDevices({HandoffDevice("pixel-8", "Ada's Pixel 8", true, true),
                        HandoffDevice("macbook", "Work MacBook", true, false),
                        HandoffDevice("ipad", "Living-room iPad", false, false)});
    picture(out, "ready", two, store, false);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    picture(out, "ready-rtl", two, store, false);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    sendingPicture(out, two, store);

    const fs::path gone =
        makeFile(files, "Quarterly_Report_2024_final_" + std::string(180, 'A') + ".pdf", "q");
    picture(out, "failure", {gone}, store, true, [&] { fs::remove(gone); });

    store.writeDevices({});
    picture(out, "no-devices", two, store, false);

    picture(out, "not-set-up", two, std::nullopt, false);

    store.writeDevices({HandoffDevice("pixel-8", "Ada's Pixel 8", true, true),
                        HandoffDevice("macbook", "Work MacBook", true, false),
                        HandoffDevice("ipad", "Living-room iPad", false, false)});
    const QPalette desktopPalette = QApplication::palette();
    QApplication::setPalette(darkPalette());
    picture(out, "ready-dark", two, store, false);
    QApplication::setPalette(desktopPalette);

    std::vector<HandoffDevice> many;
    for (const char* name : {"Ada's Pixel 8", "Work MacBook", "Living-room iPad", "Kitchen tablet",
                             "Studio desktop", "Garden camera", "Car"}) {
        many.emplace_back(name, name, std::string_view(name) != "Car", many.empty());
    }
    store.writeDevices(many);
    // A key shows the focus, where Down takes it: to the second row.
    const auto focusSecondRow = [] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    };
    picture(out, "many", two, store, false, focusSecondRow);
    QApplication::setPalette(darkPalette());
    picture(out, "many-dark", two, store, false, focusSecondRow);
    QApplication::setPalette(desktopPalette);

    store.writeDevices({HandoffDevice("pixel-8", "Ada's Pixel 8", true, true),
                        HandoffDevice("macbook", "Work MacBook", true, false),
                        HandoffDevice("ipad", "Living-room iPad", false, false)});
    const QFont desktopFont = QApplication::font();
    for (const int points : {10, 16, 20}) {
        QFont font = desktopFont;
        font.setPointSize(points);
        QApplication::setFont(font);
        picture(out, "ready-" + std::to_string(points) + "pt", two, store, false);
    }
    QApplication::setFont(desktopFont);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zuvo-share-pictures DIR\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << message.toStdString() << '\n';
    });
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    zuvo::share_app::installTranslations();

    std::string scratch = (fs::temp_directory_path() / "zuvo-share-pictures-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::cerr << "zuvo-share-pictures: cannot make a temporary directory\n";
        return 1;
    }
    int status = 0;
    try {
        fs::create_directories(argv[1]);
        run(argv[1], scratch);
    } catch (const std::exception& failure) {
        std::cerr << "zuvo-share-pictures: " << failure.what() << '\n';
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
