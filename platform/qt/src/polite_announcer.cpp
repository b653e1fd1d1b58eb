/*
 * Speaks short messages through a tiny widget whose accessible name is the latest message.
 * announce() stores the text and then sends events that make assistive technology ask the widget's
 * element, which reads the text back through announced().
 */
#include "polite_announcer.hpp"

#include <QAccessible>
#include <QAccessibleWidget>

namespace zuvo::ui::qt {

namespace {

class PoliteAnnouncerAccessible : public QAccessibleWidget {
  public:
    explicit PoliteAnnouncerAccessible(PoliteAnnouncer* announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return announcer().announced();
        // Other kinds of text keep the widget's usual answers.
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        // Hidden from assistive technology until there is a first text to read.
        state.invisible = announcer().announced().isEmpty();
        return state;
    }

  private:
    const PoliteAnnouncer& announcer() const {
        return *static_cast<const PoliteAnnouncer*>(widget());
    }
};

QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
    if (auto* announcer = qobject_cast<PoliteAnnouncer*>(object)) {
        return new PoliteAnnouncerAccessible(announcer);
    }
    return nullptr;
}

}  // namespace

PoliteAnnouncer::PoliteAnnouncer(QWidget* parent) : QWidget(parent) {
    // Installed once, by the first announcer.
    static const bool installed = (QAccessible::installFactory(accessibleFor), true);
    (void)installed;
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 1, 1);
}

void PoliteAnnouncer::announce(const QString& text) {
    // An empty text is ignored, so the previous one stays as the name.
    if (text.isEmpty()) return;
    // Stored before the activity check, so a client that connects later can still read it.
    announced_ = text;
    if (!QAccessible::isActive()) return;
    // The new name is reported before the element is shown. Both events go out even when the text
    // repeats, so the same message can be announced twice.
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace zuvo::ui::qt
