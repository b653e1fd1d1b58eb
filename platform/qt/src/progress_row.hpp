#pragma once

#include <QWidget>

class QProgressBar;

namespace zuvo::ui::qt {

class TextView;

// A ProgressView node: its label, then an indeterminate progress bar filling the rest of the
// line. Screen readers find the bar under the label's text.
class ProgressRow : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressRow(QWidget* parent);

    TextView& label() const { return *label_; }
    void setLabelText(const QString& text);

  private:
    TextView* label_;
    QProgressBar* bar_;
};

}  // namespace zuvo::ui::qt
