// zuvo-share-pictures DIR: saves a picture of the share window in each of its states into DIR,
// for the README. Every picture comes from the real window over a real store, kept in a fresh
// temporary XDG data directory that is removed afterwards:
//   ready.png       two files, a favourite preselected
//   ready-rtl.png   the same, laid out right to left
//   sending.png     after Send: the files being prepared
//   failure.png     Send of a file with a long name that is gone meanwhile: the message, the
//                   name shortened in the middle
//   no-devices.png  a store without paired devices
//   not-set-up.png  no application group configured
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "share_session.hpp"
#include "translations.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/platform/bundle.hpp"
#include "zuvo/share/share_model.hpp"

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

// Saves a picture of the window over `files` as `name`.png; with `send`, after pressing Send,
// once `beforeSend` has run.
void picture(const fs::path& out, const std::string& name, const std::vector<fs::path>& files,
             bool send, const std::function<void()>& beforeSend = {}) {
    ShareSession session(files);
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

void run(const fs::path& out, const fs::path& scratch) {
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    const auto container =
        zuvo::platform::containerURL(zuvo::platform::defaultAppGroupIdentifier());
    if (!container) throw Failure("no application group container");
    const zuvo::HandoffStore store(*container);
    const fs::path files = scratch / "files";
    const std::vector<fs::path> two{makeFile(files, "Quarterly report.pdf", "report"),
                                    makeFile(files, "Team photo.jpg", "photo")};

    store.writeDevices({HandoffDevice("pixel-8", "Ada's Pixel 8", true, true),
                        HandoffDevice("macbook", "Work MacBook", true, false),
                        HandoffDevice("ipad", "Living-room iPad", false, false)});
    picture(out, "ready", two, false);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    picture(out, "ready-rtl", two, false);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    picture(out, "sending", two, true);

    const fs::path gone =
        makeFile(files, "Quarterly_Report_2024_final_" + std::string(180, 'A') + ".pdf", "q");
    picture(out, "failure", {gone}, true, [&] { fs::remove(gone); });

    store.writeDevices({});
    picture(out, "no-devices", two, false);

    zuvo::platform::Bundle::main().setInfoDictionary({});
    picture(out, "not-set-up", two, false);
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
