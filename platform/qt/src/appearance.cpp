/*
 * Derives the fonts, the size scale and the colours of drawn content from a base font and a
 * palette, keeping no state between calls. A foreground is first picked from the palette or a
 * fixed light or dark pair, then faded through its alpha. If a contrast is asked for, the result
 * is flattened onto the window colour and its lightness searched until the ratio is met.
 */
#include "appearance.hpp"

#include <QFontInfo>
#include <algorithm>
#include <cmath>
#include <optional>

namespace zuvo::ui::qt {

namespace {

constexpr double secondaryAlpha = 0.55;
constexpr double disabledAlpha = 0.45;
constexpr double captionScale = 0.85;
constexpr double smallestCaptionPoints = 7.0;

QColor withAlpha(QColor color, double factor) {
    // Scales the alpha the colour already has, so fades compound: secondary (0.55) on a disabled
    // widget (0.45) ends near 0.25.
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
            // A font sized in pixels reports a point size of -1 and takes the other branch. Here
            // 10 points become 8.5, while 8 points would give 6.8 and are held at 7.
            if (base.pointSizeF() > 0) {
                result.setPointSizeF(
                    std::max(smallestCaptionPoints, base.pointSizeF() * captionScale));
            } else {
                // The cast drops the fraction: 13 pixels give 11.05, so 11; 10 pixels give 8,
                // raised to 9.
                result.setPixelSize(std::max(9, static_cast<int>(base.pixelSize() * captionScale)));
            }
            break;
    }
    return result;
}

double pixelsPerPoint(const QFont& base) {
    constexpr double designedForPoints = 10.0;
    // QFontInfo supplies a point size for a font that was set in pixels. A 15-point base then
    // gives 1.5, and an 8-point one is held at 1.
    const double points = base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pointSizeF();
    return std::max(1.0, points / designedForPoints);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

QColor systemColor(Color color, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (color) {
        case Color::primary:
            // The Active group is named explicitly, so the colour does not depend on the palette's
            // current colour group.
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

namespace {

double linear(double channel) {
    // The sRGB transfer curve, undone: luminance has to be summed from linear light, not from
    // encoded channel values.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

// `color` in the 8 bits a channel that the screen shows, so that a contrast is measured on what
// is drawn and not on a finer colour that rounding may take below the goal.
QColor asDrawn(const QColor& color) {
    // rgb() carries no transparency into the new colour, so the result is opaque as well as
    // rounded.
    return QColor(color.rgb());
}

QColor over(const QColor& color, const QColor& background) {
    const double a = color.alphaF();
    // Source-over blending onto an opaque background: black at alpha 0.55 on white leaves 0.45 in
    // each channel, drawn as 115.
    const auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return asDrawn(QColor::fromRgbF(static_cast<float>(mix(color.redF(), background.redF())),
                                    static_cast<float>(mix(color.greenF(), background.greenF())),
                                    static_cast<float>(mix(color.blueF(), background.blueF()))));
}

// `color` with its lightness moved towards `target` (0: black, 1: white) just far enough for
// `ratio` against `background`, when going all the way gets there.
std::optional<QColor> towards(const QColor& color, double target, const QColor& background,
                              double ratio) {
    const auto at = [&](double lightness) {
        return asDrawn(QColor::fromHslF(color.hslHueF(), color.hslSaturationF(),
                                        static_cast<float>(lightness)));
    };
    // Establishes what the search below relies on: its far end meets the ratio. The near end falls
    // short because contrasting() calls this only after the drawn colour has failed.
    if (contrastRatio(at(target), background) < ratio) return std::nullopt;
    double near = color.lightnessF();  // not enough
    double far = target;               // enough
    // Each step halves the gap, and `far` is only ever replaced by a lightness that passed, so the
    // colour returned meets the ratio even after rounding to 8 bits.
    for (int step = 0; step < 24; ++step) {
        const double middle = (near + far) / 2;
        (contrastRatio(at(middle), background) >= ratio ? far : near) = middle;
    }
    return at(far);
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double first = luminance(a);
    const double second = luminance(b);
    // Putting the lighter one on top makes the argument order irrelevant, and 0.05 keeps black
    // from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor contrasting(const QColor& color, const QColor& background, double ratio) {
    const QColor under = asDrawn(background);
    // Translucency is resolved before measuring, since contrast is defined between the colours
    // that end up on screen.
    const QColor drawn = over(color.toRgb(), under);
    if (contrastRatio(drawn, under) >= ratio) return drawn;
    // Away from the background first: darker on a light one, lighter on a dark one.
    const double away = luminance(under) > 0.18 ? 0.0 : 1.0;
    // Near luminance 0.18 black and white contrast about equally: 0.23 / 0.05 = 4.6 and 1.05 /
    // 0.23 = 4.57. Goals of 3 and 4.5 are therefore met in this first direction.
    if (const auto moved = towards(drawn, away, under, ratio)) return *moved;
    if (const auto moved = towards(drawn, 1 - away, under, ratio)) return *moved;
    // Neither end reached the goal, so the result can stay below `ratio`, as with a goal of 7 on a
    // background of luminance 0.18.
    return contrastRatio(Qt::black, under) >= contrastRatio(Qt::white, under) ? QColor(Qt::black)
                                                                              : QColor(Qt::white);
}

QColor focusRingColor(const QPalette& palette) {
    return contrasting(palette.color(QPalette::Active, QPalette::Highlight),
                       palette.color(QPalette::Active, QPalette::Window), symbolContrast);
}

QColor foregroundColor(const Foreground& foreground, const QPalette& palette, bool enabled,
                       double opacity, double minimumContrast) {
    QColor color;
    // An explicit colour wins over a style.
    if (foreground.color) {
        color = systemColor(*foreground.color, palette);
    } else if (foreground.style == HierarchicalStyle::secondary) {
        color = systemColor(Color::secondary, palette);
    } else {
        color = systemColor(Color::primary, palette);
    }
    color = withAlpha(color, opacity * (enabled ? 1.0 : disabledAlpha));
    // Without a contrast goal the colour keeps its alpha and is still to be blended by the
    // painter; with one, the result is opaque.
    if (minimumContrast <= 1.0) return color;
    // Applied after the fades, so that neither opacity nor the disabled state can undo the
    // contrast.
    return contrasting(color, palette.color(QPalette::Active, QPalette::Window), minimumContrast);
}

}  // namespace zuvo::ui::qt
