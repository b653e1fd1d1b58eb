/*
 * Pins down what counts as equal for the device, job and error values, and which text an error
 * carries. Names and ids that differ only in composed or decomposed Unicode form must match, while
 * a difference in letter case must not. Most checks start from one base value, change a single
 * field and compare again, so a failure points at that field. Jobs are built by decoding JSON
 * instead of by hand, so those tests also depend on decodeJob. The tests share no mutable state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(HandoffDeviceEquality, ComparesEveryFieldWithTextUnderCanonicalEquivalence) {
    // The arguments are id, name, connected and favorite. The two flags differ here, so a
    // constructor or comparison that mixed them up would show in the cases below.
    const HandoffDevice base("d\u00E9vice-1", "Zo\u00EB's phone", true, false);
    const struct {
        const char* what;
        HandoffDevice other;
        bool equal;
    } cases[] = {
        {"same fields", HandoffDevice("d\u00E9vice-1", "Zo\u00EB's phone", true, false), true},
        {"decomposed id and name",
         HandoffDevice("de\u0301vice-1", "Zoe\u0308's phone", true, false), true},
        {"other id", HandoffDevice("d\u00E9vice-2", "Zo\u00EB's phone", true, false), false},
        {"id in another case", HandoffDevice("D\u00C9VICE-1", "Zo\u00EB's phone", true, false),
         false},
        {"other name", HandoffDevice("d\u00E9vice-1", "Zo\u00EB's Phone", true, false), false},
        {"other connected", HandoffDevice("d\u00E9vice-1", "Zo\u00EB's phone", false, false),
         false},
        {"other favorite", HandoffDevice("d\u00E9vice-1", "Zo\u00EB's phone", true, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.what;
        // Equality has to be symmetric, so each pair is also compared with its operands exchanged.
        EXPECT_EQ(c.other == base, c.equal) << c.what << " (swapped)";
    }
}

TEST(HandoffDevice, FieldsAreReplaceableOneByOne) {
    HandoffDevice device("a", "A", false, false);
    device.name = "B";
    device.favorite = true;
    // The untouched id and connected flag must keep their values: ("a", "A", false, false) becomes
    // ("a", "B", false, true).
    EXPECT_EQ(device, HandoffDevice("a", "B", false, true));
}

HandoffJob job(const std::string& text) {
    return decodeJob(R"({"id":"1f0c","deviceId":"dev","createdAt":"2024-05-01T10:00:00Z",)"
                     R"("files":["0/caf\u00e9.txt","1/b.txt"])" +
                     text + "}");
}

TEST(RepeatedDeviceEntries, AreTheLaterEntriesOfAnIdUnderCanonicalEquivalence) {
    const struct {
        const char* what;
        std::vector<HandoffDevice> devices;
        // Zero-based positions, in ascending order. The first entry of an id is not listed: for
        // ids a, b, a, a the result is {2, 3}, even though entry 2 has another name and other
        // flags than entry 0.
        std::vector<std::size_t> repeated;
    } cases[] = {
        {"none", {}, {}},
        {"all different",
         {HandoffDevice("a", "A", true, false), HandoffDevice("b", "A", true, false)},
         {}},
        {"one id twice, and once more",
         {HandoffDevice("a", "A", true, false), HandoffDevice("b", "B", true, false),
          HandoffDevice("a", "Other", false, true), HandoffDevice("a", "A", true, false)},
         {2, 3}},
        {"composed and decomposed",
         {HandoffDevice("Zo\u00EB", "Zoe", true, false),
          HandoffDevice("Zoe\u0308", "Zoe", true, false)},
         {1}},
        {"letter case differs",
         {HandoffDevice("zo\u00EB", "Zoe", true, false),
          HandoffDevice("Zo\u00CB", "Zoe", true, false)},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repeatedDeviceEntries(c.devices), c.repeated) << c.what;
    }
}

TEST(HandoffJobEquality, ComparesEveryFieldAndTheExactPointInTime) {
    const HandoffJob base = job("");
    EXPECT_EQ(base, job(""));

    HandoffJob decomposed = base;
    decomposed.files[0] = "0/cafe\u0301.txt";
    EXPECT_EQ(base, decomposed) << "file names compare under canonical equivalence";

    HandoffJob later = base;
    // One nanosecond is the smallest step tried here; a comparison rounded to seconds or
    // milliseconds would miss it.
    later.createdAt += 1ns;
    EXPECT_NE(base, later) << "a fraction of a second makes a difference";

    HandoffJob otherId = base;
    otherId.id = "1F0C";
    EXPECT_NE(base, otherId);

    HandoffJob otherDevice = base;
    otherDevice.deviceId = "dev2";
    EXPECT_NE(base, otherDevice);

    HandoffJob fewer = base;
    fewer.files.pop_back();
    EXPECT_NE(base, fewer);
    // Checked both ways because one list is a prefix of the other, which a loop over only the left
    // side's files would take for equal.
    EXPECT_NE(fewer, base);

    HandoffJob reordered = base;
    // The same two names in another order make a different job.
    std::swap(reordered.files[0], reordered.files[1]);
    EXPECT_NE(base, reordered);

    HandoffJob withText = base;
    // The base was decoded without a text key, so this assignment turns an absent text into a
    // present but empty one.
    withText.text = "";
    EXPECT_NE(base, withText) << "an empty text is not an absent one";
    EXPECT_NE(withText, base);
    EXPECT_EQ(withText, job(R"(,"text":"")"));
    EXPECT_NE(job(R"(,"text":"a")"), job(R"(,"text":"A")"));
    EXPECT_EQ(job(R"(,"text":"\u00c5")"), job(R"(,"text":"A\u030a")"));
}

TEST(HandoffErrorEquality, SameCaseAndForNotAFileTheSamePayload) {
    // One error of each kind listed. The last two share the argument "x", so only their case can
    // tell them apart.
    const HandoffError all[] = {HandoffError::notAFile("a.txt"), HandoffError::noFiles(),
                                HandoffError::tooManyFiles(),    HandoffError::emptyText(),
                                HandoffError::cancelled(),       HandoffError::malformedRecord("x"),
                                HandoffError::invalidUtf8("x")};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        for (std::size_t j = 0; j < std::size(all); ++j) {
            // Compares all 49 ordered pairs; only the 7 on the diagonal may be equal.
            EXPECT_EQ(all[i] == all[j], i == j) << i << " vs " << j;
        }
    }
    EXPECT_EQ(HandoffError::notAFile("a.txt"), HandoffError::notAFile("a.txt"));
    EXPECT_NE(HandoffError::notAFile("a.txt"), HandoffError::notAFile("b.txt"));
    EXPECT_NE(HandoffError::notAFile("a.txt"), HandoffError::notAFile("A.txt"));
    EXPECT_EQ(HandoffError::notAFile("\u00E9.txt"), HandoffError::notAFile("e\u0301.txt"));
    EXPECT_EQ(HandoffError::malformedRecord("a"), HandoffError::malformedRecord("b"))
        << "the reason is no payload";
}

TEST(HandoffError, CarriesItsCasePayloadAndASentenceForTheUser) {
    const HandoffError notAFile = HandoffError::notAFile("report.pdf");
    EXPECT_EQ(notAFile.kind(), HandoffError::Case::notAFile);
    EXPECT_EQ(notAFile.name(), "report.pdf");
    EXPECT_STREQ(notAFile.what(), "\u201Creport.pdf\u201D isn't a file");

    EXPECT_EQ(HandoffError::noFiles().kind(), HandoffError::Case::noFiles);
    EXPECT_EQ(HandoffError::tooManyFiles().kind(), HandoffError::Case::tooManyFiles);
    EXPECT_EQ(HandoffError::emptyText().kind(), HandoffError::Case::emptyText);
    EXPECT_EQ(HandoffError::cancelled().kind(), HandoffError::Case::cancelled);
    EXPECT_STRNE(HandoffError::cancelled().what(), "");
    EXPECT_STREQ(HandoffError::malformedRecord("key 'id' not found").what(), "key 'id' not found");
    // The reason is reachable through what() only; name() stays empty for this case.
    EXPECT_EQ(HandoffError::malformedRecord("x").name(), "");
    EXPECT_NE(std::string(HandoffError::tooManyFiles().what()).find("100"), std::string::npos);

    // Thrown and caught as a standard exception, the sentence survives the copy.
    try {
        throw HandoffError::emptyText();
    } catch (const std::exception& e) {
        // Caught by reference to the base class, so what() still dispatches to the thrown
        // HandoffError.
        EXPECT_STREQ(e.what(), HandoffError::emptyText().what());
        EXPECT_STRNE(e.what(), "");
    }
}

}  // namespace
}  // namespace zuvo
