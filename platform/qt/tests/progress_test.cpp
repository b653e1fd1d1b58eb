// The busy indicator in the real window: measured once a send tells how far it has come, and
// shown only once the send has taken a while, so that a quick one shows no bar at all.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <string>

#include "progress_row.hpp"
#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"
#include "text_view.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace std::chrono_literals;
using namespace zuvo::ui::qt::testing;

TEST_F(ShareWindow, AMeasuredSendShowsTheDeviceTheBytesAndHowFarItHasCome) {
    open(pairedDevices());
    model->fileCount = 2;
    model->working = true;
    settle();
    auto bars = visible<QProgressBar>(window());
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->maximum(), 0) << "unmeasured until the send tells";

    struct Case {
        std::string device;
        std::uint64_t copied, total;
        const char* value;
        bool nameShortened;
    };
    for (const Case& c : {Case{"Work Laptop", 2'100'000'000, 4'000'000'000, "2.1 of 4.0 GB", false},
                          Case{"Ada's Phone", 4'000'000'000, 4'000'000'000, "4.0 of 4.0 GB", false},
                          Case{"The living-room television on the second floor, by the window", 512,
                               900, "512 of 900 bytes", true}}) {
        SCOPED_TRACE(c.device);
        model->progress = SendProgress{c.device, c.copied, c.total};
        settle();
        bars = visible<QProgressBar>(window());
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_NEAR(static_cast<double>(bars[0]->value()) / bars[0]->maximum(),
                    static_cast<double>(c.copied) / static_cast<double>(c.total), 0.001);
        auto* row = qobject_cast<ProgressRow*>(bars[0]->parentWidget());
        ASSERT_NE(row, nullptr);
        const QString label = QString::fromStdString("Preparing for " + c.device + "…");
        EXPECT_EQ(row->label().text(), label);
        EXPECT_EQ(row->label().isTruncated(), c.nameShortened);
        EXPECT_EQ(row->valueLabel().text(), c.value);
        EXPECT_FALSE(row->valueLabel().isTruncated());
        EXPECT_EQ(bars[0]->accessibleName(), label + ' ' + c.value);
        // The texts label the bar: screen readers read a dialog's labels of nothing out with it,
        // again at every announcement.
        for (TextView* text : {&row->label(), &row->valueLabel()}) {
            const auto labelled =
                QAccessible::queryAccessibleInterface(text)->relations(QAccessible::Label);
            ASSERT_EQ(labelled.size(), 1u);
            EXPECT_EQ(labelled.front().first->object(), bars[0]);
        }
        // All of it inside the window, the bar below the texts, across the row.
        const QRect inside = window().rect();
        for (const QWidget* part :
             {static_cast<QWidget*>(&row->label()), static_cast<QWidget*>(&row->valueLabel()),
              static_cast<QWidget*>(bars[0])}) {
            EXPECT_TRUE(inside.contains(geometryIn(window(), *part)));
        }
        EXPECT_GE(bars[0]->y(), row->label().geometry().bottom());
        EXPECT_EQ(bars[0]->width(), row->width());
    }
}

// The window waits before it shows a bar: a send over by then never shows one, and one still
// running does, measured or not.
TEST_F(ShareWindow, ABarShowsOnlyOnceTheSendHasTakenAWhile) {
    progressDelay = 10s;
    open(pairedDevices());
    model->fileCount = 1;
    for (int send = 0; send < 2; ++send) {
        model->working = true;
        settle();
        EXPECT_TRUE(visible<QProgressBar>(window()).empty()) << "no bar yet";
        model->progress = SendProgress{"Ada's Phone", 1, 2};
        settle();
        EXPECT_TRUE(visible<QProgressBar>(window()).empty()) << "no bar yet";
        model->working = false;
        model->progress = std::nullopt;
        settle();
        EXPECT_TRUE(visible<QProgressBar>(window()).empty());
    }

    host.reset();
    progressDelay = 100ms;
    open(pairedDevices());
    model->fileCount = 1;
    model->working = true;
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !visible<QProgressBar>(window()).empty(); }, 10000));
    model->progress = SendProgress{"Ada's Phone", 1, 2};
    settle();
    EXPECT_EQ(visible<QProgressBar>(window()).size(), 1u) << "it stays as it becomes measured";
}

}  // namespace
}  // namespace zuvo::ui::qt
