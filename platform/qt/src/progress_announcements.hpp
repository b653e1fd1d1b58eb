#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace zuvo::ui::qt {

// When a progress indicator is told to screen readers, politely and not at every percent: once as
// it appears, then as its work passes each quarter, and once more when it is done. Kept with the
// indicator's widget, as its child.
class ProgressAnnouncements : public QObject {
    Q_OBJECT
  public:
    explicit ProgressAnnouncements(QObject* indicator) : QObject(indicator) {}

    // The indicator shows `label` at `fraction` of its work (0 to 1; none: not known): what to
    // announce now, if anything. The first call announces the label.
    std::optional<QString> update(const QString& label, std::optional<double> fraction);

  private:
    bool started_ = false;
    int quarters_ = 0;  // the last quarter announced, 0 to 4
};

}  // namespace zuvo::ui::qt
