/*
 * Turns a run of fractions into at most five texts, the bare label first and then a percentage for
 * each higher quarter reached.
 */
#include "progress_announcements.hpp"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace zuvo::ui::qt {

std::optional<QString> ProgressAnnouncements::update(const QString& label,
                                                     std::optional<double> fraction) {
    const int quarters =
        fraction ? std::clamp(static_cast<int>(std::floor(*fraction * 4 + 1e-9)), 0, 4) : 0;
    if (!started_) {
        started_ = true;
        quarters_ = quarters;
        return label;
    }
    // A jump from 0.1 to 0.8 says only 75 %, and falling back says nothing.
    if (quarters <= quarters_) return std::nullopt;
    quarters_ = quarters;
    return label + QStringLiteral(", ") + QLocale().toString(quarters * 25) + QStringLiteral(" %");
}

}  // namespace zuvo::ui::qt
