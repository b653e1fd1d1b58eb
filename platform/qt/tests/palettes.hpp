#pragma once

// The palettes that the window is tested in, and the contrast of colours as the screen shows
// them.

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace zuvo::ui::qt::testing {

// Restores the application's palette when it goes.
struct PaletteScope {
    explicit PaletteScope(const QPalette& palette) { QApplication::setPalette(palette); }
    ~PaletteScope() { QApplication::setPalette(original); }
    const QPalette original = QApplication::palette();
};

// A dark palette of a desktop's, with its highlight colour.
inline QPalette darkPalette(const QColor& highlight) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(49, 54, 59));
    dark.setColor(QPalette::WindowText, QColor(239, 240, 241));
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    dark.setColor(QPalette::Text, QColor(239, 240, 241));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    dark.setColor(QPalette::ButtonText, QColor(239, 240, 241));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(98, 108, 118));
    dark.setColor(QPalette::Mid, QColor(80, 86, 92));
    dark.setColor(QPalette::Highlight, highlight);
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// The contrast ratio of WCAG 2.1, worked out here from the colours alone, as the screen shows
// them: 8 bits a channel.
inline double wcagContrast(const QColor& first, const QColor& second) {
    const QColor a(first.rgb());
    const QColor b(second.rgb());
    const auto luminance = [](const QColor& color) {
        const auto linear = [](double c) {
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
               0.0722 * linear(color.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

inline QPalette lightPalette(const QColor& highlight, const QColor& highlightedText = Qt::white) {
    QPalette light = QApplication::style()->standardPalette();
    light.setColor(QPalette::Highlight, highlight);
    light.setColor(QPalette::HighlightedText, highlightedText);
    return light;
}

}  // namespace zuvo::ui::qt::testing
