// Small widgets and layout helpers shared by the program's windows.
#pragma once

#include "runtime/clock.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QString>

class QApplication;
class QPainter;
class QPushButton;
class QScrollArea;
class QSlider;

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace gui {

// Density-independent units: Qt's logical pixels already are dp.
inline int dp(double value) { return static_cast<int>(value + (value >= 0 ? 0.5 : -0.5)); }
// Plain device pixels as logical pixels of widget (its screen's scale).
int px(const QWidget* widget, double device_pixels);

// A wheel notch as the touch handlers of the canvases name it: forward, away
// from the user, is "scrolldown", backward "scrollup"; sideways
// "scrollleft" (positive) and "scrollright".
std::string touch_wheel_button(const QPoint& angle_delta);

// A click on a list's sort button: the list sorted by that column, the same
// column again turning the direction ("normal", "reverse").
void choose_sort(std::string& sort_item, std::string& sort_dir, const std::string& clicked);

// Markup of [b]..[/b], [i]..[/i], [color=#rrggbb[aa]]..[/color] and
// [size=N[px|dp|sp|pt]]..[/size] as Qt rich text. &bl; &br; and &amp; stand
// for "[", "]" and "&"; other bracketed text stays as it is, and so do runs
// of spaces.
QString markup_to_html(const QString& markup);
// The UTF-8 text as markup that shows it as it is: "&", "[" and "]" as
// &amp; &bl; and &br;.
QString markup_escaped(const std::string& text);

// The text as a view of one line shows it (user_text::one_line): a control
// character as its sign ("\n" as U+240A), marks beyond a few on one letter
// dropped.
QString one_line(const QString& text);
// The text on one line (one_line), shortened with an ellipsis to fit `width`
// pixels as QFontMetrics::elidedText does, in time bounded by the width: of
// a text with more characters than the width has pixels only what can stay
// is measured. Every view of one line shortens a user's text so.
QString elided_text(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width);
// A line drawn from the left of `rect` on the baseline of the painter's font
// centred in it, whatever script it holds: a fallback font's taller line
// moves it neither up nor down and is not clipped to the rect, so lines of
// every script keep one row height.
void draw_on_baseline(QPainter& painter, const QRect& rect, const QString& text);

// A text for a button, a check box or a menu entry as it is meant to read:
// each "&" doubled, so that none marks a shortcut (Qt's "&x").
QString literal_ampersands(const QString& text);
// What such a text shows: "&&" as "&", a lone "&" (a shortcut's mark) left out.
QString shown_ampersands(const QString& text);

// The most characters a tooltip that shows a whole text holds.
inline constexpr qsizetype kHoverCharacters = 1000;
// The whole text for a tooltip, every user's text in one so: a longer one
// than kHoverCharacters with its middle left out, and one that Qt would read
// as markup given as rich text that shows its characters as they are.
QString hover_text(const QString& text);

// A label that shows its text as it is, never read as markup: every label
// that may show a user's text.
QLabel* plain_label(const QString& text = {});

// A label whose text is markup.
class MarkupLabel : public QLabel {
    Q_OBJECT
public:
    explicit MarkupLabel(const QString& markup = {}, QWidget* parent = nullptr);
    QString markup() const { return markup_; }
    void set_markup(const QString& markup);

private:
    QString markup_;
};

// A one-line label, left-aligned and centred vertically between side
// paddings, its text shortened with an ellipsis (at the right unless told
// otherwise) when too long, the whole text then its tooltip. Its background
// is filled when it has one (autoFillBackground).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, int side_padding = 0, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_padding_;
    Qt::TextElideMode mode_;
};

// A push button whose text, when it does not fit, is shortened with an
// ellipsis (in the middle unless told otherwise) and given whole as its
// tooltip: the way a button shows a user's text (a name, a file), which
// never widens it beyond its room. It asks for `preferred_width` when one is
// set, else for its text's room (of kHoverCharacters at most), and can be
// made as narrow as an ellipsis. An "&" of the text shows as itself: text()
// holds it doubled (literal_ampersands), full_text() as given.
class ElidedButton : public QPushButton {
    Q_OBJECT
public:
    explicit ElidedButton(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);
    QString full_text() const { return full_text_; }
    void set_full_text(const QString& text);
    void set_preferred_width(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit_text();
    QString full_text_;
    Qt::TextElideMode mode_;
    int preferred_width_ = 0;
};

// Fixes the button's width to `width`, or to what its label needs when that
// is more: the label is never cut, whatever the font.
void fix_width_to_label(QPushButton* button, int width);

// A horizontal slider of real values from minimum to maximum in steps: its
// value is minimum + (maximum - minimum) * position / positions, so both ends
// and the middle are exact. Setting a value snaps it to the nearest step;
// value_changed is raised only when the position moves.
class ValueSlider : public QSlider {
    Q_OBJECT
public:
    ValueSlider(double minimum, double maximum, double step, QWidget* parent = nullptr);
    double value() const;
    void set_value(double value);
    // Keeps the step; the value goes to the nearest step of the new range.
    void set_range(double minimum, double maximum);
    double minimum_value() const { return minimum_; }
    double maximum_value() const { return maximum_; }
    double step_value() const { return step_; }

signals:
    void value_changed(double value);

private:
    int position_of(double value) const;
    double minimum_, maximum_, step_;
};

// An on/off switch: a checkable button that reads "ON" or "OFF"; toggled
// carries the new state, raised only on a change. The text follows every
// change of the state, also one made with its signals blocked.
class Switch : public QPushButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

protected:
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void show_state();
};

// Keeps a text field focused: a step gives it the focus and checks
// `interval` s later (0.05 s by default); a check that finds it unfocused
// focuses it again and steps `interval` s later. The chain ends when a check
// finds the field focused, on stop(), or with the keeper or the field.
class FocusKeeper {
public:
    explicit FocusKeeper(QWidget* field, double interval = 0.05);
    ~FocusKeeper() { stop(); }
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

    // Run after the focus is given by a step, and by a check.
    void set_on_step(std::function<void()> handler) { on_step_ = std::move(handler); }
    void set_on_refocus(std::function<void()> handler) { on_refocus_ = std::move(handler); }
    // A step after delay seconds (replaces a pending one).
    void schedule_step(double delay);
    void stop() { event_.cancel(); }
    bool running() const { return event_.is_pending(); }

private:
    void step();
    void recheck();

    QPointer<QWidget> field_;
    double interval_;
    ClockEvent event_;
    std::function<void()> on_step_;
    std::function<void()> on_refocus_;
};

// Layout helpers: a box layout without margins, children of fixed height
// that span the width, and blank space of a fixed height.
QVBoxLayout* vbox(QWidget* parent, int spacing = 0);
QHBoxLayout* hbox(QWidget* parent, int spacing = 0);
template <typename W>
W* add_fixed_height(QBoxLayout* box, W* widget, int height)
{
    widget->setFixedHeight(height);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->addWidget(widget);
    return widget;
}
void add_space(QBoxLayout* box, int size);

// Paints the widget's whole area in `color` beneath its children, with white
// text on it (the panels' backgrounds are dark).
void fill_background(QWidget* widget, const QColor& color);
// A plain widget `height` pixels high painted in `color`.
QWidget* strip(int height, const QColor& color);

// Scrolls `area` vertically until `item` (a widget of its content) is in
// view with `padding` pixels beside it; nothing when it is in view already.
// The content is laid out first, so rows added just now count.
void scroll_into_view(QScrollArea* area, QWidget* item, int padding);
// Takes every item but the last `keep` out of layout. Its widgets are hidden
// at once and deleted later, as one of them may be sending the event being
// handled.
void clear_layout(QLayout* layout, int keep = 0);

// A settings row of a dialog: a widget of 38 dp on dark grey whose
// horizontal line (5 dp left and right, 1 dp top and bottom) is put in `line`.
QWidget* dark_row(QBoxLayout*& line);
// A label of a fixed width in dp, vertically centred.
QLabel* fixed_label(const QString& text, int width_dp, Qt::Alignment align);

// A dark settings row of a parameter: name (110 dp), slider over `positions`
// integer steps, value text (100 dp).
struct ParameterRow {
    QWidget* row;
    QLabel* label_name;
    QSlider* slider;
    QLabel* label_value;
};
ParameterRow parameter_row(const QString& name, int positions);
// The "Default" and "Close" buttons of a settings dialog, 40 dp high, added to content.
std::pair<QPushButton*, QPushButton*> default_close_buttons(QBoxLayout* content);

// An application of its own for a window shown outside the program's (the
// batch processor, the crash window), with the program's fonts
// (osapi_fontname::use_program_fonts); none where an application exists.
std::unique_ptr<QApplication> application_if_none();

// Sets a flag for its lifetime, also when what runs meanwhile throws.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace gui
