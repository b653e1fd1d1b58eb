#pragma once

// What each kind of element takes from its node, besides its children: texts, symbols, circles,
// progress rows and buttons, and the layout modifiers every kind has.

#include <QString>
#include <vector>

#include "element.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

// What a node's subtree says to a screen reader, in order: its texts and the names of its
// symbols that have one.
std::vector<QString> accessibleTexts(const Node& node, const Context& context);

// Padding, frame and disabling.
void applyLayoutModifiers(Element& element, const Node& node, Findings& findings);

void updateText(Element& element, const Node& node, const Context& context, Findings& findings);
void updateSymbol(Element& element, const Node& node, const Context& context,
                  const Findings& findings);
void updateCircle(Element& element, const Node& node, const Context& context);
// A progress row tells screen readers of itself politely as it appears and as it progresses.
void updateProgress(Element& element, const Node& node, const Context& context, Findings& findings);
// A plain button reconciles its label as a child element; a push button shows its label's text.
void updateButton(Element& element, const Node& node, const Context& context, Findings& findings);

}  // namespace zuvo::ui::qt
