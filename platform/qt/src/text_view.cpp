#include "text_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

namespace zuvo::ui::qt {

namespace {

// A text for screen readers: its name is what it shows; an alert is a notification, which
// screen readers read out when it is shown.
class TextViewAccessible : public QAccessibleWidget {
  public:
    explicit TextViewAccessible(TextView* view)
        : QAccessibleWidget(view, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        return view().isAlert() ? QAccessible::Notification : QAccessible::StaticText;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && view().accessibleName().isEmpty()) return view().text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

  private:
    TextView& view() const { return *static_cast<TextView*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* view = qobject_cast<TextView*>(object)) return new TextViewAccessible(view);
    return nullptr;
}

}  // namespace

TextView::TextView(QWidget* parent) : QLabel(parent) {
    static const bool accessible = (QAccessible::installFactory(accessibleFor), true);
    (void)accessible;
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

void TextView::setContent(const QString& text, Fit fit, Qt::Alignment alignment, const QFont& font,
                          const Foreground& foreground, double opacity) {
    const bool changed = fit != fit_ || !(foreground == foreground_) || opacity != opacity_;
    const bool resized = fit != fit_;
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
    if (resized) updateGeometry();
    if (changed) QWidget::update();
}

void TextView::setAlert(bool alert) {
    alert_ = alert;
    if (!alert) announced_.clear();
}

void TextView::announce() {
    if (!alert_ || text() == announced_) return;
    announced_ = text();
    // Shown anew as a notification: screen readers read it out. Alert is the event for bridges
    // that announce alerts themselves.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent alerted(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alerted);
}

QColor TextView::textColor() const {
    return foregroundColor(foreground_, palette(), isEnabled(), opacity_, textContrast);
}

int TextView::horizontalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right();
}

int TextView::verticalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom();
}

int TextView::layOut(QTextLayout& layout, int width) const {
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    layout.setTextOption(option);
    const double leading = fontMetrics().leading();
    double height = 0;
    double limited = 0;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (height > 0) height += leading;
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
        if (++lines <= maxLines) limited = height;
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(limited));
}

QSize TextView::sizeHint() const {
    if (fit_ != Fit::wrap) return QLabel::sizeHint();
    // One line as long as the text, or as many lines as its hard line breaks make.
    QTextLayout layout;
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    return {width + horizontalMargins(), layOut(layout, width + 1) + verticalMargins()};
}

QSize TextView::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    if (fit_ == Fit::fixed) return QLabel::minimumSizeHint();
    // Elided: an ellipsis. Wrapped: a word can break anywhere, so a character's width will do.
    const int width = fit_ == Fit::elide ? metrics.horizontalAdvance(QChar(0x2026))
                                         : metrics.horizontalAdvance(QLatin1Char('W'));
    return {width + horizontalMargins(), metrics.height() + verticalMargins()};
}

int TextView::heightForWidth(int width) const {
    if (fit_ != Fit::wrap) return QLabel::heightForWidth(width);
    QTextLayout layout;
    return layOut(layout, width - horizontalMargins()) + verticalMargins();
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(textColor());
    const QRect area = contentsRect();
    if (fit_ != Fit::wrap) {
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        truncated_ = shown != text();
        painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
        return;
    }
    QTextLayout layout;
    const int height = layOut(layout, area.width());
    // The lines that fit, from the first: at most maxLines, and always one.
    int shownLines = 0;
    while (shownLines < layout.lineCount() && shownLines < maxLines) {
        const QTextLine line = layout.lineAt(shownLines);
        if (shownLines > 0 && line.y() + line.height() > area.height()) break;
        ++shownLines;
    }
    truncated_ = shownLines < layout.lineCount();
    int top = area.top();
    if (!truncated_ && height < area.height()) {
        if (alignment() & Qt::AlignVCenter) top += (area.height() - height) / 2;
        if (alignment() & Qt::AlignBottom) top = area.bottom() + 1 - height;
    }
    painter.setClipRect(area);
    const QPointF origin(area.left(), top);
    for (int i = 0; i < shownLines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (!truncated_ || i + 1 < shownLines) {
            line.draw(&painter, origin);
            continue;
        }
        // The last line shown holds the start of the rest of the text, and ends in "…".
        QString rest = layout.text().mid(line.textStart());
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        const QString elided = fontMetrics().elidedText(rest, Qt::ElideRight, area.width());
        const QRectF place(origin.x(), origin.y() + line.y(), area.width(), line.height());
        painter.drawText(place,
                         static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop |
                             Qt::TextSingleLine,
                         elided);
    }
}

bool TextView::event(QEvent* event) {
    // A shortened text shows in full where the pointer rests.
    if (event->type() == QEvent::ToolTip && truncated_) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

}  // namespace zuvo::ui::qt
