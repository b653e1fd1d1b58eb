#pragma once

#include <QLabel>

#include "appearance.hpp"

namespace zuvo::ui::qt {

// A Text node: plain text (never rich text), drawn in its foreground colour. In a vertical
// context it wraps onto more lines; in a horizontal one it stays on one line and is elided when
// the row is too narrow for it.
class TextView : public QLabel {
    Q_OBJECT
  public:
    // wrap: more lines when narrow; elide: one line, shortened with "…"; fixed: one line, never
    // narrower than the text.
    enum class Fit { wrap, elide, fixed };

    explicit TextView(QWidget* parent);

    void setContent(const QString& text, Fit fit, Qt::Alignment alignment, const QFont& font,
                    const Foreground& foreground, double opacity);

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Fit fit_ = Fit::wrap;
    Foreground foreground_;
    double opacity_ = 1.0;
};

}  // namespace zuvo::ui::qt
