#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "element.hpp"
#include "scrolling_list.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

// The rows of a ForEach that scrolls: the children of the last tree, made one by one as they are
// needed (a lazy ForEach makes them then; the nodes of another are copied), and elements for the
// rows that are in view, each known by its key (its id, and how many rows before it have that
// id). Rows that leave the view keep their widgets in a small pool, for the rows that come into
// view next.
class ListRows : public ScrollingList::Source {
  public:
    ListRows() = default;
    ~ListRows() override;
    ListRows(const ListRows&) = delete;
    ListRows& operator=(const ListRows&) = delete;

    void attach(ScrollingList& list) { list_ = &list; }

    // Takes the rows of `forEach` and brings the rows with widgets up to date; the list then
    // builds those that came into view.
    void update(const Node& forEach, const Context& context, Findings& findings);

    std::optional<int> initialRow() const { return initialRow_; }
    const std::string& keyAt(int index) const { return keys_[index]; }
    int count() const { return static_cast<int>(keys_.size()); }
    Element* element(int index) const { return slots_[index].get(); }
    // The node of row `index` as the last tree has it, made now.
    Node node(int index) const;
    // The texts of row `index` as the renderer's lookup has them, in order.
    std::vector<QString> textsOf(int index) const;

    QWidget* build(int index, QWidget& parent) override;
    QWidget* built(int index) const override;
    void release(int index) override;
    int indexOf(const QWidget* widget) const override;
    bool focusable(int index) const override;
    QString findText(int index) const override;
    ScrollingList::RowSummary summary(int index) const override;
    std::vector<int> builtRows() const override { return {built_.begin(), built_.end()}; }

  private:
    bool sameIds(const LazyChildren& rows) const;
    // New rows: each keeps the widget its key had, the others' go.
    void rekey(const LazyChildren& rows, int spacing);
    // Whether the update under way is to turn `widget` off.
    bool findingsDisable(const QWidget& widget) const;
    // A row that left the view: its widget waits, hidden, for another row.
    void keep(std::unique_ptr<Element> element);

    static constexpr std::size_t maxSpares = 8;

    QPointer<ScrollingList> list_;
    std::vector<std::string> ids_;
    std::vector<std::string> keys_;
    std::shared_ptr<const LazyChildren> rows_;
    std::optional<std::string> initialId_;  // the id initialRow_ was found for
    std::set<int> built_;                   // the rows with widgets
    std::vector<std::unique_ptr<Element>> slots_;
    std::vector<std::unique_ptr<Element>> pool_;
    Context context_;
    std::optional<QFont> font_;  // the tree's base font that the rows were last updated in
    Findings* findings_ = nullptr;
    std::optional<int> initialRow_;
};

}  // namespace zuvo::ui::qt
