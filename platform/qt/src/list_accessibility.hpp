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
//
// A list of more than wholeListLimit rows has only the rows with widgets (those in view and the
// focused one) as its children, in order: screen readers walk every child of a dialog each time
// they present it (Orca looks for its labels), one call to the program per child and property,
// which took Orca 16 s at 10,000 rows before it said the first. The keyboard still reaches every
// row, and each still ends its details with its place among all of them.
// Installed with the first list; GUI thread only.
void installListAccessibility();
inline constexpr int wholeListLimit = 200;

// The list `row` is a row of; null when it is none.
ScrollingList* listOfRow(const QWidget* row);

// "3 of 10": the place of row `index` (from 0) among `count`, in the user's language.
QString positionText(int index, int count);

}  // namespace zuvo::ui::qt
