#include "appearance.hpp"

#include <algorithm>

namespace zuvo::ui::qt {

namespace {

constexpr double secondaryAlpha = 0.55;
constexpr double disabledAlpha = 0.45;
constexpr double captionScale = 0.85;
constexpr double smallestCaptionPoints = 7.0;

QColor withAlpha(QColor color, double factor) {
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * factor, 0.0, 1.0)));
    return color;
}

}  // namespace

QFont fontFor(std::optional<Font> font, const QFont& base) {
    QFont result = base;
    switch (font.value_or(Font::body)) {
        case Font::body:
            break;
        case Font::headline:
            result.setWeight(QFont::DemiBold);
            break;
        case Font::caption:
            if (base.pointSizeF() > 0) {
                result.setPointSizeF(
                    std::max(smallestCaptionPoints, base.pointSizeF() * captionScale));
            } else {
                result.setPixelSize(std::max(9, static_cast<int>(base.pixelSize() * captionScale)));
            }
            break;
    }
    return result;
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

QColor systemColor(Color color, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (color) {
        case Color::primary:
            return palette.color(QPalette::Active, QPalette::WindowText);
        case Color::secondary:
            return withAlpha(palette.color(QPalette::Active, QPalette::WindowText), secondaryAlpha);
        case Color::accentColor:
            return palette.color(QPalette::Active, QPalette::Highlight);
        case Color::red:
            return dark ? QColor(255, 69, 58) : QColor(230, 40, 30);
        case Color::green:
            return dark ? QColor(50, 215, 75) : QColor(40, 190, 65);
        case Color::gray:
            return dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
        case Color::yellow:
            return dark ? QColor(255, 214, 10) : QColor(245, 190, 0);
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor foregroundColor(const Foreground& foreground, const QPalette& palette, bool enabled,
                       double opacity) {
    QColor color;
    if (foreground.color) {
        color = systemColor(*foreground.color, palette);
    } else if (foreground.style == HierarchicalStyle::secondary) {
        color = systemColor(Color::secondary, palette);
    } else {
        color = systemColor(Color::primary, palette);
    }
    return withAlpha(color, opacity * (enabled ? 1.0 : disabledAlpha));
}

}  // namespace zuvo::ui::qt
