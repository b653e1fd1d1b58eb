#include "element_tree.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLayoutItem>
#include <QSpacerItem>
#include <QWidget>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "appearance.hpp"
#include "buttons.hpp"
#include "zuvo/platform/layout_rules.hpp"
#include "painted_views.hpp"
#include "progress_row.hpp"
#include "scrolling_list.hpp"
#include "text_view.hpp"

namespace zuvo::ui::qt {

namespace {

enum class ViewType {
    text,
    symbol,
    circle,
    verticalStack,
    horizontalStack,
    list,
    plainButton,
    pushButton,
    prominentButton,
    progress,
};

// One placement of a box layout: a widget with its alignment and stretch, or a spacer.
struct Placement {
    QWidget* widget = nullptr;
    Qt::Alignment alignment;
    int stretch = 0;
    int spacerLength = 0;
    bool yields = false;  // a wrapped text, which gives up lines before its neighbours give room
    friend bool operator==(const Placement&, const Placement&) = default;
};

// A wrapped text in a vertical layout, as wide as the layout. Qt's box layouts never give a text
// that wraps less than the height its lines take; this one asks for that height at the layout's
// width but can give up lines down to one, so that a long message makes way for a list's rows
// rather than pushing them out of view.
class YieldingTextItem : public QWidgetItem {
  public:
    using QWidgetItem::QWidgetItem;
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override {
        QSize hint = QWidgetItem::sizeHint();
        const QWidget* stack = widget()->parentWidget();
        const int width = stack ? stack->contentsRect().width() : widget()->width();
        if (width > 0) hint.setHeight(widget()->heightForWidth(width));
        return hint;
    }
    QSize minimumSize() const override {
        QSize least = QWidgetItem::minimumSize();
        least.setHeight(std::min(sizeHint().height(), widget()->minimumSizeHint().height()));
        return least;
    }
};

// What the children of a node inherit from it and from the stack they sit in.
struct Context {
    Environment environment;
    std::optional<Axis> axis;  // of the enclosing stack
    HorizontalAlignment alignment = HorizontalAlignment::leading;
    int spacing = defaultStackSpacing;   // of the enclosing stack
    bool inList = false;                 // a row of a scrolling list, or inside one
    const TextLookup* lookup = nullptr;  // the tree's, for the texts of its keys
};

// What one update gathers across the whole tree. Enabling waits until the end of the update:
// widgets are turned on as they are reached, and off only once everything else is done.
struct Findings {
    QPointer<QAbstractButton> defaultButton;
    QPointer<QAbstractButton> cancelButton;
    std::vector<FocusStop> focusStops;
    std::vector<QPointer<QWidget>> disabling;
    std::vector<QPointer<TextView>> alerts;
    QFont baseFont;
};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

Qt::Alignment horizontalFlag(HorizontalAlignment alignment) {
    switch (alignment) {
        case HorizontalAlignment::leading:
            return Qt::AlignLeading;
        case HorizontalAlignment::center:
            return Qt::AlignHCenter;
        case HorizontalAlignment::trailing:
            return Qt::AlignTrailing;
    }
    return Qt::AlignLeading;
}

Qt::Alignment verticalFlag(VerticalAlignment alignment) {
    switch (alignment) {
        case VerticalAlignment::top:
            return Qt::AlignTop;
        case VerticalAlignment::center:
            return Qt::AlignVCenter;
        case VerticalAlignment::bottom:
            return Qt::AlignBottom;
    }
    return Qt::AlignVCenter;
}

Qt::Alignment frameFlags(Alignment alignment) {
    switch (alignment) {
        case Alignment::center:
            return Qt::AlignCenter;
        case Alignment::leading:
            return Qt::AlignLeading | Qt::AlignVCenter;
        case Alignment::trailing:
            return Qt::AlignTrailing | Qt::AlignVCenter;
        case Alignment::top:
            return Qt::AlignTop | Qt::AlignHCenter;
        case Alignment::bottom:
            return Qt::AlignBottom | Qt::AlignHCenter;
    }
    return Qt::AlignCenter;
}

QString textOf(const TextContent& text, const Context& context) {
    return qs(context.lookup ? resolvedText(text, *context.lookup) : resolvedText(text));
}

const Node* textLabel(const Node& button) {
    if (button.children.size() != 1) return nullptr;
    const Node& label = button.children.front();
    return label.kind == Node::Kind::text ? &label : nullptr;
}

ViewType viewTypeOf(const Node& node, std::optional<Axis> enclosing) {
    switch (node.kind) {
        case Node::Kind::text:
            return ViewType::text;
        case Node::Kind::image:
            return ViewType::symbol;
        case Node::Kind::circle:
            return ViewType::circle;
        case Node::Kind::vstack:
            return ViewType::verticalStack;
        case Node::Kind::hstack:
            return ViewType::horizontalStack;
        case Node::Kind::forEach:
            return enclosing == Axis::horizontal ? ViewType::horizontalStack : ViewType::list;
        case Node::Kind::progress:
            return ViewType::progress;
        case Node::Kind::button: {
            const ButtonStyle style = node.modifiers.buttonStyle.value_or(ButtonStyle::automatic);
            if (style == ButtonStyle::plain || !textLabel(node)) return ViewType::plainButton;
            return style == ButtonStyle::borderedProminent ? ViewType::prominentButton
                                                           : ViewType::pushButton;
        }
        case Node::Kind::spacer:
            break;
    }
    return ViewType::text;
}

// What a subtree says to a screen reader, in order: its texts and the names of its symbols that
// have one.
void collectTexts(const Node& node, const Context& context, std::vector<QString>& texts) {
    if (node.kind == Node::Kind::text) texts.push_back(textOf(node.text, context));
    if (node.kind == Node::Kind::image) {
        const QString name = SymbolView::accessibleNameOf(node.systemName);
        if (!name.isEmpty()) texts.push_back(name);
    }
    for (const Node& child : node.children) collectTexts(child, context, texts);
}

void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

void applyEnabling(const std::vector<QPointer<QWidget>>& disabling) {
    for (const QPointer<QWidget>& widget : disabling) {
        if (widget) widget->setEnabled(false);
    }
}

}  // namespace

class ListRows;

struct Element {
    ViewType type = ViewType::text;
    QPointer<QWidget> widget;
    bool framed = false;
    std::vector<std::pair<std::string, std::unique_ptr<Element>>> children;
    std::vector<Placement> placements;
    std::unique_ptr<ListRows> rows;  // a list's
};

namespace {

std::unique_ptr<Element> reconcile(std::unique_ptr<Element> element, const Node& node,
                                   const Context& context, QWidget* parent, Findings& findings);

}  // namespace

// The rows of a ForEach that scrolls: the nodes of the last tree, and elements for the rows that
// are in view. Rows that leave the view keep their widgets in a small pool, for the rows that
// come into view next.
class ListRows : public ScrollingList::Source {
  public:
    ListRows() = default;
    ~ListRows() override {
        if (list_) list_->detach();
        for (auto& slot : slots_) {
            if (slot) retire(slot->widget);
        }
        for (auto& spare : pool_) retire(spare->widget);
    }

    void attach(ScrollingList& list) { list_ = &list; }

    // Takes the rows of `forEach` and brings the rows with widgets up to date; the list then
    // builds those that came into view.
    void update(const Node& forEach, const Context& context, Findings& findings) {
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
                       spacingOf(forEach, context.axis, context.spacing));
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

    std::optional<int> initialRow() const { return initialRow_; }
    const std::string& keyAt(int index) const { return keys_[index]; }
    int count() const { return static_cast<int>(keys_.size()); }
    Element* element(int index) const { return slots_[index].get(); }

    QWidget* build(int index, QWidget& parent) override {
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
        Findings& findings = findings_ ? *findings_ : own;
        slot = reconcile(std::move(spare), *nodes_[index], context_, &parent, findings);
        built_.insert(index);
        if (!findings_) applyEnabling(own.disabling);
        return slot->widget;
    }

    QWidget* built(int index) const override {
        return index >= 0 && index < count() && slots_[index] ? slots_[index]->widget.data()
                                                              : nullptr;
    }

    void release(int index) override {
        if (auto& slot = slots_[index]) keep(std::move(slot));
        built_.erase(index);
    }

    int indexOf(const QWidget* widget) const override {
        const QWidget* area = list_->viewport();
        while (widget && widget->parentWidget() != area) widget = widget->parentWidget();
        if (!widget) return -1;
        for (const int index : builtRows()) {
            if (slots_[index]->widget == widget) return index;
        }
        return -1;
    }

    bool focusable(int index) const override {
        const Node& node = *nodes_[index];
        return node.kind == Node::Kind::button && !node.modifiers.disabled && list_->isEnabled() &&
               !(findings_ && findingsDisable(*list_));
    }

    std::vector<int> builtRows() const override { return {built_.begin(), built_.end()}; }

  private:
    bool sameIds(const std::vector<Node>& children) const {
        if (children.size() != ids_.size()) return false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (children[i].id != ids_[i]) return false;
        }
        return true;
    }

    // New rows: each keeps the widget its key had, the others' go.
    void rekey(const std::vector<Node>& children) {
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

    // Whether the update under way is to turn `widget` off.
    bool findingsDisable(const QWidget& widget) const {
        for (const QPointer<QWidget>& off : findings_->disabling) {
            if (off == &widget || (off && off->isAncestorOf(&widget))) return true;
        }
        return false;
    }

    // A row that left the view: its widget waits, hidden, for another row.
    void keep(std::unique_ptr<Element> element) {
        if (!element) return;
        if (pool_.size() >= maxSpares || !element->widget) {
            retire(element->widget);
            return;
        }
        element->widget->hide();
        pool_.push_back(std::move(element));
    }

    static constexpr std::size_t maxSpares = 8;

    QPointer<ScrollingList> list_;
    std::vector<std::string> ids_;
    std::vector<std::string> keys_;
    std::vector<const Node*> nodes_;
    std::set<int> built_;  // the rows with widgets
    std::vector<std::unique_ptr<Element>> slots_;
    std::vector<std::unique_ptr<Element>> pool_;
    Context context_;
    Findings* findings_ = nullptr;
    std::optional<int> initialRow_;
};

namespace {

QWidget* makeWidget(ViewType type, QWidget* parent, Element& element) {
    switch (type) {
        case ViewType::text:
            return new TextView(parent);
        case ViewType::symbol:
            return new SymbolView(parent);
        case ViewType::circle:
            return new CircleView(parent);
        case ViewType::verticalStack:
        case ViewType::horizontalStack: {
            auto* widget = new QWidget(parent);
            auto* layout = new QBoxLayout(
                type == ViewType::verticalStack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight,
                widget);
            layout->setContentsMargins(0, 0, 0, 0);
            return widget;
        }
        case ViewType::list: {
            element.rows = std::make_unique<ListRows>();
            auto* list = new ScrollingList(*element.rows, parent);
            element.rows->attach(*list);
            return list;
        }
        case ViewType::plainButton:
            return new PlainButton(parent);
        case ViewType::pushButton:
            return new PushButton(false, parent);
        case ViewType::prominentButton:
            return new PushButton(true, parent);
        case ViewType::progress:
            return new ProgressRow(parent);
    }
    return new QWidget(parent);
}

// Puts the placements into the layout, unless it holds them already.
void arrange(QBoxLayout& layout, Element& element, std::vector<Placement> placements, Axis axis) {
    if (placements == element.placements) return;
    while (QLayoutItem* item = layout.takeAt(0)) delete item;
    for (const Placement& placement : placements) {
        if (!placement.widget) {
            if (axis == Axis::vertical) {
                layout.addItem(new QSpacerItem(0, placement.spacerLength, QSizePolicy::Minimum,
                                               QSizePolicy::MinimumExpanding));
            } else {
                layout.addItem(new QSpacerItem(placement.spacerLength, 0,
                                               QSizePolicy::MinimumExpanding,
                                               QSizePolicy::Minimum));
            }
        } else if (placement.yields) {
            auto* item = new YieldingTextItem(placement.widget);
            item->setAlignment(placement.alignment);
            layout.addItem(item);
            layout.setStretch(layout.count() - 1, placement.stretch);
        } else {
            layout.addWidget(placement.widget, placement.stretch, placement.alignment);
        }
    }
    element.placements = std::move(placements);
}

// Brings the children of a stack into `layout`, whose widget is `container`.
void reconcileChildren(Element& element, const Node& node, const Context& inner, Axis axis,
                       QWidget* container, QBoxLayout& layout, int spacing, Findings& findings) {
    std::map<std::string, std::unique_ptr<Element>> previous;
    for (auto& [key, child] : element.children) previous.emplace(key, std::move(child));
    element.children.clear();

    std::map<std::string, int> seen;
    std::vector<Placement> placements;
    for (const Node& child : node.children) {
        if (child.kind == Node::Kind::spacer) {
            placements.push_back(Placement{nullptr, {}, 0, spacing});
            continue;
        }
        std::string key =
            node.kind == Node::Kind::forEach ? "id:" + child.id : kindName(child.kind);
        key += "#" + std::to_string(seen[key]++);

        std::unique_ptr<Element> reused;
        if (const auto it = previous.find(key); it != previous.end()) {
            reused = std::move(it->second);
            previous.erase(it);
        }
        auto built = reconcile(std::move(reused), child, inner, container, findings);

        Placement placement{built->widget, {}, 0, 0};
        // A list takes the room its rows need before a spacer takes any.
        if (flexible(child, axis, axis) || built->type == ViewType::list) placement.stretch = 1;
        placement.yields = axis == Axis::vertical && built->type == ViewType::text;
        if (alignedAcross(child, axis)) {
            placement.alignment = axis == Axis::vertical ? horizontalFlag(inner.alignment)
                                                         : verticalFlag(node.verticalAlignment);
        }
        placements.push_back(placement);
        element.children.emplace_back(std::move(key), std::move(built));
    }
    for (auto& [key, child] : previous) retire(child->widget);

    layout.setSpacing(spacing);
    arrange(layout, element, std::move(placements), axis);
}

void applyLayoutModifiers(Element& element, const Node& node, Findings& findings) {
    QWidget* widget = element.widget;
    const EdgeInsets padding = node.modifiers.padding.value_or(EdgeInsets{});
    const QMargins margins(static_cast<int>(padding.leading), static_cast<int>(padding.top),
                           static_cast<int>(padding.trailing), static_cast<int>(padding.bottom));
    if (widget->contentsMargins() != margins) widget->setContentsMargins(margins);

    if (const auto& frame = node.modifiers.frame) {
        widget->setFixedSize(static_cast<int>(frame->width), static_cast<int>(frame->height));
        element.framed = true;
    } else if (element.framed) {
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        element.framed = false;
    }
    if (node.modifiers.disabled) {
        findings.disabling.push_back(widget);
    } else if (widget->testAttribute(Qt::WA_ForceDisabled)) {
        widget->setEnabled(true);
    }
}

void updateText(Element& element, const Node& node, const Context& context, Findings& findings) {
    auto* view = static_cast<TextView*>(element.widget.data());
    TextView::Fit fit = TextView::Fit::wrap;
    Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter;
    if (context.axis == Axis::horizontal) {
        fit = node.text.kind == TextContent::Kind::verbatim ? TextView::Fit::elide
                                                            : TextView::Fit::fixed;
    } else if (context.axis == Axis::vertical) {
        alignment = horizontalFlag(context.alignment) | Qt::AlignVCenter;
    }
    if (node.modifiers.frame) alignment = frameFlags(node.modifiers.frame->alignment);
    view->setContent(textOf(node.text, context), fit, alignment,
                     fontFor(context.environment.font, findings.baseFont),
                     context.environment.foreground, context.environment.opacity);
    view->setAlert(node.modifiers.accessibilityAlert);
    if (node.modifiers.accessibilityAlert) {
        findings.alerts.push_back(view);
        if (!context.inList) findings.focusStops.push_back(FocusStop{view, nullptr});
    }
}

void updateButton(Element& element, const Node& node, const Context& context, Findings& findings) {
    const bool isDefault = node.modifiers.keyboardShortcut == KeyboardShortcut::defaultAction;
    const Node* label = textLabel(node);
    if (node.modifiers.keyboardShortcut == KeyboardShortcut::cancelAction) {
        findings.cancelButton = static_cast<QAbstractButton*>(element.widget.data());
    }
    if (!context.inList) findings.focusStops.push_back(FocusStop{element.widget, nullptr});

    if (element.type == ViewType::plainButton) {
        auto* button = static_cast<PlainButton*>(element.widget.data());
        button->action().setAction(node.action);
        std::unique_ptr<Element> previous;
        if (!element.children.empty()) previous = std::move(element.children.front().second);
        element.children.clear();
        if (!node.children.empty()) {
            Context inner = context;
            inner.axis = std::nullopt;
            auto built =
                reconcile(std::move(previous), node.children.front(), inner, button, findings);
            button->setLabelWidget(built->widget);
            element.children.emplace_back("label", std::move(built));
        } else {
            if (previous) retire(previous->widget);
            button->setLabelWidget(nullptr);
        }

        std::vector<QString> texts;
        for (const Node& child : node.children) collectTexts(child, context, texts);
        const QString name = texts.empty() ? QString() : texts.front();
        QStringList details;
        for (std::size_t i = 1; i < texts.size(); ++i) details << texts[i];
        if (button->accessibleName() != name) button->setAccessibleName(name);
        if (button->accessibleDescription() != details.join(", ")) {
            button->setAccessibleDescription(details.join(", "));
        }
        const AccessibilityTraits traits =
            node.modifiers.accessibilityTraits.value_or(AccessibilityTraits{});
        button->setCheckable(traits.isToggle);
        button->setChecked(traits.isToggle && traits.isSelected);
        button->setSelected(!traits.isToggle && traits.isSelected);
        if (isDefault) findings.defaultButton = button;
        return;
    }

    auto* button = static_cast<PushButton*>(element.widget.data());
    button->action().setAction(node.action);
    button->setLabel(textOf(label->text, context));
    const QFont font = fontFor(context.environment.font, findings.baseFont);
    if (button->font() != font) button->setFont(font);
    button->setDefault(isDefault);
    if (isDefault) findings.defaultButton = button;
}

std::unique_ptr<Element> reconcile(std::unique_ptr<Element> element, const Node& node,
                                   const Context& context, QWidget* parent, Findings& findings) {
    const ViewType type = viewTypeOf(node, context.axis);
    if (!element || element->type != type || !element->widget) {
        if (element) retire(element->widget);
        element = std::make_unique<Element>();
        element->type = type;
        element->widget = makeWidget(type, parent, *element);
        // A new alert appears when it is announced, once the focus has settled: showing is what
        // screen readers announce it at.
        if (!(type == ViewType::text && node.modifiers.accessibilityAlert)) element->widget->show();
    } else if (element->widget->parentWidget() != parent) {
        element->widget->setParent(parent);
        element->widget->show();
    }

    Context inner = context;
    if (node.modifiers.font) inner.environment.font = node.modifiers.font;
    if (node.modifiers.foreground) inner.environment.foreground = *node.modifiers.foreground;
    if (node.modifiers.opacity) inner.environment.opacity *= *node.modifiers.opacity;

    applyLayoutModifiers(*element, node, findings);

    switch (type) {
        case ViewType::text:
            updateText(*element, node, inner, findings);
            break;
        case ViewType::symbol:
            static_cast<SymbolView*>(element->widget.data())
                ->setContent(node.systemName, fontFor(inner.environment.font, findings.baseFont),
                             inner.environment.foreground, inner.environment.opacity);
            break;
        case ViewType::circle:
            static_cast<CircleView*>(element->widget.data())
                ->setContent(node.fill.value_or(Color::primary), inner.environment.opacity);
            break;
        case ViewType::progress: {
            auto* row = static_cast<ProgressRow*>(element->widget.data());
            const QString label = textOf(node.text, inner);
            row->label().setContent(label, TextView::Fit::fixed,
                                    Qt::AlignLeading | Qt::AlignVCenter,
                                    fontFor(inner.environment.font, findings.baseFont),
                                    inner.environment.foreground, inner.environment.opacity);
            row->setLabelText(label);
            break;
        }
        case ViewType::verticalStack:
        case ViewType::horizontalStack: {
            const Axis axis = type == ViewType::verticalStack ? Axis::vertical : Axis::horizontal;
            inner.axis = axis;
            if (node.kind == Node::Kind::vstack) inner.alignment = node.horizontalAlignment;
            const int spacing = spacingOf(node, context.axis, context.spacing);
            inner.spacing = spacing;
            auto* layout = static_cast<QBoxLayout*>(element->widget->layout());
            reconcileChildren(*element, node, inner, axis, element->widget, *layout, spacing,
                              findings);
            // Content that does not fill its frame sits where the frame's alignment puts it.
            Qt::Alignment placement;
            const FramePlacement placed = framePlacement(node, axis);
            if (placed.horizontal || placed.vertical) {
                const Qt::Alignment flags = frameFlags(node.modifiers.frame->alignment);
                if (placed.horizontal) placement |= flags & Qt::AlignHorizontal_Mask;
                if (placed.vertical) placement |= flags & Qt::AlignVertical_Mask;
            }
            if (layout->alignment() != placement) layout->setAlignment(placement);
            break;
        }
        case ViewType::list:
            inner.axis = Axis::vertical;
            findings.focusStops.push_back(
                FocusStop{nullptr, static_cast<ScrollingList*>(element->widget.data())});
            element->rows->update(node, inner, findings);
            break;
        case ViewType::plainButton:
        case ViewType::pushButton:
        case ViewType::prominentButton:
            updateButton(*element, node, inner, findings);
            break;
    }
    return element;
}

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

ElementTree::ElementTree(QWidget& host, TextLookup lookup)
    : host_(host),
      lookup_(std::move(lookup)),
      hostLayout_(new QBoxLayout(QBoxLayout::TopToBottom, &host)) {
    hostLayout_->setContentsMargins(0, 0, 0, 0);
    hostLayout_->setSpacing(0);
    hostLayout_->setSizeConstraint(QLayout::SetFixedSize);
}

ElementTree::~ElementTree() = default;

void ElementTree::update(const Node& tree, const std::function<void()>& beforeDisabling) {
    Findings findings;
    findings.baseFont = host_.font();
    QWidget* before = root_ ? root_->widget.data() : nullptr;
    Context context;
    context.lookup = &lookup_;
    root_ = reconcile(std::move(root_), tree, context, &host_, findings);
    if (root_->widget != before) {
        while (QLayoutItem* item = hostLayout_->takeAt(0)) delete item;
        hostLayout_->addWidget(root_->widget);
    }

    defaultButton_ = findings.defaultButton;
    cancelButton_ = findings.cancelButton;
    focusOrder_.setStops(std::move(findings.focusStops));
    alerts_ = std::move(findings.alerts);
    disabling_ = std::move(findings.disabling);
    if (beforeDisabling) beforeDisabling();
    applyEnabling(disabling_);
    disabling_.clear();
}

bool ElementTree::willBeDisabled(const QWidget& widget) const {
    for (const QPointer<QWidget>& off : disabling_) {
        if (off == &widget || (off && off->isAncestorOf(&widget))) return true;
    }
    return false;
}

QWidget* ElementTree::initialRow() const {
    const std::function<QWidget*(const Element&)> find = [&](const Element& element) -> QWidget* {
        if (element.rows) {
            const auto index = element.rows->initialRow();
            auto* list = static_cast<ScrollingList*>(element.widget.data());
            return index ? list->row(*index) : nullptr;
        }
        for (const auto& [key, child] : element.children) {
            if (QWidget* found = find(*child)) return found;
        }
        return nullptr;
    };
    return root_ ? find(*root_) : nullptr;
}

void ElementTree::announceAlerts() {
    for (const QPointer<TextView>& view : alerts_) {
        if (view) view->announce();
    }
}

std::vector<std::string> ElementTree::pathOf(const QWidget* widget) const {
    std::vector<std::string> path;
    if (!root_ || !widget || !findPath(*root_, widget, path)) return {};
    path.insert(path.begin(), "root");
    return path;
}

QWidget* ElementTree::widgetAt(const std::vector<std::string>& path) const {
    if (!root_ || path.empty() || path.front() != "root") return nullptr;
    const Element* element = root_.get();
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Element* next = nullptr;
        if (element->rows) {
            ListRows& rows = *element->rows;
            for (int index = 0; index < rows.count() && !next; ++index) {
                if (rows.keyAt(index) != path[i]) continue;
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
