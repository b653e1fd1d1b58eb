#pragma once

// The extension request: what the host hands an extension (input items whose attachments are
// item providers) and how the extension ends it (completing or cancelling the request).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/platform/error.hpp"
#include "zuvo/platform/object.hpp"
#include "zuvo/platform/url.hpp"

namespace zuvo::platform {

// The type identifier of a file URL.
inline constexpr std::string_view fileURLTypeIdentifier = "public.file-url";

// Loads items of the types registered with it, asynchronously. Any thread: a lock guards the
// registered types.
class ItemProvider : public Object {
  public:
    // A delivered item: a URL, a Data, any other object, or null for nothing.
    using Item = std::shared_ptr<const Object>;
    using CompletionHandler = std::function<void(Item item, std::optional<Error> error)>;
    using LoadOptions = std::map<std::string, std::string>;
    // Produces one item: calls `completion` once, on any thread, now or later. Calls after the
    // first are ignored; a load handler that never calls it leaves the load unfinished.
    using LoadHandler =
        std::function<void(CompletionHandler completion, const LoadOptions& options)>;

    ItemProvider() = default;
    // Offers `fileURL` as "public.file-url", delivered as a URL object.
    explicit ItemProvider(const URL& fileURL);

    void registerItem(std::string typeIdentifier, LoadHandler loadHandler);
    std::vector<std::string> registeredTypeIdentifiers() const;
    // Whether an item of exactly this type is registered (there is no type hierarchy).
    bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const;

    // Starts loading and returns at once: the load handler runs on a worker thread, never inside
    // this call, and `handler` runs once, on the thread the load handler calls back on. A type
    // that is not registered gets no item and an error (itemProviderErrorDomain,
    // itemUnavailableError).
    void loadItem(std::string_view typeIdentifier, const LoadOptions& options,
                  CompletionHandler handler) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, LoadHandler>> handlers_;
};

// One input item of a request. Filled in before the request is made, then only read.
class ExtensionItem : public Object {
  public:
    ExtensionItem() = default;
    explicit ExtensionItem(std::vector<std::shared_ptr<ItemProvider>> attachments)
        : attachments(std::move(attachments)) {}

    std::optional<std::vector<std::shared_ptr<ItemProvider>>> attachments;
};

// One request from the host. The first completion or cancellation ends it; later ones change
// nothing. Safe to use from any thread.
class ExtensionContext {
  public:
    enum class State { open, completed, cancelled };
    struct Outcome {
        State state = State::open;
        std::vector<std::shared_ptr<Object>> returnedItems;  // completed: what was handed back
        std::optional<Error> error;                          // cancelled: why
    };

    explicit ExtensionContext(std::vector<std::shared_ptr<Object>> inputItems = {});
    ExtensionContext(const ExtensionContext&) = delete;
    ExtensionContext& operator=(const ExtensionContext&) = delete;

    // As the host made them; each is expected to be an ExtensionItem, but need not be.
    const std::vector<std::shared_ptr<Object>>& inputItems() const noexcept { return inputItems_; }

    // Ends the request, handing `items` back to the host. `completionHandler` (may be empty)
    // then runs on the main queue with `expired` false; it does not run when the request had
    // already ended.
    void completeRequest(std::vector<std::shared_ptr<Object>> items,
                         std::function<void(bool expired)> completionHandler);
    void cancelRequest(Error error);

    Outcome outcome() const;
    bool isFinished() const;

    // Tells the host when the request ends: `observer` runs once, on the thread that ends it
    // (at once, on the calling thread, when it has ended already). Each end also wakes the main
    // queue, so a runUntil, or a foreign event loop serving the queue, that waits for it sees it.
    void onFinish(std::function<void(const Outcome&)> observer);

  private:
    bool finish(Outcome outcome);

    const std::vector<std::shared_ptr<Object>> inputItems_;
    mutable std::mutex mutex_;
    Outcome outcome_;
    std::vector<std::function<void(const Outcome&)>> observers_;
};

}  // namespace zuvo::platform
