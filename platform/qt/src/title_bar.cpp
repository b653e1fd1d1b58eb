/*
 * Paints a window's title centred on a bar, with a close button at the trailing end. Sizes start
 * as points and pass through grown(), so bar, margins and cross scale with the font together. A
 * font change runs applyFont() again, which resets the margins and has the parent layout ask
 * sizeHint() anew. The title is read from the window at each paint, so a changed title shows only
 * after an update().
 */
#include "title_bar.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "appearance.hpp"

namespace zuvo::ui::qt {

namespace {

// In points of the sheet, which grow with text above 10 points as the sheet's do.
constexpr int barHeight = 30;
constexpr int buttonSide = 22;
constexpr int crossInset = 7;
constexpr int sideMargin = 6;
constexpr int endMargin = 4;

// Rounds to whole pixels: 30 points at 1.25 pixels each are 37.5, so 38.
int grown(int points, const QFont& font) {
    return static_cast<int>(std::lround(points * pixelsPerPoint(font)));
}

QFont titleFont(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

// A cross, as title bars draw their close button; tinted while the pointer is on it or it is held.
class CloseButton : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        // A click must not take the focus from the window's controls.
        setFocusPolicy(Qt::NoFocus);
        // Has Qt repaint as the pointer enters and leaves, which the tint below depends on.
        setAttribute(Qt::WA_Hover);
        const QString name = QCoreApplication::translate("TitleBar", "Close");
        setAccessibleName(name);
        setToolTip(name);
    }
    QSize sizeHint() const override {
        const int side = grown(buttonSide, font());
        return {side, side};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            QColor tint = palette().color(QPalette::WindowText);
            tint.setAlphaF(isDown() ? 0.22f : 0.12f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        const QColor ink = foregroundColor({}, palette(), true, 1.0, symbolContrast);
        painter.setPen(QPen(ink, 1.6 * pixelsPerPoint(font()), Qt::SolidLine, Qt::RoundCap));
        // At one pixel per point, 7 off each side of 22 leaves a cross 8 wide.
        const int inset = grown(crossInset, font());
        const QRectF cross = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }
};

}  // namespace

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), close_(new CloseButton(this)) {
    applyFont();
    layout_->addStretch();
    layout_->addWidget(close_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // In a QDialog, close() ends in reject(), so the button takes the same path as Escape.
    connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

QSize TitleBar::sizeHint() const {
    // As tall as the sheet's points make it, and never less than its title and button need.
    const int needed =
        std::max(QFontMetrics(titleFont(font())).height(), close_->sizeHint().height()) +
        2 * grown(endMargin, font());
    // At one pixel per point the button needs 22 + 2 * 4 = 30, just the bar's height; a title
    // taller than 22 makes the bar grow.
    return {QWidget::sizeHint().width(), std::max(grown(barHeight, font()), needed)};
}

void TitleBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyFont();
}

void TitleBar::applyFont() {
    const int side = grown(sideMargin, font());
    const int end = grown(endMargin, font());
    layout_->setContentsMargins(side, end, side, end);
    updateGeometry();
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = titleFont(this->font());
    painter.setFont(font);
    painter.setPen(foregroundColor({}, palette(), true, 1.0, textContrast));
    // The title is centred on the whole bar, so the button's room is kept free on both sides: 300
    // wide with a button of 22 leaves 300 - 2 * 34 = 232.
    const int room = width() - 2 * (close_->width() + 12);
    const QString title =
        QFontMetrics(font).elidedText(window()->windowTitle(), Qt::ElideRight, room);
    painter.drawText(rect(), Qt::AlignCenter, title);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    // The handle is null until the native window exists; from here the window system carries out
    // the drag.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

}  // namespace zuvo::ui::qt
