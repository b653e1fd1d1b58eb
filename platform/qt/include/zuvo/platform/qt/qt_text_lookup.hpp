#pragma once

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

// The context of the default table's keys among Qt's translations.
inline constexpr const char* defaultTableContext = "DefaultTable";

// A lookup of the view trees' texts in Qt's installed translators: each key of the default table
// is looked up with QCoreApplication::translate in defaultTableContext, its first argument the
// count that picks the plural form and stands for "%n" in a translation.
TextLookup qtTextLookup();

}  // namespace zuvo::ui::qt
