#include "scroll_bar.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

#include "appearance.hpp"

namespace zuvo::ui::qt {

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

QColor ScrollBar::grooveColor() const {
    return palette().color(QPalette::Active, QPalette::Window);
}

QColor ScrollBar::thumbColor() const {
    // The secondary text's grey, pressed a little darker (lighter on a dark window).
    QColor thumb = systemColor(Color::secondary, palette());
    if (isSliderDown()) thumb.setAlphaF(std::min(1.0f, thumb.alphaF() + 0.2f));
    return contrasting(thumb, grooveColor(), symbolContrast);
}

void ScrollBar::paintEvent(QPaintEvent* event) {
    // The style's bar, with its arrows as they are hovered and pressed; then the groove between
    // them in the window's colour, and the thumb over it.
    QScrollBar::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    QPainter painter(this);
    const QRect groove =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
    const QRect thumb =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    painter.fillRect(groove, grooveColor());
    if (!isEnabled() || maximum() <= minimum() || thumb.isEmpty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumbColor());
    const QRectF shape = QRectF(thumb).adjusted(2, 1, -2, -1);
    const double radius = std::min(shape.width(), shape.height()) / 2;
    painter.drawRoundedRect(shape, radius, radius);
}

}  // namespace zuvo::ui::qt
