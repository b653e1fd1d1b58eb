#pragma once

#include <QLabel>

#include "appearance.hpp"

class QTextLayout;

namespace zuvo::ui::qt {

// A Text node: plain text (never rich text), drawn in its foreground colour. In a vertical
// context it wraps onto more lines, between words where it can and inside a word too long for
// the line, up to four lines: a longer text (a failure naming many devices) ends its fourth line
// in "…", so it cannot push the rest of a fixed-size window out of view, and shows in full as
// its tooltip; screen readers read it whole. When the layout gives it less height than that, it
// shows the lines that fit from its start, the last of them elided. In a horizontal context it
// stays on one line and is elided when the row is too narrow.
//
// An alert text is a notification for screen readers, announced when it appears and whenever
// its text changes: announce() tells them, once the window has settled where the focus goes. A
// text that stops being an alert and becomes one again is announced again, the same text too.
class TextView : public QLabel {
    Q_OBJECT
  public:
    // wrap: more lines when narrow; elide: one line, shortened with "…"; fixed: one line, never
    // narrower than the text.
    enum class Fit { wrap, elide, fixed };
    // The most lines a wrapped text takes.
    static constexpr int maxLines = 4;

    explicit TextView(QWidget* parent);

    void setContent(const QString& text, Fit fit, Qt::Alignment alignment, const QFont& font,
                    const Foreground& foreground, double opacity);
    void setAlert(bool alert);
    bool isAlert() const { return alert_; }
    // Tells assistive technologies of the alert, unless they have been told of this text.
    void announce();
    // Whether the text was drawn shortened, with "…", when it was last painted.
    bool isTruncated() const { return truncated_; }
    // The colour the text is drawn in: its foreground, with the contrast of text to the window.
    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return fit_ == Fit::wrap; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Lays the text out in lines of `width` pixels; returns the height that the first maxLines
    // of them take.
    int layOut(QTextLayout& layout, int width) const;
    int horizontalMargins() const;
    int verticalMargins() const;

    Fit fit_ = Fit::wrap;
    Foreground foreground_;
    double opacity_ = 1.0;
    bool alert_ = false;
    bool truncated_ = false;
    QString announced_;
};

}  // namespace zuvo::ui::qt
