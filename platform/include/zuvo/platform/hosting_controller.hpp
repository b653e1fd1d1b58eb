#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>

#include "zuvo/platform/observable.hpp"
#include "zuvo/platform/renderer.hpp"
#include "zuvo/platform/view_controller.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui {

// A view that a hosting controller can show: it builds its tree with body() and observes the
// object behind `model` through that object's objectWillChange.
template <typename Root>
concept HostableView = requires(const Root& root) {
    { root.body() } -> std::convertible_to<Node>;
    {
        root.model->objectWillChange
        } -> std::convertible_to<observation::ObservableObjectPublisher&>;
};

// Shows a declarative view: once its view has loaded it builds the root view's tree and hands
// it to its renderer (made then by the factory it was given; none: headless), and after every
// announced change of the observed object it builds and hands over the tree again, on the main
// queue. Changes announced before that rebuild has run share it. The renderer can have that
// rebuild run at once, through the catch-up it is handed (TreeRenderer::setCatchUp), and the
// queued turn then finds nothing left to do. Main thread only.
class HostingControllerBase : public ViewController {
  public:
    ~HostingControllerBase() override;

    // Makes a view the size of the tree's outermost frame (empty when it has none), builds
    // the first tree and hands it to the renderer.
    void loadView() override;

    // Null when headless.
    const std::shared_ptr<TreeRenderer>& renderer() const noexcept;
    // How many trees have been built so far.
    std::size_t rebuildCount() const noexcept;

  protected:
    HostingControllerBase(std::function<Node()> build,
                          observation::ObservableObjectPublisher& publisher,
                          RendererFactory makeRenderer);

  private:
    struct Pipeline;
    std::shared_ptr<Pipeline> pipeline_;
};

template <HostableView Root>
class HostingController : public HostingControllerBase {
  public:
    // `makeRenderer` makes the renderer when the view loads; empty: headless.
    explicit HostingController(Root rootView, RendererFactory makeRenderer = {})
        : HostingController(std::make_shared<const Root>(std::move(rootView)),
                            std::move(makeRenderer)) {}

    const Root& rootView() const noexcept { return *root_; }

  private:
    HostingController(std::shared_ptr<const Root> root, RendererFactory makeRenderer)
        : HostingControllerBase([root] { return Node(root->body()); },
                                root->model->objectWillChange, std::move(makeRenderer)),
          root_(std::move(root)) {}

    std::shared_ptr<const Root> root_;
};

}  // namespace zuvo::ui
