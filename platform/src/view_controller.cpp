/*
 * Creates a controller's view on first use and keeps the parent and child links between
 * controllers. The first call to view() runs loadView, which has to hand over a view through
 * setView, and then viewDidLoad; later calls return the stored view. Children are owned by their
 * parent, which they point back to weakly.
 */
#include "zuvo/platform/view_controller.hpp"

#include <algorithm>
#include <utility>

namespace zuvo::ui {

namespace {

std::optional<std::string> decodeNibName(const Coder& coder) {
    const Coder::Value* value = coder.decodeObject("nibName");
    // A missing name is allowed and gives an empty optional; a value of another type throws.
    if (!value) return std::nullopt;
    if (const auto* name = std::get_if<std::string>(value)) return *name;
    throw DecodingError("the archived nibName is not a string");
}

}  // namespace

ViewController::ViewController(std::optional<std::string> nibName,
                               const platform::Bundle* nibBundle)
    : nibName_(std::move(nibName)), nibBundle_(nibBundle) {}

ViewController::ViewController(const Coder& coder) : nibName_(decodeNibName(coder)) {}

const std::shared_ptr<View>& ViewController::view() {
    if (view_) return view_;
    if (loadingView_) throw std::logic_error("loadView asked for the view it is making");
    loadingView_ = true;
    try {
        loadView();
    } catch (...) {
        // Reset on failure too, so that a later call can try again instead of being taken for a
        // recursive one.
        loadingView_ = false;
        throw;
    }
    loadingView_ = false;
    if (!view_) throw std::logic_error("loadView set no view");
    // Runs after view_ is set, so an override can call view() without loading again.
    viewDidLoad();
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    view_ = std::move(view);
}

void ViewController::loadView() {
    throw std::logic_error("no nib to load the view from" +
                           (nibName_ ? " (\"" + *nibName_ + "\")" : std::string()));
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child) throw std::invalid_argument("addChildViewController: no controller");
    if (child.get() == this) throw std::invalid_argument("a controller cannot be its own child");
    // Leaves the old parent first, so the child is listed under one parent at a time.
    child->removeFromParentViewController();
    child->parent_ = weak_from_this();
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    const auto parent = parent_.lock();
    parent_.reset();
    if (!parent) return;
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const auto& c) { return c.get() == this; }),
                   siblings.end());
}

}  // namespace zuvo::ui
