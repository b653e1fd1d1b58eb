/*
 * Covers views and the controllers that load them: resizing by mask, the links between parents and
 * children, loading on first use, and decoding. Setting a superview's frame passes the change of
 * size down level by level, and the mask of each subview decides which of its margins and sides
 * take it up. In both hierarchies a child refers to its parent weakly, and adding it elsewhere
 * takes it away from the former parent. Asking a controller for its view is what loads it, so the
 * tests query isViewLoaded() first.
 */
#include "zuvo/platform/view_controller.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuvo::ui {
namespace {

using namespace autoresizing;

TEST(ViewResizing, SubviewsFollowTheirSuperviewByTheirMasks) {
    struct Case {
        const char* what;
        Rect frame;
        AutoresizingMask mask;
        Rect resized;  // after the superview goes from 360x280 to 500x400
    };
    // The superview grows by 140 across and 120 down. Flexible leading margins take all of it: 10
    // + 140 = 150 and 20 + 120 = 140. When the width and the trailing margin are both flexible
    // they share by their old sizes, 90 and 270, so the width becomes 90 + 140 * 90 / 360 = 125.
    // Two margins of 0 give no proportion and get half each, 70.
    const Case cases[] = {
        {"fills and keeps filling",
         {0, 0, 360, 280},
         widthSizable | heightSizable,
         {0, 0, 500, 400}},
        {"fixed", {10, 20, 100, 50}, none, {10, 20, 100, 50}},
        {"flexible leading margins",
         {10, 20, 100, 50},
         minXMargin | minYMargin,
         {150, 140, 100, 50}},
        {"flexible trailing margins",
         {10, 20, 100, 50},
         maxXMargin | maxYMargin,
         {10, 20, 100, 50}},
        {"width shares with the trailing margin",
         {0, 0, 90, 280},
         widthSizable | maxXMargin,
         {0, 0, 125, 280}},
        {"empty margins share evenly",
         {0, 0, 360, 280},
         minXMargin | maxXMargin,
         {70, 0, 360, 280}},
    };
    for (const Case& c : cases) {
        auto superview = std::make_shared<View>(Rect{0, 0, 360, 280});
        auto subview = std::make_shared<View>(c.frame);
        subview->setAutoresizingMask(c.mask);
        superview->addSubview(subview);
        // The origin moves as well, which must not show in the results: a subview's frame is
        // relative to its superview.
        superview->setFrame({5, 5, 500, 400});
        EXPECT_EQ(subview->frame(), c.resized) << c.what;
    }
}

TEST(ViewResizing, ResizingReachesNestedViews) {
    auto outer = std::make_shared<View>(Rect{0, 0, 360, 280});
    // Each view fills the one above it, so there are no margins and the whole growth reaches
    // `inner`.
    auto middle = std::make_shared<View>(outer->bounds());
    auto inner = std::make_shared<View>(middle->bounds());
    middle->setAutoresizingMask(widthSizable | heightSizable);
    inner->setAutoresizingMask(widthSizable | heightSizable);
    outer->addSubview(middle);
    middle->addSubview(inner);
    outer->setFrame({0, 0, 400, 300});
    EXPECT_EQ(inner->frame(), (Rect{0, 0, 400, 300}));
    EXPECT_EQ(middle->bounds(), (Rect{0, 0, 400, 300}));
}

TEST(ViewHierarchy, SuperviewsAreHeldWeaklyAndAViewHasOneSuperview) {
    auto first = std::make_shared<View>();
    auto second = std::make_shared<View>();
    auto child = std::make_shared<View>();
    first->addSubview(child);
    EXPECT_EQ(child->superview(), first);
    second->addSubview(child);
    EXPECT_TRUE(first->subviews().empty());
    EXPECT_EQ(second->subviews(), std::vector<std::shared_ptr<View>>{child});
    // `child` already lies inside `second`, so adding `second` to it would close a loop in the
    // hierarchy.
    EXPECT_THROW(child->addSubview(second), std::invalid_argument);

    std::weak_ptr<View> watch = second;
    // This drops the test's pointer to the superview. The child's link must not keep it alive, and
    // reads as null afterwards.
    second.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(child->superview());
}

// Records the order of the load steps.
class RecordingController : public ViewController {
  public:
    using ViewController::ViewController;
    // Supplies the view itself and leaves out the base version, since a plain controller throws
    // when asked for its view.
    void loadView() override {
        steps.push_back("loadView");
        setView(std::make_shared<View>(Rect{0, 0, 360, 280}));
    }
    void viewDidLoad() override {
        ViewController::viewDidLoad();
        steps.push_back("viewDidLoad");
        // Asks for the view while it is still being loaded. It has to count as loaded by now, or
        // this request would start the load again.
        sawLoadedView = isViewLoaded() && view()->frame().width == 360;
    }
    std::vector<std::string> steps;
    bool sawLoadedView = false;
};

TEST(ViewControllerLoading, TheFirstUseOfTheViewLoadsItThenRunsViewDidLoadOnce) {
    auto controller = std::make_shared<RecordingController>(std::nullopt, nullptr);
    EXPECT_FALSE(controller->isViewLoaded());
    const auto view = controller->view();
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(controller->steps, (std::vector<std::string>{"loadView", "viewDidLoad"}));
    EXPECT_TRUE(controller->sawLoadedView);
}

TEST(ViewControllerLoading, TheBaseHasNoNibToLoadAViewFrom) {
    auto controller = std::make_shared<ViewController>("Main", &platform::Bundle::main());
    EXPECT_EQ(controller->nibName(), "Main");
    EXPECT_EQ(controller->nibBundle(), &platform::Bundle::main());
    EXPECT_THROW(controller->view(), std::logic_error);
    // The failed load leaves the controller unloaded, as it was before the request.
    EXPECT_FALSE(controller->isViewLoaded());
}

TEST(ViewControllerDecoding, RestoresTheNibNameAndFailsOnAWrongType) {
    EXPECT_EQ(
        std::make_shared<ViewController>(Coder({{"nibName", std::string("Sheet")}}))->nibName(),
        "Sheet");
    // A missing key and a wrong type are kept apart: the first decodes to no name, the second
    // throws.
    EXPECT_EQ(std::make_shared<ViewController>(Coder())->nibName(), std::nullopt);
    EXPECT_THROW(ViewController(Coder({{"nibName", std::int64_t{1}}})), DecodingError);
}

TEST(ViewControllerChildren, ParentsAreHeldWeakly) {
    auto parent = std::make_shared<ViewController>(std::nullopt, nullptr);
    auto other = std::make_shared<ViewController>(std::nullopt, nullptr);
    auto child = std::make_shared<ViewController>(std::nullopt, nullptr);
    parent->addChildViewController(child);
    EXPECT_EQ(child->parent(), parent);
    other->addChildViewController(child);
    EXPECT_TRUE(parent->children().empty());
    EXPECT_EQ(other->children().size(), 1u);

    std::weak_ptr<ViewController> watch = other;
    // The child is still alive and still linked to this parent; if links in both directions were
    // owning, neither object could be freed.
    other.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(child->parent());
}

}  // namespace
}  // namespace zuvo::ui
