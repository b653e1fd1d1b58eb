#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/platform/bundle.hpp"
#include "zuvo/platform/extension.hpp"
#include "zuvo/platform/view.hpp"

namespace zuvo::ui {

// A keyed archive that a view controller is restored from.
class Coder {
  public:
    using Value = platform::InfoValue;

    explicit Coder(std::map<std::string, Value, std::less<>> values = {})
        : values_(std::move(values)) {}

    // The value stored under `key`; null when there is none.
    const Value* decodeObject(std::string_view key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? nullptr : &found->second;
    }

  private:
    std::map<std::string, Value, std::less<>> values_;
};

// An archive that cannot be decoded.
class DecodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Manages one view and its child view controllers. Hold every view controller in a shared_ptr.
// Main thread only.
class ViewController : public std::enable_shared_from_this<ViewController> {
  public:
    // A controller whose view would come from the nib `nibName` in `nibBundle` (either may be
    // absent).
    ViewController(std::optional<std::string> nibName, const platform::Bundle* nibBundle);
    // Restores the nib name from the archive's "nibName" (absent when missing); throws
    // DecodingError when that value is not a string.
    explicit ViewController(const Coder& coder);
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;
    virtual ~ViewController() = default;

    const std::optional<std::string>& nibName() const noexcept { return nibName_; }
    const platform::Bundle* nibBundle() const noexcept { return nibBundle_; }

    // The view; the first call loads it: loadView, then viewDidLoad.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const noexcept { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);

    // Makes the view and sets it. There are no nib files to load a view from, so the base
    // throws std::logic_error: every controller provides its own view.
    virtual void loadView();
    // Runs once the view has loaded; the base does nothing.
    virtual void viewDidLoad() {}

    // Takes `child`, removing it from its former parent first.
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();
    const std::vector<std::shared_ptr<ViewController>>& children() const noexcept {
        return children_;
    }
    std::shared_ptr<ViewController> parent() const { return parent_.lock(); }

    // The request of the extension this controller serves; null outside an extension.
    const std::shared_ptr<platform::ExtensionContext>& extensionContext() const noexcept {
        return extensionContext_;
    }
    void setExtensionContext(std::shared_ptr<platform::ExtensionContext> context) {
        extensionContext_ = std::move(context);
    }

  private:
    std::optional<std::string> nibName_;
    const platform::Bundle* nibBundle_ = nullptr;
    std::shared_ptr<View> view_;
    bool loadingView_ = false;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;
    std::shared_ptr<platform::ExtensionContext> extensionContext_;
};

}  // namespace zuvo::ui
