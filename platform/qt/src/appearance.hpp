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

// Whether the palette draws light text on a dark background.
bool isDark(const QPalette& palette);

// The colour of a system colour under the palette: accent is the palette's highlight, primary
// and secondary follow its window text, the others are tuned for light and dark backgrounds.
QColor systemColor(Color color, const QPalette& palette);

// What a foreground draws with, for a widget that is enabled or not, at the given opacity.
// Disabled content is drawn faded, as the desktop draws disabled controls.
QColor foregroundColor(const Foreground& foreground, const QPalette& palette, bool enabled,
                       double opacity);

}  // namespace zuvo::ui::qt
