/*
 * Translates the view tree's alignment enums into Qt alignment flags, with one stateless switch
 * for each enum.
 */
#include "alignment_flags.hpp"

namespace zuvo::ui::qt {

Qt::Alignment horizontalFlag(HorizontalAlignment alignment) {
    switch (alignment) {
        case HorizontalAlignment::leading:
            // Leading and trailing follow the layout direction: Qt mirrors them in right-to-left
            // layouts unless AlignAbsolute is added.
            return Qt::AlignLeading;
        case HorizontalAlignment::center:
            return Qt::AlignHCenter;
        case HorizontalAlignment::trailing:
            return Qt::AlignTrailing;
    }
    // Reached only by a value that matches none of the cases above.
    return Qt::AlignLeading;
}

Qt::Alignment verticalFlag(VerticalAlignment alignment) {
    switch (alignment) {
        case VerticalAlignment::top:
            return Qt::AlignTop;
        case VerticalAlignment::center:
            return Qt::AlignVCenter;
        case VerticalAlignment::bottom:
            return Qt::AlignBottom;
    }
    return Qt::AlignVCenter;
}

Qt::Alignment frameFlags(Alignment alignment) {
    switch (alignment) {
        case Alignment::center:
            return Qt::AlignCenter;
        case Alignment::leading:
            // An edge settles one axis, so the other is centred explicitly; AlignCenter above
            // already holds both centre flags.
            return Qt::AlignLeading | Qt::AlignVCenter;
        case Alignment::trailing:
            return Qt::AlignTrailing | Qt::AlignVCenter;
        case Alignment::top:
            return Qt::AlignTop | Qt::AlignHCenter;
        case Alignment::bottom:
            return Qt::AlignBottom | Qt::AlignHCenter;
    }
    return Qt::AlignCenter;
}

}  // namespace zuvo::ui::qt
