#include "buttons.hpp"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "appearance.hpp"
#include "list_accessibility.hpp"
#include "scrolling_list.hpp"
#include "text_view.hpp"
#include "tree_window.hpp"

namespace zuvo::ui::qt {

namespace {

constexpr double cornerRadius = 5.0;
constexpr double focusRingWidth = 2.0;
constexpr int focusGap = 3;

QString escapedMnemonics(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Focus is drawn once the keyboard is in use in the window, as the desktop styles do.
bool showsFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// A plain button is one element for screen readers: its name and details are its label's texts,
// so the label's widgets are not listed as children. A checkable one is a check box: bridges
// drop the checkable state of a push button, and with it "not checked". Its one action, Press or
// (when it is checkable) Toggle, is a click: it runs the button's action, as the mouse and Space
// do.
class PlainButtonAccessible : public QAccessibleWidget {
  public:
    explicit PlainButtonAccessible(PlainButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::Role role() const override {
        return button().isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    // A row of a list is the list's child, and its details end with its place in it.
    QAccessibleInterface* parent() const override {
        if (ScrollingList* list = listOfRow(widget())) {
            return QAccessible::queryAccessibleInterface(list);
        }
        return QAccessibleWidget::parent();
    }

    QString text(QAccessible::Text kind) const override {
        const QString text = QAccessibleWidget::text(kind);
        ScrollingList* list = kind == QAccessible::Description ? listOfRow(widget()) : nullptr;
        if (!list) return text;
        const QString position = positionText(list->indexOf(widget()), list->rowCount());
        return text.isEmpty() ? position : text + QStringLiteral(", ") + position;
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button().isUnavailable()) state.disabled = true;
        state.checkable = button().isCheckable();
        state.checked = button().isChecked();
        state.selectable = !button().isCheckable() && button().isSelected();
        state.selected = !button().isCheckable() && button().isSelected();
        state.pressed = button().isDown();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled() && !button().isUnavailable()) names << clickAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (actionName == clickAction()) {
            // Asked as input is: of the window as the model is now.
            if (auto* window = qobject_cast<TreeWindow*>(widget()->window())) window->catchUp();
            if (widget()->isEnabled() && !button().isUnavailable()) button().click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

  private:
    PlainButton& button() const { return *static_cast<PlainButton*>(widget()); }
    QString clickAction() const { return button().isCheckable() ? toggleAction() : pressAction(); }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* button = qobject_cast<PlainButton*>(object)) return new PlainButtonAccessible(button);
    return nullptr;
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

QSize PushButton::sizeHint() const {
    const QSize label = fontMetrics().size(Qt::TextShowMnemonic, text());
    // The label drawn here keeps clear of the border by most of a line's height on each side,
    // where the style's padding for a long label is a few pixels.
    const int clear = label.width() + 2 * static_cast<int>(std::lround(label.height() * 0.7));
    const QSize natural = QPushButton::sizeHint().expandedTo(QSize(clear, 0));
    const double scale = pixelsPerPoint(font());
    if (scale <= 1.0) return natural;
    QStyleOptionButton option;
    initStyleOption(&option);
    // A label far wider than any least width shows the padding alone.
    const QSize wide(label.width() + 1000, label.height());
    const QSize padding =
        style()->sizeFromContents(QStyle::CT_PushButton, &option, wide, this) - wide;
    const int least =
        style()
            ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, label.height()), this)
            .width();
    const auto grown = [scale](int pixels) {
        return static_cast<int>(std::lround(pixels * scale));
    };
    return QSize(std::max(label.width() + grown(padding.width()), grown(least)),
                 label.height() + grown(padding.height()))
        .expandedTo(natural);
}

void PushButton::paintEvent(QPaintEvent*) {
    if (!prominent_) {
        paintBordered();
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A border on whole pixels, a pixel wide.
    const QRectF area = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);

    painter.setPen(QPen(borderColor(), 1.0));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(area, cornerRadius, cornerRadius);

    const QColor text = labelColor();
    if (showsFocus(*this)) {
        painter.setPen(QPen(text, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(2, 2, -2, -2), cornerRadius - 2, cornerRadius - 2);
    }
    painter.setPen(text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

QColor PushButton::borderColor() const {
    const QPalette& colors = palette();
    const QColor window = colors.color(QPalette::Active, QPalette::Window);
    // A prominent button's fill is its edge; where the fill is too close to the window, the
    // border takes the fill's hue far enough from it.
    if (prominent_ && isEnabled()) return contrasting(fillColor(), window, symbolContrast);
    return contrasting(colors.color(QPalette::Active, QPalette::Mid), window, symbolContrast);
}

QColor PushButton::bezelColor() const {
    const QColor fill =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Button);
    return isDown() ? fill.darker(110) : fill;
}

QColor PushButton::labelColor() const {
    const QPalette& colors = palette();
    if (!prominent_) {
        const QColor text =
            colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        return contrasting(text, bezelColor(), textContrast);
    }
    if (isEnabled()) return colors.color(QPalette::Active, QPalette::HighlightedText);
    // A disabled label keeps the contrast of text too: the grey fill tells that it is off.
    return contrasting(colors.color(QPalette::Disabled, QPalette::ButtonText),
                       colors.color(QPalette::Disabled, QPalette::Button), textContrast);
}

QColor PushButton::fillColor() const {
    const QPalette& colors = palette();
    if (!isEnabled()) return colors.color(QPalette::Disabled, QPalette::Button);
    // The desktop's highlight, darker or lighter where its own text colour would not stand out.
    QColor fill = colors.color(QPalette::Active, QPalette::Highlight);
    if (isDown()) fill = fill.darker(115);
    return contrasting(fill, labelColor(), textContrast);
}

void PushButton::paintBordered() {
    // Drawn here rather than by the style, whose borders and focus marks are often too faint to
    // see (a dotted line, 1.2:1 on a dark window): a fill, a border that stands out from the
    // window, and a ring in the highlight colour for the focus, as plain as the rows' frame.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColor(), 1.0));
    painter.setBrush(bezelColor());
    painter.drawRoundedRect(area, cornerRadius, cornerRadius);
    if (showsFocus(*this)) {
        painter.setPen(QPen(focusRingColor(palette()), focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        const double inset = 0.5 + focusRingWidth / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                cornerRadius - 1, cornerRadius - 1);
    }
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

PlainButton::PlainButton(QWidget* parent)
    : QAbstractButton(parent), layout_(new QHBoxLayout(this)) {
    static const bool accessible = (QAccessible::installFactory(accessibleFor), true);
    (void)accessible;
    // Room between the label and the focus frame drawn at the button's edge.
    layout_->setContentsMargins(focusGap, 1, focusGap, 1);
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

void PlainButton::setUnavailable(bool unavailable) {
    if (unavailable == unavailable_) return;
    unavailable_ = unavailable;
    setDown(false);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

bool PlainButton::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QAbstractButton::event(event);
    // A text shortened in the button shows whole where the pointer rests.
    for (const TextView* text : findChildren<TextView*>()) {
        if (text->isVisibleTo(this) && text->isTruncated()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text->tooltipText(),
                               this);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

bool PlainButton::hitButton(const QPoint& position) const {
    return !unavailable_ && QAbstractButton::hitButton(position);
}

void PlainButton::keyPressEvent(QKeyEvent* event) {
    if (unavailable_ && event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize PlainButton::sizeHint() const {
    return layout_->sizeHint();
}

QSize PlainButton::minimumSizeHint() const {
    return layout_->minimumSize();
}

void PlainButton::paintEvent(QPaintEvent*) {
    // No bezel: a pressed button is tinted, a focused one framed, and nothing else is drawn.
    const bool framed = showsFocus(*this);
    if (!framed && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    QColor fill = highlight;
    fill.setAlphaF(0.28f);
    painter.setBrush(isDown() ? QBrush(fill) : Qt::NoBrush);
    painter.setPen(framed ? QPen(focusRingColor(palette()), 1.0) : Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 1,
                            cornerRadius - 1);
}

}  // namespace zuvo::ui::qt
