/*
 * Checks the view tree from its builders to the actions its buttons run, using small trees built
 * by hand. The first tests cover text resolution, progress fractions and lookups; the later ones
 * cover building, lazy lists, searching, inherited values, enabling, shortcuts and the dump. Found
 * references point into the tree they came from, so trees are kept in local variables for as long
 * as a reference is used. Actions and row makers count their runs in local variables, which shows
 * whether and how often something ran.
 */
#include "zuvo/platform/view_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::ui {
namespace {

TEST(ResolvedText, FillsEachPlaceholderOfAKeyAndLeavesVerbatimTextAlone) {
    struct Case {
        TextContent text;
        std::string expected;
    };
    // The smallest value has no positive counterpart, so it shows that the sign is written without
    // negating the number.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Numbers and texts are counted separately: in the last case "%@" takes "Pixel", "%lld" takes
    // 3, and the next "%@" takes "done". A percent sign that starts no known placeholder stays as
    // it is.
    const Case cases[] = {
        {localizedKey("Send to…"), "Send to…"},
        {localizedKey("%lld files", 0), "0 files"},
        {localizedKey("%lld files", 3), "3 files"},
        {localizedKey("Send to %lld devices", 2), "Send to 2 devices"},
        {localizedKey("%lld of %lld", 1, -2), "1 of -2"},
        {localizedKey("%lld", min), "-9223372036854775808"},
        {localizedKey("%lld and %lld", 4), "4 and %lld"},  // a missing argument stays a placeholder
        {verbatim("100% %lld %@ %d"), "100% %lld %@ %d"},
        {verbatim(""), ""},
        // Texts fill "%@" in order, as they are: one that holds a placeholder is not filled in.
        {localizedFormat("Preparing for %@… %@ of %@", {"Ada's %@ %lld", "2.1", "4.0 GB"}),
         "Preparing for Ada's %@ %lld… 2.1 of 4.0 GB"},
        {localizedFormat("%@ and %@", {"A"}), "A and %@"},
        {localizedFormat("100% of %@", {"B"}), "100% of B"},
        {TextContent{TextContent::Kind::localized, "%@: %lld files, %@", {3}, {"Pixel", "done"}},
         "Pixel: 3 files, done"},
    };
    // The key is printed on failure, since the loop would otherwise not say which case it was.
    for (const Case& c : cases) EXPECT_EQ(resolvedText(c.text), c.expected) << c.text.value;
}

// A determinate indicator holds the fraction of its work done, 0 to 1 whatever it is given.
TEST(ProgressViewNode, HoldsTheFractionDoneWithinZeroAndOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, total, fraction;
    };
    // The inputs cover a plain fraction, large amounts (2.1e9 of 4e9 is 0.525), too much, a
    // negative value, a zero total and NaN on either side. The zero total and both NaN cases must
    // give 0 and not a NaN.
    for (const Case& c : {Case{0.5, 1, 0.5}, Case{2.1e9, 4e9, 0.525}, Case{5, 4, 1}, Case{-1, 4, 0},
                          Case{1, 0, 0}, Case{nan, 1, 0}, Case{1, nan, 0}}) {
        const Node node = ProgressView(localizedKey("Copying…"), c.value, c.total);
        // Stops the test before the next line reads an empty optional.
        ASSERT_TRUE(node.fractionCompleted) << c.value << " of " << c.total;
        EXPECT_DOUBLE_EQ(*node.fractionCompleted, c.fraction) << c.value << " of " << c.total;
    }
    // Without a value the fraction is absent, which is different from 0.
    EXPECT_EQ(ProgressView(localizedKey("Copying…")).fractionCompleted, std::nullopt);
}

// A lookup of two keys in a language with a singular and a plural, recording what it is asked.
TEST(TextLookup, TranslatesKeysWithTheFirstArgumentAsTheCountAndLeavesTheRestEnglish) {
    using Asked = std::pair<std::string, std::optional<std::int64_t>>;
    std::vector<Asked> asked;
    const TextLookup german = [&asked](const std::string& key, std::optional<std::int64_t> count) {
        // Recorded before the key is looked up, so questions it has no answer for are seen too.
        asked.emplace_back(key, count);
        std::optional<std::string> translation;
        // The translation is itself a format: the lookup picks the singular for a count of 1, and
        // the number is filled in afterwards.
        if (key == "%lld files") translation = count == 1 ? "%lld Datei" : "%lld Dateien";
        if (key == "%lld of %lld") translation = "%lld von %lld";
        // Stays empty for an unknown key, which makes resolvedText fall back to the key.
        return translation;
    };
    EXPECT_EQ(resolvedText(localizedKey("%lld files", 1), german), "1 Datei");
    EXPECT_EQ(resolvedText(localizedKey("%lld files", 2), german), "2 Dateien");
    EXPECT_EQ(resolvedText(localizedKey("%lld of %lld", 3, 4), german), "3 von 4");
    EXPECT_EQ(resolvedText(localizedKey("Send to…"), german), "Send to…");  // unknown to it
    EXPECT_EQ(resolvedText(verbatim("%lld files"), german), "%lld files");
    // Five texts were resolved but four questions are recorded, because verbatim text is returned
    // before the lookup is asked. The count is the first argument only, 3 for "3 of 4", and is
    // absent for a key without arguments.
    EXPECT_EQ(asked, (std::vector<Asked>{{"%lld files", 1},
                                         {"%lld files", 2},
                                         {"%lld of %lld", 3},
                                         {"Send to…", std::nullopt}}));

    EXPECT_EQ(resolvedText(localizedKey("%lld files", 2)), "2 files");
    // Still four: the call without a lookup did not reach the recording one.
    EXPECT_EQ(asked.size(), 4u);
}

// Modifiers are chained on a node and return it changed, so a whole tree can be written as one
// expression and its fields compared afterwards.
TEST(ViewTree, BuildersAndModifiersRecordWhatTheyAreGiven) {
    Node tree = VStack(HorizontalAlignment::leading, 12,
                       {Text(localizedKey("Title")).font(Font::headline),
                        Circle(Color::gray).opacity(0.5).frame(8, 8),
                        ForEach({"a", "b"}, {Text(verbatim("A")), Text(verbatim("B"))})})
                    .padding(EdgeInsets::all(16))
                    .frame(360, 280, Alignment::center);

    EXPECT_EQ(tree.kind, Node::Kind::vstack);
    EXPECT_EQ(tree.horizontalAlignment, HorizontalAlignment::leading);
    EXPECT_EQ(tree.spacing, 12.0);
    EXPECT_EQ(tree.modifiers.padding, EdgeInsets::all(16));
    EXPECT_EQ(tree.modifiers.frame, (FrameSize{360, 280, Alignment::center}));
    ASSERT_EQ(tree.children.size(), 3u);
    EXPECT_EQ(tree.children[1].fill, Color::gray);
    EXPECT_EQ(tree.children[1].modifiers.opacity, 0.5);
    // The alignment was not given for this frame, so centre is its default.
    EXPECT_EQ(tree.children[1].modifiers.frame, (FrameSize{8, 8, Alignment::center}));
    const Node& list = tree.children[2];
    ASSERT_EQ(list.children.size(), 2u);
    // The identifiers were passed beside the children and are now stored in them, in the same
    // order.
    EXPECT_EQ(list.children[0].id, "a");
    EXPECT_EQ(list.children[1].id, "b");
    // One identifier for no children: the counts must match, or a child would be left without its
    // own identifier.
    EXPECT_THROW(ForEach({"a"}, {}), std::invalid_argument);
}

// A lazy ForEach makes a child only when asked for it, each time afresh; expanded() makes them
// all, into a tree whose queries see every child with its id.
TEST(ViewTree, ALazyForEachMakesItsChildrenWhenAskedFor) {
    // Counts the runs of the content function, which is how the test tells making a child from
    // merely holding the list.
    int made = 0;
    const Node list = ForEach(
        3, [](std::size_t i) { return "id" + std::to_string(i); },
        [&made](std::size_t i) {
            ++made;
            return Text(verbatim("row " + std::to_string(i)));
        });
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(list.children.empty());
    // The count is known without making a row, even though the children vector is empty.
    EXPECT_EQ(childCount(list), 3u);
    const Node second = childAt(list, 1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(second.id, "id1");
    EXPECT_EQ(second.text, verbatim("row 1"));
    // The index is checked before the content runs, so this call does not add to the counter.
    EXPECT_THROW(childAt(list, 3), std::out_of_range);

    const Node tree = expanded(VStack(HorizontalAlignment::leading, 12, {Text(verbatim("x")), list}));
    // One row from childAt and three from expanded; the row made earlier is not reused, and
    // putting the list into the stack made none.
    EXPECT_EQ(made, 4);
    const Node& rows = tree.children.at(1);
    // The expanded list is an ordinary one, so searches now reach its rows.
    EXPECT_EQ(rows.lazyChildren, nullptr);
    ASSERT_EQ(rows.children.size(), 3u);
    EXPECT_EQ(rows.children[2].id, "id2");
    EXPECT_EQ(findText(tree, "row 2").size(), 1u);
    // The stack's direct children are counted, the text and the list, and not the rows below them.
    EXPECT_EQ(childCount(tree), 2u);
    // The dump of the unexpanded list gives the number of rows instead of the rows.
    EXPECT_NE(dump(list).find("3 made when needed"), std::string::npos) << dump(list);
    // The identifier function is empty, and the list is refused when it is built rather than when
    // a row is first asked for.
    EXPECT_THROW(ForEach(1, {}, [](std::size_t) { return Spacer(); }), std::invalid_argument);
}

// Pre-order puts a node before its children and an earlier sibling's subtree before a later
// sibling.
TEST(ViewTree, FindsNodesInPreOrderWithTheirAncestors) {
    const Node tree =
        VStack(HorizontalAlignment::leading, std::nullopt,
               {Text(verbatim("x")), HStack(VerticalAlignment::center, std::nullopt,
                                            {Text(verbatim("y")), Text(verbatim("x"))})});

    const auto xs = findText(tree, "x");
    ASSERT_EQ(xs.size(), 2u);
    // Addresses are compared, because a reference must lead to the node in the tree itself and not
    // to an equal copy.
    EXPECT_EQ(xs[0].node, &tree.children[0]);
    EXPECT_EQ(xs[0].ancestors, (std::vector<const Node*>{&tree}));
    EXPECT_EQ(xs[1].node, &tree.children[1].children[1]);
    // The path is ordered from the root down to the direct parent and leaves out the node itself.
    EXPECT_EQ(xs[1].ancestors, (std::vector<const Node*>{&tree, &tree.children[1]}));
    EXPECT_EQ(findByKind(tree, Node::Kind::text).size(), 3u);
    EXPECT_TRUE(findText(tree, "z").empty());
    // The text "x" exists, but there is no button around it, so the reference is empty and
    // converts to false.
    EXPECT_FALSE(findButton(tree, "x"));
}

// The root sets a colour, the inner stack a font and a style, and one text a font of its own. The
// three texts thus take their values from different distances.
TEST(ViewTree, EnvironmentValuesComeFromTheNearestNodeThatSetsThem) {
    const Node tree =
        VStack(HorizontalAlignment::leading, std::nullopt,
               {HStack(VerticalAlignment::center, std::nullopt,
                       {Text(verbatim("inner")).font(Font::headline), Text(verbatim("plain"))})
                    .font(Font::caption)
                    .foregroundStyle(HierarchicalStyle::secondary),
                Text(verbatim("outside"))})
            .foregroundColor(Color::red);

    // The at call throws when nothing was found, so a failed search ends the test here instead of
    // reading past an empty vector.
    const NodeRef inner = findText(tree, "inner").at(0);
    const NodeRef plain = findText(tree, "plain").at(0);
    const NodeRef outside = findText(tree, "outside").at(0);
    EXPECT_EQ(effectiveFont(inner), Font::headline);
    EXPECT_EQ(effectiveFont(plain), Font::caption);
    // Its sibling stack sets a font, but only the node and its ancestors are asked.
    EXPECT_EQ(effectiveFont(outside), std::nullopt);
    // The red of the root does not appear beside the style: the stack's foreground replaces the
    // outer one as a whole.
    EXPECT_EQ(effectiveForeground(plain), (Foreground{std::nullopt, HierarchicalStyle::secondary}));
    EXPECT_EQ(effectiveForeground(outside), (Foreground{Color::red, std::nullopt}));
}

// A button inside a stack, with enabling switched off at the stack, the button or neither.
struct Enabling {
    bool stackDisabled;
    bool buttonDisabled;
    bool enabled;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Enabling. Failures then name the case in words instead of showing its bytes.
void PrintTo(const Enabling& e, std::ostream* os) {
    *os << "stack " << (e.stackDisabled ? "disabled" : "enabled") << ", button "
        << (e.buttonDisabled ? "disabled" : "enabled");
}

// Needs no set-up of its own; the class only ties the parameter type to the test.
class ButtonEnabling : public testing::TestWithParam<Enabling> {};

// Runs once for each combination and checks that the query, a direct activation and the default
// shortcut agree with one another.
TEST_P(ButtonEnabling, ActivationAndReturnRunTheActionOnlyWhenEnabledThroughoutTheChain) {
    const Enabling e = GetParam();
    int clicks = 0;
    const Node tree = VStack(HorizontalAlignment::leading, std::nullopt,
                             {Button([&] { ++clicks; }, Text(localizedKey("Send")))
                                  .keyboardShortcut(KeyboardShortcut::defaultAction)
                                  .disabled(e.buttonDisabled)
                                  .disabled(false)})  // turning off twice cannot turn it back on
                          .disabled(e.stackDisabled);

    const NodeRef button = findButton(tree, "Send");
    // An empty reference would make the disabled cases pass for the wrong reason, so finding the
    // button is required first.
    ASSERT_TRUE(button) << dump(tree);
    EXPECT_EQ(isEnabled(button), e.enabled);
    EXPECT_EQ(activate(button), e.enabled);
    EXPECT_EQ(pressDefaultAction(tree), e.enabled);
    // Two ways of pressing were tried, so an enabled button has run its action twice and a
    // disabled one not at all.
    EXPECT_EQ(clicks, e.enabled ? 2 : 0);
}

// All four combinations of the two switches; only the one with neither disabled is enabled.
INSTANTIATE_TEST_SUITE_P(ViewTree, ButtonEnabling,
                         testing::Values(Enabling{false, false, true}, Enabling{true, false, false},
                                         Enabling{false, true, false},
                                         Enabling{true, true, false}));

// Two buttons carry the default shortcut and the first of them is disabled, so the press has to
// pass over it and reach the second.
TEST(ViewTree, ReturnActsOnlyOnTheEnabledDefaultButton) {
    int plain = 0;
    int fallback = 0;
    const Node tree =
        VStack(HorizontalAlignment::leading, std::nullopt,
               {Button([&] { ++plain; }, Text(localizedKey("Cancel"))),
                Button([] { FAIL() << "disabled default button ran"; }, Text(localizedKey("A")))
                    .keyboardShortcut(KeyboardShortcut::defaultAction)
                    .disabled(true),
                Button([&] { ++fallback; }, Text(localizedKey("B")))
                    .keyboardShortcut(KeyboardShortcut::defaultAction)});

    // The action of the disabled button reports a failure by itself, so the test fails if it runs
    // even though the second one would run too.
    EXPECT_TRUE(pressDefaultAction(tree));
    EXPECT_EQ(fallback, 1);
    EXPECT_EQ(plain, 0);
    EXPECT_FALSE(pressDefaultAction(Text(verbatim("no buttons"))));
    // The search returns the text inside the Cancel button, and activation does not climb from a
    // label to the button around it.
    EXPECT_FALSE(activate(findText(tree, "Cancel").at(0)));  // not a button
}

// One button is labelled Cancel without a shortcut and another is labelled Close with the cancel
// one, so label and marker point to different buttons.
TEST(ViewTree, EscapeActsOnTheMarkedCancelButtonWhateverItsLabel) {
    int dismissed = 0;
    int labelledCancel = 0;
    // Builds a fresh tree per call. The actions capture the counters by reference, so presses on
    // different trees add up in the same two numbers.
    const auto tree = [&](bool disabled) {
        return VStack(HorizontalAlignment::leading, std::nullopt,
                      {Button([&] { ++labelledCancel; }, Text(localizedKey("Cancel"))),
                       Button([&] { ++dismissed; }, Text(localizedKey("Close")))
                           .keyboardShortcut(KeyboardShortcut::cancelAction)
                           .disabled(disabled)});
    };
    EXPECT_TRUE(pressCancelAction(tree(false)));
    // The only marked button is disabled, and the press does not fall back on the one labelled
    // Cancel.
    EXPECT_FALSE(pressCancelAction(tree(true)));
    EXPECT_FALSE(pressDefaultAction(tree(false))) << "the cancel action is not the default one";
    // One of the two cancel presses was on an enabled button, and the default press found no
    // button at all.
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(labelledCancel, 0) << "a text is no marker";
    EXPECT_NE(dump(tree(false)).find("keyboardShortcut(cancelAction)"), std::string::npos);
}

// Fragments are searched for instead of the whole dump, so the test pins only the parts it names.
TEST(ViewTree, DumpShowsKindsTextsAndModifiersIndented) {
    const Node tree = VStack(HorizontalAlignment::leading, 12,
                             {Text(localizedKey("%lld files", 2)).font(Font::caption),
                              Image("star.fill").foregroundColor(Color::yellow)});
    const std::string text = dump(tree);
    EXPECT_NE(text.find("VStack leading spacing 12"), std::string::npos) << text;
    // The leading newline and two spaces show that the text sits on a line of its own, one level
    // below the stack. The line holds the key, its argument, the filled-in text and then the
    // modifier.
    EXPECT_NE(text.find("\n  Text key \"%lld files\" 2 -> \"2 files\" font(caption)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  Image \"star.fill\" foregroundColor(yellow)"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace zuvo::ui
