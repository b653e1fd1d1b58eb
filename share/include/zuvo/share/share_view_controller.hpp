#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/platform/bundle.hpp"
#include "zuvo/platform/hosting_controller.hpp"
#include "zuvo/platform/renderer.hpp"
#include "zuvo/platform/view_controller.hpp"
#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view.hpp"

namespace zuvo {

// Where an application group's container lies; none when there is none for the group.
using ContainerLookup =
    std::function<std::optional<std::filesystem::path>(std::string_view groupIdentifier)>;

// The store in the container of the application group that `bundle`'s "AppGroupIdentifier"
// names, as `containerOf` finds it; none when that key is missing, is not a string, or no
// container is given for it. Touches nothing on disk.
std::optional<HandoffStore> locateAppGroupStore(
    const platform::Bundle& bundle = platform::Bundle::main(),
    const ContainerLookup& containerOf = platform::containerURL);

// The devices' names for a sentence: "A", "A and B", "A, B and C" (an unnamed device by its id).
std::string deviceNames(const std::vector<HandoffDevice>& devices);

// What the controller reaches outside itself through, handed to it when it is made (a store
// carries its own FileSystem). The defaults are those of the running program. The calls are
// made on the main thread, `locateStore` and `makeRenderer` during start-up.
struct ShareEnvironment {
    // Finds the store, once per start-up; none when there is no store.
    std::function<std::optional<HandoffStore>()> locateStore = [] { return locateAppGroupStore(); };
    // Makes the renderer that draws the sheet; empty: the sheet is built and drawn nowhere.
    ui::RendererFactory makeRenderer;
    // Finds the texts of the sheet's keys in the user's language, for a renderer that shows
    // them; empty: the keys' own, English, texts.
    ui::TextLookup lookUpText;
};

// The extension's principal controller. Once its view has loaded it finds the store, shows the
// sheet over a new model and collects the shared files; Send queues one job per chosen device
// off the main thread, and Cancel stops that send and cancels the request. Hold it in a
// shared_ptr; main thread only.
class ShareViewController : public ui::ViewController {
  public:
    using Host = ui::HostingController<ShareView>;

    ShareViewController(std::optional<std::string> nibName, const platform::Bundle* nibBundle,
                        ShareEnvironment environment = {});
    // Fails, by throwing, exactly when the base controller cannot be restored from `coder`.
    explicit ShareViewController(const ui::Coder& coder, ShareEnvironment environment = {});

    // The hosting controller of the sheet: null until start-up has set it.
    const std::shared_ptr<Host>& host() const noexcept { return host_; }
    // The sheet's state, made at start-up together with `host`: null until then.
    const std::shared_ptr<ShareModel>& model() const noexcept { return model_; }

    // A plain 360 by 280 point view.
    void loadView() override;
    // Start-up: locates the store, reads the devices once, makes the model and its hooks,
    // embeds the sheet in `host` and starts collecting the shared files.
    void viewDidLoad() override;

    // The store as the environment finds it; none when there is none.
    std::optional<HandoffStore> locateStore() const;

    // Gathers the file URLs of the request's attachments: starts every load at once and calls
    // `completion` once, on the main queue, with the URLs in the order their loads finished.
    // Without a request, or when an input item is not an extension item, the list is empty.
    void collectFileURLs(std::function<void(std::vector<std::filesystem::path>)> completion) const;

    // Whether a send has started whose result has not been handled yet. Cancel stops it: the
    // copy under way is abandoned, no further device is begun, and the jobs already published
    // stay queued; its result is handled all the same.
    bool isSending() const noexcept { return sending_; }
    // The devices that this controller's sends have queued the files for, each once, in the
    // order their results were handled: a send's devices count once its result is handled.
    const std::vector<HandoffDevice>& queuedDevices() const noexcept { return queuedDevices_; }

  private:
    struct Send;

    // The bodies of the model's hooks, which reach them through a weak reference to the
    // controller and do nothing once it is gone. `store` is the send hook's own copy.
    void handleSend(const std::optional<HandoffStore>& store, std::vector<HandoffDevice> devices);
    void handleCancel();
    // Runs on a worker thread and touches nothing but `send`; queues the result's handling.
    static void submitJobs(Send send);
    // The result of a send, on the main queue: `queued` are the devices it queued jobs for.
    // A failure takes those devices out of the selection, so that a retry serves only the rest,
    // and its message names every device that has the files.
    void finishRequest(const std::vector<HandoffDevice>& queued);
    void reportFailure(const std::vector<HandoffDevice>& queued, const std::exception_ptr& failure);
    void noteQueued(const std::vector<HandoffDevice>& devices);
    // How far the running send has come, on the main queue: into the model while it runs.
    void showProgress(SendProgress progress);

    ShareEnvironment environment_;
    std::shared_ptr<ShareModel> model_;
    std::shared_ptr<Host> host_;
    bool sending_ = false;
    std::stop_source stopSend_;  // the running send's, which Cancel requests
    std::vector<HandoffDevice> queuedDevices_;
};

}  // namespace zuvo
