#include "zuvo/share/send_progress_reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zuvo {
namespace {

using ::testing::ElementsAre;

// A send of 4 GB to two devices, told in pieces of 16 MiB and at each file's end, then the
// second device, which links the copies.
TEST(SendProgressReports, ReportOnlyWhatMovesTheSheetOn) {
    std::vector<SendProgress> reported;
    SendProgressReports reports({"Ada's Phone", "Work Laptop"},
                                [&](SendProgress p) { reported.push_back(p); });
    constexpr std::uint64_t total = 4'000'000'000;
    constexpr std::uint64_t piece = 16u << 20;
    reports({0, total, 0});
    int told = 1;
    for (std::uint64_t done = piece; done < total; done += piece, ++told) {
        reports({done, total, 0});
    }
    reports({total, total, 0});
    reports({total, total, 0});  // the same again
    reports({total, total, 1});

    EXPECT_EQ(reported.front(), (SendProgress{"Ada's Phone", 0, total}));
    EXPECT_EQ(reported.back(), (SendProgress{"Work Laptop", total, total}));
    EXPECT_EQ(reported[reported.size() - 2], (SendProgress{"Ada's Phone", total, total}));
    EXPECT_LE(reported.size(), 203u) << "of " << told + 3 << " reports";
    EXPECT_GE(reported.size(), 100u) << "the bar still moves in small steps";
    for (std::size_t i = 1; i + 1 < reported.size(); ++i) {
        EXPECT_GE(reported[i].bytesCopied, reported[i - 1].bytesCopied);
    }
}

TEST(SendProgressReports, ReportAGrowingTotalAndEverySmallSendsStepsAndIgnoreUnknownDevices) {
    std::vector<SendProgress> reported;
    SendProgressReports reports({"A", "B"}, [&](SendProgress p) { reported.push_back(p); });
    reports({0, 100, 0});
    reports({100, 100, 0});
    reports({100, 200, 1});  // links refused: the second device copies again
    reports({101, 200, 1});  // a step of a 200th
    reports({101, 200, 7});  // no such device
    reports({200, 200, 1});
    EXPECT_THAT(reported, ElementsAre(SendProgress{"A", 0, 100}, SendProgress{"A", 100, 100},
                                      SendProgress{"B", 100, 200}, SendProgress{"B", 101, 200},
                                      SendProgress{"B", 200, 200}));
}

}  // namespace
}  // namespace zuvo
