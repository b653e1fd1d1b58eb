#include "text_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zuvo::ui::qt {

namespace {

// A text for screen readers: its name is what it shows; an alert is a notification, which
// screen readers read out when it is shown, and a heading heads what follows it. A text that is
// another widget's label says so.
class TextViewAccessible : public QAccessibleWidget {
  public:
    explicit TextViewAccessible(TextView* view)
        : QAccessibleWidget(view, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        if (view().isAlert()) return QAccessible::Notification;
        return view().isHeading() ? QAccessible::Heading : QAccessible::StaticText;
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

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto related = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Label) && view().labelFor()) {
            if (QAccessibleInterface* labelled =
                    QAccessible::queryAccessibleInterface(view().labelFor())) {
                related.append({labelled, QAccessible::Label});
            }
        }
        return related;
    }

  private:
    TextView& view() const { return *static_cast<TextView*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* view = qobject_cast<TextView*>(object)) return new TextViewAccessible(view);
    return nullptr;
}

// Points between an alert's text and the focus ring drawn round it.
constexpr int ringGapWidth = 3;
constexpr int ringGapHeight = 1;
// How wide a tooltip is, in average characters of its font, at most.
constexpr int tooltipCharacters = 60;

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// The text on one line: its line breaks and tabs as spaces.
QString singleLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : text) {
        if (isLineBreak(c) || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    }
    return text;
}

// The text with its line breaks as the breaks a text layout keeps.
QString withLineSeparators(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : text) {
        if (isLineBreak(c)) c = QChar::LineSeparator;
    }
    return text;
}

// The text of one laid-out line, without the space or the break it ends in.
QString lineText(const QTextLayout& layout, int index) {
    const QTextLine line = layout.lineAt(index);
    QString text = layout.text().mid(line.textStart(), line.textLength());
    while (!text.isEmpty() && (text.back().isSpace() || isLineBreak(text.back()))) text.chop(1);
    return text;
}

}  // namespace

TextView::TextView(QWidget* parent) : QLabel(parent) {
    static const bool accessible = (QAccessible::installFactory(accessibleFor), true);
    (void)accessible;
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
}

void TextView::setContent(const QString& text, Fit fit, Qt::Alignment alignment, const QFont& font,
                          const Foreground& foreground, double opacity) {
    const bool changed = fit != fit_ || !(foreground == foreground_) || opacity != opacity_;
    // What the sizes and the shortening depend on.
    const bool reshaped = !configured_ || fit != fit_ || text != this->text() ||
                          font != this->font() || alignment != this->alignment();
    configured_ = true;
    fit_ = fit;
    foreground_ = foreground;
    opacity_ = opacity;
    if (!reshaped) {
        if (changed) QWidget::update();
        return;
    }
    forgetSizes();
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
    forgetSizes();
    updateGeometry();
    QWidget::update();
    updateTruncation();
}

void TextView::forgetSizes() {
    sizeHint_.reset();
    heights_.fill({-1, 0});
    lineHeight_.reset();
}

void TextView::setAlert(bool alert) {
    if (alert != alert_) {
        alert_ = alert;
        forgetSizes();
        updateGeometry();
        updateTruncation();
    }
    if (!alert) announced_.clear();
}

bool TextView::announce() {
    if (!alert_ || text() == announced_) return false;
    announced_ = text();
    // Shown anew as a notification: screen readers read it out. A text not yet shown is shown
    // now, which tells them; Alert is the event for bridges that announce alerts themselves.
    if (isHidden()) {
        show();
    } else {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    QAccessibleEvent alerted(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alerted);
    return true;
}

QColor TextView::textColor() const {
    return foregroundColor(foreground_, palette(), isEnabled(), opacity_, textContrast);
}

int TextView::horizontalInset() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + (alert_ ? 2 * ringGapWidth : 0);
}

int TextView::verticalInset() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + (alert_ ? 2 * ringGapHeight : 0);
}

QRect TextView::textArea() const {
    const QRect area = contentsRect();
    return alert_ ? area.adjusted(ringGapWidth, ringGapHeight, -ringGapWidth, -ringGapHeight)
                  : area;
}

QTextOption TextView::textOption() const {
    // Aligned as the layout runs; each paragraph reads in the direction of its own letters, so
    // an English name in a right-to-left window still reads from the left.
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) &
                       Qt::AlignHorizontal_Mask);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

int TextView::lineHeight() const {
    // As tall as a line that a text layout makes, which may be taller than the font's height.
    if (!lineHeight_) {
        QTextLayout layout(QStringLiteral("X"), font());
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        lineHeight_ =
            static_cast<int>(std::ceil(std::max<qreal>(line.height(), fontMetrics().height())));
    }
    return *lineHeight_;
}

int TextView::layOut(QTextLayout& layout, const QString& text, int width) const {
    layout.setText(text);
    layout.setFont(font());
    layout.setTextOption(textOption());
    const double leading = fontMetrics().leading();
    double top = 0;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (lines++ > 0) top += leading;
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, top));
        top += line.height();
    }
    layout.endLayout();
    return lines;
}

QString TextView::fitted(int width, int lines) const {
    const QString whole = withLineSeparators(text());
    for (const Fitting& known : fittings_) {
        if (known.width == width && known.lines == lines && known.text == whole &&
            known.font == font()) {
            return known.result;
        }
    }
    const auto fits = [&](const QString& candidate) {
        QTextLayout layout;
        return layOut(layout, candidate, width) <= lines;
    };
    QString result = whole;
    if (!fits(whole)) {
        // The unbroken words, and what a word may be shortened to at the least: about a third of
        // a line, which keeps its start and its end recognisable.
        struct Word {
            qsizetype start;
            qsizetype length;
            int width;
        };
        const QFontMetrics metrics(font());
        std::vector<Word> words;
        static const QRegularExpression unbroken(QStringLiteral("[^\\s\\x{2028}]+"));
        int longest = 0;
        for (auto it = unbroken.globalMatch(whole); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const int advance = metrics.horizontalAdvance(match.captured());
            words.push_back({match.capturedStart(), match.capturedLength(), advance});
            longest = std::max(longest, advance);
        }
        const int floor = std::max(width / 3, 6 * metrics.horizontalAdvance(QLatin1Char('W')));
        const auto shortened = [&](int limit) {
            QString out;
            qsizetype done = 0;
            for (const Word& word : words) {
                if (word.width <= limit) continue;
                out += whole.mid(done, word.start - done);
                out +=
                    metrics.elidedText(whole.mid(word.start, word.length), Qt::ElideMiddle, limit);
                done = word.start + word.length;
            }
            return out + whole.mid(done);
        };
        if (longest > floor) {
            // The widest limit that fits, and at most a line, so that no shortened word breaks:
            // words are shortened no more than they must be.
            const int most = std::min(longest, width);
            if (most < longest && fits(shortened(most))) {
                result = shortened(most);
            } else {
                int low = floor;  // fits, or nothing does
                int high = most;  // does not fit
                if (fits(shortened(low))) {
                    while (high - low > 1) {
                        const int middle = (low + high) / 2;
                        (fits(shortened(middle)) ? low : high) = middle;
                    }
                }
                result = shortened(low);
            }
        }
    }
    fittings_[nextFitting_] = Fitting{whole, font(), width, lines, result};
    nextFitting_ = (nextFitting_ + 1) % fittings_.size();
    return result;
}

QSize TextView::sizeHint() const {
    if (!sizeHint_) sizeHint_ = measuredSizeHint();
    return *sizeHint_;
}

QSize TextView::measuredSizeHint() const {
    const QFontMetrics metrics(font());
    if (fit_ != Fit::wrap) {
        // The exact advance, rounded up: a rounded-down width would have the text elided.
        const qreal advance = QFontMetricsF(font()).horizontalAdvance(singleLine(text()));
        return {static_cast<int>(std::ceil(advance)) + horizontalInset(),
                metrics.height() + verticalInset()};
    }
    // One line as long as the text, or as many lines as its hard line breaks make.
    int width = 0;
    for (const QString& line : withLineSeparators(text()).split(QChar::LineSeparator)) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    return {width + horizontalInset(), heightForWidth(width + 1 + horizontalInset())};
}

QSize TextView::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    if (fit_ == Fit::fixed) return sizeHint();
    // Elided: an ellipsis. Wrapped: a word can break anywhere, so a character's width will do.
    const int width = fit_ == Fit::elide ? metrics.horizontalAdvance(QChar(0x2026))
                                         : metrics.horizontalAdvance(QLatin1Char('W'));
    return {width + horizontalInset(), lineHeight() + verticalInset()};
}

int TextView::heightForWidth(int width) const {
    if (fit_ != Fit::wrap) return sizeHint().height();
    for (const auto& [known, height] : heights_) {
        if (known == width) return height;
    }
    const int height = measuredHeightForWidth(width);
    heights_[1] = heights_[0];
    heights_[0] = {width, height};
    return height;
}

int TextView::measuredHeightForWidth(int width) const {
    const int inner = width - horizontalInset();
    QTextLayout layout;
    const int lines = std::min(layOut(layout, fitted(inner, maxLines), inner), maxLines);
    const double leading = fontMetrics().leading();
    const double height = lines * lineHeight() + std::max(0, lines - 1) * leading;
    return static_cast<int>(std::ceil(height)) + verticalInset();
}

namespace {

// How many lines of `lineHeight`, `leading` apart, `height` has room for: one at the least.
int linesIn(int height, int lineHeight, double leading, int most) {
    const int lines = static_cast<int>((height + leading) / (lineHeight + leading));
    return std::clamp(lines, 1, most);
}

}  // namespace

QString TextView::shownText() const {
    const QRect area = textArea();
    if (fit_ != Fit::wrap) {
        return fontMetrics().elidedText(singleLine(text()), Qt::ElideRight, area.width());
    }
    const int room = linesIn(area.height(), lineHeight(), fontMetrics().leading(), maxLines);
    QTextLayout layout;
    const int lines = layOut(layout, fitted(area.width(), room), area.width());
    QStringList shown;
    for (int i = 0; i < std::min(lines, room); ++i) shown << lineText(layout, i);
    if (lines > room) {
        QString rest = layout.text().mid(layout.lineAt(room - 1).textStart());
        shown.back() = fontMetrics().elidedText(singleLine(rest), Qt::ElideRight, area.width());
    }
    return shown.join(QLatin1Char('\n'));
}

void TextView::updateTruncation() {
    const QRect area = textArea();
    if (fit_ != Fit::wrap) {
        truncated_ = fontMetrics().elidedText(singleLine(text()), Qt::ElideRight, area.width()) !=
                     singleLine(text());
    } else {
        const int room = linesIn(area.height(), lineHeight(), fontMetrics().leading(), maxLines);
        const QString shown = fitted(area.width(), room);
        QTextLayout layout;
        truncated_ =
            shown != withLineSeparators(text()) || layOut(layout, shown, area.width()) > room;
    }
    // A shortened alert is a Tab stop, where keyboard users get the whole text.
    const Qt::FocusPolicy policy = alert_ && truncated_ ? Qt::TabFocus : Qt::NoFocus;
    if (focusPolicy() != policy) setFocusPolicy(policy);
}

QString TextView::tooltipText() const {
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    int width = metrics.averageCharWidth() * tooltipCharacters;
    if (const QScreen* shownOn = screen()) {
        width = std::min(width, shownOn->availableGeometry().width() / 2);
    }
    QTextLayout layout(withLineSeparators(text()), font);
    layout.setTextOption(textOption());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
    }
    layout.endLayout();
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) lines << lineText(layout, i).toHtmlEscaped();
    const QString direction = isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    return QStringLiteral("<p dir=\"%1\" style=\"white-space:pre\">%2</p>")
        .arg(direction, lines.join(QStringLiteral("<br>")));
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(textColor());
    painter.setLayoutDirection(Qt::LayoutDirectionAuto);
    const QRect area = textArea();
    const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (fit_ != Fit::wrap) {
        painter.drawText(area, flags | Qt::TextSingleLine, shownText());
    } else {
        const double leading = fontMetrics().leading();
        const int room = linesIn(area.height(), lineHeight(), leading, maxLines);
        QTextLayout layout;
        const int lines = layOut(layout, fitted(area.width(), room), area.width());
        const int shownLines = std::min(lines, room);
        const bool cut = lines > room;
        const int height =
            static_cast<int>(std::ceil(shownLines * lineHeight() + (shownLines - 1) * leading));
        int top = area.top();
        if (!cut && height < area.height()) {
            if (alignment() & Qt::AlignVCenter) top += (area.height() - height) / 2;
            if (alignment() & Qt::AlignBottom) top = area.bottom() + 1 - height;
        }
        painter.save();
        painter.setClipRect(area);
        const QPointF origin(area.left(), top);
        for (int i = 0; i < shownLines; ++i) {
            const QTextLine line = layout.lineAt(i);
            if (!cut || i + 1 < shownLines) {
                line.draw(&painter, origin);
                continue;
            }
            // The last line shown holds the start of the rest of the text, and ends in "…".
            const QString rest = layout.text().mid(line.textStart());
            const QString elided =
                fontMetrics().elidedText(singleLine(rest), Qt::ElideRight, area.width());
            const QRectF place(origin.x(), origin.y() + line.y(), area.width(), line.height());
            painter.drawText(place,
                             (flags & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine,
                             elided);
        }
        painter.restore();
    }
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(focusRingColor(palette()), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void TextView::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateTruncation();
}

void TextView::showTooltipBelow() {
    const QPoint below(isRightToLeft() ? width() : 0, height());
    QToolTip::showText(mapToGlobal(below), tooltipText(), this);
}

void TextView::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // Keyboard users get the whole text where the pointer would have shown it: once the key
    // that brought the focus is released, since tooltips go at a key.
    const Qt::FocusReason reason = event->reason();
    tooltipOnRelease_ =
        truncated_ && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                       reason == Qt::ShortcutFocusReason);
    if (truncated_ && reason == Qt::OtherFocusReason) showTooltipBelow();
    update();
}

void TextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && std::exchange(dismissesTooltip_, false)) {
        QToolTip::hideText();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TextView::keyReleaseEvent(QKeyEvent* event) {
    if (std::exchange(tooltipOnRelease_, false) && truncated_) showTooltipBelow();
    QLabel::keyReleaseEvent(event);
}

void TextView::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    tooltipOnRelease_ = false;
    dismissesTooltip_ = false;
    QToolTip::hideText();
    update();
}

bool TextView::event(QEvent* event) {
    // Escape takes away the whole text that the focus showed, before it would close the window:
    // content shown on focus is dismissed without moving the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && hasFocus() &&
            QToolTip::isVisible()) {
            dismissesTooltip_ = true;
            event->accept();
            return true;
        }
    }
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::ContentsRectChange:
        case QEvent::LayoutDirectionChange:
            forgetSizes();
            break;
        default:
            break;
    }
    // A shortened text shows in full where the pointer rests; a whole one has no tooltip.
    if (event->type() == QEvent::ToolTip) {
        if (truncated_) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tooltipText(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

}  // namespace zuvo::ui::qt
