#include "buttons.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionButton>

namespace zuvo::ui::qt {

namespace {

constexpr double cornerRadius = 5.0;

QString escapedMnemonics(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

PushButton::PushButton(bool prominent, QWidget* parent)
    : QPushButton(parent), prominent_(prominent) {
    setAutoDefault(false);
    connect(this, &QAbstractButton::clicked, this, [this] { action_.run(); });
}

void PushButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setText(escapedMnemonics(label));
    setAccessibleName(label);
}

void PushButton::paintEvent(QPaintEvent* event) {
    if (!prominent_) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);

    QColor fill = isEnabled() ? colors.color(QPalette::Active, QPalette::Highlight)
                              : colors.color(QPalette::Disabled, QPalette::Button);
    if (isDown()) fill = fill.darker(115);
    painter.setPen(isEnabled() ? Qt::NoPen
                               : QPen(colors.color(QPalette::Disabled, QPalette::Mid), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, cornerRadius, cornerRadius);

    const QColor text = isEnabled() ? colors.color(QPalette::Active, QPalette::HighlightedText)
                                    : colors.color(QPalette::Disabled, QPalette::ButtonText);
    if (hasFocus()) {
        QColor ring = text;
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(2, 2, -2, -2), cornerRadius - 2, cornerRadius - 2);
    }
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

PlainButton::PlainButton(QWidget* parent)
    : QAbstractButton(parent), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { action_.run(); });
}

void PlainButton::setLabelWidget(QWidget* label) {
    if (label == label_) return;
    if (label_) layout_->removeWidget(label_);
    label_ = label;
    if (label_) {
        label_->setParent(this);
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout_->addWidget(label_);
        label_->show();
    }
}

QSize PlainButton::sizeHint() const {
    return layout_->sizeHint();
}

QSize PlainButton::minimumSizeHint() const {
    return layout_->minimumSize();
}

void PlainButton::paintEvent(QPaintEvent*) {
    if (!hasFocus() && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    QColor fill = highlight;
    fill.setAlphaF(isDown() ? 0.28f : 0.14f);
    painter.setBrush(fill);
    painter.setPen(hasFocus() ? QPen(highlight, 1.0) : Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 1,
                            cornerRadius - 1);
}

}  // namespace zuvo::ui::qt
