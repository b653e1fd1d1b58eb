/*
 * Gives assistive technology a view of a ScrollingList in which rows without a widget can still be
 * read and acted on. A factory hands Qt a ListAccessible for a list; its child() answers with the
 * widget's own interface for a built row, and otherwise with a placeholder that it creates once
 * and keeps by row index. A placeholder holds just the list and an index and asks the list again
 * at each call, so it follows changes in the rows without being told. Above wholeListLimit rows,
 * child numbers stop being row numbers and become places among the built rows, and childIndexOf()
 * translates between the two.
 */
#include "list_accessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <vector>

#include "scrolling_list.hpp"
#include "tree_window.hpp"

namespace zuvo::ui::qt {

namespace {

// Index 2 of 10 with details "Paired" gives "Paired, 3 of 10"; with empty details it gives "3 of
// 10", with no leading comma.
QString detailsWithPosition(const QString& details, int index, int count) {
    const QString position = positionText(index, count);
    return details.isEmpty() ? position : details + QStringLiteral(", ") + position;
}

// A row out of view, which has no widget: read from the list's source whenever it is asked.
class UnbuiltRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    UnbuiltRowAccessible(ScrollingList* list, int index) : list_(list), index_(index) {}

    int index() const { return index_; }

    // False once the list is destroyed, which clears the QPointer, or has shrunk to index_ rows or
    // fewer. Assistive technology can hold on to an element past either event, so the methods that
    // read the row check this first. If the list grows again, the same element becomes valid
    // again.
    bool isValid() const override { return list_ && index_ < list_->rowCount(); }
    // There is no QObject behind the row, so ListAccessible::indexOfChild() has to recognise this
    // element by its C++ type.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        const ScrollingList::RowSummary row = list_->summary(index_);
        if (kind == QAccessible::Name) return row.name;
        if (kind == QAccessible::Description) {
            return detailsWithPosition(row.details, index_, list_->rowCount());
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        // rowGeometry() is taken as viewport coordinates, so the corner is mapped through the
        // viewport and not through the list.
        const QRect place = list_->rowGeometry(index_);
        return QRect(list_->viewport()->mapToGlobal(place.topLeft()), place.size());
    }

    QAccessible::Role role() const override {
        if (!isValid()) return QAccessible::NoRole;
        return list_->summary(index_).toggle ? QAccessible::CheckBox : QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const ScrollingList::RowSummary row = list_->summary(index_);
        state.invisible = true;
        state.offscreen = true;
        state.focusable = row.focusable;
        state.checkable = row.toggle;
        state.checked = row.checked;
        // Separate from focusable: a disabled row that may still take the focus reports both
        // focusable and disabled.
        state.disabled = !row.usable;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The class has two bases, so the cast is needed: the void pointer must hold the address
        // of the action base, which differs from that of the object's first base.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        // An unusable row offers no action, and a usable one offers exactly one: toggle or press,
        // in step with role().
        if (!isValid() || !list_->summary(index_).usable) return {};
        return {list_->summary(index_).toggle ? toggleAction() : pressAction()};
    }

    // The row's own element does it, once the row is built.
    void doAction(const QString& name) override {
        if (!isValid()) return;
        // row() is used here, not builtRow(), because the action needs a real widget to act on.
        // The action name is passed on unchanged to that widget's interface.
        if (QWidget* row = list_->row(index_)) {
            QAccessibleInterface* built = QAccessible::queryAccessibleInterface(row);
            if (built && built->actionInterface()) built->actionInterface()->doAction(name);
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<ScrollingList> list_;
    int index_;
};

// The list: every row is a child, in order; or, for a long list, every row with a widget.
class ListAccessible : public QAccessibleWidget {
  public:
    explicit ListAccessible(ScrollingList* list) : QAccessibleWidget(list, QAccessible::List) {}
    // Placeholders have no QObject whose end would remove them from Qt's registry, so the list's
    // element removes them by id, which also deletes them.
    ~ListAccessible() override {
        for (const auto& [index, id] : unbuilt_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        return whole() ? list().rowCount() : static_cast<int>(list().builtRows().size());
    }

    QAccessibleInterface* child(int index) const override {
        if (!whole()) {
            // With rows 4, 5, 6 and 40 built, child 3 is row 40, and child 4 is out of range and
            // gives null.
            const std::vector<int> built = list().builtRows();
            if (index < 0 || index >= static_cast<int>(built.size())) return nullptr;
            return QAccessible::queryAccessibleInterface(list().builtRow(built[index]));
        }
        if (index < 0 || index >= list().rowCount()) return nullptr;
        // The widget is looked for before the cache, so a row that got a placeholder earlier and
        // has since been built answers with its widget's element.
        if (QWidget* row = list().builtRow(index))
            return QAccessible::queryAccessibleInterface(row);
        if (const auto it = unbuilt_.find(index); it != unbuilt_.end()) {
            return QAccessible::accessibleInterface(it->second);
        }
        // Registering gives the element to Qt's registry, and the map keeps just its id. Later
        // calls for the same index then return the same object, so its identity stays stable for
        // clients.
        auto* made = new UnbuiltRowAccessible(&list(), index);
        unbuilt_.emplace(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (auto* widget = qobject_cast<QWidget*>(child->object())) {
            return childIndexOf(list().indexOf(widget));
        }
        if (const auto* row = dynamic_cast<const UnbuiltRowAccessible*>(child)) {
            // In a long list a placeholder is not a child, even if one is left from when the list
            // was shorter, so it has no index.
            return row->isValid() && whole() ? row->index() : -1;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        QWidget* area = list().viewport();
        // This finds the innermost widget at the point, such as a label inside a row; indexOf()
        // then leads from it to the row that contains it.
        QWidget* hit = area->childAt(area->mapFromGlobal(QPoint(x, y)));
        const int index = childIndexOf(list().indexOf(hit));
        return index >= 0 ? child(index) : nullptr;
    }

  private:
    // The cast holds because the constructor accepts nothing but a ScrollingList.
    ScrollingList& list() const { return *static_cast<ScrollingList*>(widget()); }
    bool whole() const { return list().rowCount() <= wholeListLimit; }
    // The place among the children of row `index`; -1 for none.
    int childIndexOf(int index) const {
        if (index < 0 || whole()) return index;
        const std::vector<int> built = list().builtRows();
        // The binary search needs builtRows() in ascending order. With rows 4, 5, 6 and 40 built,
        // index 40 gives place 3, while index 7 lands on 40, does not match and gives -1.
        const auto it = std::lower_bound(built.begin(), built.end(), index);
        return it != built.end() && *it == index ? static_cast<int>(it - built.begin()) : -1;
    }

    // Placeholder ids by row index; mutable because child() is const but fills it on demand.
    mutable std::map<int, QAccessible::Id> unbuilt_;
};

// Null for other objects lets Qt go on to its other factories.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* list = qobject_cast<ScrollingList*>(object)) return new ListAccessible(list);
    return nullptr;
}

}  // namespace

void installListAccessibility() {
    // The static initialiser runs once, so calling this for each new list installs the factory a
    // single time.
    static const bool installed = (QAccessible::installFactory(accessibleFor), true);
    (void)installed;
}

ScrollingList* listOfRow(const QWidget* row) {
    if (!row || !row->parentWidget()) return nullptr;
    // A row is a direct child of the viewport, which is a child of the list, hence two steps up.
    // The indexOf() check then rules out widgets that sit at that depth but are not rows.
    auto* list = qobject_cast<ScrollingList*>(row->parentWidget()->parentWidget());
    return list && list->indexOf(row) >= 0 ? list : nullptr;
}

QString positionText(int index, int count) {
    // Both numbers go into one arg() call, so a translation may put %2 before %1. The index counts
    // from 0 and the text from 1.
    return QCoreApplication::translate("ScrollingList", "%1 of %2")
        .arg(QString::number(index + 1), QString::number(count));
}

}  // namespace zuvo::ui::qt
