/*
 * Paints symbols and filled circles with QPainter, scaled to the space the widget has. SymbolView
 * picks a path by the symbol's name, fills it in one colour, and falls back to the theme's icon
 * for other names. Both views work out their colour at paint time from stored content and the
 * current palette, so setContent() just stores values and asks for a repaint when something
 * changed. The path helpers are pure functions of a square box.
 */
#include "painted_views.hpp"

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace zuvo::ui::qt {

namespace {

// A check box's square, its corners rounded, on whole pixels so that its edge is drawn sharp.
QRectF checkBoxSquare(const QRectF& box) {
    // In a 16 by 16 area the box is 15 wide and starts at 0.5; rounding moves the start to 1, so
    // the square covers whole pixels from 1 to 16.
    return QRectF(std::round(box.left()), std::round(box.top()), std::round(box.width()),
                  std::round(box.height()));
}

double checkBoxCorner(const QRectF& square) {
    return square.width() * 0.18;
}

// The tick is cut out of the filled square and not drawn over it, so the background shows through
// and one fill colour is enough. Its points are fractions of the side.
QPainterPath checkedBox(const QRectF& box) {
    const QRectF square = checkBoxSquare(box);
    QPainterPath filled;
    filled.addRoundedRect(square, checkBoxCorner(square), checkBoxCorner(square));
    QPainterPath tick;
    const double s = square.width();
    tick.moveTo(square.left() + s * 0.24, square.top() + s * 0.52);
    tick.lineTo(square.left() + s * 0.42, square.top() + s * 0.70);
    tick.lineTo(square.left() + s * 0.76, square.top() + s * 0.32);
    QPainterPathStroker stroker;
    // A side of 15 gives a tick 2.1 wide; at a side of 10 the share would be 1.4, so the minimum
    // of 1.5 applies.
    stroker.setWidth(std::max(1.5, s * 0.14));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return filled.subtracted(stroker.createStroke(tick));
}

// An empty check box: an outline at least a pixel and a half wide, so that some of it covers
// whole pixels in its full colour.
QPainterPath uncheckedBox(const QRectF& box) {
    const QRectF square = checkBoxSquare(box);
    const double width = std::max(1.5, square.width() * 0.1);
    QPainterPath outer;
    outer.addRoundedRect(square, checkBoxCorner(square), checkBoxCorner(square));
    const QRectF hole = square.adjusted(width, width, -width, -width);
    QPainterPath inner;
    inner.addRoundedRect(hole, checkBoxCorner(hole), checkBoxCorner(hole));
    return outer.subtracted(inner);
}

QPainterPath star(const QRectF& box) {
    QPainterPath path;
    // A five-pointed star reaches a full radius up but only about 0.81 of it down, so its centre
    // is moved down a little to make it look centred in the box.
    const QPointF centre = box.center() + QPointF(0, box.height() * 0.04);
    const double outer = box.width() / 2;
    const double inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        // Ten points, 36 degrees apart, alternate between the outer and inner radius. The first is
        // at -90 degrees, which is straight up because y grows downwards. A box 15 wide has radii
        // of 7.5 and 3.375.
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF point = centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

}  // namespace

SymbolView::SymbolView(QWidget* parent) : QWidget(parent) {
    // Layouts keep the symbol at its sizeHint(), which depends on the font alone.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SymbolView::accessibleNameOf(const std::string& systemName) {
    if (systemName == "star.fill") return QCoreApplication::translate("SymbolView", "Favourite");
    return {};
}

void SymbolView::setContent(const std::string& systemName, const QFont& font,
                            const Foreground& foreground, double opacity) {
    // Compared before the members are overwritten, as afterwards there would be no difference left
    // to see.
    const bool changed = systemName != systemName_ || !(foreground == foreground_) ||
                         opacity != opacity_ || font != this->font();
    systemName_ = systemName;
    foreground_ = foreground;
    opacity_ = opacity;
    if (font != this->font()) {
        setFont(font);
        // The size hint comes from the font, so a new font needs a new layout as well as a
        // repaint.
        updateGeometry();
    }
    if (changed) update();
}

QColor SymbolView::color() const {
    // Computed at each call, so a change of palette or enabled state needs no stored colour to be
    // refreshed.
    return foregroundColor(foreground_, palette(), isEnabled(), opacity_, symbolContrast);
}

QSize SymbolView::sizeHint() const {
    // The side is 85% of the font's line height, rounded: a height of 20 gives 17.
    const int side = static_cast<int>(std::lround(QFontMetricsF(font()).height() * 0.85));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = contentsRect();
    // One pixel less than the area leaves half a pixel free on each side for smoothed edges.
    const double side = std::min(area.width(), area.height()) - 1.0;
    const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const QColor color = this->color();

    QPainterPath shape;
    if (systemName_ == "checkmark.square.fill") {
        shape = checkedBox(box);
    } else if (systemName_ == "square") {
        shape = uncheckedBox(box);
    } else if (systemName_ == "star.fill") {
        shape = star(box);
    } else {
        // Theme icons bring their own colours, so the foreground and opacity are not applied, just
        // the enabled or disabled look. With no such icon nothing is drawn. The return skips the
        // fill, as there is no path.
        const QIcon icon = QIcon::fromTheme(QString::fromStdString(systemName_));
        if (!icon.isNull()) {
            icon.paint(&painter, contentsRect(), Qt::AlignCenter,
                       isEnabled() ? QIcon::Normal : QIcon::Disabled);
        }
        return;
    }
    painter.fillPath(shape, color);
}

CircleView::CircleView(QWidget* parent) : QWidget(parent) {}

void CircleView::setContent(Color fill, double opacity) {
    // Setting the same content again costs no repaint.
    if (fill == fill_ && opacity == opacity_) return;
    fill_ = fill;
    opacity_ = opacity;
    update();
}

void CircleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The enabled argument is fixed to true, so unlike a symbol the circle keeps its colour when
    // the widget is disabled.
    painter.setBrush(foregroundColor(Foreground{fill_, std::nullopt}, palette(), true, opacity_,
                                     symbolContrast));
    const QRectF area = contentsRect();
    // The shorter side is the diameter, centred: an area of 20 by 8 holds a circle 8 wide starting
    // at x = 6.
    const double side = std::min(area.width(), area.height());
    painter.drawEllipse(
        QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side));
}

}  // namespace zuvo::ui::qt
