#include "scrolling_list.hpp"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <limits>
#include <vector>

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

}  // namespace

ScrollingList::ScrollingList(Source& source, QWidget* parent)
    : QAbstractScrollArea(parent), source_(&source) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new ScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    viewport()->installEventFilter(this);
    // Focus that Qt pushes on from a widget it has just disabled is no reason to scroll: the
    // list stays where the user left it. A row that loses the focus out of view goes.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        held_.reset();
        const int index = indexOf(now);
        if (index >= 0 && !(old && !old->isEnabled())) {
            scrollToRow(index);
        } else if (old && viewport()->isAncestorOf(old)) {
            placeRows();
        }
    });
    // While the scroll bar shows, the rows keep a gap to it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeRows(); });
}

void ScrollingList::detach() {
    source_ = nullptr;
    count_ = 0;
}

void ScrollingList::setRows(int count, int spacing) {
    const bool resized = count != count_ || spacing != spacing_;
    count_ = count;
    spacing_ = spacing;
    placeRows();
    if (resized) updateGeometry();
}

int ScrollingList::contentHeight() const {
    if (count_ == 0) return 0;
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
    if (placing_ || !source_) return;
    placing_ = true;
    QWidget& area = *viewport();
    const bool laidOut = area.height() > 0 && testAttribute(Qt::WA_Resized);
    if (count_ > 0 && rowHeight_ == 0) {
        rowHeight_ = std::max(1, source_->build(0, area)->sizeHint().height());
    }
    if (laidOut && initialRow_ && !initialRowShown_) {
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
        const int last = std::clamp((top + std::max(view, 1) - 1) / pitch(), first, count_ - 1);
        wanted.clear();
        for (int i = first; i <= last; ++i) wanted.push_back(i);
        for (const std::optional<int> extra : {std::optional<int>(focusedRow), held_}) {
            if (extra && *extra >= 0 && *extra < count_ && (*extra < first || *extra > last) &&
                std::find(wanted.begin(), wanted.end(), *extra) == wanted.end()) {
                wanted.push_back(*extra);
            }
        }
        int tallest = 0;
        for (const int index : wanted) {
            const QSize hint = source_->build(index, area)->sizeHint();
            tallest = std::max(tallest, hint.height());
            rowWidth_ = std::max(rowWidth_, hint.width());
        }
        if (tallest <= rowHeight_) break;
        rowHeight_ = tallest;
        updateGeometry();
    }
    for (const int index : source_->builtRows()) {
        if (std::find(wanted.begin(), wanted.end(), index) == wanted.end()) source_->release(index);
    }

    if (maximumHeight() != heightOf(count_)) {
        setMaximumHeight(heightOf(count_));
        updateGeometry();
    }
    updateScrollRange();
    const int top = verticalScrollBar()->value();
    const int width = std::max(0, area.width() - gap());
    const int left = layoutDirection() == Qt::RightToLeft ? area.width() - width : 0;
    for (const int index : wanted) {
        QWidget* row = source_->built(index);
        row->setGeometry(left, index * pitch() - top, width, rowHeight_);
        if (!row->isVisibleTo(this)) row->show();
    }
    placing_ = false;
}

int ScrollingList::indexOf(const QWidget* widget) const {
    return source_ && widget && viewport()->isAncestorOf(widget) ? source_->indexOf(widget) : -1;
}

QWidget* ScrollingList::row(int index) {
    if (!source_ || index < 0 || index >= count_) return nullptr;
    held_ = index;
    placeRows();
    return source_->built(index);
}

QWidget* ScrollingList::focusableRow(int index, bool forward) {
    const int step = forward ? 1 : -1;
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
        bar.setValue(std::min(top, bottom - view));
    }
    placeRows();
}

void ScrollingList::setInitialRow(std::optional<int> index) {
    if (initialRowShown_) return;
    initialRow_ = index;
}

void ScrollingList::scrollContentsBy(int, int) {
    placeRows();
}

void ScrollingList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeRows();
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
    return QAbstractScrollArea::eventFilter(watched, event);
}

int ScrollingList::heightOf(int rows) const {
    const QMargins margins = contentsMargins();
    const int shown = std::min(count_, rows);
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
    width += verticalScrollBar()->sizeHint().width() + scrollBarGap;
    return {width + margins.left() + margins.right(), heightOf(fewestRowsShown)};
}

}  // namespace zuvo::ui::qt
