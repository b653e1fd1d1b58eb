#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;

namespace zuvo::ui::qt {

// The rows of a ForEach in a vertical stack. Only the rows in view, and the focused one, have
// widgets: the list asks its source to build a row as it comes into view and lets it go once it
// has left, so a list of thousands of rows costs about as much as one of a few. Every row is as
// tall as the tallest built so far (since the rows' font last changed), and as wide as the list.
//
// The list is as tall as its rows when there is room, taking it before the stack's spacers do;
// when there is not, it gives up height down to two rows and scrolls, so that the stack's other
// items stay in view, and the rows keep a small gap to the scroll bar. Keyboard focus moving to a
// row scrolls it into view; focus pushed off a row that was disabled does not scroll. Under a
// right-to-left layout the list is mirrored.
//
// The keyboard moves the focus among the rows as in the desktop's lists: Up and Down to the row
// before or after, Home and End (with Ctrl too) to the first and the last, PageUp and PageDown to
// the first or last row in view and then a page on, and letters to the next row whose name starts
// with the letters typed within the desktop's keyboard input interval (the same letter again steps
// through the names starting with it; a space typed there that goes on with the focused row's name
// is part of it). Space on a row that the view has left brings it back into view rather than
// toggling it unseen. The list is one stop for Tab: it comes back to the row that
// had the focus last. The focused row stays in view when the list is resized.
class ScrollingList : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // What screen readers are told of a row, with or without its widget.
    struct RowSummary {
        QString name;
        QString details;      // its other texts, joined by commas
        bool toggle = false;  // a check box: checked or not
        bool checked = false;
        bool usable = false;  // it can be pressed now
        bool focusable = false;
    };

    // Builds the rows for the list and lets them go. Rows are known by their place in the list.
    class Source {
      public:
        virtual ~Source() = default;
        // The widget of row `index`, a child of `parent`, built now when it has none; null when
        // there is no such row.
        virtual QWidget* build(int index, QWidget& parent) = 0;
        // The widget of row `index` when it has one; null otherwise.
        virtual QWidget* built(int index) const = 0;
        // Row `index` has left the view: its widget goes.
        virtual void release(int index) = 0;
        // The place of the row that `widget` is, or is inside of; -1 when it is none of ours.
        virtual int indexOf(const QWidget* widget) const = 0;
        // Whether row `index` takes keyboard focus.
        virtual bool focusable(int index) const = 0;
        // What typing the first letters of a row's name matches row `index` by.
        virtual QString findText(int index) const = 0;
        virtual RowSummary summary(int index) const = 0;
        // The places of the rows that have widgets, in order.
        virtual std::vector<int> builtRows() const = 0;
    };

    ScrollingList(Source& source, QWidget* parent);
    // The source is going: the list shows no rows from now on.
    void detach();

    // The list now has `count` rows, `spacing` pixels apart, as the source builds them: the rows in
    // view are built, or brought up to date, and the rest let go.
    void setRows(int count, int spacing);
    // The rows have changed size (their font did): they are measured anew, smaller as well as
    // larger, and the view stays on the focused row, or else on the row at its top.
    void remeasureRows();
    int rowCount() const { return count_; }
    // The place of the row that `widget` is, or is inside of; -1 when it is none of ours.
    int indexOf(const QWidget* widget) const;

    // The widget of row `index`, built and placed; it stays built, in view or not, until the
    // focus moves. Null when there is no such row.
    QWidget* row(int index);
    // The first row that takes focus after `index` (before it, when not `forward`), as row()
    // gives it; null when there is none. -1 and rowCount() stand for the ends.
    QWidget* focusableRow(int index, bool forward);
    // Scrolls as little as needed to show row `index` whole.
    void scrollToRow(int index);
    // The row that the list shows when it is first laid out; later calls change nothing once it
    // has been.
    void setInitialRow(std::optional<int> index);
    // The row that Tab brings the focus to: the one that had it last, else the initial row, else
    // the first that takes it; the nearest that `accepts` when that one does not. Null when none.
    QWidget* currentRow(const std::function<bool(const QWidget&)>& accepts);
    // Whether row `index` is in view from top to bottom.
    bool showsWhole(int index) const;
    // Where row `index` is, or would be, in the viewport's coordinates.
    QRect rowGeometry(int index) const;
    // The widget of row `index` when it has one, without building it; null otherwise.
    QWidget* builtRow(int index) const;
    // The places of the rows that have widgets, in order.
    std::vector<int> builtRows() const;
    RowSummary summary(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A key pressed on row `from`: moves the focus as the key asks; whether it was one of those.
    bool navigate(const QKeyEvent& event, int from);
    // The row that PageUp (`down` false) or PageDown moves the focus to from row `from`.
    int pageTarget(int from, bool down) const;
    // Type-to-find: the row that the letters typed so far, and `event`'s, lead to from `from`.
    std::optional<int> typedTarget(const QKeyEvent& event, int from);
    // Whether Space, `event`, goes on with the name of row `from` being typed; it is then taken
    // into the letters typed.
    bool continuesTypedName(const QKeyEvent& event, int from);
    // Gives row `index` the focus, or the nearest row that takes it, looking on in the direction
    // of `forward`, then back; nothing when none does.
    void focusNear(int index, bool forward);
    // Builds the rows in view and the focused one, lets the others go, and places them.
    void placeRows();
    int pitch() const { return rowHeight_ + spacing_; }
    int contentHeight() const;
    // The height that shows `rows` rows, or all of them when there are fewer.
    int heightOf(int rows) const;
    int gap() const;
    void updateScrollRange();

    Source* source_;
    int count_ = 0;
    int spacing_ = 0;
    int rowHeight_ = 0;
    int rowWidth_ = 0;         // the widest row built so far
    std::optional<int> held_;  // the row handed out by row(), until the focus moves
    std::optional<int> initialRow_;
    bool initialRowShown_ = false;
    bool placing_ = false;
    std::optional<int> current_;  // the row that had the focus last
    QString typed_;               // the letters of a name typed so far
    ulong typedAt_ = 0;           // the time of the last of them (the key event's, in ms)
};

}  // namespace zuvo::ui::qt
