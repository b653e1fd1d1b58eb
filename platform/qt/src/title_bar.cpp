/*
 * Draws a replacement window frame strip inside the window itself: a centred, elided title, a
 * close button at the right end and a line along the bottom edge. The title isn't stored but read
 * from the enclosing window on each paint, so a title change shows only after a repaint, which
 * TreeWindow asks for. Closing and dragging both act on that enclosing window.
 */
#include "title_bar.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "appearance.hpp"

namespace zuvo::ui::qt {

namespace {

// The layout's margins of 4 above and below leave 30 - 8 = 22 for the button, which is buttonSide;
// change these together.
constexpr int barHeight = 30;
constexpr int buttonSide = 22;

// A cross, as title bars draw their close button; tinted while the pointer is on it or it is held.
class CloseButton : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        // Repaints as the pointer enters or leaves, which the tint in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        const QString name = QCoreApplication::translate("TitleBar", "Close");
        setAccessibleName(name);
        setToolTip(name);
    }
    QSize sizeHint() const override { return {buttonSide, buttonSide}; }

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
        painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF cross = QRectF(rect()).adjusted(7, 7, -7, -7);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }
};

}  // namespace

TitleBar::TitleBar(QWidget* parent) : QWidget(parent), close_(new CloseButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addStretch();
    layout->addWidget(close_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Goes through close() rather than hiding the window, so a QDialog still runs its reject(),
    // where TreeWindow clicks its cancel button.
    connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

QSize TitleBar::sizeHint() const {
    return {QWidget::sizeHint().width(), barHeight};
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(foregroundColor({}, palette(), true, 1.0, textContrast));
    // Room is kept on both sides so that the centred title clears the button: a bar 300 wide
    // leaves 300 - 2 * (22 + 12) = 232.
    const int room = width() - 2 * (close_->width() + 12);
    const QString title =
        QFontMetrics(font).elidedText(window()->windowTitle(), Qt::ElideRight, room);
    painter.drawText(rect(), Qt::AlignCenter, title);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    // The native window handle is null until the window has been created.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

}  // namespace zuvo::ui::qt
