#pragma once

#include <chrono>
#include <memory>

#include "zuvo/platform/renderer.hpp"
#include "zuvo/platform/view_tree.hpp"

class QDialog;

namespace zuvo::ui::qt {

// Draws view trees into one Qt dialog with Qt Widgets. Each render reuses the widgets of the
// previous tree where the new tree has a node of the same kind in the same place (children of a
// ForEach are matched by their id), so keyboard focus and widget state survive redraws.
//
// The window answers the keyboard as a dialog on Linux desktops: Return presses the focused push
// button, and elsewhere the enabled button that carries the default-action shortcut; Space the
// focused button; Escape or closing the window the enabled button that carries the cancel-action
// shortcut. A key held down since before the window was shown does nothing there.
// Focus that Qt pushes off a widget the tree disables goes back there once it can take it again,
// or to the default button when it cannot or when the tree has unchecked it meanwhile. Before a key
// or a mouse button reaches the window, the window catches up with the changes still to be drawn,
// so input never acts on the window as it was. A ForEach inside a vertical stack scrolls when its
// rows do not fit, keeping two rows in view, and builds widgets only for the rows in view. A text
// that wraps takes four lines at most, or the lines it has room for: its longest words are
// shortened in the middle so that what follows them shows, and the whole text is its tooltip,
// which keyboard users reach with Tab. A progress view shows only once it has been in the trees
// for a while (a second unless told otherwise), so that work done within moments shows no bar.
//
// Create, use and destroy on the GUI thread, with a QApplication in place.
class QtTreeRenderer : public TreeRenderer {
  public:
    // The texts of the trees' keys come from `lookup`; without one they are the keys' own.
    explicit QtTreeRenderer(TextLookup lookup = {});
    ~QtTreeRenderer() override;
    QtTreeRenderer(const QtTreeRenderer&) = delete;
    QtTreeRenderer& operator=(const QtTreeRenderer&) = delete;

    void render(const Node& tree) override;
    void render(Node&& tree) override;
    void setCatchUp(std::function<void()> catchUp) override;

    // The window the trees are drawn in, owned by the renderer; hidden until shown.
    QDialog& window();

    // How long a progress view waits, once a tree brings it, before it shows; for trees to come.
    void setProgressDelay(std::chrono::milliseconds delay);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zuvo::ui::qt
