// The layout rules over hand-built trees, without Qt.
#include "zuvo/platform/layout_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::ui {
namespace {

// Verbatim, so the text is used as it stands and no placeholder in it is filled.
Node label(const std::string& text) {
    return Text(verbatim(text));
}

// A stack's own direction wins over the axis around it, while a ForEach takes the axis around it
// and falls back to vertical when there is none.
TEST(LayoutRules, StacksSetTheAxisAndAForEachFollowsTheStackItSitsIn) {
    const Node each = ForEach({"a"}, {label("a")});
    EXPECT_EQ(axisOf(VStack(HorizontalAlignment::leading, std::nullopt, {}), Axis::horizontal),
              Axis::vertical);
    EXPECT_EQ(axisOf(HStack(VerticalAlignment::center, std::nullopt, {}), std::nullopt),
              Axis::horizontal);
    EXPECT_EQ(axisOf(each, Axis::horizontal), Axis::horizontal);
    EXPECT_EQ(axisOf(each, std::nullopt), Axis::vertical);
    // A text has no direction of its own, so the absent enclosing axis comes back unchanged.
    EXPECT_EQ(axisOf(label("a"), std::nullopt), std::nullopt);
    EXPECT_EQ(crossAxis(Axis::vertical), Axis::horizontal);
    EXPECT_EQ(crossAxis(Axis::horizontal), Axis::vertical);
}

// The axis is the direction asked about and enclosing is the direction of the stack around the
// node. They are separate inputs because a spacer's answer depends on both, while a circle's
// depends on neither.
TEST(LayoutRules, WhatTakesTheRoomItIsOffered) {
    struct Case {
        const char* what;
        Node node;
        Axis axis;
        std::optional<Axis> enclosing;
        bool flexible;
    };
    // Many cases come in pairs that differ in one input, such as the spacer along and across its
    // stack, or the circle with and without a frame. In the ForEach case only the first child is
    // flexible, which is enough because the first stands for the rest.
    const Case cases[] = {
        {"a spacer along its stack", Spacer(), Axis::horizontal, Axis::horizontal, true},
        {"a spacer across its stack", Spacer(), Axis::vertical, Axis::horizontal, false},
        {"a spacer outside a stack", Spacer(), Axis::vertical, std::nullopt, false},
        {"a circle", Circle(Color::green), Axis::vertical, std::nullopt, true},
        {"a framed circle", Circle(Color::green).frame(8, 8), Axis::vertical, std::nullopt, false},
        {"a progress row across", ProgressView(verbatim("busy")), Axis::horizontal, std::nullopt,
         true},
        {"a progress row down", ProgressView(verbatim("busy")), Axis::vertical, std::nullopt,
         false},
        {"a text", label("a"), Axis::horizontal, Axis::horizontal, false},
        {"an image", Image("circle"), Axis::horizontal, std::nullopt, false},
        {"a row with a spacer", HStack(VerticalAlignment::center, 4, {label("a"), Spacer()}),
         Axis::horizontal, Axis::vertical, true},
        {"a row's spacer does not stretch it down",
         HStack(VerticalAlignment::center, 4, {label("a"), Spacer()}), Axis::vertical,
         Axis::vertical, false},
        {"a button around a flexible label",
         Button([] {}, HStack(VerticalAlignment::center, std::nullopt, {label("a"), Spacer()})),
         Axis::horizontal, Axis::vertical, true},
        {"a ForEach as its first child",
         ForEach({"a", "b"},
                 {HStack(VerticalAlignment::center, 4, {label("a"), Spacer()}), label("b")}),
         Axis::horizontal, Axis::vertical, true},
        {"an empty ForEach", ForEach({}, {}), Axis::horizontal, Axis::vertical, false},
        {"a framed row with a spacer",
         HStack(VerticalAlignment::center, 4, {label("a"), Spacer()}).frame(100, 20),
         Axis::horizontal, Axis::vertical, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flexible(c.node, c.axis, c.enclosing), c.flexible);
    }
    // One flexible node is enough: the text is not flexible, but the circle after it is.
    EXPECT_TRUE(anyFlexible({label("a"), Circle(Color::red)}, Axis::vertical, Axis::vertical));
    EXPECT_FALSE(anyFlexible({label("a"), Image("circle")}, Axis::vertical, Axis::vertical));
}

// The axis passed is the stack's own, so the question is about the other direction. In a vertical
// stack an image is narrower than the stack and needs aligning, while a progress row already fills
// the width.
TEST(LayoutRules, AStackAlignsWhatNeitherFillsItsCrossAxisNorAlignsItsOwnLines) {
    EXPECT_TRUE(alignedAcross(Image("circle"), Axis::vertical));
    // A text is left out by its kind and not by its size, as it is not flexible across the stack
    // either.
    EXPECT_FALSE(alignedAcross(label("a"), Axis::vertical));
    EXPECT_FALSE(alignedAcross(ProgressView(verbatim("busy")), Axis::vertical));  // fills across
    EXPECT_TRUE(alignedAcross(ProgressView(verbatim("busy")), Axis::horizontal));
    EXPECT_FALSE(alignedAcross(Circle(Color::gray), Axis::horizontal));
}

// The two flags stand for horizontal and vertical, and each is true when no child is flexible in
// that direction.
TEST(LayoutRules, AFrameAlignsItsContentOnlyWhereNoChildFillsIt) {
    const Node row = HStack(VerticalAlignment::center, std::nullopt, {label("a"), Spacer()});
    EXPECT_EQ(framePlacement(row, Axis::horizontal), FramePlacement{});  // no frame
    Node framed = HStack(VerticalAlignment::center, std::nullopt, {label("a"), Spacer()})
                      .frame(100, 40, Alignment::leading);
    // The spacer fills the framed row's width, so nothing is left to place horizontally; no child
    // fills its height, so the content is still placed vertically.
    EXPECT_EQ(framePlacement(framed, Axis::horizontal), (FramePlacement{false, true}));
    Node fixed = VStack(HorizontalAlignment::center, std::nullopt, {label("a"), Image("circle")})
                     .frame(100, 40);
    // Neither the text nor the image is flexible, so the frame places the content in both
    // directions.
    EXPECT_EQ(framePlacement(fixed, Axis::vertical), (FramePlacement{true, true}));
}

// The last argument is the spacing of the stack around the node. A stack ignores it in favour of
// its own value or the default; a ForEach uses it, but only when there is a stack around it.
TEST(LayoutRules, SpacingIsTheStacksOwnAndAForEachTakesItsStacks) {
    const Node each = ForEach({}, {});
    EXPECT_EQ(spacingOf(VStack(HorizontalAlignment::leading, 12, {}), Axis::vertical, 4), 12);
    EXPECT_EQ(spacingOf(HStack(VerticalAlignment::center, std::nullopt, {}), Axis::vertical, 4),
              defaultStackSpacing);
    EXPECT_EQ(spacingOf(each, Axis::vertical, 4), 4);
    EXPECT_EQ(spacingOf(each, Axis::horizontal, 6), 6);
    // The 4 is passed but not used, because without an enclosing axis there is no stack to take it
    // from.
    EXPECT_EQ(spacingOf(each, std::nullopt, 4), defaultStackSpacing);
}

}  // namespace
}  // namespace zuvo::ui
