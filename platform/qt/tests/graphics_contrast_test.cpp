// What carries meaning besides text stands out from what it is drawn on by 3:1 at least (WCAG
// 2.1, 1.4.11), measured on pictures of the real window: the dots, the check boxes and the
// star, the buttons' borders, the focus rings and the scroll bar's thumb, in light and dark
// palettes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "painted_views.hpp"
#include "palettes.hpp"
#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

// The greatest contrast to `reference` of a pixel in `area`: what a shape drawn there has at
// its solid part, however its edges are smoothed.
double strongestContrast(const QImage& image, const QRect& area, const QColor& reference) {
    double strongest = 1.0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            strongest = std::max(strongest, wcagContrast(image.pixelColor(x, y), reference));
        }
    }
    return strongest;
}

struct PaletteCase {
    const char* name;
    std::function<QPalette()> make;
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

class GraphicsContrast : public ShareWindow, public ::testing::WithParamInterface<PaletteCase> {
  protected:
    void SetUp() override { scope_.emplace(GetParam().make()); }
    void TearDown() override {
        ShareWindow::TearDown();
        scope_.reset();
    }

    // Where `widget` is in the picture, less `inset` pixels on each side.
    QRect areaOf(const QWidget& widget, int inset = 0) {
        const QRect r = geometryIn(window(), widget).adjusted(inset, inset, -inset, -inset);
        const qreal scale = window().devicePixelRatioF();
        return QRect(r.topLeft() * scale, r.size() * scale);
    }
    // The window's colour as drawn, beside the header.
    QColor windowColor(const QImage& image) { return image.pixelColor(2, 2); }

    std::optional<PaletteScope> scope_;
};

TEST_P(GraphicsContrast, DotsCheckBoxesAndTheStarStandOutFromTheWindow) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    const QImage image = picture();
    const QColor window = windowColor(image);

    const auto dots = visible<CircleView>(this->window());
    ASSERT_EQ(dots.size(), 3u) << "connected, connected, not nearby";
    for (CircleView* dot : dots) EXPECT_GE(strongestContrast(image, areaOf(*dot), window), 3.0);
    const auto symbols = visible<SymbolView>(this->window());
    ASSERT_EQ(symbols.size(), 4u) << "three check boxes and the star";
    for (SymbolView* symbol : symbols) {
        EXPECT_GE(strongestContrast(image, areaOf(*symbol), window), 3.0);
    }
}

// A check box is square: its corners are drawn, where a round mark leaves them empty.
TEST_P(GraphicsContrast, CheckMarksAreSquareCheckBoxes) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    const QImage image = picture();
    const QColor window = windowColor(image);
    for (SymbolView* symbol : visible<SymbolView>(this->window())) {
        if (symbol->systemName() == "star.fill") continue;
        SCOPED_TRACE(symbol->systemName());
        const QRect area = areaOf(*symbol);
        // The drawn shape's bounds, and a point near each of its corners.
        QRect ink;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (wcagContrast(image.pixelColor(x, y), window) >= 2.0) ink |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_GE(ink.width(), 8);
        EXPECT_NEAR(ink.width(), ink.height(), 1);
        const int in = std::max(1, static_cast<int>(ink.width() * 0.12));
        for (const QPoint corner :
             {ink.topLeft() + QPoint(in, in), ink.topRight() + QPoint(-in, in),
              ink.bottomLeft() + QPoint(in, -in), ink.bottomRight() + QPoint(-in, -in)}) {
            EXPECT_GE(wcagContrast(image.pixelColor(corner), window), 2.0)
                << "a corner of the box at " << corner.x() << "," << corner.y();
        }
    }
}

TEST_P(GraphicsContrast, ButtonBordersStandOutFromTheWindow) {
    open(pairedDevices());
    model->fileCount = 1;
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "Send disabled" : "Send enabled");
        model->working = working;
        settle();
        const QImage image = picture();
        const QColor window = windowColor(image);
        for (const QString& name : {QString("Send"), QString("Cancel")}) {
            SCOPED_TRACE(name.toStdString());
            // The left edge, half way down, two pixels either side of it.
            const QRect button = areaOf(*this->button(name));
            const QRect edge(button.left() - 1, button.center().y() - 2, 4, 4);
            EXPECT_GE(strongestContrast(image, edge, window), 3.0);
        }
    }
}

// A ring is measured against what the control shows at its place once the focus has moved on.
TEST_P(GraphicsContrast, FocusRingsStandOutFromWhatTheyAreDrawnOn) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    // Down from row to row, Tab from the list (one stop) to the buttons and back.
    const auto tabTo = [&](QWidget* target) {
        const auto isRow = [](QWidget* widget) {
            const auto* button = qobject_cast<QAbstractButton*>(widget);
            return button && button->isCheckable();
        };
        for (int presses = 0; presses < 8 && QApplication::focusWidget() != target; ++presses) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused, isRow(focused) && isRow(target) ? Qt::Key_Down : Qt::Key_Tab);
            settle();
        }
        ASSERT_EQ(QApplication::focusWidget(), target);
    };
    // With the keyboard, from the first row to the next controls.
    const std::vector<QString> order{"Work Laptop", "Send", "Cancel", "Work Laptop"};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        SCOPED_TRACE(order[i].toStdString());
        QAbstractButton* focused = button(order[i]);
        tabTo(focused);
        const QImage ringed = picture();
        tabTo(button(order[i + 1]));
        const QImage plain = picture();
        const QRect area = areaOf(*focused);
        double strongest = 1.0;
        int ring = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor on = ringed.pixelColor(x, y);
                const QColor off = plain.pixelColor(x, y);
                if (on == off) continue;
                ++ring;
                strongest = std::max(strongest, wcagContrast(on, off));
            }
        }
        EXPECT_GT(ring, area.width()) << "a ring is drawn";
        EXPECT_GE(strongest, 3.0);
    }
}

TEST_P(GraphicsContrast, TheScrollBarThumbStandsOutFromItsGroove) {
    open(numberedDevices(30));
    settle();
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage image = picture();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarGroove, bar);
    ASSERT_LT(thumb.bottom() + 4, groove.bottom()) << "the thumb leaves some groove below it";
    const QPoint origin = bar->mapTo(&window(), QPoint(0, 0));
    const qreal scale = window().devicePixelRatioF();
    const auto inPicture = [&](const QRect& r) {
        return QRect((r.topLeft() + origin) * scale, r.size() * scale);
    };
    const QColor grooveColor = image.pixelColor(
        inPicture(QRect(groove.center().x(), groove.bottom() - 2, 1, 1)).topLeft());
    EXPECT_GE(strongestContrast(image, inPicture(thumb), grooveColor), 3.0);
    EXPECT_EQ(grooveColor, windowColor(image)) << "the groove is the window's colour";
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, GraphicsContrast,
    ::testing::Values(
        PaletteCase{"light", [] { return QApplication::style()->standardPalette(); }},
        PaletteCase{"dark", [] { return darkPalette(QColor(61, 174, 233)); }},
        PaletteCase{"darkWithDeepBlue", [] { return darkPalette(QColor(21, 83, 158)); }},
        PaletteCase{"lightBlue", [] { return lightPalette(QColor(61, 174, 233)); }},
        PaletteCase{"yellowWithDarkText",
                    [] { return lightPalette(QColor(246, 211, 45), QColor(30, 30, 30)); }}),
    [](const ::testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuvo::ui::qt
