#include "scrolling_list.hpp"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace zuvo::ui::qt {

namespace {

// Points between the rows and the scroll bar.
constexpr int scrollBarGap = 6;

}  // namespace

ScrollingList::ScrollingList(QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), rows_(new QVBoxLayout(content_)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    setWidget(content_);
    content_->installEventFilter(this);
    // Focus that Qt pushes on from a widget it has just disabled is no reason to scroll: the
    // list stays where the user left it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old && !old->isEnabled()) return;
        if (now && content_->isAncestorOf(now)) ensureWidgetVisible(now, 0, 0);
    });
    // While the scroll bar shows, the rows keep a gap to it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        const int gap = maximum > 0 ? scrollBarGap : 0;
        if (rows_->contentsMargins().right() != gap) rows_->setContentsMargins(0, 0, gap, 0);
    });
}

bool ScrollingList::focusNextPrevChild(bool next) {
    // QScrollArea would scroll to whatever took the focus; the focus handler above decides.
    return QWidget::focusNextPrevChild(next);
}

QSize ScrollingList::sizeHint() const {
    const QMargins margins = contentsMargins();
    const QSize rows = rows_->sizeHint();
    return {rows.width() + margins.left() + margins.right(),
            rows.height() + margins.top() + margins.bottom()};
}

QSize ScrollingList::minimumSizeHint() const {
    int firstRow = 0;
    for (int i = 0; i < rows_->count(); ++i) {
        if (QWidget* row = rows_->itemAt(i)->widget()) {
            firstRow = row->sizeHint().height();
            break;
        }
    }
    const QMargins margins = contentsMargins();
    const int width = rows_->minimumSize().width() + verticalScrollBar()->sizeHint().width();
    return {width + margins.left() + margins.right(),
            std::min(firstRow, rows_->sizeHint().height()) + margins.top() + margins.bottom()};
}

bool ScrollingList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace zuvo::ui::qt
