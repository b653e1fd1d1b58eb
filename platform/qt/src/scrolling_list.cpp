/*
 * Shows a list of any length through a few row widgets. All rows share one height and sit a fixed
 * pitch apart, so a row's position follows from its number, and only the rows in view, the focused
 * one and one held for a caller need to exist. Scrolling, resizing, new counts and focus changes
 * lead to placeRows, which has the source build the rows, measures them, releases the others and
 * sets their geometry. Keys pressed on a row arrive through the event filter and go to navigate,
 * which has the target row built before focusing it.
 */
#include "scrolling_list.hpp"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollBar>
#include <algorithm>
#include <limits>
#include <vector>

#include "list_accessibility.hpp"
#include "scroll_bar.hpp"

namespace zuvo::ui::qt {

namespace {

// Points between the rows and the scroll bar.
constexpr int scrollBarGap = 6;
// Rows kept in view, at the least, when the list has to give up height.
constexpr int fewestRowsShown = 2;

// The height of the nearest ancestor whose height is bounded: the most that a list inside it
// can show before it has been laid out.
int boundingHeight(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (up->maximumHeight() < QWIDGETSIZE_MAX) return up->maximumHeight();
    }
    return widget.window()->height();
}

// The size `row` asks for as its contents are now: the layouts inside it are brought up to date
// first, which Qt otherwise does only once the layout requests it has posted arrive.
void settleLayouts(QWidget& widget) {
    // Children come first, because a layout works out its size from the hints of what is inside
    // it.
    for (QObject* child : widget.children()) {
        if (child->isWidgetType()) settleLayouts(*static_cast<QWidget*>(child));
    }
    if (QLayout* layout = widget.layout()) layout->activate();
}

QSize measured(QWidget& row) {
    settleLayouts(row);
    return row.sizeHint();
}

}  // namespace

ScrollingList::ScrollingList(Source& source, QWidget* parent)
    : QAbstractScrollArea(parent), source_(&source) {
    installListAccessibility();
    setFrameShape(QFrame::NoFrame);
    // The rows take the focus, never the area around them.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new ScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    // The filter on the viewport watches for its first paint, which ends the effect of the initial
    // row.
    viewport()->installEventFilter(this);
    // Focus that Qt pushes on from a widget it has just disabled is no reason to scroll: the
    // list stays where the user left it. A row that loses the focus out of view goes.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // A held row is needed only until the focus arrives. If the focus went to that row,
        // placeRows now keeps it as the focused one.
        held_.reset();
        const int index = indexOf(now);
        // Kept when the focus leaves the list, so that currentRow can start from the same row
        // later.
        if (index >= 0) current_ = index;
        if (index >= 0 && !(old && !old->isEnabled())) {
            scrollToRow(index);
        } else if (old && viewport()->isAncestorOf(old)) {
            placeRows();
        }
    });
    // While the scroll bar shows, the rows keep a gap to it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeRows(); });
}

// From here on the old source is not asked for anything: placeRows returns early, and lookups
// answer as for an empty list.
void ScrollingList::detach() {
    source_ = nullptr;
    count_ = 0;
}

void ScrollingList::setRows(int count, int spacing) {
    const bool resized = count != count_ || spacing != spacing_;
    count_ = count;
    spacing_ = spacing;
    // Done even when neither number changed, since measuring the rows is how contents that grew
    // are noticed.
    placeRows();
    if (resized) updateGeometry();
}

// placeRows only ever raises the common height and width, so this is the way for them to shrink.
// The place is kept as a row number, not in pixels: a bar at 440 with a pitch of 44 is at row 10,
// and goes to 600 if the pitch becomes 60.
void ScrollingList::remeasureRows() {
    if (count_ == 0) return;
    const int focused = indexOf(QApplication::focusWidget());
    const int top = verticalScrollBar()->value() / pitch();
    rowHeight_ = 0;
    rowWidth_ = 0;
    placeRows();
    updateGeometry();
    if (focused >= 0) {
        scrollToRow(focused);
    } else {
        verticalScrollBar()->setValue(top * pitch());
    }
}

int ScrollingList::contentHeight() const {
    if (count_ == 0) return 0;
    // No spacing follows the last row: three rows at a pitch of 44 with a spacing of 4 take 128.
    // The product is formed in 64 bits and capped, because a large count would overflow int.
    const long long height = static_cast<long long>(count_) * pitch() - spacing_;
    return static_cast<int>(std::min<long long>(height, std::numeric_limits<int>::max() / 2));
}

int ScrollingList::gap() const {
    return verticalScrollBar()->maximum() > 0 ? scrollBarGap : 0;
}

void ScrollingList::updateScrollRange() {
    const int view = viewport()->height();
    QScrollBar& bar = *verticalScrollBar();
    bar.setRange(0, std::max(0, contentHeight() - view));
    bar.setPageStep(std::max(1, view));
    bar.setSingleStep(std::max(1, pitch()));
}

void ScrollingList::placeRows() {
    // Setting the scroll range or value further down calls back into this method; `placing_` makes
    // those nested calls return at once. A path that leaves early after this line would have to
    // clear the flag, or the rows would never be placed again.
    if (placing_ || !source_) return;
    placing_ = true;
    QWidget& area = *viewport();
    // Until the list has been given a size, the height of its viewport says nothing, and
    // boundingHeight stands in for it.
    const bool laidOut = area.height() > 0 && testAttribute(Qt::WA_Resized);
    // The first row gives a provisional height, without which a scroll position cannot be turned
    // into a row number.
    if (count_ > 0 && rowHeight_ == 0) {
        if (QWidget* first = source_->build(0, area)) {
            rowHeight_ = std::max(1, measured(*first).height());
        }
    }
    if (laidOut && initialRow_ && !initialRowShown_) {
        // The range has to be right first, as the bar clamps its value to it. This repeats on each
        // placement until the first paint, so the initial row stays in view while the layout
        // settles.
        updateScrollRange();
        scrollToRow(*initialRow_);
    }

    // The rows in view, then the one with the focus, wherever it is. A row taller than the ones
    // measured so far makes every row taller, and may change which rows are in view.
    const QWidget* focused = QApplication::focusWidget();
    const int focusedRow = indexOf(focused);
    std::vector<int> wanted;
    for (int round = 0; round < 3 && count_ > 0; ++round) {
        const int top = verticalScrollBar()->value();
        const int view = laidOut ? area.height() : boundingHeight(*this);
        const int first = std::clamp(top / pitch(), 0, count_ - 1);
        // The last pixel in view decides, so a row that starts exactly at the lower edge is left
        // out. With a pitch of 44, a view of 200 scrolled to 100 covers rows 2 to 6, as 299 / 44
        // is 6.
        const int last = std::clamp((top + std::max(view, 1) - 1) / pitch(), first, count_ - 1);
        wanted.clear();
        for (int i = first; i <= last; ++i) wanted.push_back(i);
        // The focused row and the held row may be the same, or be in view already; each row goes
        // into the list once. With no focus in the list, the focused row is -1 and is skipped.
        for (const std::optional<int> extra : {std::optional<int>(focusedRow), held_}) {
            if (extra && *extra >= 0 && *extra < count_ && (*extra < first || *extra > last) &&
                std::find(wanted.begin(), wanted.end(), *extra) == wanted.end()) {
                wanted.push_back(*extra);
            }
        }
        int tallest = 0;
        for (const int index : wanted) {
            QWidget* row = source_->build(index, area);
            if (!row) continue;
            const QSize hint = measured(*row);
            tallest = std::max(tallest, hint.height());
            rowWidth_ = std::max(rowWidth_, hint.width());
        }
        if (tallest <= rowHeight_) break;
        rowHeight_ = tallest;
        updateGeometry();
    }
    // Rows are released only when the choice is final. An earlier round may have built some that
    // the greater height then pushed out of view.
    for (const int index : source_->builtRows()) {
        if (std::find(wanted.begin(), wanted.end(), index) == wanted.end()) source_->release(index);
    }

    // The list may expand, but not beyond the height of all its rows, so a short list leaves no
    // empty area below it.
    if (maximumHeight() != heightOf(count_)) {
        setMaximumHeight(heightOf(count_));
        updateGeometry();
    }
    updateScrollRange();
    // Read again here, because the new range may have clamped the value.
    const int top = verticalScrollBar()->value();
    const int width = std::max(0, area.width() - gap());
    // In a right-to-left layout the scroll bar is on the left, so the gap goes there too.
    const int left = layoutDirection() == Qt::RightToLeft ? area.width() - width : 0;
    for (const int index : wanted) {
        QWidget* row = source_->built(index);
        if (!row) continue;
        // Row 5 at a pitch of 44, with the bar at 100, is placed at 120. A row above the view gets
        // a negative position and stays out of sight.
        row->setGeometry(left, index * pitch() - top, width, rowHeight_);
        if (!row->isVisibleTo(this)) row->show();
        // Installing the same filter again does not double it, so this may run on every placement.
        row->installEventFilter(this);  // its keys move the focus in the list
    }
    placing_ = false;
}

// Gives -1 for null, for a widget outside the rows and after detach, so callers can pass the focus
// widget unchecked.
int ScrollingList::indexOf(const QWidget* widget) const {
    return source_ && widget && viewport()->isAncestorOf(widget) ? source_->indexOf(widget) : -1;
}

// Builds a row that may be out of view and holds it, so that placeRows does not release it before
// the caller has focused it. Only one row is held at a time: the next call, or a change of focus,
// may release this one, so the pointer must not be kept.
QWidget* ScrollingList::row(int index) {
    if (!source_ || index < 0 || index >= count_) return nullptr;
    held_ = index;
    placeRows();
    return source_->built(index);
}

QWidget* ScrollingList::focusableRow(int index, bool forward) {
    const int step = forward ? 1 : -1;
    // The search starts beside `index`, not at it, and asks the source by number, so the rows
    // passed over are not built.
    for (int i = index + step; source_ && i >= 0 && i < count_; i += step) {
        if (source_->focusable(i)) return row(i);
    }
    return nullptr;
}

void ScrollingList::scrollToRow(int index) {
    if (index < 0 || index >= count_) return;
    const int top = index * pitch();
    const int bottom = top + rowHeight_;
    QScrollBar& bar = *verticalScrollBar();
    const int view = viewport()->height();
    if (top < bar.value()) {
        bar.setValue(top);
    } else if (bottom > bar.value() + view) {
        // Scrolls no further than needed: a row from 440 to 480 in a view of 200 puts the bar at
        // 280. If the row is taller than the view, its top wins.
        bar.setValue(std::min(top, bottom - view));
    }
    // Needed even if the bar did not move, since then nothing else places the rows.
    placeRows();
}

void ScrollingList::setInitialRow(std::optional<int> index) {
    // Once the rows have been painted, a new initial row is ignored.
    if (initialRowShown_) return;
    initialRow_ = index;
}

void ScrollingList::scrollContentsBy(int, int) {
    // The distances are not used: rows are placed from the bar's value, so no error can add up
    // over many scrolls.
    placeRows();
}

void ScrollingList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Placing comes first, as it fits the range to the new height; only then can the bar reach the
    // focused row.
    placeRows();
    if (const int focused = indexOf(QApplication::focusWidget()); focused >= 0) {
        scrollToRow(focused);
    }
}

bool ScrollingList::focusNextPrevChild(bool next) {
    // The window knows the order of the rows among the other controls.
    return QWidget::focusNextPrevChild(next);
}

bool ScrollingList::event(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) placeRows();
    return QAbstractScrollArea::event(event);
}

bool ScrollingList::eventFilter(QObject* watched, QEvent* event) {
    // Once the rows have been drawn, the list is where the user sees it; the initial row no
    // longer moves it.
    if (watched == viewport() && event->type() == QEvent::Paint) initialRowShown_ = true;
    if (event->type() == QEvent::KeyPress && watched != viewport()) {
        const int index = indexOf(qobject_cast<QWidget*>(watched));
        // True keeps the key from the row. False lets it through, which is how Space reaches a row
        // that is wholly in view.
        if (index >= 0 && navigate(*static_cast<QKeyEvent*>(event), index)) return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool ScrollingList::navigate(const QKeyEvent& event, int from) {
    // Keys of the number pad carry a modifier of their own, which must not stop them from counting
    // as plain.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (event.key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!plain) return false;
            if (QWidget* next = focusableRow(from, event.key() == Qt::Key_Down)) {
                next->setFocus(Qt::OtherFocusReason);
            }
            // Taken also at either end, where there is no next row, so that the key does not go on
            // to the row's own handling.
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
            return plain;  // the rows are one column: nothing beside them
        case Qt::Key_Home:
        case Qt::Key_End:
            if (modifiers & ~Qt::ControlModifier) return false;
            if (event.key() == Qt::Key_Home) {
                focusNear(0, true);
            } else {
                focusNear(count_ - 1, false);
            }
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (!plain) return false;
            const bool down = event.key() == Qt::Key_PageDown;
            focusNear(pageTarget(from, down), down);
            return true;
        }
        case Qt::Key_Space:
            // A space that goes on with the name being typed ("Work L…") is part of it.
            if (continuesTypedName(event, from)) return true;
            // Space acts on what the user sees: a row scrolled away comes back first.
            if (showsWhole(from)) return false;
            // This press is used up by the scrolling, and the row does not act on it.
            scrollToRow(from);
            return true;
        default:
            break;
    }
    // Shift is allowed, since it belongs to typing capitals; other modifiers leave the key to
    // shortcuts.
    if (modifiers & ~Qt::ShiftModifier) return false;
    const QString text = event.text();
    if (text.isEmpty() || !text.front().isPrint() || text.front().isSpace()) return false;
    if (const std::optional<int> found = typedTarget(event, from)) {
        if (QWidget* row = this->row(*found)) row->setFocus(Qt::OtherFocusReason);
    }
    // Typed characters are taken whether or not a name matches; without a match the focus stays
    // where it is.
    return true;
}

// Goes first to the edge of what is wholly in view, then on by a page. With rows 3 to 5 whole,
// Page Down leads from 3 to 5 and from 5 to 7. There must be at least one row, or the clamps would
// have an upper bound below zero.
int ScrollingList::pageTarget(int from, bool down) const {
    const int top = verticalScrollBar()->value();
    const int view = viewport()->height();
    const int firstWhole = std::clamp((top + pitch() - 1) / pitch(), 0, count_ - 1);
    const int lastWhole = std::clamp((top + view - rowHeight_) / pitch(), firstWhole, count_ - 1);
    const int page = std::max(1, lastWhole - firstWhole);
    const int target = down ? (from < lastWhole ? lastWhole : from + page)
                            : (from > firstWhole ? firstWhole : from - page);
    return std::clamp(target, 0, count_ - 1);
}

bool ScrollingList::continuesTypedName(const QKeyEvent& event, int from) {
    const ulong now = event.timestamp();
    // The times are unsigned, so an earlier timestamp has to be ruled out before subtracting, or
    // the difference would wrap to a huge number.
    if (typed_.isEmpty() || now < typedAt_ ||
        now - typedAt_ > static_cast<ulong>(QApplication::keyboardInputInterval()) || !source_) {
        return false;
    }
    const QString typed = typed_ + QLatin1Char(' ');
    // Both sides are brought to the same composed form, so an accented letter matches however it
    // was entered or stored.
    const QString name = source_->findText(from).normalized(QString::NormalizationForm_C);
    if (!name.startsWith(typed, Qt::CaseInsensitive)) return false;
    typed_ = typed;
    typedAt_ = now;
    return true;
}

std::optional<int> ScrollingList::typedTarget(const QKeyEvent& event, int from) {
    const ulong now = event.timestamp();
    const bool goesOn = !typed_.isEmpty() && now >= typedAt_ &&
                        now - typedAt_ <= static_cast<ulong>(QApplication::keyboardInputInterval());
    typed_ = (goesOn ? typed_ : QString()) + event.text().normalized(QString::NormalizationForm_C);
    typedAt_ = now;
    // The same letter again and again steps through the names that start with it.
    const bool oneLetter =
        std::all_of(typed_.begin(), typed_.end(), [this](QChar c) { return c == typed_.front(); });
    const QString prefix = oneLetter ? typed_.left(1) : typed_;
    // A longer prefix is tried on the current row first, so typing on does not leave a name that
    // still matches. A first or repeated letter starts one row further and comes to the current
    // row last. From Anna in Anna, Amir, Bob, an "a" goes to Amir, and an "n" soon after goes back
    // to Anna.
    const int start = goesOn && !oneLetter ? from : from + 1;
    for (int step = 0; source_ && step < count_; ++step) {
        const int index = (start + step) % count_;
        const QString name = source_->findText(index).normalized(QString::NormalizationForm_C);
        if (name.startsWith(prefix, Qt::CaseInsensitive) && source_->focusable(index)) {
            return index;
        }
    }
    return std::nullopt;
}

// Tries the row itself, then onward in the given direction, then back the other way, so the focus
// finds a row if the list has one that takes it.
void ScrollingList::focusNear(int index, bool forward) {
    if (!source_ || count_ == 0) return;
    index = std::clamp(index, 0, count_ - 1);
    QWidget* target = source_->focusable(index) ? row(index) : nullptr;
    if (!target) target = focusableRow(index, forward);
    if (!target) target = focusableRow(index, !forward);
    if (target) target->setFocus(Qt::OtherFocusReason);
}

// Computed rather than read from a widget, so it also answers for rows that are not built. It has
// to agree with the geometry set in placeRows.
QRect ScrollingList::rowGeometry(int index) const {
    const int width = std::max(0, viewport()->width() - gap());
    const int left = layoutDirection() == Qt::RightToLeft ? viewport()->width() - width : 0;
    return QRect(left, index * pitch() - verticalScrollBar()->value(), width, rowHeight_);
}

// Unlike row(), this neither builds a row nor holds one.
QWidget* ScrollingList::builtRow(int index) const {
    return source_ && index >= 0 && index < count_ ? source_->built(index) : nullptr;
}

std::vector<int> ScrollingList::builtRows() const {
    return source_ ? source_->builtRows() : std::vector<int>{};
}

ScrollingList::RowSummary ScrollingList::summary(int index) const {
    return source_ && index >= 0 && index < count_ ? source_->summary(index) : RowSummary{};
}

bool ScrollingList::showsWhole(int index) const {
    const int top = index * pitch() - verticalScrollBar()->value();
    return top >= 0 && top + rowHeight_ <= viewport()->height();
}

QWidget* ScrollingList::currentRow(const std::function<bool(const QWidget&)>& accepts) {
    if (!source_ || count_ == 0) return nullptr;
    std::optional<int> start = current_;
    // The remembered row may be gone after the list became shorter; the initial row is used then,
    // or else the first.
    if (!start || *start >= count_) start = initialRow_;
    const int from = std::clamp(start.value_or(0), 0, count_ - 1);
    if (source_->focusable(from)) {
        if (QWidget* found = row(from); found && accepts(*found)) return found;
    }
    for (const bool forward : {true, false}) {
        // `accepts` needs a widget, so each candidate is built. The search goes on from the number
        // of the rejected row, which is read before that row can be released.
        for (QWidget* found = focusableRow(from, forward); found;
             found = focusableRow(indexOf(found), forward)) {
            if (accepts(*found)) return found;
        }
    }
    return nullptr;
}

int ScrollingList::heightOf(int rows) const {
    const QMargins margins = contentsMargins();
    const int shown = std::min(count_, rows);
    // An empty list is handled apart, as taking off the spacing would make its height negative.
    // Two rows at a pitch of 44 with a spacing of 4 give 84, plus the margins.
    return (shown == 0 ? 0 : shown * pitch() - spacing_) + margins.top() + margins.bottom();
}

QSize ScrollingList::sizeHint() const {
    // Two rows; the list grows from there to all of its rows where the stack has room.
    const QMargins margins = contentsMargins();
    const int bar = verticalScrollBar()->maximum() > 0
                        ? verticalScrollBar()->sizeHint().width() + scrollBarGap
                        : 0;
    return {rowWidth_ + bar + margins.left() + margins.right(), heightOf(fewestRowsShown)};
}

QSize ScrollingList::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const int index : source_ ? source_->builtRows() : std::vector<int>{}) {
        width = std::max(width, source_->built(index)->minimumSizeHint().width());
    }
    // The scroll bar is counted even while it is hidden, so the minimum width does not jump when
    // it appears.
    width += verticalScrollBar()->sizeHint().width() + scrollBarGap;
    return {width + margins.left() + margins.right(), heightOf(fewestRowsShown)};
}

}  // namespace zuvo::ui::qt
