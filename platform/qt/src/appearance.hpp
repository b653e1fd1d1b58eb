#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <optional>

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

// The environment values a node inherits from its ancestors.
struct Environment {
    std::optional<Font> font;
    Foreground foreground;  // neither colour nor style: primary
    double opacity = 1.0;
};

// The desktop font for a text style: body is the widget font, headline its bold form, caption a
// smaller size of it.
QFont fontFor(std::optional<Font> font, const QFont& base);

// How many pixels one of the tree's points takes with `base` as the body text. The tree's sizes
// are made for body text of 13 pixels, which a 10-point font has on a screen of 96 dots an inch:
// there a point is a pixel. Larger text takes the tree's sizes along in proportion, so that a
// window made for its frame grows with the font; smaller text leaves them as they are.
double pixelsPerPoint(const QFont& base);

// Whether the palette draws light text on a dark background.
bool isDark(const QPalette& palette);

// The colour of a system colour under the palette: accent is the palette's highlight, primary
// and secondary follow its window text, the others are tuned for light and dark backgrounds.
QColor systemColor(Color color, const QPalette& palette);

// The least contrast that text keeps to its background, and that a symbol or a focus ring keeps,
// as WCAG 2.1 AA asks (success criteria 1.4.3 and 1.4.11).
inline constexpr double textContrast = 4.5;
inline constexpr double symbolContrast = 3.0;

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black and white).
double contrastRatio(const QColor& a, const QColor& b);

// `color` as drawn over the opaque `background`, made lighter or darker, with its hue kept, just
// enough to have at least `ratio` of contrast to it; the other way round when that is not enough,
// and black or white as the last resort. Opaque.
QColor contrasting(const QColor& color, const QColor& background, double ratio);

// What a foreground draws with over the palette's window colour, for a widget that is enabled or
// not, at the given opacity, keeping at least `minimumContrast` to the window (1: none). Disabled
// content is drawn faded, as the desktop draws disabled controls, but no further than that.
// The colour of a focus ring: the palette's highlight, with the contrast of a symbol to the window.
QColor focusRingColor(const QPalette& palette);

QColor foregroundColor(const Foreground& foreground, const QPalette& palette, bool enabled,
                       double opacity, double minimumContrast = 1.0);

}  // namespace zuvo::ui::qt
