#include "text_view.hpp"

#include <QPainter>

namespace zuvo::ui::qt {

TextView::TextView(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void TextView::setContent(const QString& text, Fit fit, Qt::Alignment alignment, const QFont& font,
                          const Foreground& foreground, double opacity) {
    const bool changed = fit != fit_ || !(foreground == foreground_) || opacity != opacity_;
    fit_ = fit;
    foreground_ = foreground;
    opacity_ = opacity;
    setWordWrap(fit == Fit::wrap);
    setAlignment(alignment);
    if (this->font() != font) setFont(font);
    setText(text);
    if (fit != Fit::wrap) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    if (changed) QWidget::update();
}

QSize TextView::minimumSizeHint() const {
    if (fit_ != Fit::elide) return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(foregroundColor(foreground_, palette(), isEnabled(), opacity_));
    const QRect area = contentsRect();
    if (fit_ != Fit::wrap) {
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
    } else {
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextWordWrap, text());
    }
}

}  // namespace zuvo::ui::qt
