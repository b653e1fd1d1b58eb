#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>

class QGridLayout;
class QProgressBar;

namespace zuvo::ui::qt {

class TextView;

// A ProgressView node. Unmeasured, its label and then an indeterminate bar filling the rest of
// the line; measured, its label and how far it has come ("2.1 of 4.0 GB") on one line, the label
// shortened when the line is too narrow, and the bar below, across the whole width. Screen
// readers find the bar under the label's text, with its value, and the texts as its labels.
//
// Work that ends within moments shows no bar at all: the row appears only once it has been
// wanted for the delay it is given (appearAfter), and a row that goes before then never shows.
class ProgressRow : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressRow(QWidget* parent);

    // Shows the row, once it is shown, only `delay` after this call; at once for none.
    void appearAfter(std::chrono::milliseconds delay);

    TextView& label() const { return *label_; }
    TextView& valueLabel() const { return *valueLabel_; }
    QProgressBar& bar() const { return *bar_; }
    void setLabelText(const QString& text);
    // The fraction done, 0 to 1, or none for work that is not measured.
    void setFraction(std::optional<double> fraction);

    void setVisible(bool visible) override;

  private:
    QGridLayout* layout_;
    TextView* label_;
    TextView* valueLabel_;
    QProgressBar* bar_;
    QTimer appear_;
    bool due_ = true;      // the delay has passed
    bool wanted_ = false;  // shown before it had
    bool measured_ = false;
};

}  // namespace zuvo::ui::qt
