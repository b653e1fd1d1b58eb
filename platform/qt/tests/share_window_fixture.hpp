#pragma once

// The real share sheet over a model of the test's own, drawn by the Qt renderer inside a hosting
// controller and redrawn from the main queue that Qt's loop serves.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qt_test_support.hpp"
#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/hosting_controller.hpp"
#include "zuvo/platform/qt/main_queue_pump.hpp"
#include "zuvo/platform/qt/qt_tree_renderer.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view.hpp"

namespace zuvo::ui::qt::testing {

inline std::vector<HandoffDevice> pairedDevices() {
    return {HandoffDevice("phone", "Ada's Phone", true, true),
            HandoffDevice("laptop", "Work Laptop", true, false),
            HandoffDevice("tablet", "Tablet", false, false)};
}

// `count` connected devices, "d0" named "Device 0" and so on, the first a favourite.
inline std::vector<HandoffDevice> numberedDevices(int count) {
    std::vector<HandoffDevice> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        devices.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), true, i == 0);
    }
    return devices;
}

inline std::vector<std::string> idsOf(const std::vector<HandoffDevice>& devices) {
    std::vector<std::string> ids;
    for (const HandoffDevice& device : devices) ids.push_back(device.id);
    return ids;
}

class ShareWindow : public ::testing::Test {
  protected:
    void open(std::vector<HandoffDevice> devices, bool hasStore = true) {
        serveMainQueueFromQt();
        model = std::make_shared<ShareModel>(std::move(devices), hasStore);
        model->send = [this](std::vector<HandoffDevice> chosen) { sends.push_back(idsOf(chosen)); };
        model->cancel = [this] { ++cancels; };
        host = std::make_shared<HostingController<ShareView>>(ShareView(model), [this] {
            auto made = std::make_shared<QtTreeRenderer>();
            made->setProgressDelay(progressDelay);
            renderer = made;
            return made;
        });
        host->view();
        ASSERT_NE(renderer, nullptr);
        showAndSettle(window());
    }

    void TearDown() override { host.reset(); }

    // Lets Qt's loop run the redraws that the model's changes queued on the main queue.
    void settle() {
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        ASSERT_EQ(dispatch::MainQueue::shared().drain(), 0u) << "Qt's loop left work queued";
    }

    QDialog& window() { return renderer->window(); }
    QAbstractButton* button(const QString& name) { return buttonNamed(window(), name); }
    QAbstractScrollArea* list() { return visible<QAbstractScrollArea>(window()).at(0); }
    // The row named `name`, once the list has scrolled down to it: rows have widgets only while
    // they are in view.
    QAbstractButton* scrolledTo(const QString& name) {
        QScrollBar* bar = list()->verticalScrollBar();
        for (bar->setValue(0); !button(name) && bar->value() < bar->maximum();) {
            bar->setValue(bar->value() + bar->singleStep());
            settle();
        }
        return button(name);
    }

    QImage picture() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // The process in the name: test runs side by side share the temporary directory.
        const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                           (name + "-" + std::to_string(::getpid()) + ".png");
        EXPECT_TRUE(window().grab().save(QString::fromStdString(file.string()), "PNG"));
        QImage image(QString::fromStdString(file.string()));
        std::filesystem::remove(file);
        return image;
    }

    std::shared_ptr<ShareModel> model;
    // A progress view shows at once, unless a test asks for the window's wait.
    std::chrono::milliseconds progressDelay{0};
    std::shared_ptr<QtTreeRenderer> renderer;
    std::shared_ptr<HostingController<ShareView>> host;
    std::vector<std::vector<std::string>> sends;
    int cancels = 0;
};

}  // namespace zuvo::ui::qt::testing
