#pragma once

#include <QWidget>
#include <string>

#include "appearance.hpp"

namespace zuvo::ui::qt {

// An Image node: a system symbol, painted as vector shapes so it is sharp at any scale. Known
// symbols: "checkmark.square.fill" and "square" (a check box, checked and not), "star.fill"; others draw the theme icon of the same
// name, when the theme has one. Sized like a capital letter of its font.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    explicit SymbolView(QWidget* parent);

    void setContent(const std::string& systemName, const QFont& font, const Foreground& foreground,
                    double opacity);

    // What a screen reader says for the symbol; empty for the selection indicators, whose state
    // a checkable button tells, and for symbols that have no name here.
    static QString accessibleNameOf(const std::string& systemName);
    // The colour the symbol is drawn in, with the contrast of a symbol to the window.
    QColor color() const;
    const std::string& systemName() const { return systemName_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string systemName_;
    Foreground foreground_;
    double opacity_ = 1.0;
};

// A Circle node: a filled circle as large as its frame allows, in its colour made to stand out
// from the window as a symbol does (3:1).
class CircleView : public QWidget {
    Q_OBJECT
  public:
    explicit CircleView(QWidget* parent);

    void setContent(Color fill, double opacity);

    QSize sizeHint() const override { return {8, 8}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Color fill_ = Color::primary;
    double opacity_ = 1.0;
};

}  // namespace zuvo::ui::qt
