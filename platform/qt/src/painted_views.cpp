/*
 * Draws symbols and circles to fit whatever size the widget has. setContent stores the look and
 * asks for a repaint only when something differs; paintEvent then centres a square in the contents
 * and fills it. Three symbol names have path builders whose measures are fractions of that square,
 * and other names go to the icon theme.
 */
#include "painted_views.hpp"

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>
#include <numbers>

namespace zuvo::ui::qt {

namespace {

QPainterPath checkmarkCircle(const QRectF& box) {
    QPainterPath disc;
    disc.addEllipse(box);
    QPainterPath tick;
    const double s = box.width();
    tick.moveTo(box.left() + s * 0.28, box.top() + s * 0.52);
    tick.lineTo(box.left() + s * 0.44, box.top() + s * 0.68);
    tick.lineTo(box.left() + s * 0.73, box.top() + s * 0.35);
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.12);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The tick is cut out of the disc, not painted over it, so the background shows through and
    // one fill colour is enough. In a box 20 wide the cut is 2.4 wide.
    return disc.subtracted(stroker.createStroke(tick));
}

QPainterPath ring(const QRectF& box) {
    QPainterPath outer;
    outer.addEllipse(box);
    // A box 20 wide gets a line of 1.8; below about 11 the line stays at 1 so that it does not
    // fade away.
    const double width = std::max(1.0, box.width() * 0.09);
    QPainterPath inner;
    inner.addEllipse(box.adjusted(width, width, -width, -width));
    return outer.subtracted(inner);
}

QPainterPath star(const QRectF& box) {
    QPainterPath path;
    // A star reaches its full radius at the top but only about 0.81 of it at the bottom, so it is
    // lowered to look centred: in a box of 20, by 0.8.
    const QPointF centre = box.center() + QPointF(0, box.height() * 0.04);
    const double outer = box.width() / 2;
    const double inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        // Starts straight up, since y grows downwards, and turns 36 degrees a step between outer
        // tips and inner corners.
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
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SymbolView::accessibleNameOf(const std::string& systemName) {
    if (systemName == "star.fill") return QCoreApplication::translate("SymbolView", "Favourite");
    return {};
}

void SymbolView::setContent(const std::string& systemName, const QFont& font,
                            const Foreground& foreground, double opacity) {
    // Compared before the members are overwritten, or no change would ever be seen.
    const bool changed = systemName != systemName_ || !(foreground == foreground_) ||
                         opacity != opacity_ || font != this->font();
    systemName_ = systemName;
    foreground_ = foreground;
    opacity_ = opacity;
    if (font != this->font()) {
        setFont(font);
        // sizeHint follows the font, so the layout has to ask for it again.
        updateGeometry();
    }
    if (changed) update();
}

QColor SymbolView::color() const {
    return foregroundColor(foreground_, palette(), isEnabled(), opacity_, symbolContrast);
}

QSize SymbolView::sizeHint() const {
    const int side = static_cast<int>(std::lround(QFontMetricsF(font()).height() * 0.85));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = contentsRect();
    // Half a unit stays free on each side for the antialiased edge.
    const double side = std::min(area.width(), area.height()) - 1.0;
    const QRectF box(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    const QColor color = this->color();

    QPainterPath shape;
    if (systemName_ == "checkmark.circle.fill") {
        shape = checkmarkCircle(box);
    } else if (systemName_ == "circle") {
        shape = ring(box);
    } else if (systemName_ == "star.fill") {
        shape = star(box);
    } else {
        const QIcon icon = QIcon::fromTheme(QString::fromStdString(systemName_));
        if (!icon.isNull()) {
            icon.paint(&painter, contentsRect(), Qt::AlignCenter,
                       isEnabled() ? QIcon::Normal : QIcon::Disabled);
        }
        // A theme icon has painted itself by now, and without one the area stays blank; there is
        // no path to fill.
        return;
    }
    painter.fillPath(shape, color);
}

CircleView::CircleView(QWidget* parent) : QWidget(parent) {}

void CircleView::setContent(Color fill, double opacity) {
    if (fill == fill_ && opacity == opacity_) return;
    fill_ = fill;
    opacity_ = opacity;
    update();
}

void CircleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Passes a fixed true where SymbolView passes isEnabled().
    painter.setBrush(foregroundColor(Foreground{fill_, std::nullopt}, palette(), true, opacity_));
    // As a QRectF the centre keeps its halves; an area of 30 by 12 gives a circle 12 wide starting
    // at x = 9.
    const QRectF area = contentsRect();
    const double side = std::min(area.width(), area.height());
    painter.drawEllipse(
        QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side));
}

}  // namespace zuvo::ui::qt
