/*
 * Tests how an extension receives its input and ends its request: item providers that load on
 * worker threads, the context that records completion or cancellation, and the start-up of a
 * principal view controller. Handlers may run on other threads, so the tests record the thread and
 * pass results to the main queue, which they then serve. The queue is shared by the process, and
 * the fixture drains it around each test.
 */
#include "zuvo/platform/extension.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/extension_main.hpp"
#include "zuvo/platform/view_controller.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::platform {
namespace {

using dispatch::MainQueue;

class ExtensionTest : public ::testing::Test {
  protected:
    void SetUp() override { queue.drain(); }
    void TearDown() override { queue.drain(); }

    MainQueue& queue = MainQueue::shared();
};

// What one load delivered, and where.
struct Delivery {
    int calls = 0;
    ItemProvider::Item item;
    std::optional<Error> error;
    std::thread::id thread;
};

// Loads `type` and waits on the main queue until the handler has run.
Delivery load(const ItemProvider& provider, std::string_view type) {
    // Shared with the handler, so that a handler running after this function has given up still
    // writes to live memory.
    auto delivery = std::make_shared<Delivery>();
    auto& queue = MainQueue::shared();
    provider.loadItem(
        type, {}, [delivery, &queue](ItemProvider::Item item, std::optional<Error> error) {
            // Taken here, inside the handler, because the task queued next runs on the serving
            // thread and would report that one instead.
            const auto thread = std::this_thread::get_id();
            queue.async([delivery, item = std::move(item), error = std::move(error), thread] {
                ++delivery->calls;
                delivery->item = item;
                delivery->error = error;
                delivery->thread = thread;
            });
        });
    // Returns at the first delivery, so the caller sees the result as it stood when the wait
    // ended.
    EXPECT_TRUE(queue.runUntil([&] { return delivery->calls > 0; }));
    return *delivery;
}

TEST_F(ExtensionTest, AFileURLProviderDeliversItsURLOnAWorkerThread) {
    const URL url = *URL::fileURL("/tmp/a b.txt");
    const ItemProvider provider(url);
    EXPECT_TRUE(provider.hasItemConformingToTypeIdentifier("public.file-url"));
    // A file URL is offered under its own type only, not under the general URL type.
    EXPECT_FALSE(provider.hasItemConformingToTypeIdentifier("public.url"));
    EXPECT_EQ(provider.registeredTypeIdentifiers(), std::vector<std::string>{"public.file-url"});

    const Delivery delivery = load(provider, fileURLTypeIdentifier);
    // Items arrive as pointers to a common base, so the concrete type has to be recovered; the
    // cast gives null if it is another type.
    const auto delivered = std::dynamic_pointer_cast<const URL>(delivery.item);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, url);
    EXPECT_FALSE(delivery.error);
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
}

TEST_F(ExtensionTest, ATypeThatIsNotRegisteredGetsNoItemAndAnError) {
    const ItemProvider provider(*URL::fileURL("/tmp/x"));
    const Delivery delivery = load(provider, "public.image");
    // Failure is told by a null item together with an error, and the handler is called all the
    // same.
    EXPECT_FALSE(delivery.item);
    ASSERT_TRUE(delivery.error);
    EXPECT_EQ(delivery.error->domain, itemProviderErrorDomain);
    EXPECT_EQ(delivery.error->code, itemUnavailableError);
}

// The load handler keeps its completion instead of calling it, and a thread of the test's own
// calls it later, twice. The provider has to pass on the first call alone, on the thread that made
// it.
TEST_F(ExtensionTest, TheHandlerRunsOnceOnTheThreadTheLoadHandlerCallsBackOn) {
    ItemProvider provider;
    std::mutex mutex;
    ItemProvider::CompletionHandler kept;
    testing::Signal loadStarted;
    provider.registerItem("public.file-url", [&](ItemProvider::CompletionHandler completion,
                                                 const ItemProvider::LoadOptions&) {
        {
            std::lock_guard lock(mutex);
            kept = std::move(completion);
        }
        // Raised after the lock is released and `kept` is filled, so the test cannot start the
        // releasing thread before there is a completion to call.
        loadStarted.raise();
    });

    auto delivery = std::make_shared<Delivery>();
    provider.loadItem("public.file-url", {},
                      [delivery, this](ItemProvider::Item item, std::optional<Error>) {
                          const auto thread = std::this_thread::get_id();
                          queue.async([delivery, item, thread] {
                              ++delivery->calls;
                              delivery->item = item;
                              delivery->thread = thread;
                          });
                      });
    ASSERT_TRUE(loadStarted.wait());

    std::thread::id releaser;
    std::thread release([&] {
        releaser = std::this_thread::get_id();
        std::lock_guard lock(mutex);
        kept(std::make_shared<Data>("first"), std::nullopt);
        kept(std::make_shared<Data>("second"), std::nullopt);
    });
    release.join();
    // The handler has run on the releasing thread by the time of the join, so its task is already
    // queued and a plain drain is enough.
    queue.drain();
    EXPECT_EQ(delivery->calls, 1);
    EXPECT_EQ(delivery->thread, releaser);
    const auto data = std::dynamic_pointer_cast<const Data>(delivery->item);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes(), "first");
}

TEST_F(ExtensionTest, TheFirstCompletionOrCancellationEndsTheRequest) {
    auto item = std::make_shared<ExtensionItem>();
    ExtensionContext completed({item});
    std::vector<ExtensionContext::State> seen;
    completed.onFinish([&](const ExtensionContext::Outcome& o) { seen.push_back(o.state); });
    // Optional, so that "has not run" differs from "ran with false". It is empty right after the
    // call and holds false once the queue has been drained.
    std::optional<bool> expired;
    completed.completeRequest({item}, [&](bool e) { expired = e; });
    EXPECT_FALSE(expired);  // runs on the main queue, not inside the call
    int lateHandlerRuns = 0;
    // The request has ended, so this completion and the cancellation after it change nothing: the
    // late handler is not run and the observer is not told again.
    completed.completeRequest({}, [&](bool) { ++lateHandlerRuns; });
    completed.cancelRequest(Error{"NSCocoaErrorDomain", 3072, {}});
    queue.drain();
    EXPECT_EQ(expired, false);
    EXPECT_EQ(lateHandlerRuns, 0);
    EXPECT_EQ(seen, std::vector<ExtensionContext::State>{ExtensionContext::State::completed});
    const auto outcome = completed.outcome();
    EXPECT_EQ(outcome.state, ExtensionContext::State::completed);
    ASSERT_EQ(outcome.returnedItems.size(), 1u);
    EXPECT_EQ(outcome.returnedItems[0], item);
    EXPECT_FALSE(outcome.error);

    ExtensionContext cancelled;
    EXPECT_FALSE(cancelled.isFinished());
    cancelled.cancelRequest(Error{std::string(cocoaErrorDomain), userCancelledError, {}});
    // The other way round, a completion after a cancellation is ignored as well. A null handler is
    // accepted.
    cancelled.completeRequest({}, nullptr);
    EXPECT_EQ(cancelled.outcome().state, ExtensionContext::State::cancelled);
    EXPECT_EQ(cancelled.outcome().error, (Error{"NSCocoaErrorDomain", 3072, {}}));
    bool toldAtOnce = false;
    cancelled.onFinish([&](const ExtensionContext::Outcome&) { toldAtOnce = true; });
    // An observer added after the end is called during registration, without waiting for the
    // queue.
    EXPECT_TRUE(toldAtOnce);
}

TEST_F(ExtensionTest, EndingTheRequestOnAnotherThreadWakesAWaitingRunUntil) {
    ExtensionContext context;
    // The test does not wake the queue itself, so ending the request has to make runUntil check
    // again.
    std::thread other([&] { context.cancelRequest(Error{"domain", 1, {}}); });
    EXPECT_TRUE(queue.runUntil([&] { return context.isFinished(); }));
    other.join();
}

// A principal that checks what it was given and completes the request from a worker thread.
class CompletingController : public ui::ViewController {
  public:
    CompletingController() : ViewController(std::nullopt, nullptr) {}
    ~CompletingController() override { destroyed = true; }

    void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10})); }
    void viewDidLoad() override {
        // Recorded while the view loads, to show that the context was handed over before start-up.
        contextAtStartUp = extensionContext();
        dispatch::globalAsync(
            dispatch::QualityOfService::userInitiated,
            [context = extensionContext()] { context->completeRequest({}, nullptr); });
    }

    std::shared_ptr<ExtensionContext> contextAtStartUp;
    // Static because it is read after the object is gone. It keeps its value between tests, so a
    // test that relies on it must reset it first.
    static inline bool destroyed = false;
};

TEST_F(ExtensionTest, ExtensionMainStartsThePrincipalAndServesTheQueueUntilTheRequestEnds) {
    auto request = std::make_shared<ExtensionContext>();
    // Weak, so the test does not prolong the controller's life; it must have expired once
    // extensionMain returns.
    std::weak_ptr<CompletingController> principal;
    CompletingController::destroyed = false;
    // Serves the queue on this thread and returns when the worker has completed the request.
    const auto outcome = extensionMain(request, [&] {
        auto controller = std::make_shared<CompletingController>();
        principal = controller;
        return controller;
    });
    EXPECT_EQ(outcome.state, ExtensionContext::State::completed);
    EXPECT_TRUE(CompletingController::destroyed);
    EXPECT_TRUE(principal.expired());
}

TEST_F(ExtensionTest, StartExtensionRunsStartUpWithTheRequestWithoutServingTheQueue) {
    auto request = std::make_shared<ExtensionContext>();
    bool queuedTaskRan = false;
    const auto principal = startExtension(request, [&] {
        // Queued during start-up as a probe: it is still waiting when startExtension returns,
        // which shows that the queue was not served in between.
        queue.async([&] { queuedTaskRan = true; });
        return std::make_shared<CompletingController>();
    });
    const auto controller = std::dynamic_pointer_cast<CompletingController>(principal);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isViewLoaded());
    EXPECT_EQ(controller->contextAtStartUp, request);
    EXPECT_FALSE(queuedTaskRan);
    // The caller serves the queue here; the request is completed by the worker that viewDidLoad
    // started.
    EXPECT_TRUE(queue.runUntil([&] { return request->isFinished(); }));
    // A factory that returns no controller is refused with an exception.
    EXPECT_THROW(startExtension(request, [] { return nullptr; }), std::invalid_argument);
}

}  // namespace
}  // namespace zuvo::platform
