/*
 * Waits out the share request and turns its end into an exit status. A completed request returns
 * at once. After a cancel the window is hidden, the send is waited for until it stops, and the
 * list of queued devices is read last. An empty list gives the plain cancelled status; otherwise
 * the same device names go to `err` and into a desktop notice.
 */
#include "outcome.hpp"

#include <QCoreApplication>
#include <QDialog>

#include "share_session.hpp"
#include "zuvo/platform/notifications/desktop_notifier.hpp"
#include "zuvo/share/share_view_controller.hpp"

namespace zuvo::share_app {

namespace {

platform::DesktopNotification cancelledAfterQueuingNotice(const std::string& devices) {
    const auto text = [](const char* english) {
        return QCoreApplication::translate("zuvo-share", english);
    };
    return {.summary = text("Sending cancelled").toStdString(),
            .body = text("The files had already been queued for %1 and will still be sent there.")
                        .arg(QString::fromStdString(devices))
                        .toStdString(),
            .appName = text("Send with Zuvo").toStdString(),
            .icon = "document-send",
            .desktopEntry = "zuvo-share",
            .expireTimeout = std::nullopt};
}

}  // namespace

int runToTheEnd(ShareSession& session, std::ostream& err,
                const platform::DesktopNotifier& notifier) {
    session.waitUntilFinished();
    if (session.request().outcome().state == platform::ExtensionContext::State::completed) {
        return sentStatus;
    }
    session.window().hide();
    // The wait has no time limit (-1) and must come before queuedDevices() is read: a send still
    // running could queue for one more device, which the message would then miss.
    session.waitUntil([&] { return !session.controller().isSending(); }, -1);
    const auto& queued = session.controller().queuedDevices();
    if (queued.empty()) return cancelledStatus;
    const std::string devices = deviceNames(queued);
    err << "zuvo-share: cancelled, but the files had already been queued for " << devices << '\n';
    err.flush();
    notifier.notify(cancelledAfterQueuingNotice(devices));
    return cancelledAfterQueuing;
}

}  // namespace zuvo::share_app
