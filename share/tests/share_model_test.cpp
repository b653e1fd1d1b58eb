/*
 * Checks the state behind the sheet: which devices start out selected, how repeated ids collapse
 * into one, which devices are chosen and when observers are told. Table-driven suites cover the
 * device lists, and plain tests cover the id set, the starting values and the notifications. Two
 * orders run through the tables: the selection is a set with an order of its own, while
 * chosenDevices follows the device list. Ids match under canonical equivalence, with letter case
 * significant.
 */
#include "zuvo/share/share_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "share_test_support.hpp"

namespace zuvo {
namespace {

using testing_support::device;
using testing_support::idsOf;
using testing_support::membersOf;
using testing_support::NotificationCounter;

// The two spellings are canonically equivalent but differ in UTF-8, five bytes against six, so a
// bytewise comparison would take them for two devices.
const std::string precomposed = "caf\u00e9";  // é as one code point
const std::string decomposed = "cafe\u0301";  // e and a combining acute accent

// In this table both expectations name the same ids and can differ just in order.
// TwoConnectedFavourites lists c, b, a, so the set yields a, c while the chosen devices come as c,
// a.
struct InitialCase {
    const char* name;
    std::vector<HandoffDevice> devices;
    std::vector<std::string> selected;  // in set order
    std::vector<std::string> chosen;    // in list order
};

// Has to stay in the namespace of the type it prints, since GoogleTest looks it up by the
// argument's type.
void PrintTo(const InitialCase& c, std::ostream* os) {
    *os << c.name;
}

class InitialSelection : public testing::TestWithParam<InitialCase> {};

// Connected favourites win; without one, an only connected device is taken; otherwise nothing is.
// A disconnected favourite counts for neither rule: beside one connected device it leaves that
// device selected, and beside two it leaves the selection empty.
TEST_P(InitialSelection, PicksConnectedFavouritesElseTheOnlyConnectedDevice) {
    const InitialCase& c = GetParam();
    const ShareModel model(c.devices, true);

    EXPECT_EQ(membersOf(model.selected), c.selected);
    EXPECT_EQ(idsOf(model.chosenDevices()), c.chosen);
    EXPECT_EQ(model.devices, c.devices);  // kept as given
}

INSTANTIATE_TEST_SUITE_P(
    ShareModel, InitialSelection,
    testing::Values(
        InitialCase{"NoDevices", {}, {}, {}},
        InitialCase{"OneConnected", {device("a", true)}, {"a"}, {"a"}},
        InitialCase{"OneDisconnectedFavourite", {device("a", false, true)}, {}, {}},
        InitialCase{"TwoConnectedAndADisconnectedFavourite",
                    {device("a", true), device("b", true), device("c", false, true)},
                    {},
                    {}},
        InitialCase{"OneConnectedAndADisconnectedFavourite",
                    {device("a", true), device("b", false, true)},
                    {"a"},
                    {"a"}},
        InitialCase{"ConnectedFavouriteFirst",
                    {device("a", true, true), device("b", true), device("c", false, true)},
                    {"a"},
                    {"a"}},
        InitialCase{"TwoConnectedFavourites",
                    {device("c", true, true), device("b", true), device("a", true, true)},
                    {"a", "c"},
                    {"c", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One id is one device, however often the list names it: the first entry is the device.
struct RepeatCase {
    const char* name;
    std::vector<HandoffDevice> devices;
    // The list the model should hold after construction, with later entries of an id dropped and
    // the order of the rest unchanged.
    std::vector<HandoffDevice> kept;
    std::vector<std::string> selected;  // in set order
    std::vector<std::string> chosen;    // in list order
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatedIds : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedIds, AreOneDeviceTheFirstEntryOfTheId) {
    const RepeatCase& c = GetParam();
    ShareModel model(c.devices, true);

    EXPECT_EQ(model.devices, c.kept);
    EXPECT_EQ(membersOf(model.selected), c.selected);
    EXPECT_EQ(idsOf(model.chosenDevices()), c.chosen);
    // Selects the ids used across the table at once; those that a case does not list have no
    // effect on its chosen devices.
    model.selected = DeviceIdSet{precomposed, "a", "b", "phone", "Phone"};
    const auto connected = std::count_if(model.devices.begin(), model.devices.end(),
                                         [](const HandoffDevice& d) { return d.connected; });
    // The number comes from the list the model kept. ALaterEntryChangesNothing gives 1, since a
    // stays disconnected and just b counts, and LetterCaseMakesAnotherDevice gives 2.
    EXPECT_EQ(model.chosenDevices().size(), static_cast<std::size_t>(connected))
        << "each device once";
}

// The names and favourite flags differ so that the comparison with the kept list tells which entry
// survived. These constants use the strings defined above and must stay below them, because
// initialisation within a file follows the order of definition.
const HandoffDevice first(precomposed, "First", true, true);
const HandoffDevice second(decomposed, "Second", true, false);

// Repeats have to be dropped before the initial selection is made. Counted twice, the device in
// OneConnectedListedTwiceIsTheOnlyConnectedDevice would no longer be the only connected one, and
// nothing would be selected. In ALaterEntryChangesNothing the third entry must not turn a into a
// connected favourite, so b is selected as the only connected device.
INSTANTIATE_TEST_SUITE_P(
    ShareModel, RepeatedIds,
    testing::Values(RepeatCase{"FavouriteListedTwice",
                               {device("a", true, true), device("a", true, true)},
                               {device("a", true, true)},
                               {"a"},
                               {"a"}},
                    RepeatCase{"OneConnectedListedTwiceIsTheOnlyConnectedDevice",
                               {device("a", true), device("a", true)},
                               {device("a", true)},
                               {"a"},
                               {"a"}},
                    RepeatCase{"CanonicallyEquivalentIdsAreOneDevice",
                               {first, second},
                               {first},
                               {precomposed},
                               {precomposed}},
                    RepeatCase{"ALaterEntryChangesNothing",
                               {device("a", false), device("b", true), device("a", true, true)},
                               {device("a", false), device("b", true)},
                               {"b"},
                               {"b"}},
                    RepeatCase{"LetterCaseMakesAnotherDevice",
                               {device("phone", true), device("Phone", true)},
                               {device("phone", true), device("Phone", true)},
                               {},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChosenCase {
    const char* name;
    std::vector<HandoffDevice> devices;
    DeviceIdSet selected;
    std::vector<std::string> chosen;
};

void PrintTo(const ChosenCase& c, std::ostream* os) {
    *os << c.name;
}

class ChosenDevices : public testing::TestWithParam<ChosenCase> {};

TEST_P(ChosenDevices, AreTheSelectedConnectedDevicesInListOrder) {
    const ChosenCase& c = GetParam();
    ShareModel model(c.devices, true);
    // Replaces the choice the constructor made. NothingSelected depends on this: its only
    // connected device was preselected and would otherwise be chosen.
    model.selected = c.selected;

    EXPECT_EQ(idsOf(model.chosenDevices()), c.chosen);
}

// CanonicalEquivalenceMatches selects the decomposed spelling and expects the precomposed one
// back, because the result is made of entries from the list, not of ids from the selection. The
// unaccented "cafe" beside it must not match.
INSTANTIATE_TEST_SUITE_P(
    ShareModel, ChosenDevices,
    testing::Values(ChosenCase{"DisconnectedSelectedIsLeftOut",
                               {device("a", true), device("b", false)},
                               {"a", "b"},
                               {"a"}},
                    ChosenCase{"ListOrderNotSelectionOrder",
                               {device("z", true), device("m", true), device("a", true)},
                               {"a", "z"},
                               {"z", "a"}},
                    ChosenCase{"LetterCaseMatters",
                               {device("phone", true), device("Phone", true)},
                               {"Phone"},
                               {"Phone"}},
                    ChosenCase{"CanonicalEquivalenceMatches",
                               {device(precomposed, true), device("cafe", true)},
                               {decomposed},
                               {precomposed}},
                    ChosenCase{"UnknownIdentifierIsIgnored", {device("a", true)}, {"x"}, {}},
                    ChosenCase{"NothingSelected", {device("a", true)}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShareModel, SelectionKeysUnderCanonicalEquivalenceWithLetterCaseSignificant) {
    DeviceIdSet set{"Phone", "phone", precomposed};
    EXPECT_EQ(set.size(), 3u);
    // The set already holds the equivalent precomposed spelling, so nothing is inserted, and a
    // lookup by either spelling succeeds.
    EXPECT_FALSE(set.insert(decomposed).second);
    EXPECT_TRUE(set.contains(decomposed));
    EXPECT_FALSE(set.contains("PHONE"));
    EXPECT_TRUE(set.insert("\xff").second);  // invalid UTF-8 still orders consistently
    EXPECT_TRUE(set.contains("\xff"));
}

TEST(ShareModel, StartsEmptyWithTheGivenStoreFlag) {
    const ShareModel model({device("a", true)}, false);
    EXPECT_FALSE(model.hasStore);
    EXPECT_FALSE(model.devicesUnreadable);
    // Left out, as for the model above, the third constructor argument gives false.
    EXPECT_TRUE(ShareModel({}, true, true).devicesUnreadable);
    EXPECT_EQ(model.fileCount.get(), 0);
    EXPECT_FALSE(model.working.get());
    EXPECT_FALSE(model.error->has_value());
    EXPECT_TRUE(model.urls.empty());
    EXPECT_FALSE(model.send);
    EXPECT_FALSE(model.cancel);
}

TEST(ShareModel, EveryPublishedAssignmentNotifiesOnceBeforeTheValueChanges) {
    ShareModel model({device("a", true), device("b", true)}, true);
    const NotificationCounter counter(model);
    std::vector<bool> workingSeen;
    // Reads the model from inside the notification, to record which value an observer finds at
    // that moment.
    const auto probe =
        model.objectWillChange.subscribe([&] { workingSeen.push_back(model.working); });

    model.working = false;  // its current value
    model.working = true;
    model.fileCount = 0;
    model.fileCount = 2;
    model.error = "Could not send";
    model.error = "Could not send";
    // An edit of the set in place through modify counts as one published change, like an
    // assignment.
    model.selected.modify([](DeviceIdSet& s) { s.insert("a"); });

    // Five assignments and the one edit would not reach this number: all seven operations count,
    // including those that set working, fileCount and error to the value they already had.
    EXPECT_EQ(counter.count(), 7);
    // The second entry belongs to the assignment of true and is still false, because observers are
    // told first. The new value shows from the third notification on.
    EXPECT_EQ(workingSeen, (std::vector<bool>{false, false, true, true, true, true, true}));
    EXPECT_EQ(model.fileCount.get(), 2);
    EXPECT_EQ(model.error.get(), "Could not send");
}

TEST(ShareModel, PlainFieldsNotifyNobody) {
    ShareModel model({device("a", true)}, true);
    const NotificationCounter counter(model);

    // A change that observers have to see must go through a published field such as fileCount,
    // since assigning these fields tells nobody.
    model.urls = {"/tmp/a.txt", "/tmp/b.txt"};
    model.send = [](std::vector<HandoffDevice>) {};
    model.cancel = [] {};
    (void)model.chosenDevices();

    EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace zuvo
