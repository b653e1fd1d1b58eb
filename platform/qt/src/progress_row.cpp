/*
 * Lays out a label beside a busy bar that takes the remaining width.
 */
#include "progress_row.hpp"

#include <QHBoxLayout>
#include <QProgressBar>

#include "text_view.hpp"

namespace zuvo::ui::qt {

ProgressRow::ProgressRow(QWidget* parent)
    : QWidget(parent), label_(new TextView(this)), bar_(new QProgressBar(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label_);
    layout->addWidget(bar_, 1);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ProgressRow::setLabelText(const QString& text) {
    // Leaves the visible label alone; that one is reached through label().
    bar_->setAccessibleName(text);
    bar_->setFormat(text);
}

}  // namespace zuvo::ui::qt
