#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QString>
#include <QStyleHints>
#include <QTest>
#include <QTextDocument>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zuvo::ui::qt::testing {

// The text of a tooltip as it reads, from the rich text it is shown as.
inline QString plainText(const QString& richText) {
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The text without its white space: what stays when lines are broken elsewhere.
inline QString withoutSpaces(QString text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.remove(space);
}

// The visible widgets of type T in the window, in the order Qt keeps its children.
template <typename T>
std::vector<T*> visible(const QWidget& window) {
    std::vector<T*> found;
    for (T* widget : window.findChildren<T*>()) {
        if (widget->isVisibleTo(&window)) found.push_back(widget);
    }
    return found;
}

// The visible label showing exactly `text`; null when there is none.
inline QLabel* labelWithText(const QWidget& window, const QString& text) {
    for (QLabel* label : visible<QLabel>(window)) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

// The visible button whose accessible name is `name`; null when there is none.
inline QAbstractButton* buttonNamed(const QWidget& window, const QString& name) {
    for (QAbstractButton* button : visible<QAbstractButton>(window)) {
        if (button->accessibleName() == name || button->text() == name) return button;
    }
    return nullptr;
}

// The rectangle of `widget` in the coordinates of `window`.
inline QRect geometryIn(const QWidget& window, const QWidget& widget) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// What assistive technologies are told while it lives: each event's type and the name of its
// element (the text of a static text or a notification).
class AccessibilityEvents {
  public:
    struct Event {
        QAccessible::Event type;
        QString name;
        QAccessible::Role role;
        const QObject* object = nullptr;  // the element's, while it lives
        friend bool operator==(const Event&, const Event&) = default;
        friend void PrintTo(const Event& event, std::ostream* out) {
            *out << "event " << event.type << " role " << event.role << " \""
                 << event.name.toStdString() << '"';
        }
    };

    AccessibilityEvents() {
        QAccessible::setActive(true);
        recorded().clear();
        previous_ = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            QAccessibleInterface* element = event->accessibleInterface();
            recorded().push_back(Event{event->type(), element->text(QAccessible::Name),
                                       element->role(), event->object()});
        });
    }
    ~AccessibilityEvents() { QAccessible::installUpdateHandler(previous_); }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    // The events of one type so far, oldest first, and then forgets every event.
    std::vector<Event> take(QAccessible::Event type) {
        std::vector<Event> found;
        for (const Event& event : recorded()) {
            if (event.type == type) found.push_back(event);
        }
        recorded().clear();
        return found;
    }
    // Every event so far, oldest first.
    const std::vector<Event>& all() const { return recorded(); }
    void clear() { recorded().clear(); }

  private:
    static std::vector<Event>& recorded() {
        static std::vector<Event> events;
        return events;
    }
    QAccessible::UpdateHandler previous_ = nullptr;
};

// The desktop's keyboard input interval, `milliseconds`, while it lives.
class KeyboardIntervalScope {
  public:
    explicit KeyboardIntervalScope(int milliseconds)
        : saved_(QGuiApplication::styleHints()->keyboardInputInterval()) {
        QGuiApplication::styleHints()->setKeyboardInputInterval(milliseconds);
    }
    ~KeyboardIntervalScope() { QGuiApplication::styleHints()->setKeyboardInputInterval(saved_); }
    KeyboardIntervalScope(const KeyboardIntervalScope&) = delete;
    KeyboardIntervalScope& operator=(const KeyboardIntervalScope&) = delete;

  private:
    int saved_;
};

// Shows the window and lets it lay itself out; on a platform with a display, waits until it is
// the active window too, so that it has the keyboard.
inline void showAndSettle(QDialog& window) {
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
    if (QGuiApplication::platformName() != "offscreen") {
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
    }
}

}  // namespace zuvo::ui::qt::testing
