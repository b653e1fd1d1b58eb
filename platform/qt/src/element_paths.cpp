/*
 * Translates between widgets and paths of keys, one key for each level below "root". Finding a
 * path searches depth first and backtracks; following one goes down key by key. The two treat
 * lists differently: the search looks at built rows alone, while following a path builds the row
 * it needs.
 */
#include "element_paths.hpp"

#include <QWidget>
#include <functional>

#include "list_rows.hpp"
#include "scrolling_list.hpp"

namespace zuvo::ui::qt {

namespace {

// On success `path` holds the keys down to the widget; on failure it is as it was, since each key
// pushed is popped again. A widget inside an element's widget that has no element of its own is
// not found.
bool findPath(const Element& element, const QWidget* widget, std::vector<std::string>& path) {
    if (element.widget == widget) return true;
    if (element.rows) {
        for (const int index : element.rows->builtRows()) {
            path.push_back(element.rows->keyAt(index));
            if (findPath(*element.rows->element(index), widget, path)) return true;
            path.pop_back();
        }
        return false;
    }
    for (const auto& [key, child] : element.children) {
        path.push_back(key);
        if (findPath(*child, widget, path)) return true;
        path.pop_back();
    }
    return false;
}

}  // namespace

QWidget* initialRowIn(const Element* root) {
    const std::function<QWidget*(const Element&)> find = [&](const Element& element) -> QWidget* {
        if (element.rows) {
            const auto index = element.rows->initialRow();
            auto* list = static_cast<ScrollingList*>(element.widget.data());
            // A list without an initial row ends the search in its own branch, and the siblings
            // after it are still tried. Lists nested in rows are not looked at.
            return index ? list->row(*index) : nullptr;
        }
        for (const auto& [key, child] : element.children) {
            if (QWidget* found = find(*child)) return found;
        }
        return nullptr;
    };
    return root ? find(*root) : nullptr;
}

std::vector<std::string> pathOf(const Element* root, const QWidget* widget) {
    std::vector<std::string> path;
    // A null widget is turned away first, as it would equal the cleared pointer of an element
    // whose widget is gone.
    if (!root || !widget || !findPath(*root, widget, path)) return {};
    path.insert(path.begin(), "root");
    return path;
}

QWidget* widgetAt(const Element* root, const std::vector<std::string>& path) {
    if (!root || path.empty() || path.front() != "root") return nullptr;
    const Element* element = root;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Element* next = nullptr;
        if (element->rows) {
            ListRows& rows = *element->rows;
            for (int index = 0; index < rows.count() && !next; ++index) {
                if (rows.keyAt(index) != path[i]) continue;
                // Called for its effect: it builds the row, so that the rows have an element to
                // give on the next line.
                static_cast<ScrollingList*>(element->widget.data())->row(index);
                next = rows.element(index);
            }
        } else {
            for (const auto& [key, child] : element->children) {
                if (key == path[i]) next = child.get();
            }
        }
        if (!next) return nullptr;
        element = next;
    }
    return element->widget;
}

}  // namespace zuvo::ui::qt
