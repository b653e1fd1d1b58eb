#pragma once

namespace zuvo::ui::qt {

// The context of the default table's keys among Qt's translations.
inline constexpr const char* defaultTableContext = "DefaultTable";

// Makes the view trees' texts come from Qt's installed translators: each key of the default table
// is looked up with QCoreApplication::translate in defaultTableContext, its first argument the
// count that picks the plural form and stands for "%n" in a translation.
void lookUpTextsWithQt();

}  // namespace zuvo::ui::qt
