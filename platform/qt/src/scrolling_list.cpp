#include "scrolling_list.hpp"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace zuvo::ui::qt {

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
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && content_->isAncestorOf(now)) ensureWidgetVisible(now, 0, 0);
    });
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
