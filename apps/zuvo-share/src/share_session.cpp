#include "share_session.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <stdexcept>

#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/qt/main_queue_pump.hpp"
#include "zuvo/platform/qt/qt_tree_renderer.hpp"
#include "zuvo/platform/url.hpp"
#include "zuvo/share/share_extension.hpp"

namespace zuvo::share_app {

namespace {

std::shared_ptr<platform::ExtensionContext> makeRequest(
    const std::vector<std::filesystem::path>& files) {
    std::vector<std::shared_ptr<platform::ItemProvider>> attachments;
    for (const std::filesystem::path& file : files) {
        const auto url = platform::URL::fileURL(file);
        if (!url) throw std::invalid_argument("not an absolute path: " + file.string());
        attachments.push_back(std::make_shared<platform::ItemProvider>(*url));
    }
    std::vector<std::shared_ptr<platform::Object>> items{
        std::make_shared<platform::ExtensionItem>(std::move(attachments))};
    return std::make_shared<platform::ExtensionContext>(std::move(items));
}

}  // namespace

ShareSession::ShareSession(const std::vector<std::filesystem::path>& files,
                           ShareEnvironment environment)
    : fileCount_(files.size()), request_(makeRequest(files)) {
    ui::qt::serveMainQueueFromQt();
    environment.makeRenderer = [this, lookup = environment.lookUpText] {
        auto renderer = std::make_shared<ui::qt::QtTreeRenderer>(lookup);
        renderer_ = renderer;
        return renderer;
    };
    controller_ = startShareExtension(request_, std::move(environment));
    if (!renderer_ || !controller_->host()) throw std::logic_error("the share sheet was not drawn");

    QDialog& shown = window();
    shown.setWindowTitle(QApplication::translate("zuvo-share", "Send with Zuvo"));
    shown.setWindowIcon(QIcon::fromTheme("document-send"));
}

ShareSession::~ShareSession() {
    // The window belongs to the renderer, which the controller's sheet holds.
    if (renderer_) renderer_->window().hide();
    controller_.reset();
    renderer_.reset();
}

QDialog& ShareSession::window() const {
    return renderer_->window();
}

ShareModel& ShareSession::model() const {
    return *controller_->model();
}

// The main queue wakes Qt's loop for every task queued on it and on every wake(), and every
// change that `done` can see arrives through the main queue or wakes it (the end of the request
// does). Qt ignores WaitForMoreEvents when processEvents is given a
// time limit, so the loop sleeps without one and a timer wakes it at the deadline.
bool ShareSession::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QTimer alarm;
    alarm.setSingleShot(true);
    alarm.setTimerType(Qt::PreciseTimer);
    bool held = done();
    while (!held && !deadline.hasExpired()) {
        if (!deadline.isForever()) alarm.start(static_cast<int>(deadline.remainingTime()));
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        held = done();
    }
    settle();
    return held;
}

bool ShareSession::waitUntilFilesCounted(int timeoutMs) {
    return waitUntil(
        [this] {
            return model().fileCount.get() == static_cast<std::int64_t>(fileCount_) ||
                   request_->isFinished();
        },
        timeoutMs);
}

bool ShareSession::waitUntilFinished(int timeoutMs) {
    return waitUntil([this] { return request_->isFinished(); }, timeoutMs);
}

void ShareSession::settle() {
    while (dispatch::MainQueue::shared().drain() > 0) {
    }
    QApplication::processEvents();
    QApplication::sendPostedEvents();
}

}  // namespace zuvo::share_app
