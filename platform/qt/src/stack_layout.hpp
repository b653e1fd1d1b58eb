#pragma once

// How a stack's widgets and spacers go into its box layout.

#include <QBoxLayout>
#include <QWidget>
#include <vector>

#include "zuvo/platform/layout_rules.hpp"

namespace zuvo::ui::qt {

// One placement of a box layout: a widget with its alignment and stretch, or a spacer.
struct Placement {
    QWidget* widget = nullptr;
    Qt::Alignment alignment;
    int stretch = 0;
    int spacerLength = 0;
    bool yields = false;  // a wrapped text, which gives up lines before its neighbours give room
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Puts `placements` into `layout`, which holds `arranged`, unless they are the same; `arranged`
// then holds them. A stack running along `axis`: its spacers stretch along it.
void arrange(QBoxLayout& layout, std::vector<Placement>& arranged,
             std::vector<Placement> placements, Axis axis);

}  // namespace zuvo::ui::qt
