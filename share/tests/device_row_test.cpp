/*
 * Draws a DeviceRow's body from a hand-built ShareModel into a Node tree and checks that tree
 * without a renderer. The parameterised test goes through the row's parts for different device and
 * model states; the tests after it cover names and clicks. A click is made by calling activate on
 * the button found in the tree, and its effect is read from the model's selection. A tree keeps
 * the look it was drawn with, so a changed state shows only in a newly drawn one.
 */
#include "zuvo/share/device_row.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "share_test_support.hpp"

namespace zuvo {
namespace {

using namespace ui;
using testing_support::device;
using testing_support::kindsOf;
using testing_support::membersOf;
using testing_support::NotificationCounter;
using K = Node::Kind;

// One state to draw the row in. The name becomes the last part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct RowCase {
    const char* name;
    bool connected;
    bool favorite;
    bool selected;
    bool working;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RowCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceRowLook : public testing::TestWithParam<RowCase> {};

TEST_P(DeviceRowLook, ShowsSelectionReachabilityNameAndFavouriteAsTheModelHasThem) {
    const RowCase& c = GetParam();
    const HandoffDevice row = device("x", c.connected, c.favorite);
    auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
    // Set in both cases, because a model built with one connected device starts with that device
    // selected.
    model->selected = c.selected ? DeviceIdSet{"x"} : DeviceIdSet{};
    model->working = c.working;
    const Node tree = DeviceRow(model, row).body();
    SCOPED_TRACE(dump(tree));

    ASSERT_EQ(tree.kind, K::button);
    EXPECT_EQ(tree.modifiers.buttonStyle, ButtonStyle::plain);
    // Selection plays no part here: SelectedButNotConnected expects a checked box on a disabled
    // button.
    EXPECT_EQ(tree.modifiers.disabled, c.working || !c.connected);
    // A toggle, heard as a check box, checked while the device is selected.
    EXPECT_EQ(tree.modifiers.accessibilityTraits, (AccessibilityTraits{c.selected, true}));
    EXPECT_EQ(tree.modifiers.keyboardShortcut, std::nullopt);

    ASSERT_EQ(tree.children.size(), 1u);
    const Node& line = tree.children[0];
    EXPECT_EQ(line.kind, K::hstack);
    EXPECT_EQ(line.verticalAlignment, VerticalAlignment::center);
    EXPECT_EQ(line.spacing, std::nullopt);
    EXPECT_EQ(line.modifiers.contentShape, ContentShape::rectangle);

    // The star sits between the name and the spacer, so the text at the end is child 4 without it
    // and child 5 with it. The assertion stops the test before a wrong shape could make the
    // indexing below run out of bounds.
    std::vector<K> expected{K::image, K::circle, K::text};
    if (c.favorite) expected.push_back(K::image);
    expected.insert(expected.end(), {K::spacer, K::text});
    ASSERT_EQ(kindsOf(line.children), expected);

    const Node& indicator = line.children[0];
    EXPECT_EQ(indicator.systemName, c.selected ? "checkmark.square.fill" : "square");
    EXPECT_EQ(indicator.modifiers.foreground,
              (Foreground{c.selected ? Color::accentColor : Color::secondary, std::nullopt}));
    EXPECT_EQ(indicator.modifiers.font, std::nullopt);

    const Node& dot = line.children[1];
    EXPECT_EQ(dot.fill, c.connected ? Color::green : Color::gray);
    EXPECT_EQ(dot.modifiers.opacity, c.connected ? std::nullopt : std::optional<double>(0.5));
    EXPECT_EQ(dot.modifiers.frame, (FrameSize{8, 8, Alignment::center}));

    EXPECT_EQ(line.children[2].text, verbatim("Device x"));
    EXPECT_EQ(line.children[2].modifiers.font, std::nullopt);
    EXPECT_EQ(line.children[2].modifiers.foreground, std::nullopt);

    if (c.favorite) {
        const Node& star = line.children[3];
        EXPECT_EQ(star.systemName, "star.fill");
        EXPECT_EQ(star.modifiers.font, Font::caption);
        EXPECT_EQ(star.modifiers.foreground, (Foreground{Color::yellow, std::nullopt}));
    }

    // Taken from the back because its index depends on the star.
    const Node& reach = line.children.back();
    EXPECT_EQ(reach.text, localizedKey(c.connected ? "Connected" : "Not nearby"));
    EXPECT_EQ(reach.modifiers.font, Font::caption);
    EXPECT_EQ(reach.modifiers.foreground, (Foreground{std::nullopt, HierarchicalStyle::secondary}));
}

// The names are given by the lambda, as in
// DeviceRow/DeviceRowLook.ShowsSelectionReachabilityNameAndFavouriteAsTheModelHasThem/ConnectedIdle.
INSTANTIATE_TEST_SUITE_P(
    DeviceRow, DeviceRowLook,
    testing::Values(RowCase{"ConnectedIdle", true, false, false, false},
                    RowCase{"ConnectedSelectedFavourite", true, true, true, false},
                    RowCase{"NotConnected", false, false, false, false},
                    RowCase{"SelectedButNotConnected", false, true, true, false},
                    RowCase{"WorkingConnected", true, false, true, true},
                    RowCase{"WorkingNotConnected", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceRow, NameIsShownExactlyAsStored) {
    // Format specifiers must come out as typed, which holds only if the name is verbatim text and
    // not a localized key; " a " shows that outer spaces are kept.
    for (const std::string name : {"50% %lld %@ %d", "%", "caf\u00e9 \u2026", " a "}) {
        const HandoffDevice row("x", name, true, false);
        const auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
        const Node tree = DeviceRow(model, row).body();
        const auto found = findText(tree, name);
        ASSERT_EQ(found.size(), 1u) << dump(tree);
        EXPECT_EQ(found[0].node->text, verbatim(name));
    }
}

// A device without a name, or with only white space for one, shows and is spoken as one.
TEST(DeviceRow, ADeviceWithoutANameIsAnUnnamedDevice) {
    for (const std::string name : {"", " ", "\t\n"}) {
        const HandoffDevice row("x", name, true, false);
        const auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
        const Node tree = DeviceRow(model, row).body();
        // Child 2 of the line is the name, after the check box and the dot.
        const Node& shown = tree.children.at(0).children.at(2);
        EXPECT_EQ(shown.text, localizedKey("Unnamed device")) << dump(tree);
        EXPECT_EQ(shown.modifiers.foreground,
                  (Foreground{std::nullopt, HierarchicalStyle::secondary}));
    }
}

TEST(DeviceRow, EachClickTogglesTheDeviceWithOneNotification) {
    // Two connected devices, so that nothing is selected at first; a lone one would be, and the
    // first click would clear it.
    const std::vector<HandoffDevice> devices{device("a", true), device("b", true)};
    const auto model = std::make_shared<ShareModel>(devices, true);
    const NotificationCounter counter(*model);

    const Node first = DeviceRow(model, devices[1]).body();
    ASSERT_TRUE(activate(findByKind(first, K::button).at(0)));
    EXPECT_EQ(membersOf(model->selected), (std::vector<std::string>{"b"}));
    EXPECT_EQ(counter.count(), 1);

    // Drawn again because the first tree still carries the unselected trait.
    const Node second = DeviceRow(model, devices[1]).body();
    EXPECT_TRUE(second.modifiers.accessibilityTraits->isSelected);
    ASSERT_TRUE(activate(findByKind(second, K::button).at(0)));
    EXPECT_TRUE(model->selected->empty());
    EXPECT_EQ(counter.count(), 2);
}

TEST(DeviceRow, ToggleFindsTheIdentifierUnderCanonicalEquivalence) {
    // The row's identifier spells the last letter as e plus a combining accent, the selection as
    // one code point: 6 bytes against 5 in UTF-8. A bytewise lookup would draw the box empty, and
    // the click would add a second entry where it should remove the first.
    const HandoffDevice row("cafe\u0301", "Caf\u00e9", true, false);
    const auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
    model->selected = {"caf\u00e9"};

    const Node tree = DeviceRow(model, row).body();
    EXPECT_EQ(tree.children.at(0).children.at(0).systemName, "checkmark.square.fill");
    ASSERT_TRUE(activate(findByKind(tree, K::button).at(0)));
    EXPECT_TRUE(model->selected->empty());
}

TEST(DeviceRow, DisabledRowIgnoresClicks) {
    struct Case {
        bool connected;
        bool working;
    };
    // The three disabled combinations; a connected device in an idle model is the one that can be
    // clicked.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        const HandoffDevice row = device("x", c.connected);
        const auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
        // Clears the initial selection of the connected case, which would otherwise fail the check
        // for an empty set.
        model->selected = {};
        model->working = c.working;
        // Subscribed after the writes above, so that the count covers the click alone.
        const NotificationCounter counter(*model);

        const Node tree = DeviceRow(model, row).body();
        EXPECT_FALSE(activate(findByKind(tree, K::button).at(0)));
        EXPECT_TRUE(model->selected->empty());
        EXPECT_EQ(counter.count(), 0);
    }
}

TEST(DeviceRow, ARowDrawnEnabledIgnoresItsToggleOnceASendStarted) {
    const HandoffDevice row = device("x", true);
    const auto model = std::make_shared<ShareModel>(std::vector<HandoffDevice>{row}, true);
    const Node tree = DeviceRow(model, row).body();  // drawn before the send started
    // Set after drawing, so the button in the tree is still enabled and the toggle itself has to
    // look at the model.
    model->working = true;

    activate(findByKind(tree, K::button).at(0));
    // The lone connected device was selected when the model was built; a toggle that went through
    // would have left the set empty.
    EXPECT_EQ(membersOf(model->selected), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace zuvo
