/*
 * Checks the sheet drawn by ShareView as a tree of nodes, without a window. A test sets up a
 * ShareModel, builds the tree with body(), then inspects its nodes or presses its buttons through
 * the support helpers. A tree is a snapshot of what was drawn, while its button actions reach back
 * to the live model, so several tests change the model between drawing and pressing. Column
 * positions matter throughout: in the ready state the items run header, file count, device list,
 * Send, then any status lines, a spacer and the footer.
 */
#include "zuvo/share/share_view.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share_test_support.hpp"

namespace zuvo {
namespace {

using namespace ui;
using testing_support::device;
using testing_support::idsOf;
using testing_support::kindsOf;
using testing_support::refTo;
using K = Node::Kind;

// These messages are compared as localization keys, so they must match the view's text character
// for character, including the curly quotes and the ellipsis in the next one.
const std::string notSetUp = "Zuvo isn't set up yet. Open the Zuvo app once, then try again.";
const std::string noDevices =
    "No devices paired. Open Zuvo and choose \u201cAdd Device\u2026\u201d.";
const std::string unreadableDevices =
    "Zuvo's device list can't be read. Open Zuvo, then try again.";
// No fixed colour, just the hierarchical level. Comparisons cover the whole Foreground value, so
// the expected style has to leave the colour empty.
const Foreground secondaryStyle{std::nullopt, HierarchicalStyle::secondary};

// Builds a model that has a store and three devices. Many tests rely on these roles: a is the
// connected favourite and so starts out selected, b is connected but not selected, and c is not
// connected and can't be chosen.
std::shared_ptr<ShareModel> readyModel(std::int64_t fileCount = 1) {
    auto model = std::make_shared<ShareModel>(
        std::vector<HandoffDevice>{device("a", true, true), device("b", true), device("c", false)},
        true);
    // Send stays disabled at a count of 0, as the NoFilesYet case shows, so the default of 1 lets
    // tests press it without further setup.
    model->fileCount = fileCount;
    return model;
}

// The sheet's column: the one stack inside the frame and the inset.
const std::vector<Node>& column(const Node& tree) {
    // The reference points into the tree passed in, so callers that keep it must hold the tree in
    // a named variable for as long as they use it.
    return tree.children;
}

// Checks what the states share: the outer stack, the header and the footer. A failed ASSERT here
// returns from this helper and not from the calling test, so callers still check the column's
// shape themselves before indexing into it.
void expectFrameAndFooter(const Node& tree) {
    EXPECT_EQ(tree.kind, K::vstack);
    EXPECT_EQ(tree.horizontalAlignment, HorizontalAlignment::leading);
    EXPECT_EQ(tree.spacing, 12.0);
    EXPECT_EQ(tree.modifiers.padding, (EdgeInsets{16, 16, 16, 16}));
    EXPECT_EQ(tree.modifiers.frame, (FrameSize{360, 280, Alignment::center}));

    const auto& items = column(tree);
    // Guards the indexing below: with fewer than two items, the unsigned size() - 2 would wrap
    // around to a huge index. Four is the shortest column, made of header, message, spacer and
    // footer.
    ASSERT_GE(items.size(), 4u);
    const Node& header = items.front();
    EXPECT_EQ(header.text, localizedKey("Send to\u2026"));
    EXPECT_EQ(header.modifiers.font, Font::headline);
    EXPECT_FALSE(header.modifiers.foreground);

    // The spacer sits just before the footer whatever comes above it, so it is found by counting
    // from the end of the column.
    EXPECT_EQ(items[items.size() - 2].kind, K::spacer);
    const Node& footer = items.back();
    EXPECT_EQ(footer.kind, K::hstack);
    EXPECT_EQ(footer.verticalAlignment, VerticalAlignment::center);
    EXPECT_EQ(footer.spacing, std::nullopt);
    // Must stop here on a mismatch, since the next line reads the second child.
    ASSERT_EQ(kindsOf(footer.children), (std::vector<K>{K::spacer, K::button}));
    const Node& cancel = footer.children[1];
    ASSERT_EQ(cancel.children.size(), 1u);
    EXPECT_EQ(cancel.children[0].text, localizedKey("Cancel"));
    // Cancel carries no style of its own, which leaves the prominent style to Send.
    EXPECT_EQ(cancel.modifiers.buttonStyle, std::nullopt);
    EXPECT_EQ(cancel.modifiers.keyboardShortcut, KeyboardShortcut::cancelAction);  // Escape
    EXPECT_FALSE(cancel.modifiers.disabled);
}

struct MessageCase {
    const char* name;
    bool hasStore;
    bool devicesUnreadable;
    std::vector<HandoffDevice> devices;
    std::string message;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the same namespace
// as MessageCase. Without it, a failure would print the struct as raw bytes instead of the case's
// name.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds nothing to the base class; it gives the parameterized tests below a suite name and a
// parameter type.
class MessageState : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageState, ShowsHeaderMessageSpaceAndCancelOnly) {
    const MessageCase& c = GetParam();
    auto model = std::make_shared<ShareModel>(c.devices, c.hasStore, c.devicesUnreadable);
    // Files are counted on purpose: the exact list of kinds below then proves that no count line
    // appears while the sheet shows a message.
    model->fileCount = 3;
    const Node tree = ShareView(model).body();

    expectFrameAndFooter(tree);
    ASSERT_EQ(kindsOf(column(tree)), (std::vector<K>{K::text, K::text, K::spacer, K::hstack}))
        << dump(tree);
    // The second item is the message. It is compared with localizedKey, so it must be a
    // translatable key and not verbatim text.
    const Node& message = column(tree)[1];
    EXPECT_EQ(message.text, localizedKey(c.message));
    EXPECT_EQ(message.modifiers.font, std::nullopt);
    EXPECT_EQ(message.modifiers.foreground, secondaryStyle);
    EXPECT_FALSE(findButton(tree, "Send"));
    EXPECT_TRUE(findByKind(tree, K::forEach).empty());
}

// The cases also fix which message wins. A missing store comes first, even with devices present or
// with an unreadable list; after that an unreadable list beats the empty one, although its device
// vector is empty too.
INSTANTIATE_TEST_SUITE_P(
    ShareView, MessageState,
    testing::Values(MessageCase{"NoStore", false, false, {}, notSetUp},
                    MessageCase{"NoStoreWithDevices", false, false, {device("a", true)}, notSetUp},
                    MessageCase{"NoStoreNorReadableList", false, true, {}, notSetUp},
                    MessageCase{"NoDevices", true, false, {}, noDevices},
                    MessageCase{"DeviceListUnreadable", true, true, {}, unreadableDevices}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareView, ReadyStateListsCountRowsAndSendAsItemsOfTheColumn) {
    const auto model = readyModel();
    // expanded() fills in the rows of the lazy list. In a tree straight from body(), the forEach
    // node has no children and the row checks below would find nothing.
    const Node tree = expanded(ShareView(model).body());

    expectFrameAndFooter(tree);
    ASSERT_EQ(kindsOf(column(tree)),
              (std::vector<K>{K::text, K::text, K::forEach, K::button, K::spacer, K::hstack}))
        << dump(tree);
    const Node& rows = column(tree)[2];
    EXPECT_EQ(kindsOf(rows.children), (std::vector<K>{K::button, K::button, K::button}));
    std::vector<std::string> rowIds;
    for (const Node& row : rows.children) rowIds.push_back(row.id);
    // Compares ids in sequence, so the rows must keep the model's order as well as its members.
    EXPECT_EQ(rowIds, idsOf(model->devices));
    for (const auto& name : {"Device a", "Device b", "Device c"}) {
        EXPECT_EQ(findText(rows, name).size(), 1u) << name;
    }

    const Node& send = column(tree)[3];
    EXPECT_EQ(send.modifiers.buttonStyle, ButtonStyle::borderedProminent);
    EXPECT_EQ(send.modifiers.keyboardShortcut, KeyboardShortcut::defaultAction);
}

// The list opens on the first chosen device, in list order; with none chosen it opens at the top.
TEST(ShareView, TheListOpensOnTheFirstChosenDevice) {
    // Here the favourite, b, is not connected, so unlike in readyModel() nothing is selected at
    // the start.
    const auto model = std::make_shared<ShareModel>(
        std::vector<HandoffDevice>{device("a", true), device("b", false, true), device("c", true),
                                   device("d", true)},
        true);
    const auto opensOn = [&] {
        // The lambda returns the position by value, copied before the temporary tree is destroyed
        // at the end of this statement.
        return column(ShareView(model).body())[2].modifiers.scrollPosition;
    };
    EXPECT_EQ(opensOn(), std::nullopt) << "two connected, no connected favourite: none chosen";
    // With d, b and c selected, b drops out as not connected, leaving c and d. c comes first in
    // the device list, so the list opens there, whatever order the ids were given in.
    model->selected = DeviceIdSet{"d", "b", "c"};
    EXPECT_EQ(opensOn(), "c") << "b is not connected, so not chosen";
}

TEST(ShareView, FileCountTextSaysOneFileOrTheCountedKey) {
    struct Case {
        std::int64_t count;
        TextContent text;
        std::string shown;
    };
    // Only a count of exactly 1 uses the singular key. Zero goes through the counted key and reads
    // "0 files".
    const Case cases[] = {{0, localizedKey("%lld files", 0), "0 files"},
                          {1, localizedKey("1 file"), "1 file"},
                          {2, localizedKey("%lld files", 2), "2 files"},
                          {100, localizedKey("%lld files", 100), "100 files"}};
    for (const Case& c : cases) {
        const Node tree = ShareView(readyModel(c.count)).body();
        const Node& count = column(tree).at(1);
        EXPECT_EQ(count.text, c.text) << c.count;
        EXPECT_EQ(resolvedText(count.text), c.shown);
        EXPECT_EQ(count.modifiers.font, Font::caption);
        EXPECT_EQ(count.modifiers.foreground, secondaryStyle);
    }
}

struct SendCase {
    const char* name;
    std::int64_t fileCount;
    bool working;
    DeviceIdSet selected;  // of a (connected), b (connected), c (not connected)
    std::string label;
    bool enabled;
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

// Like MessageState, an empty fixture that ties the cases to the suite.
class SendButton : public testing::TestWithParam<SendCase> {};

TEST_P(SendButton, LabelEnablingAndReturnFollowTheModel) {
    const SendCase& c = GetParam();
    const auto model = readyModel(c.fileCount);
    model->selected = c.selected;
    model->working = c.working;
    // Records the ids passed in each call, so the test can check both how often Send ran and with
    // which devices.
    std::vector<std::vector<std::string>> sent;
    model->send = [&](std::vector<HandoffDevice> devices) { sent.push_back(idsOf(devices)); };

    const Node tree = ShareView(model).body();
    const NodeRef send = findButton(tree, c.label);
    ASSERT_TRUE(send) << dump(tree);
    // Compares addresses: the button found by its label must be the very node at index 3, not
    // another button with the same text.
    EXPECT_EQ(send.node, &column(tree).at(3));
    EXPECT_EQ(isEnabled(send), c.enabled);

    // Pressing Return and clicking are tried in turn on the same tree, and both must report
    // whether they acted. An enabled Send therefore runs twice.
    EXPECT_EQ(pressDefaultAction(tree), c.enabled);  // Return
    EXPECT_EQ(activate(send), c.enabled);            // click
    const auto chosen = idsOf(model->chosenDevices());
    using Sends = std::vector<std::vector<std::string>>;
    // The expected ids come from chosenDevices(), not from the selection. With a and c selected, c
    // is not connected, so both calls must carry just a.
    EXPECT_EQ(sent, c.enabled ? (Sends{chosen, chosen}) : Sends{});
}

// The label counts chosen devices and is separate from enabling: with none chosen it is still
// "Send", and while working it still reads "Send to 2 devices", though disabled.
INSTANTIATE_TEST_SUITE_P(
    ShareView, SendButton,
    testing::Values(SendCase{"OneChosen", 1, false, {"a"}, "Send", true},
                    SendCase{"TwoChosen", 3, false, {"a", "b"}, "Send to 2 devices", true},
                    SendCase{"CountsChosenNotSelected", 1, false, {"a", "c"}, "Send", true},
                    SendCase{"NoneChosen", 1, false, {}, "Send", false},
                    SendCase{"OnlyDisconnectedSelected", 1, false, {"c"}, "Send", false},
                    SendCase{"NoFilesYet", 0, false, {"a"}, "Send", false},
                    SendCase{"Working", 1, true, {"a", "b"}, "Send to 2 devices", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareView, SendLabelIsTheCountedKeyFromTwoChosenDevices) {
    const auto model = readyModel();
    model->selected = {"a", "b"};
    const Node tree = ShareView(model).body();
    ASSERT_EQ(column(tree).at(3).children.size(), 1u);
    // Checks the key and its argument apart, since the resolved text alone would look the same if
    // the number had been written into the key.
    EXPECT_EQ(column(tree)[3].children[0].text, localizedKey("Send to %lld devices", 2));
}

TEST(ShareView, SendPassesTheDevicesChosenAtTheMomentOfTheClick) {
    const auto model = readyModel();
    std::vector<std::vector<std::string>> sent;
    model->send = [&](std::vector<HandoffDevice> devices) { sent.push_back(idsOf(devices)); };
    const Node tree = ShareView(model).body();  // a is preselected

    model->selected.modify([](DeviceIdSet& s) { s.insert("b"); });
    // The button is still found as "Send" because the tree was drawn with one device chosen. The
    // call must nevertheless carry a and b, read from the model at the click.
    ASSERT_TRUE(activate(findButton(tree, "Send")));

    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

TEST(ShareView, SendAsksTheModelWhenItRunsNotTheTreeItWasDrawnIn) {
    // Each change comes before a redraw: Return typed twice, a double click, Space then Return.
    struct Change {
        const char* name;
        std::function<void(ShareModel&)> apply;
    };
    const std::vector<Change> changes{
        {"working", [](ShareModel& m) { m.working = true; }},
        {"onlyChosenDeselected", [](ShareModel& m) { m.selected = DeviceIdSet{}; }},
        {"onlyDisconnectedLeft", [](ShareModel& m) { m.selected = DeviceIdSet{"c"}; }}};
    for (const Change& change : changes) {
        const auto model = readyModel();
        int sends = 0;
        model->send = [&](std::vector<HandoffDevice>) { ++sends; };
        const Node tree = ShareView(model).body();  // Send enabled: a is preselected
        ASSERT_TRUE(isEnabled(findButton(tree, "Send")));

        change.apply(*model);
        // The results of these two calls are left unchecked because the old tree still shows Send
        // as enabled. What counts is that the hook is never reached.
        pressDefaultAction(tree);
        activate(findButton(tree, "Send"));
        EXPECT_EQ(sends, 0) << change.name;
    }
}

TEST(ShareView, ErrorLineIsAnnouncedAndEscapeReachesCancel) {
    const auto model = readyModel();
    model->error = std::string("Couldn't prepare the files: disk full");
    int cancels = 0;
    model->cancel = [&] { ++cancels; };
    const Node tree = ShareView(model).body();
    const auto error = findText(tree, "Couldn't prepare the files: disk full");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_TRUE(error[0].node->modifiers.accessibilityAlert);
    // Finds Cancel through its keyboard shortcut and not its label, the way Escape would.
    EXPECT_TRUE(pressCancelAction(tree));
    EXPECT_EQ(cancels, 1);
}

TEST(ShareView, ButtonsWithoutHooksDoNothing) {
    const auto model = readyModel();
    // Created once the model is set up, so it counts just the notifications caused by the presses
    // below.
    const testing_support::NotificationCounter counter(*model);
    const Node tree = ShareView(model).body();

    // The press reports true because the button is enabled and did act; with no hook set, the
    // action ends without calling anything or notifying observers.
    EXPECT_TRUE(activate(findButton(tree, "Send")));
    EXPECT_TRUE(activate(findButton(tree, "Cancel")));
    EXPECT_EQ(counter.count(), 0);
}

TEST(ShareView, CancelCallsItsHookOnceAndStaysUsableWhileWorking) {
    const auto model = readyModel();
    model->working = true;
    int cancels = 0;
    model->cancel = [&] { ++cancels; };
    // FAIL() contains a plain return, so it needs a function that returns void, as this lambda
    // does.
    model->send = [](std::vector<HandoffDevice>) { FAIL() << "Send ran while working"; };
    const Node tree = ShareView(model).body();

    const NodeRef cancel = findButton(tree, "Cancel");
    EXPECT_TRUE(isEnabled(cancel));
    EXPECT_TRUE(activate(cancel));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(pressDefaultAction(tree));  // Return never reaches Cancel
    EXPECT_EQ(cancels, 1);
}

struct StatusCase {
    const char* name;
    bool hasStore;
    bool hasDevices;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusLines : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLines, BusyIndicatorThenVerbatimErrorFollowTheStateBlockInEveryState) {
    const StatusCase& c = GetParam();
    // The percent signs and placeholders are deliberate: if the error were treated as a format or
    // a key, this text could come out changed.
    const std::string message = "Could not send: 100% of %lld %@ failed";
    // Both flags are crossed for each state, giving four drawings per case, since a status line
    // may appear alone, together with the other, or not at all.
    for (const bool working : {false, true}) {
        for (const bool failed : {false, true}) {
            std::vector<HandoffDevice> devices;
            if (c.hasDevices) devices.push_back(device("a", true));
            auto model = std::make_shared<ShareModel>(devices, c.hasStore);
            model->working = working;
            if (failed) model->error = message;
            const Node tree = ShareView(model).body();
            SCOPED_TRACE(dump(tree));

            const auto& items = column(tree);
            // The ready state adds four items: header, count, list and Send. The other states add
            // two: header and message.
            const std::size_t base = c.hasStore && c.hasDevices ? 4 : 2;  // header and state block
            // Each bool adds 0 or 1, and the final 2 stands for the spacer and footer. Ready,
            // working and failed together give 4 + 1 + 1 + 2 = 8 items.
            ASSERT_EQ(items.size(), base + working + failed + 2);
            // Steps past each status line found, which checks their order: the busy indicator
            // comes before the error, and the spacer follows whichever came last.
            std::size_t next = base;
            if (working) {
                const Node& busy = items[next++];
                EXPECT_EQ(busy.kind, K::progress);
                EXPECT_EQ(busy.text, localizedKey("Preparing files\u2026"));
            }
            if (failed) {
                const Node& error = items[next++];
                EXPECT_EQ(error.kind, K::text);
                // The error must be verbatim, so that it is neither looked up for translation nor
                // formatted.
                EXPECT_EQ(error.text, verbatim(message));
                EXPECT_EQ(resolvedText(error.text), message);
                EXPECT_EQ(error.modifiers.font, Font::caption);
                // Red and announced after a failure; while the next send runs, in the secondary
                // style and silent, so that the next failure shows and is announced anew.
                const Foreground look = working
                                            ? Foreground{std::nullopt, HierarchicalStyle::secondary}
                                            : Foreground{Color::red, std::nullopt};
                EXPECT_EQ(error.modifiers.foreground, look);
                EXPECT_EQ(error.modifiers.accessibilityAlert, !working);
            }
            EXPECT_EQ(items[next].kind, K::spacer);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ShareView, StatusLines,
                         testing::Values(StatusCase{"NotSetUp", false, false},
                                         StatusCase{"NoDevices", true, false},
                                         StatusCase{"Ready", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once a send tells how far it has come, the busy indicator is measured: the device being
// prepared, the bytes copied of the total, and the fraction done. A name is shown as it is.
TEST(ShareView, TheBusyIndicatorMeasuresASendThatTellsHowFarItHasCome) {
    auto model = readyModel();
    model->working = true;
    // Redraws on each call and returns the node by value, because the tree dies with the lambda.
    // ASSERT can't be used in a lambda that returns a value, so an empty result is handled by
    // returning a blank Node.
    const auto busy = [&] {
        const Node tree = ShareView(model).body();
        const auto found = findByKind(tree, K::progress);
        EXPECT_EQ(found.size(), 1u) << dump(tree);
        return found.empty() ? Node() : *found.front().node;
    };
    EXPECT_EQ(busy().fractionCompleted, std::nullopt) << "unmeasured until told";
    EXPECT_EQ(busy().currentValueLabel, std::nullopt);

    // The device name contains a placeholder to prove that an inserted name is not formatted
    // again. 2,100,000,000 of 4,000,000,000 bytes gives a fraction of 0.525 and, in decimal
    // gigabytes, "2.1 of 4.0 GB".
    model->progress = SendProgress{"Work %@ Laptop", 2'100'000'000, 4'000'000'000};
    const Node measured = busy();
    EXPECT_EQ(measured.text, localizedFormat("Preparing for %@\u2026", {"Work %@ Laptop"}));
    EXPECT_EQ(resolvedText(measured.text), "Preparing for Work %@ Laptop\u2026");
    ASSERT_TRUE(measured.currentValueLabel);
    EXPECT_EQ(resolvedText(*measured.currentValueLabel), "2.1 of 4.0 GB");
    ASSERT_TRUE(measured.fractionCompleted);
    EXPECT_DOUBLE_EQ(*measured.fractionCompleted, 0.525);

    // The progress value is still set here, so this shows that working alone decides whether the
    // indicator appears.
    model->working = false;
    EXPECT_TRUE(findByKind(ShareView(model).body(), K::progress).empty());
}

TEST(ShareView, EveryRowIsDisabledWhileWorkingAndKeepsItsSelection) {
    const auto model = readyModel();
    model->working = true;
    const Node tree = expanded(ShareView(model).body());

    const Node& rows = column(tree).at(2);
    for (const Node& row : rows.children) {
        EXPECT_FALSE(isEnabled(refTo(tree, row))) << row.id;
    }
    // Row a keeps its selected trait though it is disabled, and the single filled checkmark found
    // below must be its own.
    EXPECT_TRUE(rows.children.at(0).modifiers.accessibilityTraits->isSelected);
    EXPECT_EQ(
        findAll(tree, [](const Node& n) { return n.systemName == "checkmark.square.fill"; }).size(),
        1u);
}

TEST(ShareView, TogglingARowThroughTheSheetChangesTheNextDrawing) {
    const auto model = readyModel();
    const testing_support::NotificationCounter counter(*model);
    const Node before = expanded(ShareView(model).body());
    // Toggles b in addition to the preselected a. The old tree does not change; the new label
    // shows up only in the second drawing.
    ASSERT_TRUE(activate(refTo(before, column(before).at(2).children.at(1))));  // row b

    const Node after = expanded(ShareView(model).body());
    // One toggle must send exactly one notification, so that observers are not told twice about
    // one change.
    EXPECT_EQ(counter.count(), 1);
    EXPECT_TRUE(findButton(after, "Send to 2 devices")) << dump(after);
}

// The rows are made only as the list asks for them, each as the model was when the tree was
// built: 10,000 devices cost the tree nothing until a row is wanted.
TEST(ShareView, TheRowsAreMadeOnlyWhenTheListAsksForThem) {
    std::vector<HandoffDevice> many;
    // Every third device, such as 2 or 5, is not connected. Devices 4 and 7, used below, both are,
    // so they can be chosen.
    for (int i = 0; i < 10000; ++i) many.push_back(device(std::to_string(i), i % 3 != 2));
    const auto model = std::make_shared<ShareModel>(std::move(many), true);
    model->fileCount = 1;
    model->selected = DeviceIdSet{"4"};
    const Node tree = ShareView(model).body();
    const Node& rows = column(tree).at(2);
    ASSERT_EQ(rows.kind, K::forEach);
    // No rows exist yet, although childCount() already reports 10,000 and the text of the last row
    // can be read without making the others.
    EXPECT_TRUE(rows.children.empty());
    ASSERT_NE(rows.lazyChildren, nullptr);
    EXPECT_EQ(childCount(rows), 10000u);
    EXPECT_EQ(rows.modifiers.scrollPosition, "4");
    EXPECT_EQ(rows.lazyChildren->findText(9999), "Device 9999");

    // Changed after the tree was built but before any row is made. The rows must still show 4
    // selected, 7 not selected and nothing working, or one list could mix two states.
    model->selected = DeviceIdSet{"7"};
    model->working = true;
    const Node four = childAt(rows, 4);
    EXPECT_EQ(four.id, "4");
    EXPECT_TRUE(four.modifiers.accessibilityTraits->isSelected) << "as it was when built";
    EXPECT_FALSE(childAt(rows, 7).modifiers.accessibilityTraits->isSelected);
    EXPECT_FALSE(four.modifiers.disabled) << "not working when built";
}

// A device that is not nearby cannot be chosen, yet its row takes the focus, except while the
// files are prepared, when no row does. The title is a heading, and the dialog says what it is for.
TEST(ShareView, ANotNearbyRowKeepsTheFocusAndTheSheetIsDescribed) {
    const auto model = readyModel(3);
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working);
        model->working = working;
        const Node tree = expanded(ShareView(model).body());
        const Node& rows = column(tree).at(2);
        // The third row is c, the device that is not connected.
        const Node& tablet = rows.children.at(2);
        EXPECT_FALSE(isEnabled(refTo(tree, tablet)));
        EXPECT_EQ(tablet.modifiers.focusableWhenDisabled, !working);
        // b is connected, so it never asks for focus while disabled, not even when working
        // disables it.
        EXPECT_FALSE(rows.children.at(1).modifiers.focusableWhenDisabled);
        EXPECT_FALSE(activate(refTo(tree, tablet)));
        EXPECT_TRUE(column(tree).front().modifiers.accessibilityTraits->isHeader);
        EXPECT_EQ(tree.modifiers.accessibilityHint, localizedKey("Send %lld files to\u2026", 3));
    }
    model->fileCount = 1;
    // The hint follows the count like the caption does, with its own key for 1, but at 0 it is
    // left out instead of saying "0 files".
    EXPECT_EQ(ShareView(model).body().modifiers.accessibilityHint,
              localizedKey("Send 1 file to\u2026"));
    model->fileCount = 0;
    EXPECT_EQ(ShareView(model).body().modifiers.accessibilityHint, std::nullopt)
        << "no files counted yet";
}

TEST(ShareView, TheTreeDoesNotKeepTheModelAlive) {
    auto model = readyModel();
    int cancels = 0;
    model->cancel = [&] { ++cancels; };
    const Node tree = ShareView(model).body();
    const std::weak_ptr<ShareModel> watch = model;

    // Drops the only strong reference the test holds. If the tree or a button action held another,
    // the weak pointer would not expire.
    model.reset();
    EXPECT_TRUE(watch.expired());
    // The buttons are still in the tree after the model is gone. Pressing them must do nothing,
    // which requires the actions to check that the model still exists before using it.
    for (const NodeRef& button : findByKind(tree, K::button)) activate(button);
    EXPECT_EQ(cancels, 0);
}

}  // namespace
}  // namespace zuvo
