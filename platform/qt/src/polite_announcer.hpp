#pragma once

#include <QString>
#include <QWidget>

namespace zuvo::ui::qt {

// Tells screen readers a short text without moving the focus, and politely: after what they are
// saying, not cutting it short. It is a notification element of the window's, out of sight and
// out of the Tab order, whose name is the text, shown to them anew for each text (Orca reads a
// notification out as it is shown, in turn with the rest).
class PoliteAnnouncer : public QWidget {
    Q_OBJECT
  public:
    explicit PoliteAnnouncer(QWidget* parent);

    void announce(const QString& text);
    // The text announced last; empty before the first.
    const QString& announced() const { return announced_; }

  private:
    QString announced_;
};

}  // namespace zuvo::ui::qt
