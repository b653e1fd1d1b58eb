#pragma once

#include <QString>

class QAccessibleInterface;
class QWidget;

namespace zuvo::ui::qt {

class ScrollingList;

// Screen readers see a ScrollingList as a list whose children are all of its rows, in order,
// whether they have widgets or not: a row in view is its widget's element, one out of view an
// element of its own that reads the row from the list's source (its name, details, checked and
// unavailable states, and its Toggle action, which builds the row and clicks it). So every row
// is reachable, and each knows its place: its index among the list's children, and its details
// end in "3 of 10", which screen readers that do not count the list's children say.
// Installed with the first list; GUI thread only.
void installListAccessibility();

// The list `row` is a row of; null when it is none.
ScrollingList* listOfRow(const QWidget* row);

// "3 of 10": the place of row `index` (from 0) among `count`, in the user's language.
QString positionText(int index, int count);

}  // namespace zuvo::ui::qt
