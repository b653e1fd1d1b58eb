#pragma once

// What the controller's tests share: a bundle that names an application group whose container
// lies in a fresh temporary directory, item providers (immediate ones and ones whose load the
// test finishes), requests, a renderer that keeps every tree, and waits on the main queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/platform/bundle.hpp"
#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/extension.hpp"
#include "zuvo/platform/renderer.hpp"
#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_extension.hpp"
#include "zuvo/share/share_view_controller.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::controller_testing {

namespace fs = std::filesystem;
using platform::Data;
using platform::ExtensionContext;
using platform::ExtensionItem;
using platform::ItemProvider;
using platform::Object;
using platform::URL;

inline constexpr const char* testGroup = "group.test.zuvo-share";

// Keeps every tree it is handed.
class RecordingRenderer : public ui::TreeRenderer {
  public:
    // Kept with their rows made, as tests read whole trees.
    void render(const ui::Node& tree) override { trees.push_back(ui::expanded(tree)); }
    const ui::Node& latest() const { return trees.back(); }
    std::vector<ui::Node> trees;
};

// A provider that offers a file URL and delivers it when the test says so, from a thread of its
// own.
class HeldProvider {
  public:
    explicit HeldProvider(ItemProvider::Item item) : item_(std::move(item)) {
        provider_->registerItem(
            std::string(platform::fileURLTypeIdentifier),
            [this](ItemProvider::CompletionHandler completion, const ItemProvider::LoadOptions&) {
                std::lock_guard lock(mutex_);
                completion_ = std::move(completion);
                changed_.notify_all();
            });
    }
    ~HeldProvider() { EXPECT_TRUE(released_) << "a held load was never finished"; }

    const std::shared_ptr<ItemProvider>& provider() const { return provider_; }

    // Whether the load has been started, within a generous bound.
    bool waitUntilLoading() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [this] { return completion_ != nullptr; });
    }

    // Delivers the item on a new thread and returns once the callback has run there.
    void release() {
        ASSERT_TRUE(waitUntilLoading());
        ItemProvider::CompletionHandler completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(completion_);
        }
        std::thread([&] { completion(item_, std::nullopt); }).join();
        released_ = true;
    }

  private:
    std::shared_ptr<ItemProvider> provider_ = std::make_shared<ItemProvider>();
    ItemProvider::Item item_;
    std::mutex mutex_;
    std::condition_variable changed_;
    ItemProvider::CompletionHandler completion_;
    bool released_ = false;
};

inline std::shared_ptr<ItemProvider> urlProvider(const fs::path& path) {
    return std::make_shared<ItemProvider>(*URL::fileURL(path));
}

// Delivers `item` and `error` at once, from the loading thread.
inline std::shared_ptr<ItemProvider> delivering(ItemProvider::Item item,
                                                std::optional<platform::Error> error = {}) {
    auto provider = std::make_shared<ItemProvider>();
    provider->registerItem(
        std::string(platform::fileURLTypeIdentifier),
        [item, error](ItemProvider::CompletionHandler completion,
                      const ItemProvider::LoadOptions&) { completion(item, error); });
    return provider;
}

// Delivers the URL of `path` as its data representation.
inline std::shared_ptr<ItemProvider> dataProvider(const fs::path& path) {
    return delivering(std::make_shared<Data>(URL::fileURL(path)->dataRepresentation()));
}

inline std::shared_ptr<ExtensionItem> item(std::vector<std::shared_ptr<ItemProvider>> attachments) {
    return std::make_shared<ExtensionItem>(std::move(attachments));
}

inline std::shared_ptr<ExtensionContext> request(std::vector<std::shared_ptr<Object>> inputItems) {
    return std::make_shared<ExtensionContext>(std::move(inputItems));
}

// A fresh temporary directory holding the data directory of the test group's container, which
// the test's bundle names; the main queue is empty before and after.
class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { queue().drain(); }
    void TearDown() override { queue().drain(); }

    static dispatch::MainQueue& queue() { return dispatch::MainQueue::shared(); }

    // The store as the program locates it, from the test's bundle and data directory.
    std::optional<HandoffStore> locateStore() const {
        return locateAppGroupStore(bundle, [data = dir / "data"](std::string_view group) {
            return platform::containerIn(data, group);
        });
    }

    // The program's own environment over the test's bundle and data directory, with a sheet
    // drawn into a RecordingRenderer.
    ShareEnvironment recording() const {
        ShareEnvironment environment;
        environment.locateStore = [this] { return locateStore(); };
        environment.makeRenderer = [] { return std::make_shared<RecordingRenderer>(); };
        return environment;
    }

    // The share extension started for `context` over `environment`.
    static std::shared_ptr<ShareViewController> start(std::shared_ptr<ExtensionContext> context,
                                                      ShareEnvironment environment) {
        return startShareExtension(std::move(context), std::move(environment));
    }
    std::shared_ptr<ShareViewController> start(std::shared_ptr<ExtensionContext> context) const {
        return start(std::move(context), recording());
    }

    void setGroup(platform::InfoValue value) {
        bundle.setInfoDictionary({{"AppGroupIdentifier", std::move(value)}});
    }
    void removeGroup() { bundle.setInfoDictionary({}); }

    fs::path container() const { return *platform::containerIn(dir / "data", testGroup); }
    HandoffStore store() const { return HandoffStore(container()); }

    fs::path makeFile(const std::string& name, const std::string& content) const {
        const fs::path path = dir / "files" / name;
        zuvo::testing::writeFile(path, content);
        return path;
    }

    // The names of the published jobs in the inbox.
    std::vector<std::string> publishedJobs() const {
        std::vector<std::string> names;
        for (const std::string& name : zuvo::testing::entries(container() / "inbox")) {
            if (!name.ends_with(".partial")) names.push_back(name);
        }
        return names;
    }

    static std::shared_ptr<ShareModel> modelOf(const ShareViewController& controller) {
        return controller.host() ? controller.host()->rootView().model : nullptr;
    }

    static RecordingRenderer& rendererOf(const ShareViewController& controller) {
        return static_cast<RecordingRenderer&>(*controller.host()->renderer());
    }

    // Serves the main queue until the collection has written its result into the model.
    static void waitForCollection(ShareModel& model) {
        bool announced = false;
        const auto watching = model.objectWillChange.subscribe([&] { announced = true; });
        ASSERT_TRUE(queue().runUntil([&] { return announced; }));
    }

    const zuvo::testing::TempDir temp;
    const fs::path dir = temp.path();
    platform::Bundle bundle{{{"AppGroupIdentifier", std::string(testGroup)}}};
};

}  // namespace zuvo::controller_testing
