/*
 * Keeps a label, a value text and a bar in one grid and rearranges them when the work becomes
 * measured or stops being so. Whether the row shows depends on two flags: a request to show is
 * stored, and the widget appears only when the delay has passed too, through the timer or
 * setVisible, whichever comes second.
 */
#include "progress_row.hpp"

#include <QGridLayout>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

#include "text_view.hpp"

namespace zuvo::ui::qt {

namespace {

// The bar's steps: fine enough that a long send moves it, coarse enough for any width.
constexpr int barSteps = 1000;

}  // namespace

ProgressRow::ProgressRow(QWidget* parent)
    : QWidget(parent),
      layout_(new QGridLayout(this)),
      label_(new TextView(this)),
      valueLabel_(new TextView(this)),
      bar_(new QProgressBar(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setHorizontalSpacing(8);
    layout_->setVerticalSpacing(4);
    layout_->addWidget(label_, 0, 0);
    layout_->addWidget(bar_, 0, 1);
    layout_->setColumnStretch(1, 1);
    valueLabel_->hide();
    label_->setLabelFor(bar_);
    valueLabel_->setLabelFor(bar_);
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    appear_.setSingleShot(true);
    connect(&appear_, &QTimer::timeout, this, [this] {
        due_ = true;
        if (wanted_) QWidget::setVisible(true);
    });
}

void ProgressRow::appearAfter(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) {
        appear_.stop();
        due_ = true;
        if (wanted_) QWidget::setVisible(true);
        return;
    }
    due_ = false;
    // Starting a running timer again counts the whole delay anew. A row already on screen is not
    // hidden by this.
    appear_.start(delay);
}

void ProgressRow::setVisible(bool visible) {
    wanted_ = visible;
    // Hiding takes effect at once and leaves the timer running; when it fires, `wanted_` is false
    // and nothing appears.
    if (visible && !due_) return;
    QWidget::setVisible(visible);
}

void ProgressRow::setLabelText(const QString& text) {
    bar_->setAccessibleName(text);
    bar_->setFormat(text);
}

void ProgressRow::setFraction(std::optional<double> fraction) {
    const bool measured = fraction.has_value();
    // The grid is rebuilt only when the mode changes. `measured_` starts as false, which matches
    // the cells the constructor fills.
    if (measured != measured_) {
        measured_ = measured;
        layout_->removeWidget(bar_);
        layout_->removeWidget(label_);
        if (measured) {
            layout_->addWidget(label_, 0, 0);
            layout_->addWidget(valueLabel_, 0, 1);
            layout_->addWidget(bar_, 1, 0, 1, 2);
            layout_->setColumnStretch(0, 1);
            layout_->setColumnStretch(1, 0);
        } else {
            layout_->removeWidget(valueLabel_);
            layout_->addWidget(label_, 0, 0);
            layout_->addWidget(bar_, 0, 1);
            layout_->setColumnStretch(0, 0);
            layout_->setColumnStretch(1, 1);
        }
        valueLabel_->setVisible(measured);
    }
    if (!measured) {
        bar_->setMaximumHeight(QWIDGETSIZE_MAX);
        bar_->setRange(0, 0);
        return;
    }
    // A slim bar under its line, half as tall as the text, so that the list keeps its rows.
    bar_->setMaximumHeight(std::max(6, label_->fontMetrics().height() / 2));
    bar_->setRange(0, barSteps);
    // Rounded to the nearest step: 0.4567 of the work puts the bar at 457 of 1000.
    bar_->setValue(static_cast<int>(std::lround(*fraction * barSteps)));
}

}  // namespace zuvo::ui::qt
