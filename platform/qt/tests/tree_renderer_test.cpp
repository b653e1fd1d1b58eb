// The Qt renderer over hand-built trees: how it lays out, reuses widgets and answers the
// keyboard, independently of the share sheet.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QDialog>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qt_test_support.hpp"
#include "zuvo/platform/qt/qt_tree_renderer.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

struct Row {
    std::string id;
    std::string name;
    bool enabled = true;
};

// A list of toggleable rows, a default button and a cancel button, redrawn after each action as
// a hosting controller would.
class ListWindow : public ::testing::Test {
  protected:
    void SetUp() override { draw(); }

    Node tree() {
        std::vector<Node> items;
        items.push_back(Text(localizedKey("Pick some")).font(Font::headline));
        std::vector<std::string> ids;
        std::vector<Node> rows;
        for (const Row& row : rowList) {
            const bool on = selected.contains(row.id);
            ids.push_back(row.id);
            rows.push_back(
                Button([this, id = row.id] { toggle(id); },
                       HStack(VerticalAlignment::center, std::nullopt,
                              {Image(on ? "checkmark.square.fill" : "square"),
                               Circle(Color::green).frame(8, 8), Text(verbatim(row.name)), Spacer(),
                               Text(localizedKey("Connected")).font(Font::caption)})
                           .contentShape(ContentShape::rectangle))
                    .buttonStyle(ButtonStyle::plain)
                    .disabled(!row.enabled)
                    .accessibilityAddTraits(AccessibilityTraits{on, true}));
        }
        items.push_back(ForEach(ids, std::move(rows)));
        items.push_back(Button([this] { ++sends; }, Text(localizedKey("Send")))
                            .buttonStyle(ButtonStyle::borderedProminent)
                            .keyboardShortcut(KeyboardShortcut::defaultAction)
                            .disabled(selected.empty()));
        if (busy) items.push_back(ProgressView(localizedKey("Working…")));
        items.push_back(Spacer());
        items.push_back(
            HStack(VerticalAlignment::center, std::nullopt,
                   {Spacer(), Button([this] { ++cancels; }, Text(localizedKey("Cancel")))
                                  .keyboardShortcut(KeyboardShortcut::cancelAction)}));
        return VStack(HorizontalAlignment::leading, 12, std::move(items))
            .padding(EdgeInsets::all(16))
            .frame(360, 280);
    }

    void draw() {
        renderer.render(tree());
        showAndSettle(window());
    }

    void toggle(const std::string& id) {
        if (!selected.erase(id)) selected.insert(id);
        draw();
    }

    QDialog& window() { return renderer.window(); }
    QAbstractButton* row(const std::string& name) {
        return buttonNamed(window(), QString::fromStdString(name));
    }
    QAbstractButton* send() { return buttonNamed(window(), "Send"); }
    QAbstractButton* cancel() { return buttonNamed(window(), "Cancel"); }

    QtTreeRenderer renderer;
    std::vector<Row> rowList{{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma", false}};
    std::set<std::string> selected;
    bool busy = false;
    int sends = 0;
    int cancels = 0;
};

TEST_F(ListWindow, LaysTheStackOutInsideTheFrameAndInset) {
    EXPECT_EQ(window().size(), QSize(360, 280));
    QLabel* header = labelWithText(window(), "Pick some");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(geometryIn(window(), *header).topLeft(), QPoint(16, 16));

    const QRect first = geometryIn(window(), *row("Alpha"));
    const QRect second = geometryIn(window(), *row("Beta"));
    EXPECT_EQ(first.left(), 16);
    EXPECT_EQ(first.width(), 360 - 32) << "a row with a spacer fills the width";
    EXPECT_EQ(first.top(), geometryIn(window(), *header).bottom() + 1 + 12);
    EXPECT_EQ(second.top(), first.bottom() + 1 + 12) << "rows keep the stack's spacing";

    const QRect sendArea = geometryIn(window(), *send());
    EXPECT_EQ(sendArea.left(), 16) << "a button hugs its label at the leading edge";
    EXPECT_LT(sendArea.width(), 360 - 32);
    const QRect cancelArea = geometryIn(window(), *cancel());
    EXPECT_EQ(cancelArea.right(), 360 - 16 - 1);
    EXPECT_EQ(cancelArea.bottom(), 280 - 16 - 1) << "the spacer pushes the footer down";
}

TEST_F(ListWindow, ClickAnywhereInARowTogglesItAndRedrawsKeepTheSameWidgets) {
    QAbstractButton* alpha = row("Alpha");
    QAbstractButton* sendButton = send();
    // The empty stretch between the name and the trailing text.
    QTest::mouseClick(alpha, Qt::LeftButton, {},
                      QPoint(alpha->width() * 2 / 3, alpha->height() / 2));
    EXPECT_EQ(selected, std::set<std::string>{"a"});
    EXPECT_EQ(row("Alpha"), alpha);
    EXPECT_EQ(send(), sendButton);
    EXPECT_TRUE(alpha->isChecked());
    EXPECT_TRUE(sendButton->isEnabled());

    QTest::mouseClick(alpha, Qt::LeftButton);
    EXPECT_TRUE(selected.empty());
    EXPECT_FALSE(alpha->isChecked());
    EXPECT_FALSE(sendButton->isEnabled());
}

TEST_F(ListWindow, SpaceTogglesTheFocusedRowWhichKeepsFocus) {
    QAbstractButton* beta = row("Beta");
    beta->setFocus(Qt::TabFocusReason);
    QTest::keyClick(beta, Qt::Key_Space);
    EXPECT_EQ(selected, std::set<std::string>{"b"});
    EXPECT_EQ(QApplication::focusWidget(), beta);

    busy = true;  // a redraw that inserts an item before the footer
    draw();
    EXPECT_EQ(QApplication::focusWidget(), beta);
}

TEST_F(ListWindow, TabVisitsTheEnabledRowsThenTheButtons) {
    selected = {"a"};
    draw();
    row("Alpha")->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{row("Alpha"), row("Beta"), send(), cancel()}));
}

// Return and Enter press the focused push button, as on Linux desktops; on a row, or with no
// button focused, the default button while it is enabled. Space presses the focused button.
TEST_F(ListWindow, ReturnPressesTheFocusedButtonElseTheEnabledDefault) {
    row("Alpha")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_EQ(sends, 0) << "Send is disabled while nothing is selected";

    selected = {"a"};
    draw();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(sends, 1) << "Return on a row";
    QTest::keyClick(&window(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 2) << "Enter, with the window given the key";

    cancel()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(cancels, 1) << "a focused Cancel takes Enter";
    QTest::keyClick(cancel(), Qt::Key_Return);
    EXPECT_EQ(cancels, 2) << "and Return";
    QTest::keyClick(cancel(), Qt::Key_Space);
    EXPECT_EQ(cancels, 3) << "Space presses the focused button";
    EXPECT_EQ(sends, 2);

    send()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(send(), Qt::Key_Return);
    EXPECT_EQ(sends, 3) << "a focused Send sends";
    // A held Return presses once: its repeats would reach Cancel once a send has focused it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
    QApplication::sendEvent(send(), &repeat);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(cancels, 3);

    selected.clear();
    draw();
    row("Alpha")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row("Alpha"), Qt::Key_Return);
    EXPECT_EQ(sends, 3) << "nor when the default button is disabled";
}

TEST_F(ListWindow, EscapeAndClosingTheWindowRunCancel) {
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(window().isVisible()) << "the cancel action decides what happens to the window";

    window().close();
    EXPECT_EQ(cancels, 2);
}

TEST_F(ListWindow, DisabledRowsIgnoreClicks) {
    QAbstractButton* gamma = row("Gamma");
    EXPECT_FALSE(gamma->isEnabled());
    QTest::mouseClick(gamma, Qt::LeftButton);
    EXPECT_TRUE(selected.empty());
}

TEST_F(ListWindow, RowsTellScreenReadersTheirNameDetailsAndCheckedState) {
    selected = {"b"};
    draw();
    QAccessibleInterface* beta = QAccessible::queryAccessibleInterface(row("Beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->text(QAccessible::Name), "Beta");
    EXPECT_EQ(beta->text(QAccessible::Description), "Connected");
    EXPECT_TRUE(beta->state().checkable);
    EXPECT_TRUE(beta->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row("Alpha"))->state().checked);

    QAccessibleInterface* sendButton = QAccessible::queryAccessibleInterface(send());
    EXPECT_TRUE(sendButton->state().defaultButton);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(cancel())->state().defaultButton);
}

TEST_F(ListWindow, LongNamesAreElidedWhileFixedTextsKeepTheirWidth) {
    const std::string longName(200, 'W');
    rowList = {{"a", longName}};
    draw();
    QAbstractButton* longRow = row(longName);
    ASSERT_NE(longRow, nullptr);
    EXPECT_LE(geometryIn(window(), *longRow).right(), 360 - 16 - 1);

    QLabel* name = labelWithText(window(), QString::fromStdString(longName));
    QLabel* connected = labelWithText(window(), "Connected");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(connected, nullptr);
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
    EXPECT_GE(connected->width(), connected->fontMetrics().horizontalAdvance("Connected"));
}

TEST_F(ListWindow, RowsThatDoNotFitScrollAndTheButtonsStayInView) {
    rowList.clear();
    for (int i = 0; i < 20; ++i)
        rowList.push_back({"d" + std::to_string(i), "Device " + std::to_string(i)});
    selected = {"d0"};
    busy = true;
    draw();

    const QRect inside(0, 0, 360, 280);
    EXPECT_TRUE(inside.contains(geometryIn(window(), *send())));
    EXPECT_TRUE(inside.contains(geometryIn(window(), *cancel())));
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_GT(list->height(), 0);

    // Shift+Tab from Send comes to the last row, below the fold: it is built and scrolled into
    // view.
    EXPECT_EQ(row("Device 19"), nullptr) << "no widget out of view";
    send()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(send(), Qt::Key_Backtab);
    QApplication::processEvents();
    QAbstractButton* last = row("Device 19");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), last);
    const QRect shown = QRect(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(list->viewport()->rect().contains(shown));
}

// Thousands of rows: only those in view have widgets, built as they come into view, and Tab still
// visits every row in order, the disabled ones left out, then the buttons, and round again.
TEST_F(ListWindow, AThousandRowsHaveWidgetsOnlyInViewAndTabVisitsThemAll) {
    rowList.clear();
    for (int i = 0; i < 1000; ++i) {
        rowList.push_back({"d" + std::to_string(i), "Device " + std::to_string(i), i % 10 != 3});
    }
    selected = {"d0"};
    draw();
    const auto rowWidgets = [&] {
        std::size_t rows = 0;
        for (QAbstractButton* button : visible<QAbstractButton>(window())) {
            if (button->isCheckable()) ++rows;
        }
        return rows;
    };
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    const int rowHeight = row("Device 0")->height();
    EXPECT_LE(rowWidgets(), static_cast<std::size_t>(list->viewport()->height() / rowHeight + 2));
    EXPECT_GT(list->verticalScrollBar()->maximum(), 900 * rowHeight);

    row("Device 0")->setFocus(Qt::TabFocusReason);
    for (int i = 1; i < 40; ++i) {
        if (i % 10 == 3) continue;  // disabled: Tab passes over it
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), row("Device " + std::to_string(i))) << i;
        const QRect shown(QApplication::focusWidget()->mapTo(list->viewport(), QPoint(0, 0)),
                          QApplication::focusWidget()->size());
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << i;
    }
    EXPECT_EQ(row("Device 0"), nullptr) << "rows out of view let their widgets go";
    EXPECT_LE(rowWidgets(), static_cast<std::size_t>(list->viewport()->height() / rowHeight + 2));

    // Toggling a row redraws only what is in view: the focused row keeps its widget.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused, Qt::Key_Space);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_TRUE(static_cast<QAbstractButton*>(focused)->isChecked());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 38"));
    cancel()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 0")) << "round to the first row";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), cancel());
    QTest::keyClick(cancel(), Qt::Key_Backtab);
    QTest::keyClick(send(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 999")) << "back from Send to the last";
}

TEST_F(ListWindow, RowsAreMatchedByIdWhenTheListChanges) {
    QAbstractButton* beta = row("Beta");
    beta->setFocus(Qt::TabFocusReason);
    rowList.insert(rowList.begin(), Row{"z", "Zeta"});
    draw();
    EXPECT_EQ(row("Beta"), beta);
    EXPECT_EQ(QApplication::focusWidget(), beta);

    rowList.erase(rowList.begin() + 2);  // Beta goes
    draw();
    EXPECT_EQ(row("Beta"), nullptr);
}

TEST(TreeRenderer, EscapeAndClosingFollowTheCancelMarkerNotALabel) {
    QtTreeRenderer renderer;
    int labelled = 0;
    int marked = 0;
    bool markedEnabled = true;
    const auto draw = [&] {
        renderer.render(VStack(HorizontalAlignment::leading, 12,
                               {Button([&] { ++labelled; }, Text(localizedKey("Cancel"))),
                                Button([&] { ++marked; }, Text(localizedKey("Dismiss")))
                                    .keyboardShortcut(KeyboardShortcut::cancelAction)
                                    .disabled(!markedEnabled)}));
        showAndSettle(renderer.window());
    };
    draw();
    QTest::keyClick(&renderer.window(), Qt::Key_Escape);
    renderer.window().close();
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(labelled, 0);

    markedEnabled = false;
    draw();
    QTest::keyClick(&renderer.window(), Qt::Key_Escape);
    EXPECT_EQ(marked, 2) << "a disabled cancel button does not run";
}

TEST(TreeRenderer, ShowsVerbatimTextAsItStandsAndAnUnknownSymbolAsNothing) {
    QtTreeRenderer renderer;
    renderer.render(VStack(HorizontalAlignment::leading, 12,
                           {Text(verbatim("<b>%lld & %@</b>")), Image("no.such.symbol")}));
    showAndSettle(renderer.window());
    QLabel* label = labelWithText(renderer.window(), "<b>%lld & %@</b>");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Every place a key's text shows: a label, a push button, a progress row and the name a plain
// button gives screen readers.
TEST(TreeRenderer, ShowsTheKeysAsItsLookupFindsThem) {
    QtTreeRenderer renderer([](const std::string& key, std::optional<std::int64_t> count) {
        return std::optional<std::string>("[" + key + (count ? "/" + std::to_string(*count) : "") +
                                          "]");
    });
    renderer.render(
        VStack(HorizontalAlignment::leading, 12,
               {Text(localizedKey("%lld files", 2)), Button([] {}, Text(localizedKey("Send"))),
                Button([] {}, Text(localizedKey("Phone"))).buttonStyle(ButtonStyle::plain),
                ProgressView(localizedKey("Preparing…"))}));
    showAndSettle(renderer.window());
    EXPECT_NE(labelWithText(renderer.window(), "[2 files/2]"), nullptr);
    EXPECT_NE(buttonNamed(renderer.window(), "[Send]"), nullptr);
    EXPECT_NE(buttonNamed(renderer.window(), "[Phone]"), nullptr);
    EXPECT_NE(labelWithText(renderer.window(), "[Preparing…]"), nullptr);
}

}  // namespace
}  // namespace zuvo::ui::qt
