// A list whose length is the user's (locations, presets, a list's entries)
// as a model and a view: Qt's item view lays out and draws only the rows in
// sight, and one delegate draws each row as a line of parts (texts through
// the one-line path, buttons), so no row has a widget of its own however
// long the list. A press on a drawn button, or a key a part answers to on
// the current row, is told as pressed(row, part). A filter field above the
// rows keeps those whose search text holds what is typed, letter case
// ignored, when the source gives search texts.
#pragma once

#include <QColor>
#include <QListView>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace row_list {

// One part of a row, left to right.
struct Part {
    QString text;             // the user's text as it is: shown on one line, shortened to its room
    double share = 0;         // of the width the fixed parts leave; unused with a width
    int width = 0;            // dp, > 0: a fixed width (a button's)
    bool button = false;      // drawn as a push button and pressed as one
    bool checkable = false;   // a button that shows whether it is down
    bool checked = false;
    bool enabled = true;      // a button that is not enabled is drawn so and takes no press
    bool clickable = false;   // a text that is pressed as a button is (a list's entry)
    QColor fill;              // of the part's whole place; invalid: none
    QColor color;             // of the text; invalid: the palette's
    bool bold = false;
    QString family;           // of the font; empty: the list's
    Qt::TextElideMode elide = Qt::ElideRight;
    int padding = 0;          // dp left and right of a text that is no button
    std::vector<int> keys;    // Qt::Key values that press it on the current row
    int line = 0;             // of a row of several lines (RowView::set_lines), top first
};
using Row = std::vector<Part>;

// A text taking `share` of the width the fixed parts leave.
Part text_part(const QString& text, double share);
// A button `width` dp wide, pressed also by `keys` on the current row.
Part button_part(const QString& text, int width, std::vector<int> keys = {});

// What the list shows: `count` rows, each one asked for only when it is
// drawn or acted on; `search`, when set, the text of a row the filter
// looks in (asked once per row until the source is set again).
struct Source {
    std::function<std::size_t()> count;
    std::function<Row(std::size_t row)> row;
    std::function<QString(std::size_t row)> search;
};

// A row as it is drawn: its place in the view's viewport, and each part's
// with the text shown in it.
struct DrawnRow {
    std::size_t shown = 0;  // among the rows the filter keeps
    QRect rect;
    Row row;
    std::vector<QRect> rects;
    std::vector<QString> texts;
};

class RowModel;

// The view of the rows: the current row is marked, the keys of its parts
// press them; the rows in sight are told as drawn.
class RowView : public QListView {
    Q_OBJECT
public:
    explicit RowView(QWidget* parent = nullptr);

    // Height of every row, room between its parts and at both its ends (dp).
    void set_geometry(int row_height, int spacing, int side_padding, int gap);
    int row_height() const { return row_height_; }
    // A row of several lines: their heights and the room between them (dp),
    // the lines centred in the row's height; each line shares its width
    // among its own parts. None: one line of the row's height.
    void set_lines(std::vector<int> heights, int spacing);
    // Each row that has parts on a fill of its own, `inset` dp in from both
    // sides (the parts' side padding counts from the view's sides).
    void set_row_fill(const QColor& fill, int inset);
    // A button is pressed as the mouse goes down on it, not on its release.
    void set_press_on_down(bool on_down) { press_on_down_ = on_down; }
    // Where the parts of a row lie in its rectangle.
    std::vector<QRect> part_rects(const QRect& row_rect, const Row& row) const;
    // The rows in sight, top to bottom.
    std::vector<DrawnRow> drawn() const;
    // The text of a part in its room: shortened with an ellipsis.
    QString shown_text(const Part& part, const QRect& room) const;
    // The tooltip at a place of the viewport: the whole text of a part that
    // is shortened there, else none.
    QString tooltip_at(const QPoint& at) const;
    // Presses a part of a row as a click on it does (nothing when it takes
    // no press).
    void press(std::size_t shown, std::size_t part);
    // The keys held with the last press (its own event's: Shift makes a
    // range of a selection).
    Qt::KeyboardModifiers press_modifiers() const { return modifiers_; }

    // Letters typed on the rows go to the filter (told as typed), never
    // through a search of every row.
    void keyboardSearch(const QString& search) override { emit typed(search); }

signals:
    void pressed(std::size_t shown, std::size_t part);
    // The second press of a double click (a tablet's double tap).
    void double_pressed(std::size_t shown, std::size_t part);
    void typed(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class RowDelegate;
    RowModel* rows() const;
    std::optional<std::pair<std::size_t, std::size_t>> part_at(const QPoint& at) const;

    int row_height_ = 32;
    int spacing_ = 0;
    int side_padding_ = 0;
    int gap_ = 0;
    std::vector<int> lines_;
    int line_spacing_ = 0;
    QColor row_fill_;
    int fill_inset_ = 0;
    bool press_on_down_ = false;
    // the button held down: (shown row, part)
    std::optional<std::pair<std::size_t, std::size_t>> held_;
    Qt::KeyboardModifiers modifiers_;
};

// The filter field and the view over a source.
class RowList : public QWidget {
    Q_OBJECT
public:
    explicit RowList(QWidget* parent = nullptr);

    RowView* view() const { return view_; }
    // Shown only when the source gives search texts.
    QLineEdit* filter() const { return filter_; }
    void set_filter_hint(const QString& hint);

    // The rows anew (the count and every row may have changed); the filter
    // stays and is applied to them.
    void set_source(Source source);
    // The same rows drawn anew (a mark moved): those in sight are asked for again.
    void refresh();

    // The rows the filter keeps, and which source row each is.
    std::size_t size() const;
    std::size_t source_row(std::size_t shown) const;
    // What a shown row shows.
    Row row(std::size_t shown) const;
    // The shown row of a source row, or none when the filter leaves it out.
    std::optional<std::size_t> shown_row(std::size_t source_row) const;
    // Scrolls the row into sight and makes it the current one.
    void show_row(std::size_t shown);

signals:
    // A part of a row was pressed (a click, a key, a tablet's tap): the
    // source's row.
    void pressed(std::size_t source_row, std::size_t part);
    void double_pressed(std::size_t source_row, std::size_t part);

private:
    RowModel* model_;
    RowView* view_;
    QLineEdit* filter_;
};

} // namespace row_list
