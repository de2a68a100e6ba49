// The look every settings page shares: section headings, rows no higher
// than their content, a gap before the next heading, and the page base
// class, whose presses end typing in the page's text inputs.
#pragma once

#include "ui/dialog_panel_base.h"

#include <QObject>

#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace color_button_widget {
class ColorButtonWidget;
}

namespace dialog_panel_settings {

// Spacing in dp.
inline constexpr int HEADING_HEIGHT = 20;
inline constexpr int SECTION_GAP = 8;
inline constexpr int ROW_HEIGHT = 34;
inline constexpr int ROW_PADDING[2] = {5, 2};  // left and right, top and bottom
inline constexpr int ROW_SPACING = 2;

// The spacing in pixels, fixed when the style is loaded.
struct Style {
    int heading_height;
    int section_gap;
    int row_height;
    int row_padding_h;
    int row_padding_v;
    int row_spacing;
};

// Loads the style once per run; later calls do nothing. Answers whether
// this call loaded it.
bool load_builder();
// The loaded style (loads it when no call has).
const Style& settings_style();

// The four building rules of a page.
dialog_panel_base::ColorLabel* SetupHeading(const QString& text);
QWidget* SetupGap();
dialog_panel_base::ColorBoxLayout* SetupRow(Qt::Orientation orientation = Qt::Horizontal);
QLabel* SetupLabel(const QString& text);

// Parts of a colour row: a colour button three times as wide as high, a
// "Default" button four times as wide, and an 80 dp label.
color_button_widget::ColorButtonWidget* SetupColorButton();
QPushButton* SetupDefaultButton();
QLabel* SetupColorLabel(const QString& text);

// Adds widget to a row with a width hint: its share of the row's width.
void add_with_hint(QBoxLayout* row, QWidget* widget, double width_hint);

// Base of every settings page: a box of children ROW_SPACING apart.
class DialogSettingsPanel : public dialog_panel_base::DialogPanelChild {
    Q_OBJECT
public:
    explicit DialogSettingsPanel(dialog_panel_base::PanelDialog* dialog,
                                 Qt::Orientation orientation = Qt::Vertical, std::optional<int> spacing = {});
    QBoxLayout* box() const { return box_; }
    void setVisible(bool visible) override;

protected:
    // A press inside the page takes the keyboard focus off the page's text
    // inputs it misses, then goes on as usual. It sees the application's
    // events from the moment the page is first shown (before its children
    // are): a page's own filter never meets one while the page is being built.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QBoxLayout* box_;
    bool filtering_ = false;
};

} // namespace dialog_panel_settings
