// The sheet with larger text, as large-text settings give it: the window grows with the font, so
// that nothing is clipped and a name is shortened only where its row is too narrow for it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"
#include "text_view.hpp"
#include "title_bar.hpp"
#include "tree_window.hpp"

inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "×" << size.height();
}

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

// The application's font at `points` while it lives.
class FontScope {
  public:
    explicit FontScope(double points) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    ~FontScope() { QApplication::setFont(saved_); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

  private:
    QFont saved_;
};

// The sheet's 360 by 280 points as a window with text of `points`: made for 10-point text, and
// larger in proportion.
QSize sheetSize(double points) {
    const double scale = std::max(1.0, points / 10);
    return {static_cast<int>(std::lround(360 * scale)), static_cast<int>(std::lround(280 * scale))};
}

// Every text and button in view is inside the window and gets the room it asks for, and a text
// is shortened only when its whole text is wider than it.
void expectNothingClipped(const QWidget& window) {
    const QRect inside = window.rect();
    for (TextView* text : visible<TextView>(window)) {
        if (text->text().isEmpty()) continue;
        SCOPED_TRACE(text->text().toStdString());
        const QRect area = geometryIn(window, *text);
        EXPECT_TRUE(inside.contains(area));
        const int wanted = text->hasHeightForWidth() ? text->heightForWidth(text->width())
                                                     : text->sizeHint().height();
        EXPECT_GE(area.height(), wanted);
        if (text->isTruncated()) {
            EXPECT_GT(text->fontMetrics().horizontalAdvance(text->text()), text->width())
                << "shortened, though it fits";
        }
    }
    for (QAbstractButton* button : visible<QAbstractButton>(window)) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        EXPECT_TRUE(inside.contains(geometryIn(window, *button)));
        EXPECT_GE(button->height(), button->minimumSizeHint().height());
    }
}

class LargeText : public ShareWindow, public ::testing::WithParamInterface<double> {};

TEST_P(LargeText, TheWindowGrowsWithTheFontAndClipsNothing) {
    const double points = GetParam();
    const FontScope font(points);
    open({HandoffDevice("phone", "Ada's Phone", true, true),
          HandoffDevice("tv", "Living-room television on the second floor, by the window", true,
                        false),
          HandoffDevice("tablet", "Tablet", false, false)});
    model->fileCount = 2;
    model->error = std::string("Couldn't prepare the files: No space left on device");
    settle();

    EXPECT_EQ(window().size(), sheetSize(points));
    expectNothingClipped(window());
    EXPECT_EQ(list()->verticalScrollBar()->maximum(), 0) << "every row shows, as at 10 points";
    for (const QString& name : {QString("Ada's Phone"), QString("Tablet")}) {
        QLabel* label = labelWithText(window(), name);
        ASSERT_NE(label, nullptr) << name.toStdString();
        EXPECT_FALSE(static_cast<TextView*>(label)->isTruncated()) << name.toStdString();
    }
    QLabel* longName =
        labelWithText(window(), "Living-room television on the second floor, by the window");
    ASSERT_NE(longName, nullptr);
    EXPECT_TRUE(static_cast<TextView*>(longName)->isTruncated()) << "too long at any size";
}

// Where the window draws its own title bar (on Wayland), the bar and its close button grow with
// the font as the sheet does, and the title keeps inside the bar.
TEST_P(LargeText, ItsOwnTitleBarGrowsWithTheFont) {
    const double points = GetParam();
    const FontScope font(points);
    open(pairedDevices());
    auto& tree = static_cast<TreeWindow&>(window());
    window().setWindowTitle("Send with Zuvo");
    tree.setOwnTitleBar(true);
    settle();
    const auto bars = visible<TitleBar>(window());
    ASSERT_EQ(bars.size(), 1u);
    const double scale = std::max(1.0, points / 10);
    QFont title = bars[0]->font();
    title.setWeight(QFont::DemiBold);
    EXPECT_GE(bars[0]->height(), std::lround(30 * scale));
    EXPECT_LT(QFontMetrics(title).height(), bars[0]->height()) << "the title is clipped";
    EXPECT_EQ(bars[0]->closeButton().width(), std::lround(22 * scale));
    EXPECT_EQ(tree.content().size(), sheetSize(points));
}

INSTANTIATE_TEST_SUITE_P(Points, LargeText, ::testing::Values(9.0, 10.0, 16.0, 20.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "pt";
                         });

TEST_F(ShareWindow, TheWindowFollowsAFontThatChangesWhileItIsOpen) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    EXPECT_EQ(window().size(), sheetSize(QApplication::font().pointSizeF()));
    {
        const FontScope font(20);
        settle();
        EXPECT_EQ(window().size(), sheetSize(20));
        expectNothingClipped(window());
    }
    settle();
    EXPECT_EQ(window().size(), sheetSize(QApplication::font().pointSizeF()));
}

// Rows follow the font both ways, larger and smaller again, with the focused row kept in view. A
// row keeps the height the largest font gave it otherwise, and a list that fits scrolls.
TEST_F(ShareWindow, TheRowsFollowAFontThatChangesWhileItIsOpenAndTheFocusStaysInView) {
    open(numberedDevices(40));
    model->fileCount = 1;
    settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    settle();
    const auto focusedRow = [this] {
        QWidget* row = QApplication::focusWidget();
        EXPECT_EQ(row, button("Device 39"));
        return row ? QRect(row->mapTo(list()->viewport(), QPoint(0, 0)), row->size()) : QRect();
    };
    const int height = focusedRow().height();
    EXPECT_TRUE(list()->viewport()->rect().contains(focusedRow()));
    {
        const FontScope font(20);
        settle();
        EXPECT_GT(focusedRow().height(), height);
        EXPECT_TRUE(list()->viewport()->rect().contains(focusedRow())) << "grown out of view";
    }
    settle();
    EXPECT_EQ(focusedRow().height(), height) << "as tall as the font makes it again";
    EXPECT_TRUE(list()->viewport()->rect().contains(focusedRow()));
}

}  // namespace
}  // namespace zuvo::ui::qt
