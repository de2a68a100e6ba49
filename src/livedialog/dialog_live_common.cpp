/*
 * Supplies the building blocks of the dialog's pages: toggle groups, row builders, and the
 * conversion between stored values and field text. A page adds its rows from top to bottom to its
 * own box and gets back the layout or widget to fill or keep. Settings are read and written
 * through the dialog, so pages hold no copy of their own. A toggle group keeps its choice only in
 * the checked state of its buttons, and reports presses but not changes made by code.
 */
#include "livedialog/dialog_live_common.h"

#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <charconv>
#include <cmath>

namespace dialog_live_common {

using dialog_panel_base::ColorBoxLayout;
using dialog_panel_base::ColorLabel;
using dialog_panel_settings::add_with_hint;
using gui::dp;

QLabel* make_label(const std::string& text, std::optional<int> width)
{
    auto* label = gui::plain_label(QString::fromStdString(text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    if (width)
        label->setFixedWidth(dp(*width));
    return label;
}

Options name_options(const std::vector<std::string>& names)
{
    Options out;
    for (const auto& n : names)
        out.emplace_back(n, n);
    return out;
}

// Numbers are compared as doubles, so a stored integer 3 matches an option of 3.0.
bool same_value(const Value& a, const Value& b)
{
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>();
    // Keeps true from matching 1 and false from matching 0.
    if (a.is_boolean() != b.is_boolean())
        return false;
    return a == b;
}

// The group is a child of the layout it fills, so it is deleted along with it. With columns above
// 0 the buttons go into a grid, otherwise side by side straight into the container.
ToggleGroup::ToggleGroup(QBoxLayout* container, Options options, const Value& value,
                         std::function<void(const Value&)> on_change_, const std::vector<Value>& disabled, int columns)
    : QObject(container)
    , on_change(std::move(on_change_))
{
    auto* grid = columns > 0 ? new QGridLayout : nullptr;
    if (grid) {
        grid->setSpacing(0);
        container->addLayout(grid, 1000);
    }
    int index = 0;
    for (auto& [v, title] : options) {
        auto* b = new QPushButton(QString::fromStdString(title));
        b->setCheckable(true);
        // An ignored width hint lets the layout share out the width without regard to the length
        // of the titles.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        for (const auto& d : disabled)
            if (same_value(d, v))
                b->setEnabled(false);
        // clicked is emitted for a press but not for setChecked(), which is why the select() below
        // and later ones never reach on_change.
        connect(b, &QPushButton::clicked, this, [this, b] { on_press(b); });
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
        if (grid)
            grid->addWidget(b, index / columns, index % columns);
        else
            container->addWidget(b, 1);
        // Moves the value out of the options, so the comparison with the disabled values has to
        // come before it.
        buttons.emplace_back(std::move(v), b);
        ++index;
    }
    select(value);
}

// A checkable button flips when clicked, so pressing the one already down would release it;
// setting every state again puts it back. on_change runs in that case too, so callbacks must cope
// with an unchanged value.
void ToggleGroup::on_press(QPushButton* pressed)
{
    for (auto& [v, b] : buttons)
        b->setChecked(b == pressed);
    if (on_change)
        on_change(selected());
}

// A value that matches no option leaves all buttons up, and selected() then answers with the first
// option's value.
void ToggleGroup::select(const Value& value)
{
    for (auto& [v, b] : buttons)
        b->setChecked(same_value(v, value));
}

// Acts on all buttons alike and keeps no record of those the constructor disabled. Groups from
// add_toggle_grid() have none of these.
void ToggleGroup::set_disabled(bool disabled)
{
    for (auto& [v, b] : buttons)
        b->setEnabled(!disabled);
}

Value ToggleGroup::selected() const
{
    for (const auto& [v, b] : buttons)
        if (b->isChecked())
            return v;
    return buttons.empty() ? Value(nullptr) : buttons.front().first;
}

QPushButton* ToggleGroup::button(const Value& value) const
{
    for (const auto& [v, b] : buttons)
        if (same_value(v, value))
            return b;
    return nullptr;
}

LivePanel::LivePanel(dialog_live_settings::LiveSettingsDialog* dialog, std::optional<int> spacing)
    : DialogSettingsPanel(dialog, Qt::Vertical, spacing)
    , module(dialog->device_module())
    , dialog_(dialog)
{
}

Value LivePanel::get_setting(const std::string& name, const Value& fallback) const
{
    return dialog_->get_setting(name, fallback);
}

// Works on a copy: the edits replace whole top-level entries in it, and the dialog's settings stay
// as they are. This lets a page try values that are not stored yet.
Settings LivePanel::get_settings(const Settings& edits) const
{
    Settings out = dialog_->get_settings();
    for (auto it = edits.begin(); it != edits.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

void LivePanel::set_setting(const std::string& name, Value value)
{
    dialog_->set_setting(name, std::move(value));
}

void LivePanel::add_filler()
{
    box()->addStretch(1);
}

void LivePanel::add_heading(const std::string& text)
{
    // The first heading of a page gets no gap above it.
    if (box()->count() > 0)
        gui::add_space(box(), dp(SECTION_GAP));
    gui::add_fixed_height(box(), new ColorLabel(QString::fromStdString(text)), dp(HEADING_HEIGHT));
}

QBoxLayout* LivePanel::add_row(const std::optional<std::string>& label_text, int height)
{
    auto* row = dialog_panel_settings::SetupRow(Qt::Horizontal);
    row->box()->setContentsMargins(dp(dialog_panel_settings::ROW_PADDING[0]), dp(dialog_panel_settings::ROW_PADDING[1]),
                                   dp(dialog_panel_settings::ROW_PADDING[0]), dp(dialog_panel_settings::ROW_PADDING[1]));
    gui::add_fixed_height(box(), row, dp(height));
    if (label_text)
        add_with_hint(row->box(), make_label(*label_text), label_size_hint_x);
    return row->box();
}

QLabel* LivePanel::add_note(const std::string& text)
{
    auto* label = make_label(text);
    label->setContentsMargins(dp(5), 0, dp(5), 0);
    gui::add_fixed_height(box(), label, dp(HEADING_HEIGHT));
    return label;
}

QPushButton* LivePanel::add_button(QBoxLayout* row, const std::string& text, std::function<void()> on_press,
                                   double size_hint_x)
{
    return add_button(row, new QPushButton(QString::fromStdString(text)), std::move(on_press), size_hint_x);
}

// on_press is called without a check, so it must not be empty, unlike the optional on_change of a
// toggle group.
QPushButton* LivePanel::add_button(QBoxLayout* row, QPushButton* b, std::function<void()> on_press, double size_hint_x)
{
    connect(b, &QPushButton::clicked, this, [on_press = std::move(on_press)] { on_press(); });
    add_with_hint(row, b, size_hint_x);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    return b;
}

QLineEdit* LivePanel::add_text_input(QBoxLayout* row, const std::string& value, double size_hint_x,
                                     const std::string& font_name)
{
    auto* input = new QLineEdit(QString::fromStdString(value));
    set_font_file(input, font_name);
    add_with_hint(row, input, size_hint_x);
    return input;
}

ToggleGroup* LivePanel::add_toggle_row(const std::string& label_text, Options options, const Value& value,
                                       std::function<void(const Value&)> on_change,
                                       const std::vector<Value>& disabled)
{
    QBoxLayout* row = add_row(label_text);
    // The inner layout has zero spacing so that the buttons touch, while the row keeps its own
    // spacing beside the caption.
    auto* inner = new QHBoxLayout;
    inner->setSpacing(0);
    row->addLayout(inner, 1000);
    return new ToggleGroup(inner, std::move(options), value, std::move(on_change), disabled);
}

ToggleGroup* LivePanel::add_toggle_grid(const std::string& label_text, Options options, const Value& value,
                                        int columns, std::function<void(const Value&)> on_change)
{
    // Rounds up to full rows: 8 options in 3 columns give (8 + 2) / 3 = 3 rows. Without options
    // one row remains. columns must be above 0, as it is the divisor.
    const int rows = std::max<int>(1, (int(options.size()) + columns - 1) / columns);
    QBoxLayout* row = add_row(label_text, ROW_HEIGHT * rows);
    return new ToggleGroup(row, std::move(options), value, std::move(on_change), {}, columns);
}

std::string field_text(const Value& value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return fmt::format("{}", value.get<double>());
    return value.dump();
}

Value typed_value(const std::string& text)
{
    const std::string s = sdr_device_module::strip(text);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be consumed, so "7100 kHz" stays text. from_chars ignores the locale,
    // so "7,1" stays text as well, and so does "+5", as it takes no leading plus. It does accept
    // "inf" and "nan", which the last test turns away. A whole entry such as "3" is also returned
    // as a double.
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(v))
        return v;
    return s;
}

void set_font_file(QWidget* widget, const std::string& font_name)
{
    if (font_name.empty())
        return;
    // Starts from the widget's current font, so its size and weight are kept.
    QFont font = widget->font();
    font.setFamily(osapi_fontname::font_family(QString::fromStdString(font_name)));
    widget->setFont(font);
}

}  // namespace dialog_live_common
