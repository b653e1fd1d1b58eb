#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

namespace zuvo::ui::qt::testing {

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

// Shows the window on the offscreen platform and lets it lay itself out.
inline void showAndSettle(QDialog& window) {
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
}

}  // namespace zuvo::ui::qt::testing
