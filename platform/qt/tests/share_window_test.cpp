// The real share sheet drawn by the Qt renderer inside a hosting controller, redrawn from the
// main queue that Qt's loop serves: each state's layout, clicks and keys, and pictures of it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QHelpEvent>
#include <QImage>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "appearance.hpp"
#include "buttons.hpp"
#include "painted_views.hpp"
#include "palettes.hpp"
#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"
#include "text_view.hpp"
#include "title_bar.hpp"
#include "tree_window.hpp"
#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/hosting_controller.hpp"
#include "zuvo/platform/qt/main_queue_pump.hpp"
#include "zuvo/platform/qt/qt_tree_renderer.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

// How many pixels inside `area` differ clearly from the window's background.
int inkIn(const QImage& image, const QRect& area, const QColor& background) {
    // Takes `area` in image pixels, so callers scale widget geometry by the device pixel ratio
    // first. QRect::bottom() and right() are the last row and column inside the rectangle, hence
    // `<=` in the loops; an empty rectangle has bottom() one less than top() and gives 0.
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - background.red()) +
                                 std::abs(pixel.green() - background.green()) +
                                 std::abs(pixel.blue() - background.blue());
            // The distance is the sum of the three channel differences, and the comparison is
            // strict: on a background of (240, 240, 240) a pixel of (200, 200, 200) has 40 + 40 +
            // 40 = 120 and does not count, while black has 720 and does. Faint antialiased edges
            // of glyphs therefore add nothing.
            if (distance > 120) ++ink;
        }
    }
    return ink;
}

// Counts pixels whose red channel is strong and well above both others, which is how the tests
// recognise the error line's colour without knowing its exact value. (200, 40, 40) counts, since
// 200 > 150 and 160 > 90; a pale (255, 170, 170) does not, since 255 - 170 is 85. Greys have no
// difference between channels, so plain text never adds to the count.
int redIn(const QImage& image, const QRect& area) {
    int red = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.red() > 150 && pixel.red() - pixel.green() > 90 &&
                pixel.red() - pixel.blue() > 90) {
                ++red;
            }
        }
    }
    return red;
}

TEST_F(ShareWindow, ReadyStateShowsTheSheetInItsFrame) {
    open(pairedDevices());
    model->fileCount = 2;
    settle();

    EXPECT_EQ(window().size(), QSize(360, 280));
    QLabel* header = labelWithText(window(), "Send to…");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(geometryIn(window(), *header).topLeft(), QPoint(16, 16));
    EXPECT_GT(header->font().weight(), QFont::Normal);
    QLabel* count = labelWithText(window(), "2 files");
    ASSERT_NE(count, nullptr);
    EXPECT_LT(count->font().pointSizeF(), header->font().pointSizeF());

    EXPECT_TRUE(button("Ada's Phone")->isChecked()) << "the connected favourite is preselected";
    EXPECT_FALSE(button("Work Laptop")->isChecked());
    EXPECT_TRUE(static_cast<PlainButton*>(button("Tablet"))->isUnavailable());
    EXPECT_TRUE(button("Send")->isEnabled());
    const QRect cancelArea = geometryIn(window(), *button("Cancel"));
    EXPECT_EQ(cancelArea.right(), 343);
    EXPECT_EQ(cancelArea.bottom(), 263);
}

// Sends Return twice: first with no file count set, where nothing may be sent, and then with one
// file and two chosen devices. The final comparison is with the whole of `sends`, so it also
// proves that exactly one send took place.
TEST_F(ShareWindow, ClickingARowThenReturnSendsToTheChosenDevices) {
    open(pairedDevices());
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_TRUE(sends.empty()) << "no files counted yet: Send is disabled";

    model->fileCount = 1;
    settle();
    QAbstractButton* laptop = button("Work Laptop");
    laptop->setFocus(Qt::TabFocusReason);
    // The click lands 100 pixels in from the row's right edge, at half its height, so the row as a
    // whole has to answer it and not just the indicator where the row begins.
    QTest::mouseClick(laptop, Qt::LeftButton, {},
                      QPoint(laptop->width() - 100, laptop->height() / 2));
    settle();
    // The pointer is compared with the one taken before the redraw: the renderer must update the
    // row's widget in place. A row that was built anew would lose the keyboard focus and leave
    // `laptop` dangling for the lines below.
    EXPECT_EQ(button("Work Laptop"), laptop);
    EXPECT_EQ(QApplication::focusWidget(), laptop) << "the clicked row keeps focus";
    EXPECT_TRUE(laptop->isChecked());
    ASSERT_NE(button("Send to 2 devices"), nullptr);

    // Return goes to the focused row, not to the window. It must pass through to Send and leave
    // the row's own check mark alone; if it toggled the row, the laptop would be missing from the
    // list below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(sends, (std::vector<std::vector<std::string>>{{"phone", "laptop"}}));
}

// Keys and clicks that follow each other with no events processed between them, so the redraw
// that the first one queued has not had its turn: each acts on the window as the model is now.
TEST_F(ShareWindow, InputRightAfterAToggleActsOnTheRedrawnWindow) {
    open({HandoffDevice("desk", "Desk", true, false), HandoffDevice("tv", "TV", true, false)});
    model->fileCount = 1;
    settle();
    ASSERT_FALSE(button("Send")->isEnabled()) << "two connected, no favourite: none chosen";
    QAbstractButton* desk = button("Desk");
    desk->setFocus(Qt::TabFocusReason);

    QTest::keyClick(desk, Qt::Key_Space);
    QTest::keyClick(desk, Qt::Key_Return);
    EXPECT_EQ(sends, (std::vector<std::vector<std::string>>{{"desk"}})) << "Space, then Return";

    QTest::keyClick(desk, Qt::Key_Space);
    QTest::keyClick(desk, Qt::Key_Return);
    EXPECT_EQ(sends.size(), 1u) << "Return while Send is disabled by the deselection";

    QTest::mouseClick(button("TV"), Qt::LeftButton);
    QTest::keyClick(desk, Qt::Key_Return);
    EXPECT_EQ(sends.back(), std::vector<std::string>{"tv"}) << "a click, then Return";
    EXPECT_EQ(cancels, 0);

    QTest::mouseClick(button("Desk"), Qt::LeftButton);
    QTest::mouseClick(button("Send"), Qt::LeftButton);  // still labelled "Send" until redrawn
    EXPECT_EQ(sends.back(), (std::vector<std::string>{"desk", "tv"})) << "a click, then a click";
    settle();
    EXPECT_NE(button("Send to 2 devices"), nullptr);
}

// Key events as the window system hands them to the window: through its handle, with the time
// of the event (ms) and the platform's repeat flag.
struct KeyStroke {
    QEvent::Type type;
    ulong time;
    bool repeat;
};

struct HeldKeyCase {
    const char* name;
    std::vector<KeyStroke> strokes;
    std::size_t sends;
};

void PrintTo(const HeldKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldKeys : public ShareWindow, public ::testing::WithParamInterface<HeldKeyCase> {};

// A Return held down when the window opens (a menu item chosen with Enter, held a little long)
// never sends, however the platform delivers its repeats, until it is released and pressed
// again; a Return pressed in the window sends once, however long it is held.
TEST_P(HeldKeys, AReturnHeldSinceBeforeTheWindowOpenedNeverActs) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    ASSERT_TRUE(button("Send")->isEnabled());
    QWindow* handle = window().windowHandle();
    ASSERT_NE(handle, nullptr);
    for (const KeyStroke& stroke : GetParam().strokes) {
        QKeyEvent event(stroke.type, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0,
                        stroke.type == QEvent::KeyPress ? QString("\r") : QString(), stroke.repeat);
        event.setTimestamp(stroke.time);
        QApplication::sendEvent(handle, &event);
    }
    settle();
    EXPECT_EQ(sends.size(), GetParam().sends);
}

constexpr auto press = QEvent::KeyPress;
constexpr auto release = QEvent::KeyRelease;

INSTANTIATE_TEST_SUITE_P(
    Deliveries, HeldKeys,
    ::testing::Values(
        // The X server repeats a key as a release and a press at one time; Qt flags them.
        HeldKeyCase{"x11Flagged",
                    {{release, 600, true},
                     {press, 600, true},
                     {release, 630, true},
                     {press, 630, true},
                     {release, 700, false}},
                    0},
        // The same when the platform did not see the press coming and flags nothing.
        HeldKeyCase{"x11Unflagged",
                    {{release, 600, false},
                     {press, 600, false},
                     {release, 630, false},
                     {press, 630, false},
                     {release, 700, false}},
                    0},
        // Repeats as flagged presses alone, as a Wayland client makes them.
        HeldKeyCase{
            "pressesOnly", {{press, 600, true}, {press, 630, true}, {release, 700, false}}, 0},
        // Released, then pressed afresh in the window: that press sends.
        HeldKeyCase{"pressedAgain",
                    {{release, 600, true},
                     {press, 600, true},
                     {release, 700, false},
                     {press, 900, false},
                     {release, 950, false}},
                    1},
        // Pressed in the window and held: one send, whatever repeats follow.
        HeldKeyCase{"heldInTheWindow",
                    {{press, 100, false},
                     {release, 600, true},
                     {press, 600, true},
                     {press, 630, true},
                     {release, 700, false}},
                    1}),
    [](const ::testing::TestParamInfo<HeldKeyCase>& info) { return std::string(info.param.name); });

// A device that is not nearby is reached like any other, by the arrows and by Tab, and heard as
// unavailable, but neither Space, a click nor a screen reader's action chooses it; while the files
// are prepared it is disabled with the rest.
TEST_F(ShareWindow, ANotNearbyRowTakesTheFocusButCannotBeChosen) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    QAbstractButton* laptop = button("Work Laptop");
    laptop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(laptop, Qt::Key_Down);
    auto* tablet = static_cast<PlainButton*>(button("Tablet"));
    ASSERT_EQ(QApplication::focusWidget(), tablet);
    EXPECT_TRUE(tablet->isUnavailable());
    QTest::keyClick(tablet, Qt::Key_Space);
    QTest::mouseClick(tablet, Qt::LeftButton);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(tablet);
    EXPECT_EQ(element->role(), QAccessible::CheckBox);
    EXPECT_TRUE(element->state().disabled) << "announced as unavailable";
    EXPECT_TRUE(element->state().focusable);
    EXPECT_TRUE(element->state().focused);
    EXPECT_FALSE(element->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    element->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    tablet->click();  // past every guard of the window: the row's own action refuses
    settle();
    EXPECT_FALSE(model->isSelected("tablet"));
    EXPECT_FALSE(tablet->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), tablet);
    auto* name = static_cast<TextView*>(labelWithText(window(), "Tablet"));
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(name->isEnabled()) << "drawn in the disabled look";

    QTest::keyClick(tablet, Qt::Key_Return);
    EXPECT_EQ(sends, (std::vector<std::vector<std::string>>{{"phone"}})) << "Return still sends";
    model->working = true;
    settle();
    EXPECT_FALSE(tablet->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), button("Cancel"));
}

// Ten thousand devices: the last row is three keys from Cancel (Shift+Tab to Send, Shift+Tab to
// the list, End), and a not-nearby row is reached like any other.
TEST_F(ShareWindow, TheLastOfTenThousandDevicesIsThreeKeysAway) {
    std::vector<HandoffDevice> many;
    for (int i = 0; i < 10000; ++i) {
        many.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), i % 3 != 2,
                          i == 0);
    }
    open(many);
    model->fileCount = 1;
    settle();
    button("Cancel")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("Cancel"), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), button("Send"));
    QTest::keyClick(button("Send"), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), button("Device 0")) << "the row that had the focus";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    settle();
    QAbstractButton* last = button("Device 9999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), last);
    const QRect shown(last->mapTo(list()->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(list()->viewport()->rect().contains(shown));
    QTest::keyClick(last, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), button("Device 9998"));
    EXPECT_TRUE(static_cast<PlainButton*>(button("Device 9998"))->isUnavailable());
}

// Checks the fixed size in two ways: by the flags and size limits the window carries, and by
// trying to resize it. The flags are read from the QWindow as well as the widget, since the
// QWindow is what the platform's window system is given; it exists here because open() has shown
// the window.
TEST_F(ShareWindow, TheWindowCanBeClosedButNeitherResizedNorMaximised) {
    open(pairedDevices());
    const Qt::WindowFlags flags = window().windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "only the buttons asked for";
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(window().minimumSize(), QSize(360, 280));
    EXPECT_EQ(window().maximumSize(), QSize(360, 280));
    ASSERT_NE(window().windowHandle(), nullptr);
    EXPECT_FALSE(window().windowHandle()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    // Minimum and maximum are both 360 by 280, so Qt clamps the requested 500 by 400 back to that
    // size.
    window().resize(500, 400);
    settle();
    EXPECT_EQ(window().size(), QSize(360, 280));
}

// Where Qt would frame the window with buttons to minimise and maximise it (its own Wayland
// decorations), the window draws its own title bar: the title and a close button that cancels,
// above the sheet, which keeps its size.
TEST_F(ShareWindow, ItsOwnTitleBarHasTheTitleAndACloseButtonOnly) {
    open(pairedDevices());
    // The renderer hands its window out as a QDialog. The cast is unchecked and relies on that
    // dialog being a TreeWindow, the type that has the title bar and the content area.
    auto& tree = static_cast<TreeWindow&>(window());
    EXPECT_FALSE(tree.hasOwnTitleBar()) << "the platform frames the window here";
    window().setWindowTitle("Send with Zuvo");
    tree.setOwnTitleBar(true);
    settle();
    const auto bars = visible<TitleBar>(window());
    ASSERT_EQ(bars.size(), 1u);
    const TitleBar& bar = *bars[0];
    EXPECT_EQ(geometryIn(window(), bar).topLeft(), QPoint(0, 0));
    EXPECT_EQ(tree.content().size(), QSize(360, 280));
    // The bar's height is added to the window and not taken from the sheet: with a bar of 30
    // pixels the window would be 310 high while the content stays at 280.
    EXPECT_EQ(window().size(), QSize(360, 280 + bar.height()));
    std::vector<QString> buttons;
    // findChildren() returns hidden buttons too, so a button to minimise or maximise that was
    // merely hidden would still appear in the list and fail the comparison.
    for (const QAbstractButton* button : bar.findChildren<QAbstractButton*>()) {
        buttons.push_back(button->accessibleName());
    }
    EXPECT_EQ(buttons, std::vector<QString>{"Close"});
    // Without a focus policy the close button stays out of the Tab order, so the keyboard moves
    // among the sheet's own controls just as it does when the platform draws the frame.
    EXPECT_EQ(bar.closeButton().focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(&bar.closeButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
}

TEST_F(ShareWindow, WhileWorkingRowsAndSendAreDisabledAndCancelStillWorks) {
    // The keys come once the user can have seen the focus on Cancel.
    const KeyboardIntervalScope answerable(0);
    open(pairedDevices());
    model->fileCount = 3;
    model->working = true;
    settle();

    auto bars = visible<QProgressBar>(window());
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->maximum(), 0) << "indeterminate";
    EXPECT_NE(labelWithText(window(), "Preparing files…"), nullptr);
    EXPECT_GT(geometryIn(window(), *bars[0]).top(), geometryIn(window(), *button("Send")).bottom());
    EXPECT_FALSE(button("Ada's Phone")->isEnabled());
    EXPECT_FALSE(button("Work Laptop")->isEnabled());
    EXPECT_FALSE(button("Send")->isEnabled());

    // Focus has left the disabled controls for Cancel, the one control still usable, which
    // Return, Space and the mouse press.
    ASSERT_EQ(QApplication::focusWidget(), button("Cancel"));
    QTest::keyClick(button("Cancel"), Qt::Key_Return);
    EXPECT_TRUE(sends.empty());
    EXPECT_EQ(cancels, 1);
    QTest::keyClick(button("Cancel"), Qt::Key_Space);
    EXPECT_EQ(cancels, 2);
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_EQ(cancels, 3);
}

// Return or Space typed twice on Send: the first sends, and the second, typed sooner than anyone
// answers the focus moving to Cancel, does not cancel, however soon the window has redrawn. Once
// the keyboard input interval has passed they press Cancel.
TEST_F(ShareWindow, ReturnOrSpaceTypedTwiceOnSendSendsAndDoesNotCancel) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        const KeyboardIntervalScope interval(60000);
        open(pairedDevices());
        model->fileCount = 1;
        model->send = [this](std::vector<HandoffDevice> chosen) {
            sends.push_back(idsOf(chosen));
            model->working = true;
        };
        settle();
        button("Send")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button("Send"), key);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), button("Cancel")) << "drawn there";
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(sends.size(), 1u);
        EXPECT_EQ(cancels, 0) << "the second press cancelled the send";

        QGuiApplication::styleHints()->setKeyboardInputInterval(0);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(cancels, 1);
        host.reset();
        sends.clear();
        cancels = 0;
    }
}

// Restores the application's layout direction when it goes.
struct DirectionScope {
    explicit DirectionScope(Qt::LayoutDirection direction) {
        QApplication::setLayoutDirection(direction);
    }
    ~DirectionScope() { QApplication::setLayoutDirection(Qt::LeftToRight); }
};

// Under a right-to-left layout everything starts at the right edge: the header, the file count and
// the error line as well as the rows, Send and the scroll bar; Cancel goes to the left.
TEST_F(ShareWindow, TheWindowIsMirroredRightToLeft) {
    // Set before open(), so that the widgets are created and laid out under the mirrored direction
    // from the start. It is a local object, so it lasts until the end of the test's body.
    const DirectionScope scope(Qt::RightToLeft);
    std::vector<HandoffDevice> many = pairedDevices();
    // Twenty more devices make the list longer than its viewport. Without them there would be no
    // scroll bar whose side could be checked at the end.
    for (int i = 0; i < 20; ++i) {
        many.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), true, false);
    }
    open(many);
    model->fileCount = 2;
    model->error = std::string("Couldn't prepare the files: No space left on device");
    settle();

    const QImage image = picture();
    // geometryIn() gives logical pixels while the saved picture has device pixels, so positions
    // and sizes are multiplied by this ratio before the picture is read. At a ratio of 2 a label
    // at (16, 16) starts at pixel (32, 32).
    const qreal scale = window().devicePixelRatioF();
    const QColor background = window().palette().color(QPalette::Window);
    // Ink in the leading (right) and the trailing (left) half of a text's line.
    const auto halves = [&](const QString& text) {
        QLabel* label = labelWithText(window(), text);
        EXPECT_NE(label, nullptr) << text.toStdString();
        // With the label missing, both halves are reported as 0. The caller's check of the leading
        // half then fails as well, and the test goes on to the next text instead of dereferencing
        // null.
        if (!label) return std::pair(0, 0);
        const QRect area = geometryIn(window(), *label);
        const QRect scaled(area.topLeft() * scale, area.size() * scale);
        // The left half rounds down and the right one takes the rest, so no column is lost or
        // counted twice: a width of 101 is split into 50 and 51. Adding 1 to left.right() is
        // needed because right() is still inside the left half.
        const QRect left(scaled.left(), scaled.top(), scaled.width() / 2, scaled.height());
        const QRect right(left.right() + 1, scaled.top(), scaled.width() - left.width(),
                          scaled.height());
        return std::pair(inkIn(image, right, background), inkIn(image, left, background));
    };
    for (const QString& text : {QString("Send to…"), QString("2 files"),
                                QString("Couldn't prepare the files: No space left on device")}) {
        const auto [leading, trailing] = halves(text);
        EXPECT_GT(leading, 10) << text.toStdString();
        // The two short texts, of 8 and 7 characters, fit in the leading half, so any ink in the
        // other half means that they start at the wrong edge. The error has 51 characters and may
        // run past the middle, so it is checked for ink in its leading half alone.
        if (text.size() < 20) {
            EXPECT_EQ(trailing, 0) << text.toStdString();
        }
    }

    QAbstractButton* phone = button("Ada's Phone");
    const QRect row = geometryIn(window(), *phone);
    QLabel* name = labelWithText(window(), "Ada's Phone");
    QLabel* connected = labelWithText(window(), "Connected");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(connected, nullptr);
    EXPECT_GT(geometryIn(window(), *name).left(), geometryIn(window(), *connected).right())
        << "the name leads, at the right; the state trails, at the left";
    EXPECT_GT(geometryIn(window(), *name).left(), row.center().x());
    EXPECT_EQ(geometryIn(window(), *button("Send")).right(), 360 - 16 - 1);
    EXPECT_EQ(geometryIn(window(), *button("Cancel")).left(), 16);
    QScrollBar* bar = list()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // The tolerance of 20 pixels lets the bar overlap the beginning of the row's area a little; a
    // bar at the right edge would miss the limit by hundreds of pixels.
    EXPECT_LT(geometryIn(window(), *bar).right(), row.left() + 20) << "the scroll bar at the left";
}

// Closing and Escape lead to the same cancel handler. In the fixture that handler just counts, so
// the window object is still there to receive Escape after close(), and the count reaches 2.
TEST_F(ShareWindow, ClosingTheWindowCancels) {
    open(pairedDevices());
    window().close();
    EXPECT_EQ(cancels, 1);
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
}

TEST_F(ShareWindow, ManyDevicesScrollAndSendStaysReachable) {
    open(numberedDevices(30));
    model->fileCount = 1;
    model->error = std::string("Couldn't prepare the files: something went wrong");
    model->working = true;
    model->working = false;
    settle();
    const QRect inside(0, 0, 360, 280);
    for (const QString& name : {QString("Send"), QString("Cancel")}) {
        EXPECT_TRUE(inside.contains(geometryIn(window(), *button(name)))) << name.toStdString();
    }
    QLabel* error = labelWithText(window(), "Couldn't prepare the files: something went wrong");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(inside.contains(geometryIn(window(), *error)));
}

// Fifty devices whose favourites come late in the list: the window opens with the first of them in
// view and the focus on it, so that Space and Return act on what the user sees; scrolling away
// afterwards is the user's.
TEST_F(ShareWindow, ManyDevicesOpenOnTheFirstChosenRow) {
    // Rows have widgets just while they are in view, so finding a button for "Device 37" already
    // shows that the list opened scrolled. The exact position is then checked by mapping the row
    // into the viewport's coordinates.
    std::vector<HandoffDevice> many;
    for (int i = 0; i < 50; ++i) {
        many.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), true,
                          i == 37 || i == 44);
    }
    open(many);
    model->fileCount = 1;
    settle();
    ASSERT_NE(button("Send to 2 devices"), nullptr);
    QAbstractButton* first = button("Device 37");
    ASSERT_NE(first, nullptr) << "the first chosen row has been built";
    const QRect shown(first->mapTo(list()->viewport(), QPoint(0, 0)), first->size());
    EXPECT_TRUE(list()->viewport()->rect().contains(shown));
    EXPECT_TRUE(first->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), first);

    // Later trees name the same row; the list stays where the user puts it.
    list()->verticalScrollBar()->setValue(0);
    // Choosing Device 1 makes three chosen devices and causes a redraw whose first chosen row is
    // now another one. The list must stay at 0 through it and not jump back to a chosen row.
    QTest::mouseClick(button("Device 1"), Qt::LeftButton);
    settle();
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    EXPECT_NE(button("Send to 3 devices"), nullptr);
}

// Names that are hard to show: one with line breaks stays on one line, its row as tall as the
// others; one that is empty is an unnamed device, for the eye and for screen readers.
TEST_F(ShareWindow, ANameWithLineBreaksKeepsToOneLineAndAnEmptyOneIsAnUnnamedDevice) {
    open({HandoffDevice("a", "Work\nLaptop\r\nof Ada", true, true),
          HandoffDevice("b", "Phone", true, false), HandoffDevice("c", "", true, false)});
    model->fileCount = 1;
    settle();
    QAbstractButton* laptop = button("Work\nLaptop\r\nof Ada");
    ASSERT_NE(laptop, nullptr);
    EXPECT_EQ(laptop->height(), button("Phone")->height());
    auto* name = static_cast<TextView*>(labelWithText(window(), "Work\nLaptop\r\nof Ada"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->shownText(), "Work Laptop of Ada");

    QAbstractButton* unnamed = button("Unnamed device");
    ASSERT_NE(unnamed, nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(unnamed);
    EXPECT_EQ(element->text(QAccessible::Name), "Unnamed device");
    EXPECT_EQ(element->text(QAccessible::Description), "Connected, 3 of 3");
    // Typed to, it is found by the name it shows.
    laptop->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(laptop, "un");
    EXPECT_EQ(QApplication::focusWidget(), unnamed);
}

// The focus frame, drawn at a row's edge, keeps a gap to the selection indicator inside it.
TEST_F(ShareWindow, TheFocusFrameKeepsClearOfTheSelectionIndicator) {
    open(pairedDevices());
    QAbstractButton* phone = button("Ada's Phone");
    const QRect row = geometryIn(window(), *phone);
    // findChildren() lists a widget's direct children in the order they were added, so the first
    // symbol is taken as the selection indicator. A symbol placed ahead of it in the row would
    // change what this test measures.
    const auto symbols = phone->findChildren<SymbolView*>();
    ASSERT_FALSE(symbols.empty());
    const QRect indicator = geometryIn(window(), *symbols.front());
    EXPECT_GE(indicator.left() - row.left(), 3);
    EXPECT_GE(indicator.top() - row.top(), 1);
    EXPECT_GE(row.bottom() - indicator.bottom(), 1);
}

TEST_F(ShareWindow, ALongDeviceNameIsElidedAndItsRowStaysInTheFrame) {
    const std::string longName =
        "A very long device name that cannot possibly fit into one row of the sheet, not at all";
    open({HandoffDevice("long", longName, true, true),
          HandoffDevice("other", "Other", true, false)});
    model->fileCount = 1;
    settle();

    QAbstractButton* row = button(QString::fromStdString(longName));
    ASSERT_NE(row, nullptr);
    const QRect rowArea = geometryIn(window(), *row);
    EXPECT_EQ(rowArea.left(), 16);
    EXPECT_LE(rowArea.right(), 360 - 16 - 1);
    QLabel* name = labelWithText(window(), QString::fromStdString(longName));
    ASSERT_NE(name, nullptr);
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(name->text())) << "elided";
    QLabel* connected = labelWithText(window(), "Connected");
    ASSERT_NE(connected, nullptr);
    EXPECT_TRUE(rowArea.contains(geometryIn(window(), *connected)));

    // The pointer resting on the row shows the whole name, wrapped; a name that fits, nothing.
    const auto tooltipOver = [](QWidget* widget) {
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), widget->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(widget, &hover);
        const QString shown = QToolTip::isVisible() ? plainText(QToolTip::text()) : QString();
        QToolTip::hideText();
        return shown;
    };
    EXPECT_EQ(tooltipOver(button("Other")), QString());
    EXPECT_EQ(withoutSpaces(tooltipOver(row)), withoutSpaces(QString::fromStdString(longName)));
}

// Every accessible element below `root`, depth first.
void collectAccessible(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& found) {
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        // An invisible element is skipped together with everything below it, since the recursion
        // comes after this check. Screen readers would not be given those elements, so they must
        // not count as duplicates of a name.
        if (!child || child->state().invisible) continue;
        found.push_back(child);
        collectAccessible(child, found);
    }
}

// Returns all visible elements with exactly this name, in depth-first order, and an empty vector
// when there are none. The window's own element is not among them, because the search starts with
// its children. Duplicates are kept on purpose: callers check the size to prove that a name is
// exposed once.
std::vector<QAccessibleInterface*> accessibleNamed(QWidget& window, const QString& name) {
    std::vector<QAccessibleInterface*> all;
    collectAccessible(QAccessible::queryAccessibleInterface(&window), all);
    std::vector<QAccessibleInterface*> named;
    for (QAccessibleInterface* element : all) {
        if (element->text(QAccessible::Name) == name) named.push_back(element);
    }
    return named;
}

TEST_F(ShareWindow, ScreenReadersSeeEachRowAsOneElementWhoseToggleSelectsTheDevice) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();

    const auto phones = accessibleNamed(window(), "Ada's Phone");
    ASSERT_EQ(phones.size(), 1u) << "the name once, not again for the row's text";
    QAccessibleInterface* phone = phones[0];
    EXPECT_EQ(phone->childCount(), 0) << "no unnamed children for the dot, the star, the name";
    EXPECT_EQ(phone->text(QAccessible::Description), "Favourite, Connected, 1 of 3");
    // A check box, so that "check box, checked" or "not checked" is heard.
    EXPECT_EQ(phone->role(), QAccessible::CheckBox);
    EXPECT_TRUE(phone->state().checkable);
    EXPECT_TRUE(phone->state().checked);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button("Cancel"))->role(), QAccessible::Button);

    QAccessibleInterface* laptop = accessibleNamed(window(), "Work Laptop").at(0);
    EXPECT_EQ(laptop->text(QAccessible::Description), "Connected, 2 of 3");
    EXPECT_TRUE(laptop->state().checkable);
    EXPECT_FALSE(laptop->state().checked);
    QAccessibleActionInterface* actions = laptop->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(model->isSelected("laptop")) << "the same toggle as a click";
    settle();
    EXPECT_TRUE(laptop->state().checked);
    EXPECT_NE(button("Send to 2 devices"), nullptr);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(model->isSelected("laptop"));

    QAccessibleInterface* tablet = accessibleNamed(window(), "Tablet").at(0);
    EXPECT_EQ(tablet->text(QAccessible::Description), "Not nearby, 3 of 3");
    EXPECT_TRUE(tablet->state().disabled);
    EXPECT_FALSE(tablet->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    tablet->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(model->isSelected("tablet"));
}

// The rows are a list, every one of them its child in order, those out of view too, which read as
// the rows in view do and choose their device as a click would; the title is a heading and the
// dialog is described by what it is for.
TEST_F(ShareWindow, ScreenReadersFindTheRowsInAListWithTheirPlaces) {
    std::vector<HandoffDevice> many = pairedDevices();
    for (int i = 0; i < 40; ++i) {
        many.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), true, false);
    }
    open(many);
    model->fileCount = 3;
    settle();
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&window());
    EXPECT_EQ(dialog->text(QAccessible::Description), "Send 3 files to\u2026");
    EXPECT_EQ(accessibleNamed(window(), "Send to\u2026").at(0)->role(), QAccessible::Heading);

    QAccessibleInterface* phone = accessibleNamed(window(), "Ada's Phone").at(0);
    QAccessibleInterface* list = phone->parent();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 43);
    EXPECT_EQ(list->indexOfChild(phone), 0);
    EXPECT_EQ(list->child(0)->object(), button("Ada's Phone"));

    QAccessibleInterface* last = list->child(42);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(button("Device 39"), nullptr) << "out of view: no widget";
    EXPECT_EQ(last->text(QAccessible::Name), "Device 39");
    EXPECT_EQ(last->text(QAccessible::Description), "Connected, 43 of 43");
    EXPECT_EQ(last->role(), QAccessible::CheckBox);
    EXPECT_TRUE(last->state().offscreen);
    EXPECT_FALSE(last->state().checked);
    EXPECT_EQ(last->parent()->object(), list->object());
    EXPECT_EQ(list->indexOfChild(last), 42);
    EXPECT_EQ(list->child(42), last) << "the same element each time";
    QAccessibleInterface* tablet = list->child(2);
    EXPECT_TRUE(tablet->state().disabled);
    EXPECT_TRUE(tablet->state().focusable);

    ASSERT_TRUE(last->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    last->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(model->isSelected("d39"));
    settle();
    EXPECT_TRUE(list->child(42)->state().checked);
}

// A list too long for screen readers to walk, as they do each time they present the dialog: its
// children are the rows with widgets, in order, each still telling its place among them all.
TEST_F(ShareWindow, ScreenReadersFindOnlyTheRowsInViewOfTenThousand) {
    open(numberedDevices(10000));
    model->fileCount = 1;
    settle();
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list());
    const auto expectRowsInView = [&](int first) {
        const int count = rows->childCount();
        ASSERT_GT(count, 1);
        ASSERT_LT(count, 20);
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface* row = rows->child(i);
            ASSERT_NE(row, nullptr);
            EXPECT_NE(qobject_cast<QWidget*>(row->object()), nullptr) << "a row with its widget";
            EXPECT_EQ(rows->indexOfChild(row), i);
            EXPECT_EQ(row->parent()->object(), rows->object());
        }
        EXPECT_EQ(rows->child(0)->text(QAccessible::Name), "Device " + QString::number(first));
    };
    expectRowsInView(0);
    EXPECT_EQ(rows->child(0)->text(QAccessible::Description), "Favourite, Connected, 1 of 10000");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    settle();
    QAccessibleInterface* last = rows->child(rows->childCount() - 1);
    EXPECT_EQ(last->object(), QApplication::focusWidget());
    EXPECT_EQ(last->text(QAccessible::Description), "Connected, 10000 of 10000");
    expectRowsInView(10000 - rows->childCount());
}

// The error is set after the window has already been drawn once, so the line appears in a redraw,
// as it does when a send fails. The plain "1 file" label is the counterpart that shows the
// notification role is not given to all texts.
TEST_F(ShareWindow, TheErrorLineIsANotificationThatScreenReadersReadOut) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    const QString message = "Couldn't prepare the files: No space left on device";
    model->error = message.toStdString();
    settle();

    const auto found = accessibleNamed(window(), message);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->role(), QAccessible::Notification);
    EXPECT_EQ(found[0]->object(), labelWithText(window(), message));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(labelWithText(window(), "1 file"))->role(),
              QAccessible::StaticText)
        << "other texts are plain";
}

// Pixels in `area` close to `color`.
int pixelsLike(const QImage& image, const QRect& area, const QColor& color) {
    // Counts pixels whose three channel differences add up to less than 40. For a highlight of
    // (40, 110, 210), a pixel of (50, 115, 215) is 20 away and counts; blends with the background
    // at the frame's edges soon exceed the limit.
    int like = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green()) +
                    std::abs(pixel.blue() - color.blue()) <
                40) {
                ++like;
            }
        }
    }
    return like;
}

// Compares pictures of one row in three phases: focused without the keyboard, reached by Tab, and
// after a mouse press. The highlight colour is read from the palette's active group, and its
// pixels are counted inside the row's area alone.
TEST_F(ShareWindow, FocusIsFramedOnlyOnceTheKeyboardIsUsedAndNeverFilled) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    QAbstractButton* laptop = button("Work Laptop");
    laptop->setFocus(Qt::OtherFocusReason);  // as Qt focuses the first control at start-up
    settle();
    const qreal scale = window().devicePixelRatioF();
    const QRect rowArea = [&] {
        const QRect r = geometryIn(window(), *laptop);
        return QRect(r.topLeft() * scale, r.size() * scale);
    }();
    const QColor highlight = window().palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(pixelsLike(picture(), rowArea, highlight), 0) << "no focus shown before a key";

    // Tab leaves the row and Backtab returns to it, so the keyboard has been used while the focus
    // ends on the widget it started from. The second key goes to whatever took the focus, as it
    // would for a user.
    QTest::keyClick(laptop, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), laptop);
    settle();
    const QImage framed = picture();
    // A line one pixel thick along a single long edge gives about as many pixels as the row is
    // wide, so more than that means other edges are drawn too. For a row of 300 by 30, a full
    // frame has 2 * (300 + 30) - 4 = 656.
    EXPECT_GT(pixelsLike(framed, rowArea, highlight), rowArea.width()) << "a frame all round";
    const QColor background = window().palette().color(QPalette::Window);
    // Two thirds across, at half height, is a spot clear of the row's texts. It has to equal the
    // window's background exactly, so even a faint tint behind the row would fail.
    const QPoint middle(rowArea.left() + rowArea.width() * 2 / 3, rowArea.center().y());
    EXPECT_EQ(framed.pixelColor(middle), background) << "the row is not filled";

    // The point lies outside the button, five pixels beyond its top left corner. The mouse counts
    // as used, but Cancel is not clicked.
    QTest::mousePress(button("Cancel"), Qt::LeftButton, {}, QPoint(-5, -5));
    QTest::mouseRelease(button("Cancel"), Qt::LeftButton, {}, QPoint(-5, -5));
    settle();
    EXPECT_EQ(pixelsLike(picture(), rowArea, highlight), 0) << "the mouse hides it again";
}

// Pixels in `area` that differ clearly between two pictures.
int changedIn(const QImage& before, const QImage& after, const QRect& area) {
    // Both pictures are read at the same coordinates, so they must have been taken from the window
    // at the same size. As in inkIn(), a sum of channel differences above 120 counts, and slight
    // shifts of shade do not.
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                    std::abs(a.blue() - b.blue()) >
                120) {
                ++changed;
            }
        }
    }
    return changed;
}

TEST_F(ShareWindow, CancelShowsItsFocusAsClearlyAsSend) {
    open(pairedDevices());
    model->fileCount = 1;
    settle();
    const qreal scale = window().devicePixelRatioF();
    const auto area = [&](const QString& name) {
        const QRect r = geometryIn(window(), *button(name));
        return QRect(r.topLeft() * scale, r.size() * scale);
    };
    // The ring is drawn once the keyboard has been used, so a Tab comes first. The focus then goes
    // back to the row, which makes the baseline picture one where neither button has the focus
    // although focus is being shown.
    QTest::keyClick(button("Ada's Phone"), Qt::Key_Tab);  // the keyboard is in use
    button("Ada's Phone")->setFocus(Qt::TabFocusReason);
    settle();
    const QImage unfocused = picture();
    // Measures how many pixels of the button change between the baseline and a picture with that
    // button focused. Only the button's own area is compared, so the ring that vanishes from the
    // row or from the other button does not count.
    const auto focusChange = [&](const QString& name) {
        button(name)->setFocus(Qt::TabFocusReason);
        settle();
        return changedIn(unfocused, picture(), area(name));
    };
    const int send = focusChange("Send");
    const int cancel = focusChange("Cancel");
    EXPECT_GT(send, 0);
    EXPECT_GE(cancel, send) << "Cancel's focus ring is no fainter than Send's";
    // A ring all round, not a mark in one place.
    const QRect cancelArea = area("Cancel");
    // The perimeter of the button in device pixels, taken as the least change: for 80 by 30 that
    // is 2 * 110 = 220 pixels. A mark at one side or a dot could not reach it.
    EXPECT_GE(cancel, 2 * (cancelArea.width() + cancelArea.height()));
}

TEST_F(ShareWindow, AFailedSendGivesTheFocusBackAndLeavesTheListWhereItWas) {
    open(numberedDevices(30));
    model->fileCount = 1;
    model->send = [this](std::vector<HandoffDevice>) { model->working = true; };
    settle();
    QScrollBar* scroll = visible<QAbstractScrollArea>(window()).at(0)->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);

    int position = 0;
    const auto sendAndFail = [&] {
        model->working = true;
        settle();
        EXPECT_EQ(QApplication::focusWidget(), button("Cancel")) << "Qt moved it off";
        EXPECT_EQ(scroll->value(), position) << "the list did not follow";
        model->working = false;
        model->error = std::string("Couldn't prepare the files: No space left on device");
        settle();
    };

    QAbstractButton* row = scrolledTo("Device 12");
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    // The row at the top, so it stays in view as the list shrinks.
    scroll->setValue(scroll->value() + row->y());
    settle();
    position = scroll->value();
    ASSERT_GT(position, 0);
    ASSERT_LT(position, scroll->maximum());
    sendAndFail();
    EXPECT_EQ(QApplication::focusWidget(), row) << "back where it was";
    EXPECT_EQ(scroll->value(), position) << "the list did not move";

    // Send itself, pressed with the mouse: the focus comes back to it.
    QTest::mouseClick(button("Send"), Qt::LeftButton);
    settle();
    model->working = false;
    settle();
    EXPECT_EQ(QApplication::focusWidget(), button("Send"));
    EXPECT_EQ(scroll->value(), position);
}

// A send to two devices that queued the files for one and failed for the other: the window
// unchecks the one that has them. The focus comes back to the row it was on, unless that is the
// row just unchecked, where Space would choose the device again: then it goes to Send.
TEST_F(ShareWindow, AfterAPartialFailureTheFocusAvoidsTheRowJustUnchecked) {
    // Pairs the row that has the focus when Return is pressed with the button that must have it
    // after the failure. The phone's row is unchecked by the failure, so Send follows; the
    // laptop's row stays checked and gets the focus back.
    struct Case {
        const char* focused;
        const char* focusAfter;
    };
    for (const Case& c : {Case{"Ada's Phone", "Send"}, Case{"Work Laptop", "Work Laptop"}}) {
        SCOPED_TRACE(c.focused);
        open(pairedDevices());
        model->fileCount = 1;
        model->selected = DeviceIdSet{"phone", "laptop"};
        model->send = [this](std::vector<HandoffDevice>) { model->working = true; };
        settle();
        QAbstractButton* row = button(c.focused);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Return);
        settle();
        // Proves that Return on the row started the send. Without this the rest would run on a
        // window that was never disabled, where the focus had no reason to move.
        ASSERT_TRUE(model->working.get());
        ASSERT_EQ(QApplication::focusWidget(), button("Cancel"));

        // As the controller reports it: the phone has the files, the laptop has not.
        model->selected.modify([](DeviceIdSet& selected) { selected.erase("phone"); });
        model->working = false;
        model->error = std::string(
            "Couldn't prepare the files: No space left on device\n"
            "The files are already queued for Ada's Phone.");
        settle();
        EXPECT_FALSE(button("Ada's Phone")->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), button(c.focusAfter));

        // On Send, Space presses the button for the laptop that is still chosen; on the laptop's
        // row it takes the laptop out. In neither case may the phone, which already has its files,
        // come back into the selection.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_FALSE(model->isSelected("phone")) << "Space did not choose the phone again";
        // Lets go of this round's controller before open() builds the next sheet. TearDown()
        // resets it again after the last round, which does nothing to an empty pointer, and still
        // covers a round that an ASSERT ended early.
        host.reset();
    }
}

TEST_F(ShareWindow, ALongErrorWithoutSpacesKeepsInsideTheInset) {
    open(pairedDevices());
    model->fileCount = 1;
    // 10 + 160 + 4 = 174 characters without a space, so wrapping at word boundaries cannot make it
    // fit: it has to be broken inside the word and shortened.
    const std::string path = "/home/ada/" + std::string(160, 'x') + ".pdf";
    const QString message =
        QString::fromStdString("Couldn't prepare the files: cannot copy " + path);
    model->error = message.toStdString();
    settle();

    auto* error = static_cast<TextView*>(labelWithText(window(), message));
    ASSERT_NE(error, nullptr);
    const QRect area = geometryIn(window(), *error);
    EXPECT_GE(area.left(), 16);
    EXPECT_LE(area.right(), 360 - 16 - 1);
    // The path, too long for the lines there are, keeps its start and its end.
    const QString shown = error->shownText();
    // Breaking the path over lines puts line breaks between its characters, so they are removed
    // before looking for its beginning.
    EXPECT_TRUE(withoutSpaces(shown).contains("/home/ada/xx")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("\u2026"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("xx.pdf")) << shown.toStdString();
    for (const QString& line : shown.split('\n')) {
        // Measures each drawn line in the label's own font. A line wider than the label would run
        // into the inset or be cut off, even though the label's geometry looks right.
        EXPECT_LE(error->fontMetrics().horizontalAdvance(line), area.width());
    }
    EXPECT_LE(geometryIn(window(), *button("Cancel")).bottom(), 280 - 16 - 1);
}

// A failure whose message holds a name too long for the error line, in any of the store's
// sentences: the name is shortened in the middle so that what follows it, the cause, shows; the
// rows keep two rows' room. Screen readers, the tooltip and keyboard users get the whole message.
TEST_F(ShareWindow, ALongNameInAMessageIsShortenedInTheMiddleSoThatTheCauseShows) {
    struct Case {
        std::string message;
        std::vector<QString> shown;  // what must be in view
    };
    const std::string name = "Quarterly_Report_" + std::string(150, 'A') + ".pdf";
    const std::string folder =
        "/home/ada/.local/share/group-containers/group.app.zuvo/" + std::string(90, 'b') + "/inbox";
    const Case cases[] = {
        {"Couldn't prepare the files: Couldn't copy \u201c" + name +
             "\u201d: No space left on device",
         {"Couldn't prepare the files:", "Quarterly_Rep", "AAAA.pdf", "No space left on device"}},
        {"Couldn't prepare the files: Couldn't create the folder \u201c" + folder +
             "\u201d in Zuvo's inbox: Permission denied",
         {"Couldn't prepare the files:", "/home/ada", "/inbox", "Permission denied"}},
        {"Couldn't prepare the files: Couldn't copy \u201c" + name + "\u201d to \u201c" + name +
             "\u201d: Input/output error\nThe files are already queued for Ada's Phone.",
         {"Input/output error", "The files are already queued for Ada's Phone."}},
    };
    for (const auto& devices : {pairedDevices(), numberedDevices(30)}) {
        open(devices);
        model->fileCount = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            const QString message = QString::fromStdString(c.message);
            model->error = c.message;
            settle();

            auto* error = static_cast<TextView*>(labelWithText(window(), message));
            ASSERT_NE(error, nullptr);
            const QString shown = error->shownText();
            for (const QString& part : c.shown) {
                EXPECT_TRUE(withoutSpaces(shown).contains(withoutSpaces(part)))
                    << part.toStdString() << " not in " << shown.toStdString();
            }
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << "a name shortened with \u2026";
            EXPECT_TRUE(error->isTruncated());
            EXPECT_EQ(QAccessible::queryAccessibleInterface(error)->text(QAccessible::Name),
                      message);
            EXPECT_EQ(withoutSpaces(plainText(error->tooltipText())), withoutSpaces(message));
            const QRect area = geometryIn(window(), *error);
            EXPECT_LE(area.right(), 360 - 16 - 1);
            EXPECT_LT(area.bottom(), geometryIn(window(), *button("Cancel")).top());
            const int rowHeight = button(QString::fromStdString(devices[1].name))->height();
            EXPECT_GE(list()->viewport()->height(), std::min<int>(2, devices.size()) * rowHeight)
                << "the list keeps two rows in view";
        }

        // Tab reaches the shortened message, between Send and Cancel, and shows it whole.
        // The key's release reaches the widget that took the focus, as the window system sends it.
        button("Send")->setFocus(Qt::TabFocusReason);
        QTest::keyPress(button("Send"), Qt::Key_Tab);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab);
        auto* error = static_cast<TextView*>(QApplication::focusWidget());
        ASSERT_NE(qobject_cast<TextView*>(error), nullptr);
        EXPECT_TRUE(error->isAlert());
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), error->tooltipText());
        QTest::keyClick(error, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), button("Cancel"));
        EXPECT_FALSE(QToolTip::isVisible());
        host.reset();
    }
}

// The tooltip of a shortened text is wrapped to a width that reads well, however long its words.
TEST_F(ShareWindow, TheWholeMessageIsATooltipOfReadableWidth) {
    open(pairedDevices());
    // One word of 400 characters tests breaking inside a word, and the tags at the end test that
    // the message is not read as rich text, in which case they would vanish from what is shown.
    const QString message = "Couldn't prepare the files: " + QString(400, 'x') + " <b>not bold</b>";
    model->error = message.toStdString();
    settle();
    auto* error = static_cast<TextView*>(labelWithText(window(), message));
    ASSERT_NE(error, nullptr);
    // Sends the event that Qt creates when the mouse rests on a widget, so the test does not
    // depend on the hover delay or on where the pointer really is.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), error->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(error, &hover);
    ASSERT_TRUE(QToolTip::isVisible());
    const QString shown = plainText(QToolTip::text());
    EXPECT_TRUE(shown.contains("<b>not bold</b>")) << "shown as it stands";
    const QStringList lines = shown.split('\n');
    // At about 60 average characters to a line, the 400 characters alone take 400 / 60, so some
    // seven lines. Fewer than six would mean that the long word had not been broken.
    EXPECT_GE(lines.size(), 6);
    const QFontMetrics metrics(QToolTip::font());
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), metrics.averageCharWidth() * 60);
    }
    int tips = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // QTipLabel is the class of Qt's own tooltip window. Looking for it among the top-level
        // widgets measures the window that is really on screen, and the 40 pixels allow for
        // margins around the text.
        if (!top->inherits("QTipLabel") || !top->isVisible()) continue;
        ++tips;
        EXPECT_LE(top->width(), metrics.averageCharWidth() * 60 + 40);
        EXPECT_LE(top->width(), top->screen()->availableGeometry().width() / 2 + 40);
    }
    EXPECT_EQ(tips, 1);
    // The tooltip belongs to the application and not to this window, so it is hidden here lest it
    // stay visible into the next test.
    QToolTip::hideText();
}

// The whole message that the focus shows is dismissed with Escape, as such content must be
// (WCAG 2.1, 1.4.13): the first Escape takes the tooltip away, the next one cancels.
TEST_F(ShareWindow, EscapeDismissesTheMessageTheFocusShowedBeforeItCancels) {
    open(pairedDevices());
    model->fileCount = 1;
    model->error = "Couldn't prepare the files: " + std::string(400, 'x');
    settle();
    button("Send")->setFocus(Qt::TabFocusReason);
    QTest::keyPress(button("Send"), Qt::Key_Tab);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab);
    auto* error = qobject_cast<TextView*>(QApplication::focusWidget());
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(QToolTip::isVisible());
    QTest::keyClick(error, Qt::Key_Escape);
    EXPECT_EQ(cancels, 0) << "Escape cancelled while the message was shown";
    // A tooltip fades out.
    for (int waited = 0; waited < 5000 && QToolTip::isVisible(); waited += 20) QTest::qWait(20);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(QApplication::focusWidget(), error);
    QTest::keyClick(error, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

// A partial failure with many long-named devices: the reason, then every device that has the
// files. The error line keeps to four lines, from the start of the reason, so that the list, Send
// and Cancel keep their room; the whole message is the tooltip and what screen readers read.
TEST_F(ShareWindow, ALongFailureMessageKeepsToFourLinesAndLeavesTheListItsRows) {
    std::vector<HandoffDevice> many;
    std::string names;
    for (int i = 0; i < 15; ++i) {
        const std::string name = "Living-room television number " + std::to_string(i);
        many.emplace_back("d" + std::to_string(i), name, true, false);
        // Joins the first fourteen names as a sentence would: nothing before number 0, " and "
        // before number 13 and ", " before the others. Device 14 is left out, as the one that did
        // not get the files, and it is the one chosen below.
        if (i < 14) names += (i == 0 ? "" : i == 13 ? " and " : ", ") + name;
    }
    open(many);
    model->fileCount = 1;
    model->selected = DeviceIdSet{"d14"};
    const QString message = QString::fromStdString(
        "Couldn't prepare the files: filesystem error: cannot copy file: No space left on device "
        "[/home/ada/Documents/quarterly report.pdf] "
        "[/home/ada/.local/share/group-containers/group.app.zuvo/Inbox/x.partial/report.pdf]\n"
        "The files are already queued for " +
        names + ".");

    for (const bool working : {false, true}) {  // after the failure, and during the retry
        SCOPED_TRACE(working ? "retrying" : "failed");
        model->error = message.toStdString();
        model->working = working;
        settle();

        QLabel* error = labelWithText(window(), message);
        ASSERT_NE(error, nullptr);
        const QRect area = geometryIn(window(), *error);
        const QRect send = geometryIn(window(), *button("Send"));
        const QRect cancel = geometryIn(window(), *button("Cancel"));
        // Less than five line heights leaves room for four lines and the label's own spacing,
        // whatever the font's size.
        EXPECT_LT(area.height(), 5 * error->fontMetrics().height()) << "four lines at most";
        EXPECT_GT(area.top(), send.bottom());
        EXPECT_LT(area.bottom(), cancel.top());
        EXPECT_TRUE(QRect(0, 0, 360, 280).contains(cancel));

        QAbstractScrollArea* list = visible<QAbstractScrollArea>(window()).at(0);
        const int rowHeight = button("Living-room television number 0")->height();
        // The list's whole height is measured here, not its viewport, so 12 pixels are added to
        // two rows for what surrounds them.
        EXPECT_GE(list->height(), 2 * rowHeight + 12) << "two rows stay in view";

        // The start of the reason is drawn at the line's top; nothing red spills outside it.
        // While the retry runs the earlier message is in the secondary style.
        const QImage image = picture();
        const qreal scale = window().devicePixelRatioF();
        const QRect firstLine(area.left() * scale, area.top() * scale, area.width() * scale,
                              error->fontMetrics().height() * scale);
        const QColor background = window().palette().color(QPalette::Window);
        // After the failure the line is looked for by its red colour. During the retry it is no
        // longer red, so any ink that differs from the background is counted instead.
        EXPECT_GT(working ? inkIn(image, firstLine, background) : redIn(image, firstLine), 20)
            << "the first line is shown";
        const QRect drawn(area.topLeft() * scale, area.size() * scale);
        // The red pixels of the whole picture must equal those within the label's area. A fifth
        // line drawn below the label would add to the left side alone.
        EXPECT_EQ(redIn(image, QRect(0, 0, image.width(), image.height())), redIn(image, drawn));

        EXPECT_EQ(QAccessible::queryAccessibleInterface(error)->text(QAccessible::Name), message)
            << "screen readers get the whole text";
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), error->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(error, &hover);
        EXPECT_EQ(withoutSpaces(plainText(QToolTip::text())), withoutSpaces(message));
        QToolTip::hideText();
    }

    // A message that fits has no tooltip.
    model->error = std::string("Couldn't prepare the files: No space left on device");
    model->working = false;
    settle();
    QLabel* shortError =
        labelWithText(window(), "Couldn't prepare the files: No space left on device");
    ASSERT_NE(shortError, nullptr);
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), shortError->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(shortError, &hover);
    // The event is the same as the one that brought up the tooltips above, so an empty text shows
    // that the label itself decides by whether its message was shortened.
    EXPECT_TRUE(QToolTip::text().isEmpty());
}

TEST_F(ShareWindow, StatusTextsKeepAGapToTheScrollBar) {
    std::vector<HandoffDevice> many;
    for (int i = 0; i < 30; ++i) {
        // Connected and unconnected devices alternate, so both status texts are in view at the top
        // of the list without scrolling.
        many.emplace_back("d" + std::to_string(i), "Device " + std::to_string(i), i % 2 == 0,
                          false);
    }
    open(many);
    model->fileCount = 1;
    settle();
    QScrollBar* bar = visible<QAbstractScrollArea>(window()).at(0)->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const int barLeft = geometryIn(window(), *bar).left();
    for (const QString& text : {QString("Connected"), QString("Not nearby")}) {
        QLabel* label = labelWithText(window(), text);
        ASSERT_NE(label, nullptr);
        // right() is the last column of the text, so a bar at 340 allows 336 at most and leaves
        // columns 337 to 339 free: a gap of at least three pixels.
        EXPECT_LE(geometryIn(window(), *label).right(), barLeft - 4) << text.toStdString();
    }
}

// Counts pixels strictly lighter than `lightness`, on QColor's scale from 0 to 255. This suits
// light text on a dark window, where the expected colour is known roughly and not exactly.
int lightPixelsIn(const QImage& image, const QRect& area, int lightness) {
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).lightness() > lightness) ++light;
        }
    }
    return light;
}

TEST_F(ShareWindow, FollowsADarkPalette) {
    // The palette is set before open(), so the widgets take their colours from it when they are
    // built, and it stays until the test's body ends.
    const PaletteScope scope(darkPalette(QColor(40, 110, 210)));
    open(pairedDevices());
    model->fileCount = 2;
    settle();

    const QImage image = picture();
    // Pixel (2, 2) lies in the empty margin, outside the inset of 16. The window colour (49, 54,
    // 59) has a lightness of (49 + 59) / 2 = 54, just below the limit.
    EXPECT_LT(image.pixelColor(2, 2).lightness(), 60) << "the window is dark";
    const auto area = [&](const QString& text) {
        QLabel* label = labelWithText(window(), text);
        EXPECT_NE(label, nullptr) << text.toStdString();
        const qreal scale = window().devicePixelRatioF();
        // A missing label gives an empty rectangle, in which no pixels are counted, so the check
        // on the picture fails too and nothing is dereferenced.
        const QRect r = label ? geometryIn(window(), *label) : QRect();
        return QRect(r.topLeft() * scale, r.size() * scale);
    };
    EXPECT_GT(lightPixelsIn(image, area("Send to…"), 180), 20) << "light text on the dark window";
    EXPECT_GT(lightPixelsIn(image, area("2 files"), 90), 10) << "secondary text stays readable";
}

struct PaletteCase {
    const char* name;
    // A function and not a ready palette, because QApplication::style() should be called when the
    // test runs, with the application in place, and not when the cases are registered.
    std::function<QPalette()> make;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in
// failures; without it the object would be shown as raw bytes.
void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

class Contrast : public ShareWindow, public ::testing::WithParamInterface<PaletteCase> {};

// Every text keeps at least 4.5:1 to what it is drawn on, and symbols and focus rings 3:1, as WCAG
// 2.1 AA asks: in the light and the dark palette, with the desktop's own highlight colours, in
// the ready window with a failure, and while the files are prepared again.
TEST_P(Contrast, EveryTextStandsOutFromWhatItIsDrawnOn) {
    const PaletteScope scope(GetParam().make());
    open(pairedDevices());
    model->fileCount = 1;
    model->error = std::string("Couldn't prepare the files: No space left on device");
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "working" : "failed");
        // One window goes through both states, so the colours are also checked after a change from
        // failed to working and not just for a freshly built sheet.
        model->working = working;
        settle();
        const QColor window = this->window().palette().color(QPalette::Window);
        int texts = 0;
        for (TextView* text : visible<TextView>(this->window())) {
            if (text->text().isEmpty()) continue;
            ++texts;
            const QColor color = text->textColor();
            // The contrast is computed from red, green and blue alone. A translucent colour would
            // be blended with the window when drawn and stand out less than its ratio says, so
            // full opacity is required first.
            EXPECT_EQ(color.alpha(), 255);
            EXPECT_GE(wcagContrast(color, window), 4.5) << text->text().toStdString();
        }
        // A lower bound on the texts visited, so that the loop cannot pass by finding none.
        // Working adds the progress text, hence one more.
        EXPECT_GE(texts, working ? 9 : 8) << "header, count, three names and states, error, ...";
        for (SymbolView* symbol : visible<SymbolView>(this->window())) {
            EXPECT_GE(wcagContrast(symbol->color(), window), 3.0);
        }
        auto* send = qobject_cast<PushButton*>(button("Send"));
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->isEnabled(), !working);
        // Send's label is compared with the button's own fill and not with the window. This holds
        // for the disabled button as well, which is why it runs in both rounds.
        EXPECT_GE(wcagContrast(send->labelColor(), send->fillColor()), 4.5)
            << "the label on Send, " << (working ? "disabled" : "enabled");
        const QPalette& cancel = button("Cancel")->palette();
        EXPECT_GE(wcagContrast(cancel.color(QPalette::ButtonText), cancel.color(QPalette::Button)),
                  4.5);
        EXPECT_GE(wcagContrast(focusRingColor(this->window().palette()), window), 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, Contrast,
    ::testing::Values(
        PaletteCase{"light", [] { return QApplication::style()->standardPalette(); }},
        PaletteCase{"dark", [] { return darkPalette(QColor(61, 174, 233)); }},
        PaletteCase{"darkWithDeepBlue", [] { return darkPalette(QColor(21, 83, 158)); }},
        PaletteCase{"lightBlue", [] { return lightPalette(QColor(61, 174, 233)); }},
        PaletteCase{"gnomeBlue", [] { return lightPalette(QColor(53, 132, 228)); }},
        PaletteCase{"orange", [] { return lightPalette(QColor(233, 84, 32)); }},
        PaletteCase{"yellowWithDarkText",
                    [] { return lightPalette(QColor(246, 211, 45), QColor(30, 30, 30)); }},
        PaletteCase{"grey", [] { return lightPalette(QColor(128, 128, 128)); }}),
    [](const ::testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

// One state of the sheet and a text that proves it was drawn. The devices and `hasStore` go to
// open(), while `working` and the error are set on the model afterwards.
struct StatePicture {
    const char* name;
    std::vector<HandoffDevice> devices;
    bool hasStore;
    bool working;
    // Null means that the state has no error. Both uses in the test check for that first, since a
    // std::string must not be made from a null pointer.
    const char* error;
    const char* message;  // a text the picture must show
};

void PrintTo(const StatePicture& state, std::ostream* out) {
    *out << state.name;
}

class SharePictures : public ShareWindow, public ::testing::WithParamInterface<StatePicture> {};

TEST_P(SharePictures, RenderEachStateToAPicture) {
    const StatePicture& state = GetParam();
    open(state.devices, state.hasStore);
    model->fileCount = 2;
    if (state.error) model->error = std::string(state.error);
    model->working = state.working;
    settle();

    const QImage image = picture();
    const qreal scale = window().devicePixelRatioF();
    // The picture must cover the sheet at the window's pixel ratio: 360 by 280 at 1, 720 by 560 at
    // 2. The areas scaled below would otherwise point at the wrong pixels.
    ASSERT_EQ(image.size(), QSize(360, 280) * scale);
    const QColor background = window().palette().color(QPalette::Window);
    const auto area = [&](QWidget* widget) {
        const QRect r = geometryIn(window(), *widget);
        return QRect(r.topLeft() * scale, r.size() * scale);
    };

    QLabel* header = labelWithText(window(), "Send to…");
    ASSERT_NE(header, nullptr);
    EXPECT_GT(inkIn(image, area(header), background), 20) << "the header was drawn";
    QLabel* message = labelWithText(window(), state.message);
    ASSERT_NE(message, nullptr) << state.message;
    EXPECT_GT(inkIn(image, area(message), background), 20) << state.message;
    // Checked in all states, so that the red of an error line cannot come from a colour that is
    // applied to the whole sheet.
    EXPECT_EQ(redIn(image, area(header)), 0);

    if (state.error) {
        QLabel* error = labelWithText(window(), state.error);
        ASSERT_NE(error, nullptr);
        EXPECT_GT(redIn(image, area(error)), 10) << "the error line is red";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, SharePictures,
    ::testing::Values(
        StatePicture{"ready", pairedDevices(), true, false, nullptr, "Ada's Phone"},
        StatePicture{"sending", pairedDevices(), true, true, nullptr, "Preparing files…"},
        StatePicture{"failure", pairedDevices(), true, false, "Choose fewer files (up to 100).",
                     "2 files"},
        StatePicture{"noDevices",
                     {},
                     true,
                     false,
                     nullptr,
                     "No devices paired. Open Zuvo and choose “Add Device…”."},
        StatePicture{"notSetUp",
                     {},
                     false,
                     false,
                     nullptr,
                     "Zuvo isn't set up yet. Open the Zuvo app once, then try again."}),
    [](const ::testing::TestParamInfo<StatePicture>& info) {
        // The name becomes the last part of the test's name and must be unique and made of
        // letters, digits or underscores. The fixture also uses it for the picture's file, with
        // the slash replaced: RenderEachStateToAPicture/ready is saved as
        // RenderEachStateToAPicture-ready.png.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace zuvo::ui::qt
