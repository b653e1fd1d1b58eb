// When a progress indicator is told to screen readers: as it appears, as it passes each quarter
// of its work, and when it is done; not at every percent, nor again for a quarter told already.
#include "progress_announcements.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <optional>
#include <string>
#include <vector>

#include "qt_test_support.hpp"

namespace zuvo::ui::qt {
namespace {

struct Step {
    std::optional<double> fraction;
    std::optional<QString> told;
};

TEST(ProgressAnnouncements, TheStartEachQuarterAndTheEndAreToldOnce) {
    QLocale::setDefault(QLocale::c());
    const QString label = "Preparing files\u2026";
    const std::vector<Step> steps{
        {std::nullopt, label},         // appears, indeterminate
        {std::nullopt, std::nullopt},  // redrawn: nothing new
        {0.10, std::nullopt},
        {0.24, std::nullopt},
        {0.25, label + ", 25 %"},
        {0.49, std::nullopt},
        {0.80, label + ", 75 %"},  // a quarter passed over is not
                                   // told late
        {0.70, std::nullopt},      // nor is a step back
        {0.99, std::nullopt},
        {1.00, label + ", 100 %"},  // done
        {1.00, std::nullopt},
    };
    QObject indicator;
    ProgressAnnouncements announcements(&indicator);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(announcements.update(label, steps[i].fraction), steps[i].told);
    }
    ProgressAnnouncements startedHalfway(&indicator);
    EXPECT_EQ(startedHalfway.update(label, 0.5), label) << "the start, not the quarters before it";
    EXPECT_EQ(startedHalfway.update(label, 0.6), std::nullopt);
}

}  // namespace
}  // namespace zuvo::ui::qt
