#include "zuvo/platform/hosting_controller.hpp"

#include <utility>

#include "zuvo/platform/dispatch.hpp"

namespace zuvo::ui {

// The part that announcements reach. They hold it weakly, so a queued rebuild of a controller
// that is gone does nothing.
struct HostingControllerBase::Pipeline : std::enable_shared_from_this<Pipeline> {
    std::function<Node()> build;
    RendererFactory makeRenderer;
    std::shared_ptr<TreeRenderer> renderer;
    bool loaded = false;
    bool rebuildQueued = false;
    std::size_t rebuilds = 0;
    observation::Subscription subscription;

    // Builds the tree and hands it to the renderer; returns the tree's outermost frame.
    std::optional<FrameSize> rebuild() {
        Node tree = build();
        ++rebuilds;
        const std::optional<FrameSize> frame = tree.modifiers.frame;
        if (renderer) renderer->render(std::move(tree));
        return frame;
    }

    void changeAnnounced() {
        if (!loaded || rebuildQueued) return;
        rebuildQueued = true;
        dispatch::MainQueue::shared().async([weak = weak_from_this()] {
            if (const auto pipeline = weak.lock()) pipeline->catchUp();
        });
    }

    // The queued rebuild, now; nothing when it has run already (the renderer may ask for it
    // before its turn on the main queue comes).
    void catchUp() {
        if (!rebuildQueued) return;
        rebuildQueued = false;
        rebuild();
    }
};

HostingControllerBase::HostingControllerBase(std::function<Node()> build,
                                             observation::ObservableObjectPublisher& publisher,
                                             RendererFactory makeRenderer)
    : ViewController(std::nullopt, nullptr), pipeline_(std::make_shared<Pipeline>()) {
    pipeline_->build = std::move(build);
    pipeline_->makeRenderer = std::move(makeRenderer);
    pipeline_->subscription = publisher.subscribe([weak = std::weak_ptr<Pipeline>(pipeline_)] {
        if (const auto pipeline = weak.lock()) pipeline->changeAnnounced();
    });
}

HostingControllerBase::~HostingControllerBase() = default;

void HostingControllerBase::loadView() {
    if (const RendererFactory make = std::exchange(pipeline_->makeRenderer, {})) {
        pipeline_->renderer = make();
        if (pipeline_->renderer) {
            pipeline_->renderer->setCatchUp([weak = std::weak_ptr<Pipeline>(pipeline_)] {
                if (const auto pipeline = weak.lock()) pipeline->catchUp();
            });
        }
    }
    pipeline_->loaded = true;
    const std::optional<FrameSize> outermost = pipeline_->rebuild();
    Rect frame;
    if (outermost) {
        frame.width = outermost->width;
        frame.height = outermost->height;
    }
    setView(std::make_shared<View>(frame));
}

const std::shared_ptr<TreeRenderer>& HostingControllerBase::renderer() const noexcept {
    return pipeline_->renderer;
}

std::size_t HostingControllerBase::rebuildCount() const noexcept {
    return pipeline_->rebuilds;
}

}  // namespace zuvo::ui
