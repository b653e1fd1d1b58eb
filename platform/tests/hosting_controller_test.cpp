/*
 * Checks when a controller builds and draws its view tree: once as the view loads, then once for
 * each main-queue turn that follows a change. A change to the model queues a rebuild, draining the
 * queue runs it, and a recording renderer keeps the text of the tree it is handed, so a test reads
 * the drawing history as a list of strings. The queue is shared by the whole process, which is why
 * the fixture drains it before and after a test. After the load, a new drawing can be expected
 * only once the queue was drained or the catch-up called.
 */
#include "zuvo/platform/hosting_controller.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/platform/dispatch.hpp"

namespace zuvo::ui {
namespace {

struct CounterModel {
    // Has to stay above `count`, whose initializer takes it: members are built in declaration
    // order and destroyed in reverse.
    observation::ObservableObjectPublisher objectWillChange;
    observation::Published<int> count{objectWillChange, 0};
};

struct CounterView {
    std::shared_ptr<CounterModel> model;
    Node body() const { return Text(verbatim(std::to_string(*model->count))).frame(200, 100); }
};

// Keeps the text of every tree it is handed, and the catch-up.
struct RecordingRenderer : TreeRenderer {
    void render(const Node& tree) override { texts.push_back(resolvedText(tree.text)); }
    void setCatchUp(std::function<void()> handed) override { catchUp = std::move(handed); }
    std::vector<std::string> texts;
    std::function<void()> catchUp;
};

class HostingControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { queue.drain(); }
    // Turns that are still queued run here, while `model` and `renderers` exist; the members go
    // only after TearDown.
    void TearDown() override { queue.drain(); }

    // A controller over the model whose renderers are kept in `renderers`.
    std::shared_ptr<HostingController<CounterView>> recorded() {
        return std::make_shared<HostingController<CounterView>>(CounterView{model}, [this] {
            auto renderer = std::make_shared<RecordingRenderer>();
            renderers.push_back(renderer);
            return renderer;
        });
    }

    dispatch::MainQueue& queue = dispatch::MainQueue::shared();
    std::shared_ptr<CounterModel> model = std::make_shared<CounterModel>();
    std::vector<std::shared_ptr<RecordingRenderer>> renderers;
};

TEST_F(HostingControllerTest, DrawsWhenTheViewLoadsAndAfterEachTurnWithChanges) {
    auto host = recorded();
    model->count = 1;  // before the view has loaded: the first tree shows it
    EXPECT_TRUE(renderers.empty());
    EXPECT_EQ(host->view()->frame(), (Rect{0, 0, 200, 100}));
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_EQ(host->renderer(), renderers[0]);
    EXPECT_EQ(renderers[0]->texts, std::vector<std::string>{"1"});
    queue.drain();
    EXPECT_EQ(renderers[0]->texts.size(), 1u);

    // Two changes in one turn give one rebuild, which reads the model when it runs: the list gains
    // "3" and no "2".
    model->count = 2;
    model->count = 3;
    EXPECT_EQ(renderers[0]->texts.size(), 1u);  // rebuilt on the main queue, not at once
    queue.drain();
    EXPECT_EQ(renderers[0]->texts, (std::vector<std::string>{"1", "3"}));

    model->count = 3;  // an equal value is announced, and redrawn
    queue.drain();
    EXPECT_EQ(renderers[0]->texts, (std::vector<std::string>{"1", "3", "3"}));
    // One build at the load, one for the turn with 2 and 3, one for the repeated 3.
    EXPECT_EQ(host->rebuildCount(), 3u);
    EXPECT_EQ(host->rootView().model, model);
}

TEST_F(HostingControllerTest, WithoutARendererFactoryItBuildsTreesAndDrawsNothing) {
    auto host = std::make_shared<HostingController<CounterView>>(CounterView{model});
    host->view();
    model->count = 5;
    queue.drain();
    EXPECT_FALSE(host->renderer());
    EXPECT_EQ(host->rebuildCount(), 2u);
}

TEST_F(HostingControllerTest, TheRendererCanCatchUpBeforeTheQueuedRebuild) {
    auto host = recorded();
    host->view();
    ASSERT_TRUE(renderers[0]->catchUp);
    renderers[0]->catchUp();  // nothing announced: nothing to do
    EXPECT_EQ(renderers[0]->texts, std::vector<std::string>{"0"});

    model->count = 1;
    model->count = 2;
    renderers[0]->catchUp();
    EXPECT_EQ(renderers[0]->texts, (std::vector<std::string>{"0", "2"})) << "drawn at once";
    renderers[0]->catchUp();
    queue.drain();
    EXPECT_EQ(renderers[0]->texts.size(), 2u) << "the queued turn found it done";

    model->count = 3;  // announced after the catch-up: queued as before
    queue.drain();
    EXPECT_EQ(renderers[0]->texts, (std::vector<std::string>{"0", "2", "3"}));
    EXPECT_EQ(host->rebuildCount(), 3u);

    // A copy of the function the controller handed out, to call it once the controller is
    // destroyed.
    const auto catchUp = renderers[0]->catchUp;
    model->count = 4;
    host.reset();
    catchUp();  // the controller is gone
    EXPECT_EQ(renderers[0]->texts.size(), 3u);
}

TEST_F(HostingControllerTest, AControllerThatIsGoneNeitherDrawsNorKeepsItsModel) {
    auto host = recorded();
    host->view();
    model->count = 1;  // a rebuild is queued ...
    std::weak_ptr<HostingController<CounterView>> watchHost = host;
    host.reset();  // ... and the controller goes before it runs
    // The recorder still holds the catch-up and a turn is still queued, so expiry here shows that
    // neither of them owns the controller.
    EXPECT_TRUE(watchHost.expired());
    EXPECT_EQ(model->objectWillChange.subscriberCount(), 0u);
    queue.drain();
    EXPECT_EQ(renderers[0]->texts.size(), 1u);

    std::weak_ptr<CounterModel> watchModel = model;
    auto another = recorded();
    another->view();
    // With the fixture's pointer gone, the controller's view holds the model; destroying the
    // controller has to release it.
    model.reset();
    another.reset();
    EXPECT_TRUE(watchModel.expired());
}

}  // namespace
}  // namespace zuvo::ui
