/*
 * Runs the share extension end to end: devices go into the store, a request with files is served,
 * the sheet is driven through its rendered tree, and the published jobs are read back. The first
 * test serves the main queue itself between clicks. The second leaves that to the entry point,
 * which returns only with an outcome, so there the click has to come from the renderer.
 */
#include "zuvo/share/share_extension.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_test_support.hpp"

namespace zuvo::controller_testing {
namespace {

using State = ExtensionContext::State;

// A file that can't be opened reads as an empty string, so a lost copy shows up as a difference in
// the comparison.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShareExtensionTest : public ControllerTest {};

TEST_F(ShareExtensionTest, ARequestGoesThroughStartUpCollectionSelectionAndSend) {
    store().writeDevices({
        HandoffDevice("phone", "Phone", true, true),
        HandoffDevice("tablet", "Tablet", true, false),
        HandoffDevice("tv", "Living room", false, false),
    });
    const fs::path report = makeFile("report 2024.pdf", "%PDF report");
    const fs::path photo = makeFile("photo.jpg", "jpeg bytes");
    // One file is offered as a URL and the other as data, so both forms must load. The space in
    // the first name also has to survive the trip through a URL.
    auto context = request({item({urlProvider(report), dataProvider(photo)})});

    const auto controller = start(context);
    const auto& renderer = rendererOf(*controller);
    ASSERT_TRUE(queue().runUntil([&] {
        return !ui::findText(renderer.latest(), "2 files").empty();
    })) << ui::dump(renderer.latest());

    // The favourite is preselected; the user adds the tablet and clicks Send.
    ASSERT_TRUE(ui::activate(ui::findButton(renderer.latest(), "Tablet")));
    // A tree is a snapshot, so the button is looked up again after the redraw that puts the new
    // count into its title.
    ASSERT_TRUE(queue().runUntil(
        [&] { return static_cast<bool>(ui::findButton(renderer.latest(), "Send to 2 devices")); }));
    ASSERT_TRUE(ui::activate(ui::findButton(renderer.latest(), "Send to 2 devices")));
    ASSERT_TRUE(queue().runUntil([&] { return context->isFinished(); }));
    EXPECT_EQ(context->outcome().state, State::completed);
    queue().drain();
    EXPECT_EQ(ui::findByKind(renderer.latest(), ui::Node::Kind::progress).size(),
              1u);  // still busy

    const auto jobs = store().takePending();
    ASSERT_EQ(jobs.size(), 2u);
    std::map<std::string, std::vector<std::string>> contentsByDevice;
    for (const auto& taken : jobs) {
        std::vector<std::string> contents;
        for (const auto& url : taken.urls)
            contents.push_back(url.filename().string() + ":" + contentOf(url));
        // The loads may finish in either order, so the list is sorted before it is compared.
        std::sort(contents.begin(), contents.end());
        contentsByDevice[taken.job.deviceId] = contents;
    }
    const std::vector<std::string> expected = {"photo.jpg:jpeg bytes",
                                               "report 2024.pdf:%PDF report"};
    EXPECT_EQ(contentsByDevice, (std::map<std::string, std::vector<std::string>>{
                                    {"phone", expected}, {"tablet", expected}}));
}

// Clicks Cancel the first time it is handed a tree, as a user would, from the main queue.
class CancellingRenderer : public RecordingRenderer {
  public:
    void render(const ui::Node& tree) override {
        RecordingRenderer::render(tree);
        // The tree was recorded just above, so a size of 1 means the first render; later ones must
        // not click again.
        if (trees.size() != 1) return;
        // Posted with its own copy of the tree: the click runs after render has returned, when the
        // caller's tree may be gone.
        dispatch::MainQueue::shared().async(
            [tree] { ui::activate(ui::findButton(tree, "Cancel")); });
    }
};

TEST_F(ShareExtensionTest, TheEntryPointServesTheRequestUntilItIsCancelledAndLetsGoOfTheSheet) {
    store().writeDevices({HandoffDevice("phone", "Phone", true, true)});
    // Weak, so that the test itself does not keep the renderer alive and can see whether anything
    // else does.
    std::weak_ptr<CancellingRenderer> watchRenderer;
    ShareEnvironment environment = recording();
    environment.makeRenderer = [&] {
        auto renderer = std::make_shared<CancellingRenderer>();
        watchRenderer = renderer;
        return renderer;
    };
    auto context = request({item({urlProvider(makeFile("a.txt", "a"))})});
    const auto outcome = shareExtensionMain(context, std::move(environment));
    EXPECT_EQ(outcome.state, State::cancelled);
    EXPECT_EQ(outcome.error, (platform::Error{"NSCocoaErrorDomain", 3072, {}}));
    EXPECT_TRUE(watchRenderer.expired());  // the controller and its sheet are gone
    EXPECT_TRUE(publishedJobs().empty());
}

}  // namespace
}  // namespace zuvo::controller_testing
