/*
 * Drives the sheet's controller through its life: start-up and finding the store, collecting the
 * shared files, sending, cancelling and being dropped. A test builds a request, starts a
 * controller, and then works through the model's send and cancel hooks, as the sheet would. Loads
 * and sends report back through the main queue, so state is checked before serving it to see what
 * happens at once, and after runUntil or drain to see the result. Later fixtures build on SendTest
 * and replace the store's file system, so that a chosen operation fails or is held at a known
 * point.
 */
#include "zuvo/share/share_view_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "zuvo/handoff/error.hpp"
#include "zuvo/platform/error.hpp"
#include "zuvo/share/share_extension.hpp"
#include "zuvo/testing/faulty_file_system.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::controller_testing {
namespace {

using State = ExtensionContext::State;

// Keeps the order of the devices, so comparing the result checks the order as well as the choice.
std::vector<std::string> idsOf(const std::vector<HandoffDevice>& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices) ids.push_back(device.id);
    return ids;
}

// Returns a reference into the model, which changes with the next failure. A test that compares an
// earlier message with a later one has to take a copy first.
const std::optional<std::string>& errorOf(const ShareModel& model) {
    return model.error.get();
}

// For comparing lists whose order depends on which load finished first. Duplicates are kept, so
// {a, a} does not equal {a}.
std::vector<std::string> sorted(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Start-up and store location ----------------------------------------------------------------

class StartUpTest : public ControllerTest {};

// With no store the hooks are still installed, but send must return without turning `working` on,
// setting a message or finishing the request.
TEST_F(StartUpTest, EveryWayOfMissingTheStoreGivesTheNotSetUpSheetAndASendThatDoesNothing) {
    struct Case {
        const char* what;
        std::optional<platform::InfoValue> group;  // none: the key is missing
    };
    // The three ways differ in how far the lookup gets: no value at all, a value of the wrong
    // type, and a string for which there is no container.
    const Case cases[] = {
        {"key missing", std::nullopt},
        {"a number", platform::InfoValue(std::int64_t{7})},
        {"no container for the group", platform::InfoValue(std::string("no/such/group"))},
    };
    // A device list that must not be read.
    store().writeDevices({HandoffDevice("phone", "Phone", true, true)});
    const fs::path file = makeFile("a.txt", "a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.group)
            setGroup(*c.group);
        else
            removeGroup();
        EXPECT_FALSE(locateStore());

        auto context = request({item({urlProvider(file)})});
        const auto controller = start(context);
        const auto model = modelOf(*controller);
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->hasStore);
        EXPECT_TRUE(model->devices.empty());
        EXPECT_FALSE(ui::findText(rendererOf(*controller).latest(),
                                  "Zuvo isn't set up yet. Open the Zuvo app once, then try again.")
                         .empty());
        // Lets the collection end first, so that the send below has a file and can be refused only
        // for want of a store.
        waitForCollection(*model);

        // The device is passed in directly, since the model lists none that could be chosen.
        model->send({HandoffDevice("phone", "Phone", true, true)});
        // Anything a send had posted would run here, so the checks below would see it.
        queue().drain();
        EXPECT_FALSE(model->working);
        EXPECT_FALSE(errorOf(*model));
        EXPECT_FALSE(context->isFinished());
    }
    EXPECT_TRUE(publishedJobs().empty());
}

TEST_F(StartUpTest, ALocatedStoreWithoutADeviceListHasNoDevices) {
    // A store is found by its location alone; the folder need not exist. This is what tells "set
    // up, but nothing paired" from "not set up" in the sheet.
    const std::optional<HandoffStore> located = locateStore();
    ASSERT_TRUE(located);
    EXPECT_EQ(located->root(), container());
    EXPECT_FALSE(fs::exists(container()));  // locating touches nothing

    const auto controller = start(request({}));
    const auto model = modelOf(*controller);
    EXPECT_TRUE(model->hasStore);
    EXPECT_TRUE(model->devices.empty());
}

TEST_F(StartUpTest, TheDevicesReachTheModelInFileOrder) {
    const std::vector<HandoffDevice> devices = {
        HandoffDevice("tv", "Living room", false, true),
        HandoffDevice("phone", "Phone", true, false),
        HandoffDevice("tablet", "Tablet", true, true),
        HandoffDevice("laptop", "Laptop", false, false),
    };
    store().writeDevices(devices);
    const auto controller = start(request({}));
    const auto model = modelOf(*controller);
    EXPECT_TRUE(model->hasStore);
    EXPECT_EQ(model->devices, devices);
    // Only a device with both flags set is preselected: "tv" has just the second, "phone" just the
    // first, "laptop" neither.
    EXPECT_EQ(idsOf(model->chosenDevices()), std::vector<std::string>{"tablet"});
}

TEST_F(StartUpTest, TheSheetIs360By280AndTheHostedViewKeepsFillingIt) {
    const auto controller = start(request({}));
    const auto& view = controller->view();
    EXPECT_EQ(view->frame(), (ui::Rect{0, 0, 360, 280}));
    const auto& host = controller->host();
    ASSERT_TRUE(host);
    // The host has to be both a child controller and the owner of the only subview; the three
    // checks tie parent, child and view together.
    EXPECT_EQ(host->parent(), controller);
    EXPECT_EQ(controller->children(), std::vector<std::shared_ptr<ui::ViewController>>{host});
    EXPECT_EQ(view->subviews(), std::vector<std::shared_ptr<ui::View>>{host->view()});
    EXPECT_EQ(host->view()->frame(), view->bounds());
    EXPECT_EQ(host->view()->autoresizingMask(), 18u);

    // The hosted view started at the bounds of a 360 by 280 view. Resizing the outer view alone
    // must carry it along to 500 by 400, with no further call on the host.
    view->setFrame({0, 0, 500, 400});
    EXPECT_EQ(host->view()->frame(), (ui::Rect{0, 0, 500, 400}));
}

// Constructing a controller builds neither host nor model; asking for its view does. Code that
// holds a controller whose view was never loaded must therefore expect both to be null.
TEST_F(StartUpTest, BothInitialisersLeaveTheHostAbsentUntilStartUp) {
    auto byNib = std::make_shared<ShareViewController>("Sheet", &platform::Bundle::main());
    EXPECT_FALSE(byNib->host());
    EXPECT_FALSE(byNib->model());
    EXPECT_EQ(byNib->nibName(), "Sheet");
    EXPECT_EQ(byNib->nibBundle(), &platform::Bundle::main());

    auto byCoder = std::make_shared<ShareViewController>(ui::Coder(), recording());
    EXPECT_FALSE(byCoder->host());
    EXPECT_FALSE(byCoder->nibName());
    // The call is made for its effect: loading the view is what creates the host and the model and
    // installs the hooks.
    byCoder->view();
    ASSERT_TRUE(byCoder->host());
    EXPECT_EQ(byCoder->model(), modelOf(*byCoder));  // the sheet shows the controller's model
    EXPECT_TRUE(modelOf(*byCoder)->send);
    EXPECT_TRUE(modelOf(*byCoder)->cancel);

    // A nib name may be absent from the coder, as above, but one stored as an integer makes the
    // constructor throw.
    EXPECT_THROW(ShareViewController(ui::Coder({{"nibName", std::int64_t{1}}})), ui::DecodingError);
}

// --- Collecting the shared files ----------------------------------------------------------------

class CollectionTest : public ControllerTest {
  protected:
    // Collects from a controller with `context` (or none) and checks that the completion runs
    // exactly once, on the main thread.
    std::vector<fs::path> collect(std::shared_ptr<ExtensionContext> context) {
        // The view is never asked for, so start-up does not run and the only collection is the one
        // asked for below.
        auto controller = std::make_shared<ShareViewController>(std::nullopt, nullptr);
        controller->setExtensionContext(std::move(context));
        int calls = 0;
        bool onMainThread = false;
        std::vector<fs::path> result;
        controller->collectFileURLs([&](std::vector<fs::path> urls) {
            ++calls;
            // Loads may complete on other threads; this records where the completion itself runs.
            onMainThread = queue().isServingThread();
            result = std::move(urls);
        });
        // Waiting ends at the first call. The drain after it gives a second, unwanted call the
        // chance to arrive before the count is checked.
        EXPECT_TRUE(queue().runUntil([&] { return calls > 0; }));
        queue().drain();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMainThread);
        return result;
    }
};

TEST_F(CollectionTest, GathersTheFileURLsOfEveryUsableLoadAndSkipsTheRestSilently) {
    const fs::path a = makeFile("a.txt", "a");
    const fs::path b = makeFile("b c.txt", "b");
    // Offers a type that is not a file URL. Its data would load without error, so it must be
    // passed over because of its type.
    auto imageOnly = std::make_shared<ItemProvider>();
    imageOnly->registerItem("public.image", [](auto completion, const auto&) {
        completion(std::make_shared<Data>("png"), std::nullopt);
    });
    // Used for a load that delivers nothing and for one that delivers a URL along with the error.
    // The second still counts: the delivered item decides, not the error.
    const platform::Error failure{"NSCocoaErrorDomain", 260, {}};

    struct Case {
        const char* what;
        std::shared_ptr<ExtensionContext> context;
        std::vector<fs::path> expected;  // in any order
    };
    // One input that is no extension item empties the whole result, even with a good URL beside
    // it, whereas a bad load drops only itself. A web address and a malformed file URL are both
    // skipped when they come as data. The same file shared twice stays twice, since nothing is
    // merged.
    const Case cases[] = {
        {"no request", nullptr, {}},
        {"no input items", request({}), {}},
        {"an item without attachments", request({std::make_shared<ExtensionItem>()}), {}},
        {"an item with no providers", request({item({})}), {}},
        {"no provider offers a file URL", request({item({imageOnly})}), {}},
        {"an input that is not an extension item",
         request({item({urlProvider(a)}), std::make_shared<platform::String>("text")}),
         {}},
        {"a URL and a URL as data",
         request({item({urlProvider(a)}), item({dataProvider(b)})}),
         {a, b}},
        {"a failing load among good ones",
         request({item({urlProvider(a), delivering(nullptr, failure), dataProvider(b)})}),
         {a, b}},
        {"a load that fails yet delivers",
         request({item({delivering(std::make_shared<URL>(*URL::fileURL(a)), failure)})}),
         {a}},
        {"nothing, something else, or data that is no file URL",
         request({item({delivering(nullptr), delivering(std::make_shared<platform::String>("x")),
                        delivering(std::make_shared<Data>("https://example.com/a")),
                        delivering(std::make_shared<Data>("file:///bad%zz")), urlProvider(b)})}),
         {b}},
        {"the same file twice", request({item({urlProvider(a), dataProvider(a)})}), {a, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are sorted because the loads of one request may finish in any order.
        EXPECT_EQ(sorted(collect(c.context)), sorted(c.expected));
    }
}

// The providers are held so that the test decides the order of completion. Their places in the
// request, across two items, must not influence the result.
TEST_F(CollectionTest, TheListFollowsTheOrderInWhichTheLoadsFinish) {
    const fs::path a = makeFile("a", "a"), b = makeFile("b", "b"), c = makeFile("c", "c");
    HeldProvider first(std::make_shared<URL>(*URL::fileURL(a)));
    HeldProvider second(std::make_shared<Data>(URL::fileURL(b)->dataRepresentation()));
    HeldProvider third(std::make_shared<URL>(*URL::fileURL(c)));
    auto controller = std::make_shared<ShareViewController>(std::nullopt, nullptr);
    controller->setExtensionContext(
        request({item({first.provider(), second.provider()}), item({third.provider()})}));
    // Optional, so that "not called yet" can be told from a completion with an empty list.
    std::optional<std::vector<fs::path>> result;
    controller->collectFileURLs([&](std::vector<fs::path> urls) { result = std::move(urls); });

    third.release();
    first.release();
    // Two of the three loads are done here. If the completion ran per load or per item, the drain
    // would deliver it.
    queue().drain();
    EXPECT_FALSE(result);  // one load still running
    second.release();
    ASSERT_TRUE(queue().runUntil([&] { return result.has_value(); }));
    // Released as third, first, second, hence c, a, b, although the request lists them as a, b, c.
    EXPECT_EQ(*result, (std::vector<fs::path>{c, a, b}));
}

TEST_F(CollectionTest, TheResultReachesTheModelCountFirst) {
    store().writeDevices({HandoffDevice("phone", "Phone", true, false)});
    const fs::path a = makeFile("a.txt", "a"), b = makeFile("b.txt", "b");
    const auto controller = start(request({item({urlProvider(a), dataProvider(b)})}));
    const auto model = modelOf(*controller);
    // The result comes in through the main queue, which has not been served yet, so the count is
    // still at its initial 0 whether or not the loads are done.
    EXPECT_EQ(*model->fileCount, 0);
    std::vector<std::size_t> urlsWhenAnnounced;
    // The subscriber notes how many URLs the model holds at each announcement. One entry of 0
    // means that the count was announced while the list was empty, and that filling the list
    // announced nothing of its own. Were the order reversed, the entry would be 2.
    const auto watching =
        model->objectWillChange.subscribe([&] { urlsWhenAnnounced.push_back(model->urls.size()); });
    ASSERT_TRUE(queue().runUntil([&] { return !urlsWhenAnnounced.empty(); }));
    queue().drain();
    EXPECT_EQ(urlsWhenAnnounced, std::vector<std::size_t>{0});  // fileCount, then urls
    EXPECT_EQ(*model->fileCount, 2);
    EXPECT_EQ(sorted(model->urls), sorted({a, b}));
    EXPECT_FALSE(ui::findText(rendererOf(*controller).latest(), "2 files").empty());
}

// --- Sending and cancelling ---------------------------------------------------------------------

class SendTest : public ControllerTest {
  protected:
    // A started controller over `files`, with the collection done.
    std::shared_ptr<ShareViewController> started(const std::vector<fs::path>& files) {
        // Records the renders but leaves the rest of the environment to the fixture's defaults.
        return started(files, recording());
    }
    std::shared_ptr<ShareViewController> started(const std::vector<fs::path>& files,
                                                 ShareEnvironment environment) {
        std::vector<std::shared_ptr<ItemProvider>> providers;
        for (const auto& file : files) providers.push_back(urlProvider(file));
        context = request({item(providers)});
        auto controller = start(context, std::move(environment));
        // Without this wait a send could run before the URLs have reached the model and fail for
        // having none.
        waitForCollection(*modelOf(*controller));
        return controller;
    }

    // Serves the main queue until the send's result has been handled.
    void waitForFailure(const ShareModel& model) {
        // Only for sends expected to fail: a send that completes its request leaves `working` on,
        // so this condition would not come true.
        ASSERT_TRUE(queue().runUntil([&] { return !model.working; }));
    }

    // Held by the fixture as well, so the outcome can still be read after a test has dropped its
    // controller.
    std::shared_ptr<ExtensionContext> context;
    const HandoffDevice phone = HandoffDevice("phone", "Phone", true, true);
    const HandoffDevice tablet = HandoffDevice("tablet", "Tablet", true, false);
};

TEST_F(SendTest, NoChosenDeviceCompletesTheRequestAtOnceWithNoJob) {
    const auto controller = started({makeFile("a.txt", "a")});
    const auto model = modelOf(*controller);
    // An empty choice is not an error. `working` goes on at once, but the request is completed
    // only when the main queue is served.
    model->send({});
    EXPECT_TRUE(model->working);
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    EXPECT_EQ(context->outcome().state, State::completed);
    EXPECT_TRUE(context->outcome().returnedItems.empty());
    EXPECT_TRUE(model->working);  // stays on: the sheet is done
    EXPECT_TRUE(publishedJobs().empty());
}

TEST_F(SendTest, WhenTheSecondDeviceFailsTheFirstJobStaysAndTheRequestStaysOpen) {
    const auto controller = started({makeFile("a.txt", "a")});
    const auto model = modelOf(*controller);
    // A device identifier that cannot be written into a job record.
    const HandoffDevice broken("bad\xff", "Broken", true, false);
    // The order matters: one device before the broken one shows that its job survives, and one
    // after it shows that the send stops there.
    model->send({phone, broken, tablet});
    waitForFailure(*model);

    // The first job stays; nothing is left of the failed one, and the third device is never tried.
    EXPECT_EQ(publishedJobs().size(), 1u);
    // Counts raw directory entries, not published jobs, so a folder left behind by the failed job
    // would make it 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(container() / "inbox"))
        ++entries;
    EXPECT_EQ(entries, 1u);
    const auto jobs = store().takePending();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].job.deviceId, "phone");
    ASSERT_TRUE(errorOf(*model));
    EXPECT_TRUE(errorOf(*model)->starts_with("Couldn't prepare the files: ")) << *errorOf(*model);
    // The prefix alone would satisfy the check above; some reason has to follow it.
    EXPECT_GT(errorOf(*model)->size(), std::string("Couldn't prepare the files: ").size());
    EXPECT_FALSE(model->working);
    queue().drain();
    EXPECT_FALSE(context->isFinished());
}

// The sheet follows a send of 33 MiB, copied in pieces for the first device and linked for the
// second: in the bytes of the whole, never going back, the first device before the second, and
// all of it at the end. (A busy main queue may draw several reports as one.)
TEST_F(SendTest, TheSheetIsToldHowFarASendHasComeDeviceByDevice) {
    // 33 << 20 is 34,603,008 bytes, which the sheet shows as 34.6 MB in decimal units. The second
    // device's links add nothing to copy, so the total stays at that size and does not double.
    const auto controller = started({makeFile("big.bin", std::string(33u << 20, 'b'))});
    const auto model = modelOf(*controller);
    model->send({phone, tablet});
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    queue().drain();  // the last redraw
    EXPECT_EQ(context->outcome().state, State::completed);

    std::vector<std::string> shown;  // each measured indicator drawn, as it reads
    double fraction = 0;
    bool tabletBegun = false;
    for (const ui::Node& tree : rendererOf(*controller).trees) {
        for (const auto& ref : ui::findByKind(tree, ui::Node::Kind::progress)) {
            const ui::Node& busy = *ref.node;
            // An indicator without a fraction only says that the sheet is busy; it has no value to
            // follow.
            if (!busy.fractionCompleted) continue;
            ASSERT_TRUE(busy.currentValueLabel);
            const std::string device = ui::resolvedText(busy.text);
            const std::string value = ui::resolvedText(*busy.currentValueLabel);
            shown.push_back(device + " " + value);
            EXPECT_TRUE(value.ends_with(" of 34.6 MB")) << shown.back();
            // Equal values are allowed: a redraw may show the same report again, and moving on to
            // the second device need not add bytes.
            EXPECT_GE(*busy.fractionCompleted, fraction) << shown.back();
            fraction = *busy.fractionCompleted;
            const bool tablet = device == "Preparing for Tablet\u2026";
            EXPECT_TRUE(tablet || device == "Preparing for Phone\u2026") << shown.back();
            // Once a tree has named the tablet, a later one naming the phone would mean that the
            // reports arrived out of order.
            EXPECT_FALSE(tabletBegun && !tablet) << "back to the first device: " << shown.back();
            tabletBegun = tabletBegun || tablet;
        }
    }
    // Guards the call to back() below, and keeps the loop's checks from passing because nothing
    // measured was ever drawn.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Preparing for Tablet\u2026 34.6 of 34.6 MB");
}

TEST_F(SendTest, MoreThanOneHundredFilesAreCollectedButNotSent) {
    std::vector<fs::path> files;
    // 101 is the smallest number above the limit of 100 named in the message.
    for (int i = 0; i < 101; ++i) files.push_back(makeFile("f" + std::to_string(i), "x"));
    const auto controller = started(files);
    const auto model = modelOf(*controller);
    EXPECT_EQ(*model->fileCount, 101);
    // Collection has no limit; the count is checked when sending. The user therefore sees the true
    // number and gets the message only after asking to send.
    EXPECT_EQ(model->urls.size(), 101u);

    model->send({phone});
    waitForFailure(*model);
    EXPECT_EQ(errorOf(*model), "Choose fewer files (up to 100).");
    EXPECT_TRUE(publishedJobs().empty());
    // The refusal comes before anything is written: not even the inbox folder is created.
    EXPECT_FALSE(fs::exists(container() / "inbox"));
}

TEST_F(SendTest, FilesThatCannotBeSentShowTheGenericMessage) {
    struct Case {
        const char* what;
        bool deleteTheFile;
        bool emptyURLList;
    };
    // In the first case the URL is still in the model but the file is gone; in the second the file
    // is there but the model has no URL.
    const Case cases[] = {{"a deleted file", true, false}, {"no URLs at all", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = makeFile("gone.txt", "x");
        const auto controller = started({file});
        const auto model = modelOf(*controller);
        // Removed only after the collection is done, so the failure has to come from the send and
        // not from a load that was skipped.
        if (c.deleteTheFile) fs::remove(file);
        if (c.emptyURLList) model->urls.clear();
        model->send({phone});
        waitForFailure(*model);
        ASSERT_TRUE(errorOf(*model));
        EXPECT_TRUE(errorOf(*model)->starts_with("Couldn't prepare the files: "))
            << *errorOf(*model);
        EXPECT_TRUE(publishedJobs().empty());
        EXPECT_FALSE(context->isFinished());
    }
}

// The store's description follows the prefix: its own sentence for what is no file, and the
// system's reason where a file cannot even be looked at.
TEST_F(SendTest, TheMessageGivesTheReasonAfterThePrefix) {
    // Each added component is 200 characters long, which is a valid name by itself. It is the
    // whole path, grown past PATH_MAX, that the system refuses, so the file's existence can't be
    // determined and the reason comes from the system.
    std::string tooLong = (dir / "deep").native();
    while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'd');
    const struct {
        fs::path location;
        std::string message;
    } cases[] = {
        {dir / "gone.txt", "Couldn't prepare the files: \u201cgone.txt\u201d isn't a file"},
        {tooLong + "/file.txt",
         "Couldn't prepare the files: Couldn't copy \u201cfile.txt\u201d: File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto controller = started({makeFile("a.txt", "a")});
        const auto model = modelOf(*controller);
        // Replaces the collected file, which exists and would send without error.
        model->urls = {c.location};
        model->send({phone});
        waitForFailure(*model);
        EXPECT_EQ(errorOf(*model), c.message);
        EXPECT_TRUE(publishedJobs().empty());
    }
}

TEST_F(SendTest, ASecondSendAfterAFailureRunsWithTheOldMessageAndCanSucceed) {
    const fs::path file = makeFile("a.txt", "a");
    const auto controller = started({file});
    const auto model = modelOf(*controller);
    fs::remove(file);
    model->send({phone});
    waitForFailure(*model);
    // A copy, since the model's own message could change during the second send.
    const std::optional<std::string> first = errorOf(*model);
    ASSERT_TRUE(first);

    // Recreated at the same path, so the URL collected at the start is good again and no new
    // collection is needed.
    makeFile("a.txt", "again");
    model->send({phone});
    EXPECT_TRUE(model->working);
    // Starting a send does not clear the message, so the sheet shows the old text beside its busy
    // state until a new failure replaces it.
    EXPECT_EQ(errorOf(*model), first);
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    EXPECT_EQ(context->outcome().state, State::completed);
    EXPECT_EQ(errorOf(*model), first);  // never cleared
    // One job in total: the failed attempt left none behind.
    EXPECT_EQ(publishedJobs().size(), 1u);
}

TEST_F(SendTest, ALaterFailureReplacesTheEarlierMessage) {
    const fs::path first = makeFile("first.txt", "1");
    const auto controller = started({first});
    const auto model = modelOf(*controller);
    fs::remove(first);
    model->send({phone});
    waitForFailure(*model);
    ASSERT_TRUE(errorOf(*model));
    EXPECT_NE(errorOf(*model)->find("first.txt"), std::string::npos);

    // A different missing file, so the two messages can be told apart by the name in them.
    model->urls = {dir / "files" / "second.txt"};  // never existed
    model->send({phone});
    waitForFailure(*model);
    ASSERT_TRUE(errorOf(*model));
    EXPECT_TRUE(errorOf(*model)->starts_with("Couldn't prepare the files: "));
    EXPECT_NE(errorOf(*model)->find("second.txt"), std::string::npos);
    // The new message replaces the old one; it is not appended to it.
    EXPECT_EQ(errorOf(*model)->find("first.txt"), std::string::npos);
    EXPECT_TRUE(publishedJobs().empty());
}

TEST_F(SendTest, CancelHandsTheHostTheUserCancelledErrorAlsoWhileASendRuns) {
    const auto controller = started({makeFile("a.txt", "a")});
    const auto model = modelOf(*controller);
    model->send({phone});
    ASSERT_TRUE(model->working);
    // The send's result is not handled before the main queue is served: it is still running.
    model->cancel();
    // Read without serving the queue: cancelling finishes the request inside the call itself and
    // does not wait for the send.
    const auto outcome = context->outcome();
    EXPECT_EQ(outcome.state, State::cancelled);
    EXPECT_EQ(outcome.error, (platform::Error{"NSCocoaErrorDomain", 3072, {}}));

    // The send stops where it is; its result is handled all the same.
    EXPECT_TRUE(controller->isSending());
    // Cancelling doesn't end the send's bookkeeping. isSending stays true until the result has
    // been handled on the main queue, so this is the condition to wait for.
    ASSERT_TRUE(queue().runUntil([&] { return !controller->isSending(); }));
    EXPECT_EQ(context->outcome().state, State::cancelled);
    // How far the send had come when Cancel arrived is a matter of timing, so there may be no job
    // or one. Either way the controller's list and the inbox must agree.
    EXPECT_EQ(controller->queuedDevices().size(), publishedJobs().size())
        << "the host can tell what was queued";
    EXPECT_FALSE(errorOf(*model)) << "a cancelled send has no message";
}

TEST_F(SendTest, ASendAskedForWhileOneRunsIsIgnored) {
    const auto controller = started({makeFile("a.txt", "a")});
    const auto model = modelOf(*controller);
    model->send({phone});
    // The first call has already marked the send as running, before the main queue is served, so
    // this one is dropped and not queued for later: the count below stays at 1.
    model->send({phone});  // Return typed twice before the sheet could redraw
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    queue().drain();
    EXPECT_EQ(publishedJobs().size(), 1u);
    // Completion closes the controller to further sends. Without that, a late click would publish
    // a second job for a request the host regards as finished.
    model->send({phone});  // and none once the request is complete
    queue().drain();
    EXPECT_FALSE(controller->isSending());
    EXPECT_EQ(publishedJobs().size(), 1u);
}

// --- The environment passed in -----------------------------------------------------------------

// The store reaches the controller through its environment alone, on a file system that fails
// the chosen operations: the main bundle names no group.
class EnvironmentTest : public SendTest {
  protected:
    using Op = zuvo::testing::FaultyFileSystem::Op;

    // The base fixture sets up first; removing the group afterwards makes the default lookup find
    // nothing. A test that forgot to pass its own environment would then get the "not set up"
    // sheet and fail.
    void SetUp() override {
        SendTest::SetUp();
        removeGroup();
    }

    ShareEnvironment over(std::shared_ptr<FileSystem> fileSystem) const {
        ShareEnvironment environment = recording();
        // The root and the file system are captured by value, so the environment can outlive this
        // call. Each store it makes shares the one file system, and with it the count of calls
        // towards a fault.
        environment.locateStore = [root = container(), fileSystem] {
            return HandoffStore(root, fileSystem);
        };
        return environment;
    }

    // Fails the `nth` call of `op`, and no other.
    static zuvo::testing::FaultyFileSystem::Fault failing(Op op, int nth) {
        // The counter is shared, so copies of the returned function count together, and atomic,
        // because file operations may run off the main thread. It advances only for the chosen
        // operation: with nth 2 the first call gives 0, the second EIO, and the third 0 again.
        return
            [op, nth, calls = std::make_shared<std::atomic<int>>(0)](Op called, const fs::path&) {
                return called == op && ++*calls == nth ? EIO : 0;
            };
    }
};

// A list that is there but cannot be read is not "no devices paired": the sheet says so.
TEST_F(EnvironmentTest, ADeviceListThatCannotBeReadLeavesTheLocatedStoreWithoutDevices) {
    const std::string noDevices = "No devices paired. Open Zuvo and choose “Add Device…”.";
    const std::string unreadable = "Zuvo's device list can't be read. Open Zuvo, then try again.";
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no list at all
        bool fails;                          // reading the file fails
        std::string said;
    };
    // "unreadable" has the same content as "an empty list"; only the failing read sets them apart,
    // so the message can't have come from the content.
    const Case cases[] = {
        {"no list", std::nullopt, false, noDevices},
        {"an empty list", "[]", false, noDevices},
        {"unreadable", "[]", true, unreadable},
        {"not JSON", "[{", false, unreadable},
        {"an entry without a name", R"([{"id":"a","connected":true}])", false, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(container());
        if (c.content) {
            fs::create_directories(container());
            std::ofstream(container() / "devices.json") << *c.content;
        }
        // An empty Fault injects nothing, so those cases rest on the file's content alone.
        auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(
            c.fails ? failing(Op::readFile, 1) : zuvo::testing::FaultyFileSystem::Fault());
        const auto controller = start(request({}), over(faulty));
        const auto model = modelOf(*controller);
        // A bad list does not make the store count as missing. If it did, the sheet would ask the
        // user to set Zuvo up again.
        EXPECT_TRUE(model->hasStore);
        EXPECT_TRUE(model->devices.empty());
        EXPECT_FALSE(ui::findText(rendererOf(*controller).latest(), c.said).empty())
            << ui::dump(rendererOf(*controller).latest());
    }
}

TEST_F(EnvironmentTest, AFaultDuringASendShowsAsTheMessageAndTheNextSendSucceeds) {
    struct Case {
        const char* what;
        Op op;
        int nth;
        std::size_t jobsLeft;  // by the failed send
        std::string said;      // how the message begins
    };
    // The faults lie on either side of the first published job: staging fails before there is one,
    // the link fails when the phone's copy is already made. That is why 0 and 1 jobs are left.
    const Case cases[] = {
        {"the first device's staging cannot be made", Op::createDirectories, 1, 0,
         "Couldn't prepare the files: Couldn't write to Zuvo's inbox \u201c" +
             (container() / "inbox").string() + "\u201d: "},
        // The files are copied for the first device and linked for the others.
        {"the second device's link fails", Op::linkOrCopy, 1, 1,
         "Couldn't prepare the files: injected fault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty inbox, so the job counts below belong to this case alone.
        fs::remove_all(container());
        auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(failing(c.op, c.nth));
        const auto controller = started({makeFile("a.txt", "a")}, over(faulty));
        const auto model = modelOf(*controller);
        model->send({phone, tablet});
        waitForFailure(*model);
        EXPECT_EQ(model->progress.get(), std::nullopt) << "a failed send is measured no more";
        ASSERT_TRUE(errorOf(*model));
        EXPECT_TRUE(errorOf(*model)->starts_with(c.said)) << *errorOf(*model);
        EXPECT_EQ(publishedJobs().size(), c.jobsLeft);
        queue().drain();
        EXPECT_FALSE(context->isFinished());

        model->send({phone, tablet});  // the fault is spent
        ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
        EXPECT_EQ(context->outcome().state, State::completed);
        // Both devices are passed again whatever the first send achieved, so after the link fault
        // the phone has two jobs: 1 left + 2 new = 3. Avoiding such a duplicate is left to the
        // selection, which the next test uses.
        EXPECT_EQ(publishedJobs().size(), c.jobsLeft + 2);
    }
}

TEST_F(EnvironmentTest, APartialFailureLeavesOnlyTheRestChosenAndSaysWhoHasTheFiles) {
    const HandoffDevice laptop("laptop", "Laptop", true, false);
    store().writeDevices({phone, tablet, laptop});
    // The phone's file is copied, so the tablet's link is the first linkOrCopy and the laptop's
    // the second. Failing the second leaves two devices served and one not.
    auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(failing(Op::linkOrCopy, 2));
    const auto controller = started({makeFile("a.txt", "a")}, over(faulty));
    const auto model = modelOf(*controller);
    model->selected = DeviceIdSet{"phone", "tablet", "laptop"};
    const auto idsOf = [](const std::vector<HandoffDevice>& devices) {
        std::vector<std::string> ids;
        for (const HandoffDevice& device : devices) ids.push_back(device.id);
        return ids;
    };

    // Takes the devices from the selection, as the sheet does, because the selection is what a
    // partial failure narrows down.
    model->send(model->chosenDevices());
    waitForFailure(*model);
    ASSERT_TRUE(errorOf(*model));
    EXPECT_TRUE(errorOf(*model)->starts_with("Couldn't prepare the files: injected fault"));
    EXPECT_TRUE(errorOf(*model)->ends_with("\nThe files are already queued for Phone and Tablet."))
        << *errorOf(*model);
    // Devices that already have their job are taken out of the selection, so pressing Send again
    // reaches only the laptop.
    EXPECT_EQ(idsOf(model->chosenDevices()), std::vector<std::string>{"laptop"});
    EXPECT_EQ(publishedJobs().size(), 2u) << "queued jobs are not rolled back";

    model->send(model->chosenDevices());  // the retry, as Send would make it
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    EXPECT_EQ(context->outcome().state, State::completed);
    // A multiset, so a second job for the phone or the tablet would show up; a plain set would
    // hide it.
    std::multiset<std::string> devices;
    for (const TakenJob& taken : store().takePending()) devices.insert(taken.job.deviceId);
    EXPECT_EQ(devices, (std::multiset<std::string>{"laptop", "phone", "tablet"})) << "no duplicate";
    // The list grows over both sends: two devices from the failed one, then the laptop from the
    // retry.
    EXPECT_EQ(idsOf(controller->queuedDevices()),
              (std::vector<std::string>{"phone", "tablet", "laptop"}));
}

TEST_F(EnvironmentTest, ARepeatedFailureStillNamesTheDevicesThatHaveTheFiles) {
    store().writeDevices({phone, tablet});
    // Every link fails, and every copy after the first.
    auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(
        [copies = std::make_shared<std::atomic<int>>(0)](Op op, const fs::path&) {
            return op == Op::linkOrCopy || (op == Op::copyFile && ++*copies >= 2) ? EIO : 0;
        });
    const auto controller = started({makeFile("a.txt", "a")}, over(faulty));
    const auto model = modelOf(*controller);
    model->selected = DeviceIdSet{"phone", "tablet"};
    model->send(model->chosenDevices());
    waitForFailure(*model);
    // This send queues nothing, yet its message must still name the phone, so the devices served
    // are remembered from one send to the next.
    model->send(model->chosenDevices());
    waitForFailure(*model);
    ASSERT_TRUE(errorOf(*model));
    EXPECT_TRUE(errorOf(*model)->ends_with("\nThe files are already queued for Phone."))
        << *errorOf(*model);
    EXPECT_EQ(publishedJobs().size(), 1u);
}

// Cancel stops a send wherever it is held: the copy under way is abandoned, no further device is
// begun, and exactly the jobs published by then stay queued, which the controller reports. The
// devices' jobs are prepared together (the copy, then the second job's link to it), flushed
// together and then published one after the other.
TEST_F(EnvironmentTest, CancelStopsTheSendWhereverItIs) {
    struct Case {
        const char* what;
        Op op;  // the send is held at the `nth` call of `op` when Cancel comes
        int nth;
        std::vector<std::string> queued;
    };
    // The first five points come before anything is published, so cancelling there leaves no job.
    // Once the first rename has been reached, both jobs are still published: cancelling does not
    // split that step. For the staging case, createDirectory is called for the phone's staging,
    // the phone's file folder and then the tablet's staging, hence 3.
    const Case cases[] = {
        {"the first device's copy", Op::copyFile, 1, {}},
        {"the first device's record", Op::createFile, 1, {}},
        // Each device's staging folder, then its file's folder.
        {"the second device's staging", Op::createDirectory, 3, {}},
        {"the second device's link", Op::linkOrCopy, 1, {}},
        {"the flush", Op::syncAll, 1, {}},
        {"the first device's publishing", Op::rename, 1, {"phone", "tablet"}},
        {"the second device's publishing", Op::rename, 2, {"phone", "tablet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(container());
        const auto gate = std::make_shared<zuvo::testing::Gate>();
        auto faulty = std::make_shared<zuvo::testing::FaultyFileSystem>(
            zuvo::testing::holdingAt(gate, c.op, c.nth));
        const auto controller = started({makeFile("a.txt", "a")}, over(faulty));
        const auto model = modelOf(*controller);
        model->send({phone, tablet});
        // Cancel must not come before the send is at the chosen point, or the case would test an
        // earlier one.
        ASSERT_TRUE(gate->waitUntilHeld());
        model->cancel();
        // The request is already cancelled while the send is still blocked at the gate, so the
        // host never waits for file work.
        EXPECT_EQ(context->outcome().state, State::cancelled);
        // The send can notice the cancellation only once it runs again; until then isSending could
        // not turn false.
        gate->release();
        ASSERT_TRUE(queue().runUntil([&] { return !controller->isSending(); }));

        // Compared unsorted: the controller reports the devices in the order of the send.
        EXPECT_EQ(idsOf(controller->queuedDevices()), c.queued);
        std::vector<std::string> inInbox;
        for (const TakenJob& taken : store().takePending()) inInbox.push_back(taken.job.deviceId);
        std::sort(inInbox.begin(), inInbox.end());
        EXPECT_EQ(inInbox, c.queued);
        // Counted after the jobs were taken, so taken jobs are still listed here, and a leftover
        // staging folder would raise the number.
        EXPECT_EQ(store().inspect().size(), c.queued.size()) << "no staging folder is left";
        EXPECT_FALSE(errorOf(*model)) << "a cancelled send has no message";
    }
}

// --- Ownership ----------------------------------------------------------------------------------

class OwnershipTest : public SendTest {};

TEST_F(OwnershipTest, TheControllerGoesWhenTheHostDropsIt) {
    auto controller = started({makeFile("a.txt", "a")});
    // Weak references to all three, so that a cycle among controller, host and model would show as
    // one that does not expire.
    std::weak_ptr<ShareViewController> watchController = controller;
    std::weak_ptr<ShareViewController::Host> watchHost = controller->host();
    std::weak_ptr<ShareModel> watchModel = modelOf(*controller);
    // Nothing is drained afterwards: with the collection done, dropping the last outside reference
    // must be enough by itself.
    controller.reset();
    EXPECT_TRUE(watchController.expired());
    EXPECT_TRUE(watchHost.expired());
    EXPECT_TRUE(watchModel.expired());
}

TEST_F(OwnershipTest, TheControllerGoesWhileACollectionIsPendingAndTheCollectionStillEnds) {
    HeldProvider held(std::make_shared<URL>(*URL::fileURL(makeFile("a.txt", "a"))));
    auto controller = start(request({item({held.provider()})}));
    std::weak_ptr<ShareViewController> watchController = controller;
    std::weak_ptr<ShareModel> watchModel = modelOf(*controller);
    // Makes sure the load has begun, so the controller is dropped in the middle of a collection
    // and not before it.
    ASSERT_TRUE(held.waitUntilLoading());
    controller.reset();
    EXPECT_TRUE(watchController.expired());
    ASSERT_FALSE(watchModel.expired());  // the collection holds the model ...

    std::optional<std::int64_t> counted;
    // Taken only after the check above has shown that the collection alone keeps the model alive;
    // from here on the test holds it too.
    const auto model = watchModel.lock();
    // `counted` serves only as a signal that an announcement came. The value is checked after the
    // drain, when the model has been fully written.
    const auto watching = model->objectWillChange.subscribe([&] { counted = model->fileCount; });
    held.release();
    ASSERT_TRUE(queue().runUntil([&] { return counted.has_value(); }));
    queue().drain();
    EXPECT_EQ(*model->fileCount, 1);  // ... and writes into it once the loads are done
}

TEST_F(OwnershipTest, ARunningSendKeepsTheControllerUntilItsResultIsHandled) {
    auto controller = started({makeFile("a.txt", "a")});
    std::weak_ptr<ShareViewController> watchController = controller;
    modelOf(*controller)->send({phone});
    // Drops the test's reference while the result is still unhandled, as the main queue has not
    // been served since the send.
    controller.reset();
    EXPECT_FALSE(watchController.expired());
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    EXPECT_EQ(context->outcome().state, State::completed);
    // The request may be finished before the send's last work on the queue has let go of the
    // controller, so the queue is emptied before checking that it is gone.
    queue().drain();
    EXPECT_TRUE(watchController.expired());
    EXPECT_EQ(publishedJobs().size(), 1u);
}

TEST_F(OwnershipTest, TheHooksDoNothingOnceTheControllerIsGone) {
    auto controller = started({makeFile("a.txt", "a")});
    const auto model = modelOf(*controller);
    // The model outlives the controller here, and its hooks can still be called. They must not
    // keep the controller alive, and must do nothing once it is gone.
    controller.reset();
    model->send({phone});
    model->cancel();
    queue().drain();
    // Had the send hook done anything before looking for its controller, `working` would be stuck
    // on, with nobody left to turn it off.
    EXPECT_FALSE(model->working);
    EXPECT_FALSE(context->isFinished());
    EXPECT_TRUE(publishedJobs().empty());
}

}  // namespace
}  // namespace zuvo::controller_testing
