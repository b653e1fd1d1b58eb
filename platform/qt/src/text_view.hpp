#pragma once

#include <QLabel>
#include <QPointer>
#include <array>
#include <optional>
#include <utility>

#include "appearance.hpp"

class QTextLayout;
class QTextOption;

namespace zuvo::ui::qt {

// A Text node: plain text (never rich text), drawn in its foreground colour, aligned to the
// leading or trailing edge as the layout direction has them.
//
// In a vertical context it wraps onto more lines, between words where it can and inside a word
// too long for the line, up to four lines, or as many as the layout gives it room for. A text
// that would take more first has its longest unbroken words (a file's name, a path) shortened in
// the middle, "Quarterly_Rep…AAAA.pdf", just enough for what follows them (the cause of a
// failure) to come into view; only then does its last line end in "…". A shortened text shows in
// full, wrapped to a readable width, as its tooltip, which keyboard users get too: it then takes
// Tab focus and shows the tooltip while it has it, until Escape takes it away. Screen readers
// read it whole.
//
// In a horizontal context it stays on one line, line breaks shown as spaces, and is elided when
// the row is too narrow.
//
// An alert text is a notification for screen readers, announced when it appears and whenever
// its text changes: announce() tells them, once the window has settled where the focus goes, and
// shows a new alert only then. A text that stops being an alert and becomes one again is
// announced again, the same text too.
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
    // A heading, for screen readers, of what follows it.
    void setHeading(bool heading) { heading_ = heading; }
    bool isHeading() const { return heading_; }
    // The widget the text is the label of, for screen readers; none by default.
    void setLabelFor(QWidget* widget) { labelFor_ = widget; }
    QWidget* labelFor() const { return labelFor_; }
    // Tells assistive technologies of the alert, unless they have been told of this text; whether
    // it told them.
    bool announce();
    // Whether the text is shown shortened at its present size.
    bool isTruncated() const { return truncated_; }
    // The colour the text is drawn in: its foreground, with the contrast of text to the window.
    QColor textColor() const;
    // What the text shows at its present size, shortened words and all; a line break stands for
    // each line of a wrapped text, and its last line may still be cut short with "…".
    QString shownText() const;
    // The whole text, wrapped to a readable width, as its tooltip shows it (rich text that shows
    // the text as it stands).
    QString tooltipText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return fit_ == Fit::wrap; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // The text wrapped in lines of `width`: whole when it takes at most `lines` lines, else with
    // its longest words shortened in the middle as far as needed and allowed.
    QString fitted(int width, int lines) const;
    // How many lines `text` takes in lines of `width`, laid out into `layout`.
    int layOut(QTextLayout& layout, const QString& text, int width) const;
    QTextOption textOption() const;
    int lineHeight() const;
    // The room that the text is drawn in: the contents, less a gap for an alert's focus ring.
    QRect textArea() const;
    int horizontalInset() const;
    int verticalInset() const;
    // Works out from the present size whether the text is shortened, and whether Tab stops here.
    void updateTruncation();
    QSize measuredSizeHint() const;
    int measuredHeightForWidth(int width) const;
    // Drops the sizes worked out so far: the text, its font or its insets changed.
    void forgetSizes();
    void showTooltipBelow();

    Fit fit_ = Fit::wrap;
    Foreground foreground_;
    double opacity_ = 1.0;
    bool alert_ = false;
    bool heading_ = false;
    bool configured_ = false;  // setContent has run
    bool truncated_ = false;
    bool tooltipOnRelease_ = false;  // focus came with a key, whose release would hide it
    bool dismissesTooltip_ = false;  // the Escape under way takes the tooltip away
    QString announced_;
    QPointer<QWidget> labelFor_;

    struct Fitting {
        QString text;
        QFont font;
        int width = -1;
        int lines = 0;
        QString result;
    };
    mutable std::array<Fitting, 4> fittings_;  // the last ones worked out
    mutable std::size_t nextFitting_ = 0;
    // Sizes worked out for the present text, font and insets.
    mutable std::optional<QSize> sizeHint_;
    mutable std::array<std::pair<int, int>, 2> heights_{{{-1, 0}, {-1, 0}}};  // width, height
    mutable std::optional<int> lineHeight_;
};

}  // namespace zuvo::ui::qt
