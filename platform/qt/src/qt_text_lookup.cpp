#include "zuvo/platform/qt/qt_text_lookup.hpp"

#include <QCoreApplication>
#include <QString>
#include <limits>

namespace zuvo::ui::qt {

TextLookup qtTextLookup() {
    return [](const std::string& key,
              std::optional<std::int64_t> count) -> std::optional<std::string> {
        // Qt counts in int; a count beyond it keeps the English text, which shows it whole.
        if (count && (*count < 0 || *count > std::numeric_limits<int>::max())) return std::nullopt;
        const int n = count ? static_cast<int>(*count) : -1;
        return QCoreApplication::translate(defaultTableContext, key.c_str(), nullptr, n)
            .toStdString();
    };
}

}  // namespace zuvo::ui::qt
