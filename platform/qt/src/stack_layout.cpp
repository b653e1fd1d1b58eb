#include "stack_layout.hpp"

#include <QLayoutItem>
#include <QSpacerItem>
#include <algorithm>
#include <utility>

namespace zuvo::ui::qt {

namespace {

// A wrapped text in a vertical layout, as wide as the layout. Qt's box layouts never give a text
// that wraps less than the height its lines take; this one asks for that height at the layout's
// width but can give up lines down to one, so that a long message makes way for a list's rows
// rather than pushing them out of view.
class YieldingTextItem : public QWidgetItem {
  public:
    using QWidgetItem::QWidgetItem;
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override {
        QSize hint = QWidgetItem::sizeHint();
        const QWidget* stack = widget()->parentWidget();
        const int width = stack ? stack->contentsRect().width() : widget()->width();
        if (width > 0) hint.setHeight(widget()->heightForWidth(width));
        return hint;
    }
    QSize minimumSize() const override {
        QSize least = QWidgetItem::minimumSize();
        least.setHeight(std::min(sizeHint().height(), widget()->minimumSizeHint().height()));
        return least;
    }
};

}  // namespace

void arrange(QBoxLayout& layout, std::vector<Placement>& arranged,
             std::vector<Placement> placements, Axis axis) {
    if (placements == arranged) return;
    while (QLayoutItem* item = layout.takeAt(0)) delete item;
    for (const Placement& placement : placements) {
        if (!placement.widget) {
            if (axis == Axis::vertical) {
                layout.addItem(new QSpacerItem(0, placement.spacerLength, QSizePolicy::Minimum,
                                               QSizePolicy::MinimumExpanding));
            } else {
                layout.addItem(new QSpacerItem(placement.spacerLength, 0,
                                               QSizePolicy::MinimumExpanding,
                                               QSizePolicy::Minimum));
            }
        } else if (placement.yields) {
            auto* item = new YieldingTextItem(placement.widget);
            item->setAlignment(placement.alignment);
            layout.addItem(item);
            layout.setStretch(layout.count() - 1, placement.stretch);
        } else {
            layout.addWidget(placement.widget, placement.stretch, placement.alignment);
        }
    }
    arranged = std::move(placements);
}

}  // namespace zuvo::ui::qt
