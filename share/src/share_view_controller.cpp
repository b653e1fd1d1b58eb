#include "zuvo/share/share_view_controller.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/text.hpp"
#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/error.hpp"
#include "zuvo/platform/extension.hpp"
#include "zuvo/platform/url.hpp"
#include "zuvo/share/send_progress_reports.hpp"

namespace zuvo {

namespace {

using dispatch::MainQueue;
using platform::Data;
using platform::ExtensionItem;
using platform::ItemProvider;
using platform::URL;

// The same size as the frame that ShareView::body gives the sheet; change both together.
constexpr double sheetWidth = 360;
constexpr double sheetHeight = 280;

// The location a delivered item names: a URL object, or data that is a URL's representation.
std::optional<std::filesystem::path> locationOf(const ItemProvider::Item& item) {
    if (const auto url = std::dynamic_pointer_cast<const URL>(item)) return url->path();
    if (const auto data = std::dynamic_pointer_cast<const Data>(item)) {
        if (const auto url = URL::fromDataRepresentation(*data, nullptr, false)) return url->path();
    }
    // A null item ends here too, since both casts then give null, so a load that delivered nothing
    // adds no file.
    return std::nullopt;
}

// The controller behind a hook's weak reference; null once it is gone.
std::shared_ptr<ShareViewController> alive(const std::weak_ptr<ui::ViewController>& controller) {
    // The cast is unchecked: the weak reference must come from a ShareViewController, as the one
    // taken in viewDidLoad does.
    return std::static_pointer_cast<ShareViewController>(controller.lock());
}

// Rethrows the failure to find out its type, so `failure` must not be null; submitJobs passes it
// on only when it is set. A std::runtime_error("disk full") gives "Couldn't prepare the files:
// disk full", and a type unknown here keeps the default description.
std::string failureMessage(const std::exception_ptr& failure) {
    std::string description = "an unknown error occurred";
    try {
        std::rethrow_exception(failure);
    } catch (const HandoffError& error) {
        // The store's own sentence for too many files is the whole message.
        if (error.kind() == HandoffError::Case::tooManyFiles) return error.what();
        description = error.what();
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
    }
    return "Couldn't prepare the files: " + description;
}

}  // namespace

std::string deviceNames(const std::vector<HandoffDevice>& devices) {
    std::string names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The separator goes before each name but the first: of three names, i = 1 adds ", " and i
        // = 2 adds " and ", because i + 1 is then the size. An empty list gives an empty text.
        if (i > 0) names += i + 1 == devices.size() ? " and " : ", ";
        names += devices[i].name.empty() ? devices[i].id : devices[i].name;
    }
    return names;
}

// What one send works with, handed to the global queue.
struct ShareViewController::Send {
    std::vector<HandoffDevice> devices;
    HandoffStore store;
    std::vector<std::filesystem::path> urls;
    std::stop_token stop;                             // requested by Cancel
    std::shared_ptr<ShareViewController> controller;  // and through it the model
};

std::optional<HandoffStore> locateAppGroupStore(const platform::Bundle& bundle,
                                                const ContainerLookup& containerOf) {
    const auto value = bundle.objectForInfoDictionaryKey("AppGroupIdentifier");
    if (!value) return std::nullopt;
    const auto* group = std::get_if<std::string>(&*value);
    if (!group) return std::nullopt;
    std::optional<std::filesystem::path> container = containerOf(*group);
    if (!container) return std::nullopt;
    return HandoffStore(std::move(*container));
}

ShareViewController::ShareViewController(std::optional<std::string> nibName,
                                         const platform::Bundle* nibBundle,
                                         ShareEnvironment environment)
    : ViewController(std::move(nibName), nibBundle), environment_(std::move(environment)) {}

ShareViewController::ShareViewController(const ui::Coder& coder, ShareEnvironment environment)
    : ViewController(coder), environment_(std::move(environment)) {}

void ShareViewController::loadView() {
    setView(std::make_shared<ui::View>(ui::Rect{0, 0, sheetWidth, sheetHeight}));
}

void ShareViewController::viewDidLoad() {
    ViewController::viewDidLoad();

    const std::optional<HandoffStore> store = locateStore();
    DeviceList list;
    if (store) list = store->readDeviceList();
    model_ = std::make_shared<ShareModel>(std::move(list.devices), store.has_value(),
                                          list.state == DeviceList::State::unreadable);

    // The controller owns the model and the model owns the hooks, so a strong reference in them
    // would be a cycle that keeps all of it alive.
    const std::weak_ptr<ui::ViewController> self = weak_from_this();
    model_->send = [self, store](std::vector<HandoffDevice> chosen) {
        if (const auto controller = alive(self)) controller->handleSend(store, std::move(chosen));
    };
    model_->cancel = [self] {
        if (const auto controller = alive(self)) controller->handleCancel();
    };

    auto hosting = std::make_shared<Host>(ShareView(model_), environment_.makeRenderer);
    addChildViewController(hosting);
    // The sheet fills the controller's view from the start, and the flexible width and height let
    // it follow a later resize.
    hosting->view()->setFrame(view()->bounds());
    hosting->view()->setAutoresizingMask(ui::autoresizing::widthSizable |
                                         ui::autoresizing::heightSizable);
    view()->addSubview(hosting->view());
    host_ = std::move(hosting);

    // The completion holds the model and not the controller, so loads that finish late still have
    // a valid place to store their result.
    collectFileURLs([model = model_](std::vector<std::filesystem::path> urls) {
        model->fileCount = static_cast<std::int64_t>(urls.size());
        model->urls = std::move(urls);
    });
}

std::optional<HandoffStore> ShareViewController::locateStore() const {
    return environment_.locateStore ? environment_.locateStore() : std::nullopt;
}

void ShareViewController::collectFileURLs(
    std::function<void(std::vector<std::filesystem::path>)> completion) const {
    std::vector<std::shared_ptr<ItemProvider>> providers;
    if (const auto& context = extensionContext()) {
        for (const auto& object : context->inputItems()) {
            const auto item = std::dynamic_pointer_cast<const ExtensionItem>(object);
            if (!item) {
                // One foreign item discards the attachments gathered from earlier items as well.
                // The code below then enters the group for nothing, and the completion still gets
                // its empty list.
                providers.clear();
                break;
            }
            if (item->attachments) {
                providers.insert(providers.end(), item->attachments->begin(),
                                 item->attachments->end());
            }
        }
    }

    struct Collected {
        std::mutex lock;
        std::vector<std::filesystem::path> urls;
    };
    auto collected = std::make_shared<Collected>();
    dispatch::DispatchGroup group;
    for (const auto& provider : providers) {
        if (!provider ||
            !provider->hasItemConformingToTypeIdentifier(platform::fileURLTypeIdentifier)) {
            continue;
        }
        // Entered before the load starts, because the load may finish at once and its leave must
        // have an enter to match. Skipped providers never enter, so they cannot hold up the
        // completion.
        group.enter();
        provider->loadItem(
            platform::fileURLTypeIdentifier, {},
            [group, collected](ItemProvider::Item item, std::optional<platform::Error>) mutable {
                if (auto location = locationOf(item)) {
                    // Loads may finish on different threads at the same time, so each append takes
                    // the lock, which is released again before the group is left.
                    std::lock_guard lock(collected->lock);
                    collected->urls.push_back(std::move(*location));
                }
                // Left whether or not a location was found; a load that failed without leaving
                // would keep the completion from ever running.
                group.leave();
            });
    }
    // Every append happened before the last leave, so the list is read without the lock.
    group.notify(MainQueue::shared(),
                 [collected, completion = std::move(completion)] { completion(collected->urls); });
}

void ShareViewController::handleSend(const std::optional<HandoffStore>& store,
                                     std::vector<HandoffDevice> devices) {
    // One send at a time, and none after a send has completed the request: not even when the
    // sheet is asked twice before it could redraw.
    if (!store || !model_ || sending_ || model_->working) return;
    sending_ = true;
    model_->progress = std::nullopt;  // until this send tells how far it has come
    model_->working = true;
    stopSend_ = std::stop_source();
    Send send{std::move(devices), *store, model_->urls, stopSend_.get_token(),
              std::static_pointer_cast<ShareViewController>(shared_from_this())};
    dispatch::globalAsync(dispatch::QualityOfService::userInitiated,
                          [send = std::move(send)]() mutable { submitJobs(std::move(send)); });
}

void ShareViewController::handleCancel() {
    const auto& context = extensionContext();
    if (!context) return;
    stopSend_.request_stop();
    context->cancelRequest(
        platform::Error{std::string(platform::cocoaErrorDomain), platform::userCancelledError, {}});
}

void ShareViewController::submitJobs(Send send) {
    // One submission for all of them, which copies the files once; it begins no further device
    // once stopped.
    std::vector<std::string> ids;
    std::vector<std::string> names;
    ids.reserve(send.devices.size());
    names.reserve(send.devices.size());
    for (const HandoffDevice& device : send.devices) {
        ids.push_back(device.id);
        names.push_back(deviceNames({device}));
    }
    // How far it has come goes to the sheet as it moves on; the controller is held weakly there,
    // so that only the result's handling, on the main queue, can be its last owner.
    SendProgressReports reports(
        std::move(names), [controller = std::weak_ptr<ShareViewController>(send.controller)](
                              SendProgress progress) {
            MainQueue::shared().async([controller, progress = std::move(progress)] {
                if (const auto live = controller.lock()) live->showProgress(progress);
            });
        });
    SubmitReport report = send.store.submit(send.urls, ids, send.stop, std::ref(reports));
    std::vector<HandoffDevice> queued(
        std::make_move_iterator(send.devices.begin()),
        std::make_move_iterator(send.devices.begin() +
                                static_cast<std::ptrdiff_t>(report.jobs.size())));
    std::exception_ptr failure = std::move(report.failure);
    // The controller (and with it the model) and the failure go back to the main queue with the
    // result, so they are released there and the failure is never freed here while the main
    // thread reads it. Once cancelled, the request has ended, and what stopped the send concerns
    // no one.
    if (send.stop.stop_requested()) {
        MainQueue::shared().async([controller = std::move(send.controller),
                                   queued = std::move(queued)] { controller->noteQueued(queued); });
    } else if (failure) {
        MainQueue::shared().async(
            [controller = std::move(send.controller), queued = std::move(queued),
             failure = std::move(failure)] { controller->reportFailure(queued, failure); });
    } else {
        MainQueue::shared().async(
            [controller = std::move(send.controller), queued = std::move(queued)] {
                controller->finishRequest(queued);
            });
    }
}

void ShareViewController::showProgress(SendProgress progress) {
    if (!sending_ || !model_) return;
    model_->progress = std::move(progress);
}

void ShareViewController::noteQueued(const std::vector<HandoffDevice>& devices) {
    // Only the sending flag is cleared here. The model's working flag stays set after a success or
    // a stop, so handleSend refuses any further send; reportFailure alone clears it to allow a
    // retry.
    sending_ = false;
    for (const HandoffDevice& device : devices) {
        // Ids are compared as text with textEqual, so a device selected again for a later send is
        // not listed twice.
        const bool known = std::any_of(
            queuedDevices_.begin(), queuedDevices_.end(),
            [&](const HandoffDevice& queued) { return textEqual(queued.id, device.id); });
        if (!known) queuedDevices_.push_back(device);
    }
}

void ShareViewController::finishRequest(const std::vector<HandoffDevice>& queued) {
    noteQueued(queued);
    if (const auto& context = extensionContext()) context->completeRequest({}, nullptr);
}

void ShareViewController::reportFailure(const std::vector<HandoffDevice>& queued,
                                        const std::exception_ptr& failure) {
    noteQueued(queued);
    // A retry serves only the devices that do not have the files yet.
    if (!queued.empty()) {
        model_->selected.modify([&](DeviceIdSet& selected) {
            for (const HandoffDevice& device : queued) selected.erase(device.id);
        });
    }
    model_->progress = std::nullopt;
    model_->working = false;
    std::string message = failureMessage(failure);
    if (!queuedDevices_.empty()) {
        message += "\nThe files are already queued for " + deviceNames(queuedDevices_) + ".";
    }
    model_->error = std::move(message);
}

}  // namespace zuvo
