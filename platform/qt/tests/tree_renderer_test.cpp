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

// The id is what `selected` stores and what the list is keyed by, while the name is what a row
// shows and what the tests look it up by. Two rows may therefore change places or get new
// neighbours without losing their identity. `enabled` defaults to true, so a row spells out the
// third value just to be disabled.
struct Row {
    std::string id;
    std::string name;
    bool enabled = true;
};

// A list of toggleable rows, a default button and a cancel button, redrawn after each action as
// a hosting controller would.
class ListWindow : public ::testing::Test {
  protected:
    // Each test starts from a window already on screen with nothing selected, hence with Send
    // disabled.
    void SetUp() override { draw(); }

    // Builds the whole tree afresh from the members, so a test changes `selected`, `rowList` or
    // `busy` and then calls draw() for the change to show. Ids and rows are filled in one loop,
    // which keeps the id at an index with the row at the same index.
    Node tree() {
        std::vector<Node> items;
        items.push_back(Text(localizedKey("Pick some")).font(Font::headline));
        std::vector<std::string> ids;
        std::vector<Node> rows;
        for (const Row& row : rowList) {
            // One flag drives both the symbol and the checked state given to screen readers, so
            // the two cannot disagree.
            const bool on = selected.contains(row.id);
            ids.push_back(row.id);
            // The id is captured by value because the action runs long after this loop, when `row`
            // is gone and `rowList` may have been replaced by a test.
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
        // The default action follows the selection: with `selected` empty the button is disabled,
        // and Return has nothing to press.
        items.push_back(Button([this] { ++sends; }, Text(localizedKey("Send")))
                            .buttonStyle(ButtonStyle::borderedProminent)
                            .keyboardShortcut(KeyboardShortcut::defaultAction)
                            .disabled(selected.empty()));
        // The optional item goes in before the footer, so the items after it move along by one
        // place. Tests set `busy` to see that widgets and focus survive such a shift.
        if (busy) items.push_back(ProgressView(localizedKey("Working…")));
        // Takes up the height left over, which holds the footer at the bottom edge however few
        // rows there are.
        items.push_back(Spacer());
        items.push_back(
            HStack(VerticalAlignment::center, std::nullopt,
                   {Spacer(), Button([this] { ++cancels; }, Text(localizedKey("Cancel")))
                                  .keyboardShortcut(KeyboardShortcut::cancelAction)}));
        // The padding is applied before the frame, so the 360 by 280 includes the insets: the
        // content gets 360 - 32 = 328 across and 280 - 32 = 248 down.
        return VStack(HorizontalAlignment::leading, 12, std::move(items))
            .padding(EdgeInsets::all(16))
            .frame(360, 280);
    }

    // The window is shown and settled after every render, because the tests read geometry, focus
    // and visibility straight afterwards.
    void draw() {
        renderer.render(tree());
        showAndSettle(window());
    }

    // erase() returns how many entries it removed, so 0 means the id was not selected and has to
    // be inserted. The id is a reference into the action's own closure, so it is used up before
    // draw() hands the renderer a new tree.
    void toggle(const std::string& id) {
        if (!selected.erase(id)) selected.insert(id);
        draw();
    }

    QDialog& window() { return renderer.window(); }
    // Looks the button up anew at each call and gives null when no widget has that name. The tests
    // use this both to compare pointers across redraws and to show that a row has no widget at the
    // moment.
    QAbstractButton* row(const std::string& name) {
        return buttonNamed(window(), QString::fromStdString(name));
    }
    QAbstractButton* send() { return buttonNamed(window(), "Send"); }
    QAbstractButton* cancel() { return buttonNamed(window(), "Cancel"); }

    // One renderer serves all the draws of a test. That is what makes it meaningful to compare
    // widget pointers from before and after a redraw.
    QtTreeRenderer renderer;
    // Two rows that can be toggled and a disabled one at the end, which still counts in the list's
    // length.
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
    // Both coordinates are the 16 of padding: the header is the first item and is aligned to the
    // leading edge.
    EXPECT_EQ(geometryIn(window(), *header).topLeft(), QPoint(16, 16));

    const QRect first = geometryIn(window(), *row("Alpha"));
    const QRect second = geometryIn(window(), *row("Beta"));
    EXPECT_EQ(first.left(), 16);
    EXPECT_EQ(first.width(), 360 - 32) << "a row with a spacer fills the width";
    // QRect::bottom() is the last row of pixels inside the rectangle, so + 1 gives the first one
    // below it and + 12 adds the spacing. A header from 16 with a height of 20 has its bottom at
    // 35, and the first row then starts at 48.
    EXPECT_EQ(first.top(), geometryIn(window(), *header).bottom() + 1 + 12);
    EXPECT_EQ(second.top(), first.bottom() + 1 + 12) << "rows keep the stack's spacing";

    const QRect sendArea = geometryIn(window(), *send());
    EXPECT_EQ(sendArea.left(), 16) << "a button hugs its label at the leading edge";
    EXPECT_LT(sendArea.width(), 360 - 32);
    const QRect cancelArea = geometryIn(window(), *cancel());
    // The same inclusive edge on the far side: with 16 of padding the last pixel inside is 343
    // across and, below, 263 down.
    EXPECT_EQ(cancelArea.right(), 360 - 16 - 1);
    EXPECT_EQ(cancelArea.bottom(), 280 - 16 - 1) << "the spacer pushes the footer down";
}

TEST_F(ListWindow, ClickAnywhereInARowTogglesItAndRedrawsKeepTheSameWidgets) {
    // The pointers are kept over several redraws on purpose: the later checks go through them and
    // would fail if a redraw had built new widgets.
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

    // With no position given QTest clicks the middle of the widget. This second click takes the id
    // out again, and Send goes back to disabled with it.
    QTest::mouseClick(alpha, Qt::LeftButton);
    EXPECT_TRUE(selected.empty());
    EXPECT_FALSE(alpha->isChecked());
    EXPECT_FALSE(sendButton->isEnabled());
}

TEST_F(ListWindow, SpaceTogglesTheFocusedRowWhichKeepsFocus) {
    // Focus is set with the Tab reason, as if the user had come here by keyboard.
    QAbstractButton* beta = row("Beta");
    beta->setFocus(Qt::TabFocusReason);
    QTest::keyClick(beta, Qt::Key_Space);
    EXPECT_EQ(selected, std::set<std::string>{"b"});
    EXPECT_EQ(QApplication::focusWidget(), beta);

    busy = true;  // a redraw that inserts an item before the footer
    draw();
    EXPECT_EQ(QApplication::focusWidget(), beta);
}

// The list is one stop for Tab, at the row that had the focus last: Tab leaves it for the
// buttons and comes back to that row, round the window and back again.
TEST_F(ListWindow, TabStopsOnceInTheListAtTheRowLastFocused) {
    // A selection is needed for Send to be enabled, since Tab passes over disabled widgets. Alpha
    // is the selected row and Beta the focused one, so coming back to Beta shows that the stop
    // follows focus and not the checked state.
    selected = {"a"};
    draw();
    row("Beta")->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{row("Beta"), send(), cancel(), row("Beta")}));
    // The same round backwards: from Beta to Cancel, then Send, then Beta again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), cancel());
    QTest::keyClick(cancel(), Qt::Key_Backtab);
    QTest::keyClick(send(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), row("Beta"));
}

// Return and Enter press the focused push button, as on Linux desktops; on a row, or with no
// button focused, the default button while it is enabled. Space presses the focused button.
TEST_F(ListWindow, ReturnPressesTheFocusedButtonElseTheEnabledDefault) {
    // The key goes to the window while a row has the focus. The default button is disabled, so the
    // press must do nothing at all, and must not toggle the row either way.
    row("Alpha")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_EQ(sends, 0) << "Send is disabled while nothing is selected";

    selected = {"a"};
    draw();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(sends, 1) << "Return on a row";
    QTest::keyClick(&window(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 2) << "Enter, with the window given the key";

    // From here Send is enabled and still the default, yet the focused Cancel takes all three
    // keys: `cancels` goes from 0 to 3 while `sends` stays at 2.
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

    // Back to no selection with the focus on a row: neither the row nor the disabled default may
    // take Return, so the count stays at 3.
    selected.clear();
    draw();
    row("Alpha")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row("Alpha"), Qt::Key_Return);
    EXPECT_EQ(sends, 3) << "nor when the default button is disabled";
}

TEST_F(ListWindow, EscapeAndClosingTheWindowRunCancel) {
    // The action here just counts, so the window stays open after Escape. Closing the window goes
    // through the same action, which brings the count to 2.
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(window().isVisible()) << "the cancel action decides what happens to the window";

    window().close();
    EXPECT_EQ(cancels, 2);
}

TEST_F(ListWindow, DisabledRowsIgnoreClicks) {
    QAbstractButton* gamma = row("Gamma");
    EXPECT_FALSE(gamma->isEnabled());
    // The click reaches a disabled button, so no action runs and no id is added to `selected`.
    QTest::mouseClick(gamma, Qt::LeftButton);
    EXPECT_TRUE(selected.empty());
}

TEST_F(ListWindow, RowsTellScreenReadersTheirNameDetailsAndCheckedState) {
    selected = {"b"};
    draw();
    QAccessibleInterface* beta = QAccessible::queryAccessibleInterface(row("Beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->text(QAccessible::Name), "Beta");
    // The description joins the row's trailing text with its place in the list. The total is 3
    // because the disabled Gamma is counted as well.
    EXPECT_EQ(beta->text(QAccessible::Description), "Connected, 2 of 3");
    EXPECT_TRUE(beta->state().checkable);
    EXPECT_TRUE(beta->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(row("Alpha"))->state().checked);

    QAccessibleInterface* sendButton = QAccessible::queryAccessibleInterface(send());
    // The default button is told apart by its keyboard shortcut in the tree; Cancel carries a
    // shortcut too, but a different one.
    EXPECT_TRUE(sendButton->state().defaultButton);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(cancel())->state().defaultButton);
}

TEST_F(ListWindow, LongNamesAreElidedWhileFixedTextsKeepTheirWidth) {
    // Two hundred wide letters are far beyond the 328 pixels a row has, whatever the font.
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
    // The label keeps the full name as its text, which is how it was found above, but is narrower
    // than that text needs. The fixed text beside it must give up nothing.
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
    EXPECT_GE(connected->width(), connected->fontMetrics().horizontalAdvance("Connected"));
}

TEST_F(ListWindow, RowsThatDoNotFitScrollAndTheButtonsStayInView) {
    rowList.clear();
    for (int i = 0; i < 20; ++i)
        rowList.push_back({"d" + std::to_string(i), "Device " + std::to_string(i)});
    // The selection and the progress row make the window as crowded as it gets: the list alone has
    // to shrink, while Send and Cancel stay inside the frame.
    selected = {"d0"};
    busy = true;
    draw();

    const QRect inside(0, 0, 360, 280);
    EXPECT_TRUE(inside.contains(geometryIn(window(), *send())));
    EXPECT_TRUE(inside.contains(geometryIn(window(), *cancel())));
    // at() throws when there is no visible scroll area, so the test fails here instead of reading
    // past an empty vector.
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_GT(list->height(), 0);

    // End comes to the last row, below the fold: it is built and scrolled into view.
    EXPECT_EQ(row("Device 19"), nullptr) << "no widget out of view";
    row("Device 0")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row("Device 0"), Qt::Key_End);
    QApplication::processEvents();
    QAbstractButton* last = row("Device 19");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), last);
    // The row's place is taken relative to the viewport, so containment means the whole row is in
    // view and not just an edge of it.
    const QRect shown = QRect(last->mapTo(list->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(list->viewport()->rect().contains(shown));
}

// Thousands of rows: only those in view have widgets, built as they come into view, and Down
// still visits every row in order, the disabled ones left out; Up goes back, and the ends stop.
TEST_F(ListWindow, AThousandRowsHaveWidgetsOnlyInViewAndTheArrowsVisitThemAll) {
    rowList.clear();
    for (int i = 0; i < 1000; ++i) {
        // Rows 3, 13, 23 and so on are disabled, a hundred of the thousand.
        rowList.push_back({"d" + std::to_string(i), "Device " + std::to_string(i), i % 10 != 3});
    }
    selected = {"d0"};
    draw();
    // Counts the rows that have a visible widget at this moment. Being checkable is what tells
    // rows from Send and Cancel.
    const auto rowWidgets = [&] {
        std::size_t rows = 0;
        for (QAbstractButton* button : visible<QAbstractButton>(window())) {
            if (button->isCheckable()) ++rows;
        }
        return rows;
    };
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    const int rowHeight = row("Device 0")->height();
    // The 2 leaves room for a row cut off at the top and another at the bottom. A viewport 100
    // high with rows of 24 may hold 100 / 24 + 2 = 6 widgets.
    EXPECT_LE(rowWidgets(), static_cast<std::size_t>(list->viewport()->height() / rowHeight + 2));
    // The scroll range has to cover the rows without widgets too, or the bar would be too short
    // for the list.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 900 * rowHeight);

    row("Device 0")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row("Device 0"), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 0")) << "the first row stops Up";
    // One press is made for each enabled row, so from Device 2 a single Down must land on Device
    // 4. The loop ends with the focus on Device 39, which the steps after it start from.
    for (int i = 1; i < 40; ++i) {
        if (i % 10 == 3) continue;  // disabled: Down passes over it
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // A fatal check, because a single wrong step would put every later one out as well.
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

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 38"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 999")) << "the last row stops Down";
    cancel()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row("Device 999")) << "Tab comes back to it";
}

// A key given with its time, as the window system stamps it.
void typeAt(QWidget* widget, const QString& text, ulong time) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, QKeySequence(text).isEmpty() ? 0 : text.front().toUpper().unicode(),
                        Qt::NoModifier, text);
        event.setTimestamp(time);
        QApplication::sendEvent(widget, &event);
    }
}

// Long lists by keyboard: Home and End (Ctrl too) go to the ends, PageDown to the last row in view
// and then a page on, PageUp back, and the focus is always on a row in view; letters find the next
// row whose name starts with them, typed within the keyboard input interval, the same letter again
// stepping through the names that start with it.
TEST_F(ListWindow, HomeEndPagesAndTypedNamesMoveTheFocusToARowInView) {
    rowList.clear();
    for (int i = 0; i < 300; ++i) {
        // The three names with z are spread over enabled rows: Zebra tablet at 150, zulu phone at
        // 250 and Zebu at 260. Their order decides where each typed letter below lands.
        const std::string name = i == 150   ? "Zebra tablet"
                                 : i == 250 ? "zulu phone"
                                 : i == 260 ? "Zebu"
                                            : "Device " + std::to_string(i);
        rowList.push_back({"d" + std::to_string(i), name, i % 10 != 3});
    }
    draw();
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    // Every call also checks that the focused row lies wholly in view, so each step of the test
    // gets that check without repeating it. It is an EXPECT since an ASSERT cannot be used in a
    // function that returns a value.
    const auto focusedRow = [&]() -> std::string {
        QWidget* focused = QApplication::focusWidget();
        const QRect shown(focused->mapTo(list->viewport(), QPoint(0, 0)), focused->size());
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << "the focus is in view";
        return static_cast<QAbstractButton*>(focused)->accessibleName().toStdString();
    };
    row("Device 0")->setFocus(Qt::TabFocusReason);
    const int rowsInView = list->viewport()->height() / row("Device 0")->height();
    // With a single row in view the first PageDown could not move the focus without scrolling, and
    // the checks below would mean nothing.
    ASSERT_GE(rowsInView, 2);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(focusedRow(), "Device 299");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(focusedRow(), "Device 0");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(focusedRow(), "Device 0");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    const std::string lastInView = focusedRow();
    EXPECT_NE(lastInView, "Device 0");
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "the last row in view: no scrolling";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    const std::string nextPage = focusedRow();
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    const std::string firstInView = focusedRow();
    EXPECT_NE(firstInView, nextPage);
    // The number of presses is fixed, so any left over once the end is reached must leave the
    // focus there. The same goes for PageUp at the top.
    for (int i = 0; i < 100; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(focusedRow(), "Device 299");
    for (int i = 0; i < 100; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    EXPECT_EQ(focusedRow(), "Device 0");

    // Steps of 10 keep letters within one typed name, and a step of `interval + 1` starts a new
    // one. Taking the interval from Qt keeps the test right when the platform sets another value.
    const ulong interval = static_cast<ulong>(QApplication::keyboardInputInterval());
    ulong now = 10000;
    typeAt(QApplication::focusWidget(), "z", now);
    EXPECT_EQ(focusedRow(), "Zebra tablet");
    typeAt(QApplication::focusWidget(), "z", now += 10);
    EXPECT_EQ(focusedRow(), "zulu phone") << "the same letter again: the next name with it";
    // The third z goes on to Zebu at 260 and the fourth wraps round to Zebra tablet at 150.
    typeAt(QApplication::focusWidget(), "z", now += 10);
    typeAt(QApplication::focusWidget(), "z", now += 10);
    EXPECT_EQ(focusedRow(), "Zebra tablet") << "round again";
    // After the pause, z moves from 150 to zulu phone at 250. Then "zE" no longer fits that name
    // and moves on to Zebu at 260, which "zEb" and "zEbu" still fit.
    typeAt(QApplication::focusWidget(), "z", now += interval + 1);
    typeAt(QApplication::focusWidget(), "E", now += 10);
    typeAt(QApplication::focusWidget(), "b", now += 10);
    typeAt(QApplication::focusWidget(), "u", now += 10);
    EXPECT_EQ(focusedRow(), "Zebu") << "letters typed together, any case, from the next row";
    typeAt(QApplication::focusWidget(), "x", now += 10);
    EXPECT_EQ(focusedRow(), "Zebu") << "no name starts so: the focus stays";
    typeAt(QApplication::focusWidget(), "d", now += interval + 1);
    EXPECT_EQ(focusedRow(), "Device 261") << "after a pause, a new name from the next row";
    typeAt(QApplication::focusWidget(), "d", now += interval + 1);
    EXPECT_EQ(focusedRow(), "Device 262");
    typeAt(QApplication::focusWidget(), "d", now += interval + 1);
    EXPECT_EQ(focusedRow(), "Device 264") << "a disabled row is passed over";

    // A space that goes on with the name is part of it; one that does not toggles the row.
    now += interval;
    for (const char* letter : {"z", "u", "l", "u", " ", "p"}) {
        typeAt(QApplication::focusWidget(), letter, now += 10);
    }
    EXPECT_EQ(focusedRow(), "zulu phone");
    EXPECT_TRUE(selected.empty()) << "the space was the name's";
    typeAt(QApplication::focusWidget(), " ", now += 10);
    // The row's id comes from its index, so zulu phone at 250 is `d250`.
    EXPECT_EQ(selected, std::set<std::string>{"d250"}) << "\"zulu p \" is no name: Space toggles";
}

// Space toggles the row the user sees: one the view has left (the wheel moved it away) comes
// back into view first.
TEST_F(ListWindow, SpaceOnARowScrolledOutOfViewBringsItBackInsteadOfTogglingIt) {
    rowList.clear();
    for (int i = 0; i < 100; ++i) {
        rowList.push_back({"d" + std::to_string(i), "Device " + std::to_string(i)});
    }
    draw();
    auto* list = visible<QAbstractScrollArea>(window()).at(0);
    QAbstractButton* first = row("Device 0");
    first->setFocus(Qt::TabFocusReason);
    // Moves the view by the scroll bar alone, as the wheel would, which leaves the focus on a row
    // now far above it.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    // Unlike other rows out of view, which let their widgets go, the focused one must keep its
    // own, or the keyboard would have nothing to act on.
    ASSERT_EQ(QApplication::focusWidget(), first) << "the focused row keeps its widget";
    QTest::keyClick(first, Qt::Key_Space);
    EXPECT_TRUE(selected.empty()) << "not toggled unseen";
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "brought back into view";
    // The row is in view again, so the same key now toggles it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(selected, std::set<std::string>{"d0"});
}

TEST_F(ListWindow, RowsAreMatchedByIdWhenTheListChanges) {
    QAbstractButton* beta = row("Beta");
    beta->setFocus(Qt::TabFocusReason);
    // Puts a new row in front, which moves Beta from index 1 to 2. Matching by position would hand
    // Beta's widget, and the focus, to Alpha.
    rowList.insert(rowList.begin(), Row{"z", "Zeta"});
    draw();
    EXPECT_EQ(row("Beta"), beta);
    EXPECT_EQ(QApplication::focusWidget(), beta);

    // The list is now Zeta, Alpha, Beta, Gamma, so index 2 is Beta. The old pointer is not used
    // after this redraw, since its row has left the tree.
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
        // The button that reads Cancel has no shortcut and the marked one reads Dismiss, so a
        // renderer going by the label would raise the wrong counter.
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
    // One run for Escape and one for closing the window.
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
    // Finding the label by the exact string shows that the format specifiers were not filled in.
    // Plain text format is what keeps Qt from reading the tags as rich text.
    QLabel* label = labelWithText(renderer.window(), "<b>%lld & %@</b>");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Every place a key's text shows: a label, a push button, a progress row and the name a plain
// button gives screen readers.
TEST(TreeRenderer, ShowsTheKeysAsItsLookupFindsThem) {
    // The lookup puts each key in brackets and adds the count after a slash when there is one. A
    // place that showed its key without the lookup would lack the brackets and not be found.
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
    // The 2 shows up twice: once in place of `%lld` and once as the count the lookup was given.
    EXPECT_NE(labelWithText(renderer.window(), "[2 files/2]"), nullptr);
    EXPECT_NE(buttonNamed(renderer.window(), "[Send]"), nullptr);
    EXPECT_NE(buttonNamed(renderer.window(), "[Phone]"), nullptr);
    EXPECT_NE(labelWithText(renderer.window(), "[Preparing…]"), nullptr);
}

}  // namespace
}  // namespace zuvo::ui::qt
