/*
 * Keeps the data and the widgets of a scrolling list's rows in step with the latest view tree.
 * update() takes the new rows, moves existing elements to the new places of their keys when the
 * ids changed, reconciles them with their new nodes, and then lets the list ask for further rows
 * through build(). The vectors ids_, keys_ and slots_ run parallel, one entry per row, and built_
 * holds the indexes whose slot is filled. Elements that leave a slot pass through keep(), which
 * pools them for build() to reuse or retires them.
 */
#include "list_rows.hpp"

#include <QStringList>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "element_updates.hpp"
#include "reconciliation.hpp"

namespace zuvo::ui::qt {

ListRows::~ListRows() {
    // list_ is null if the list was destroyed first. Otherwise it is detached before its rows'
    // widgets are retired, those in slots as well as the hidden spares.
    if (list_) list_->detach();
    for (auto& slot : slots_) {
        if (slot) retire(slot->widget);
    }
    for (auto& spare : pool_) retire(spare->widget);
}

namespace {

// The children of an eager ForEach as a lazy one would make them: copies of its nodes, which the
// tree keeps until the next update.
std::shared_ptr<const LazyChildren> childrenOf(const Node& forEach) {
    if (forEach.lazyChildren) return forEach.lazyChildren;
    // The callbacks hold a bare pointer into the tree, and the shared pointer does not extend that
    // node's life. The result must therefore be replaced before the tree goes, which the next
    // update() does.
    const Node* node = &forEach;
    return std::make_shared<const LazyChildren>(
        LazyChildren{node->children.size(),
                     [node](std::size_t i) { return node->children[i].id; },
                     [node](std::size_t i) { return node->children[i]; },
                     {}});
}

}  // namespace

// The order matters: rows are rekeyed first, so that each element meets the node of its own key,
// and the list is told last, when the existing rows are current. findings_ is set just for the
// length of this call; build() and focusable() use it to tell whether an update is under way.
void ListRows::update(const Node& forEach, const Context& context, Findings& findings) {
    rows_ = childrenOf(forEach);
    context_ = context;
    context_.inList = true;
    findings_ = &findings;
    const int spacing = findings.pixels(spacingOf(forEach, context.axis, context.spacing));
    const bool rekeyed = !sameIds(*rows_);
    if (rekeyed) rekey(*rows_, spacing);
    for (const int index : built_) {
        slots_[index] =
            reconcile(std::move(slots_[index]), node(index), context_, list_->viewport(), findings);
    }
    list_->setRows(count(), spacing);
    // font_ is empty before the first update, so the first font does not cause a remeasure.
    if (font_ && *font_ != findings.baseFont) list_->remeasureRows();
    font_ = findings.baseFont;
    const auto& id = forEach.modifiers.scrollPosition;
    // The search through the ids runs again only when the rows or the requested id changed;
    // otherwise the earlier answer stands. Among duplicate ids the first row wins, and an id that
    // is not found leaves no initial row.
    if (rekeyed || id != initialId_) {
        std::optional<int> initial;
        for (int i = 0; id && i < count() && !initial; ++i) {
            if (ids_[i] == *id) initial = i;
        }
        initialRow_ = initial;
        initialId_ = id;
    }
    list_->setInitialRow(initialRow_);
    findings_ = nullptr;
}

Node ListRows::node(int index) const {
    Node made = rows_->content(static_cast<std::size_t>(index));
    // The stored id replaces whatever id the content carries, so the node agrees with the id its
    // key was made from.
    made.id = ids_[index];
    return made;
}

std::vector<QString> ListRows::textsOf(int index) const {
    return accessibleTexts(node(index), context_);
}

// Returns the existing widget if the row has one. Otherwise the spare pooled last is reconciled
// into the row, or a new element is made when the pool is empty.
QWidget* ListRows::build(int index, QWidget& parent) {
    if (index < 0 || index >= count()) return nullptr;
    auto& slot = slots_[index];
    if (slot) return slot->widget;
    std::unique_ptr<Element> spare;
    if (!pool_.empty()) {
        spare = std::move(pool_.back());
        pool_.pop_back();
    }
    // Rows that come into view between updates are turned off at once.
    Findings own;
    own.baseFont = list_->font();
    own.pixelsPerPoint = pixelsPerPoint(own.baseFont);
    // During an update, what is found goes to the caller's findings, and turning widgets off is
    // left to it. Outside one, a local Findings in the list's font is used and applied below.
    Findings& findings = findings_ ? *findings_ : own;
    slot = reconcile(std::move(spare), node(index), context_, &parent, findings);
    built_.insert(index);
    if (!findings_) applyEnabling(own.disabling);
    return slot->widget;
}

QWidget* ListRows::built(int index) const {
    return index >= 0 && index < count() && slots_[index] ? slots_[index]->widget.data() : nullptr;
}

// The index must be in range, as it is not checked here. A row without an element is just dropped
// from built_.
void ListRows::release(int index) {
    if (auto& slot = slots_[index]) keep(std::move(slot));
    built_.erase(index);
}

int ListRows::indexOf(const QWidget* widget) const {
    // Climbs from a widget at any depth to the viewport's direct child; null, or a widget outside
    // the viewport, ends at null. A pooled spare can also be a child of the viewport, but no slot
    // holds it, so it gives -1.
    const QWidget* area = list_->viewport();
    while (widget && widget->parentWidget() != area) widget = widget->parentWidget();
    if (!widget) return -1;
    for (const int index : builtRows()) {
        if (slots_[index]->widget == widget) return index;
    }
    return -1;
}

// Just button rows can take the focus. During an update the list may still be enabled although the
// findings are about to disable it, so those are looked at too.
bool ListRows::focusable(int index) const {
    if (index < 0 || index >= count()) return false;
    const Node row = node(index);
    return row.kind == Node::Kind::button &&
           (!row.modifiers.disabled || row.modifiers.focusableWhenDisabled) && list_->isEnabled() &&
           !(findings_ && findingsDisable(*list_));
}

QString ListRows::findText(int index) const {
    if (index < 0 || index >= count()) return {};
    if (rows_->findText) {
        QString text = QString::fromStdString(rows_->findText(index));
        // Text of nothing but spaces counts as missing, but a text that passes is returned
        // untrimmed.
        if (!text.trimmed().isEmpty()) return text;
    }
    // A row found by nothing is found by what it shows first ("Unnamed device").
    const std::vector<QString> texts = textsOf(index);
    return texts.empty() ? QString() : texts.front();
}

ScrollingList::RowSummary ListRows::summary(int index) const {
    ScrollingList::RowSummary summary;
    if (index < 0 || index >= count()) return summary;
    const Node row = node(index);
    const std::vector<QString> texts = accessibleTexts(row, context_);
    // The first text becomes the name and the rest the details: "Headset", "Connected", "80%"
    // gives the name "Headset" and the details "Connected, 80%".
    if (!texts.empty()) summary.name = texts.front();
    QStringList details;
    for (std::size_t i = 1; i < texts.size(); ++i) details << texts[i];
    summary.details = details.join(QStringLiteral(", "));
    const AccessibilityTraits traits =
        row.modifiers.accessibilityTraits.value_or(AccessibilityTraits{});
    summary.toggle = traits.isToggle;
    // Being selected counts as checked for toggles alone.
    summary.checked = traits.isToggle && traits.isSelected;
    summary.focusable = focusable(index);
    // Stricter than focusable: a disabled row may keep the focus but cannot be used.
    summary.usable = summary.focusable && !row.modifiers.disabled;
    return summary;
}

// Compares position by position, so a mere change of order also counts as new rows.
bool ListRows::sameIds(const LazyChildren& rows) const {
    if (rows.count != ids_.size()) return false;
    for (std::size_t i = 0; i < rows.count; ++i) {
        if (rows.id(i) != ids_[i]) return false;
    }
    return true;
}

void ListRows::rekey(const LazyChildren& rows, int spacing) {
    std::vector<std::string> ids;
    ids.reserve(rows.count);
    for (std::size_t i = 0; i < rows.count; ++i) ids.push_back(rows.id(i));
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    std::unordered_map<std::string_view, int> seen;
    // Numbering repeated ids makes the keys unique: ids a, b, a become "id:a#0", "id:b#0",
    // "id:a#1". The map's views point into ids, which must not change while it is in use.
    for (const std::string& id : ids) keys.push_back("id:" + id + "#" + std::to_string(seen[id]++));
    std::unordered_map<std::string, std::unique_ptr<Element>> kept;
    // Elements are taken out under their old keys, so this has to come before slots_ is cleared
    // and keys_ replaced.
    for (const int index : built_) kept.emplace(keys_[index], std::move(slots_[index]));
    slots_.clear();
    slots_.resize(keys.size());
    built_.clear();
    std::unordered_map<std::string_view, int> places;
    if (!kept.empty()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            places.emplace(keys[i], static_cast<int>(i));
        }
    }
    std::vector<std::unique_ptr<Element>> gone;
    for (auto& [key, element] : kept) {
        // If rows a, b, c with a and b built become b, c, a, then a's element moves from slot 0 to
        // 2, b's from 1 to 0, and built_ becomes {0, 2}.
        if (const auto it = places.find(key); it != places.end()) {
            slots_[it->second] = std::move(element);
            built_.insert(it->second);
        } else {
            gone.push_back(std::move(element));
        }
    }
    // count() reads keys_, so the new keys must be in place before setRows() is called.
    keys_ = std::move(keys);
    ids_ = std::move(ids);
    // The list knows the new rows before a row that goes, and may have the focus, is hidden.
    list_->setRows(count(), spacing);
    for (auto& element : gone) keep(std::move(element));
}

// Must be called during an update, as findings_ is dereferenced. A widget is also turned off when
// one of its ancestors is; entries whose widget is gone are skipped.
bool ListRows::findingsDisable(const QWidget& widget) const {
    for (const QPointer<QWidget>& off : findings_->disabling) {
        if (off == &widget || (off && off->isAncestorOf(&widget))) return true;
    }
    return false;
}

void ListRows::keep(std::unique_ptr<Element> element) {
    if (!element) return;
    // With 8 spares waiting, the next one is retired. An element whose widget is gone is not
    // pooled, since build() could not reuse it.
    if (pool_.size() >= maxSpares || !element->widget) {
        retire(element->widget);
        return;
    }
    element->widget->hide();
    pool_.push_back(std::move(element));
}

}  // namespace zuvo::ui::qt
