#include "list_rows.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "reconciliation.hpp"

namespace zuvo::ui::qt {

ListRows::~ListRows() {
    if (list_) list_->detach();
    for (auto& slot : slots_) {
        if (slot) retire(slot->widget);
    }
    for (auto& spare : pool_) retire(spare->widget);
}

void ListRows::update(const Node& forEach, const Context& context, Findings& findings) {
    if (!sameIds(forEach.children)) rekey(forEach.children);
    nodes_.clear();
    nodes_.reserve(forEach.children.size());
    for (const Node& child : forEach.children) nodes_.push_back(&child);

    context_ = context;
    context_.inList = true;
    findings_ = &findings;
    for (const int index : built_) {
        slots_[index] = reconcile(std::move(slots_[index]), *nodes_[index], context_,
                                  list_->viewport(), findings);
    }
    list_->setRows(static_cast<int>(nodes_.size()),
                   findings.pixels(spacingOf(forEach, context.axis, context.spacing)));
    std::optional<int> initial;
    if (const auto& id = forEach.modifiers.scrollPosition) {
        for (std::size_t i = 0; i < nodes_.size() && !initial; ++i) {
            if (nodes_[i]->id == *id) initial = static_cast<int>(i);
        }
    }
    initialRow_ = initial;
    list_->setInitialRow(initial);
    findings_ = nullptr;
}

QWidget* ListRows::build(int index, QWidget& parent) {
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
    Findings& findings = findings_ ? *findings_ : own;
    slot = reconcile(std::move(spare), *nodes_[index], context_, &parent, findings);
    built_.insert(index);
    if (!findings_) applyEnabling(own.disabling);
    return slot->widget;
}

QWidget* ListRows::built(int index) const {
    return index >= 0 && index < count() && slots_[index] ? slots_[index]->widget.data() : nullptr;
}

void ListRows::release(int index) {
    if (auto& slot = slots_[index]) keep(std::move(slot));
    built_.erase(index);
}

int ListRows::indexOf(const QWidget* widget) const {
    const QWidget* area = list_->viewport();
    while (widget && widget->parentWidget() != area) widget = widget->parentWidget();
    if (!widget) return -1;
    for (const int index : builtRows()) {
        if (slots_[index]->widget == widget) return index;
    }
    return -1;
}

bool ListRows::focusable(int index) const {
    const Node& node = *nodes_[index];
    return node.kind == Node::Kind::button && !node.modifiers.disabled && list_->isEnabled() &&
           !(findings_ && findingsDisable(*list_));
}

bool ListRows::sameIds(const std::vector<Node>& children) const {
    if (children.size() != ids_.size()) return false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].id != ids_[i]) return false;
    }
    return true;
}

void ListRows::rekey(const std::vector<Node>& children) {
    std::vector<std::string> keys;
    keys.reserve(children.size());
    std::unordered_map<std::string_view, int> seen;
    for (const Node& child : children) {
        keys.push_back("id:" + child.id + "#" + std::to_string(seen[child.id]++));
    }
    std::unordered_map<std::string, std::unique_ptr<Element>> kept;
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
    for (auto& [key, element] : kept) {
        if (const auto it = places.find(key); it != places.end()) {
            slots_[it->second] = std::move(element);
            built_.insert(it->second);
        } else {
            keep(std::move(element));
        }
    }
    keys_ = std::move(keys);
    ids_.clear();
    ids_.reserve(children.size());
    for (const Node& child : children) ids_.push_back(child.id);
}

bool ListRows::findingsDisable(const QWidget& widget) const {
    for (const QPointer<QWidget>& off : findings_->disabling) {
        if (off == &widget || (off && off->isAncestorOf(&widget))) return true;
    }
    return false;
}

void ListRows::keep(std::unique_ptr<Element> element) {
    if (!element) return;
    if (pool_.size() >= maxSpares || !element->widget) {
        retire(element->widget);
        return;
    }
    element->widget->hide();
    pool_.push_back(std::move(element));
}

}  // namespace zuvo::ui::qt
