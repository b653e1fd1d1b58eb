#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "zuvo/platform/extension.hpp"
#include "zuvo/share/share_view_controller.hpp"

class QDialog;

namespace zuvo::ui::qt {
class QtTreeRenderer;
}

namespace zuvo::share_app {

// One share request for a list of files, hosted in a Qt window: the request carries one
// extension item whose attachments offer each file as "public.file-url", loaded asynchronously;
// the share extension is started on it, and its sheet is drawn into the window. Needs a
// QApplication; GUI thread only.
class ShareSession {
  public:
    // The extension finds its store as `environment` says, and draws into the session's window
    // with the environment's lookup of texts (its own renderer stands in for the environment's).
    explicit ShareSession(const std::vector<std::filesystem::path>& files,
                          ShareEnvironment environment = {});
    ~ShareSession();
    ShareSession(const ShareSession&) = delete;
    ShareSession& operator=(const ShareSession&) = delete;

    // The share window; hidden until shown.
    QDialog& window() const;
    const platform::ExtensionContext& request() const { return *request_; }
    // The sheet's state.
    ShareModel& model() const;
    // The extension's controller: whether a send runs, and what the sends queued.
    const ShareViewController& controller() const { return *controller_; }

    // Runs Qt's loop, waiting for events, until `done` holds; false when it still does not after
    // `timeoutMs` (a negative timeout waits for as long as it takes). Then settles.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // Runs Qt's loop until the shared files are counted; false when that did not happen within
    // `timeoutMs` of waiting.
    bool waitUntilFilesCounted(int timeoutMs = 30000);
    // Runs Qt's loop until the request is completed or cancelled; false when it is still open
    // after `timeoutMs` of waiting (a negative timeout waits for as long as it takes).
    bool waitUntilFinished(int timeoutMs = -1);
    // Runs what the main queue holds and lets the window lay itself out.
    void settle();

  private:
    std::size_t fileCount_;
    std::shared_ptr<platform::ExtensionContext> request_;
    std::shared_ptr<ui::qt::QtTreeRenderer> renderer_;
    std::shared_ptr<ShareViewController> controller_;
};

}  // namespace zuvo::share_app
