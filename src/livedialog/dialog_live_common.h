// The base of every page of the live listening dialog and its row builders:
// headings, rows with a caption, notes, buttons, text inputs and groups of
// toggle buttons of which one is down.
#pragma once

#include "devices/sdr_device_module.h"
#include "ui/dialog_panel_settings.h"

#include "base/json_value.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_live_settings {
class LiveSettingsDialog;
}

namespace dialog_live_common {

using Settings = json_value::Json;
using Value = json_value::Json;
using Features = sdr_device_module::Features;
// (value, title) pairs; a value is shown by the title of the first pair that holds it.
using Options = std::vector<std::pair<Value, std::string>>;

using dialog_panel_settings::HEADING_HEIGHT;
using dialog_panel_settings::ROW_HEIGHT;
using dialog_panel_settings::SECTION_GAP;

// A label aligned left and centred vertically, its text wrapped in its box;
// with a width it has that fixed width (dp).
QLabel* make_label(const std::string& text, std::optional<int> width = std::nullopt);
Options name_options(const std::vector<std::string>& names);
// Options of (value, label) records.
template <class Pairs>
Options options_of(const Pairs& pairs)
{
    Options out;
    for (const auto& p : pairs)
        out.emplace_back(Value(p.value), p.label);
    return out;
}
// Whether two option values are equal: numbers by value, a number never equals a text.
bool same_value(const Value& a, const Value& b);

// Toggle buttons over (value, title) options, one of them down.
class ToggleGroup : public QObject {
    Q_OBJECT
public:
    ToggleGroup(QBoxLayout* container, Options options, const Value& value,
                std::function<void(const Value&)> on_change = {}, const std::vector<Value>& disabled = {},
                int columns = 0);

    std::function<void(const Value&)> on_change;
    std::vector<std::pair<Value, QPushButton*>> buttons;

    void on_press(QPushButton* button);
    void select(const Value& value);
    void set_disabled(bool disabled);
    // The value whose button is down, else the first option's; null without options.
    Value selected() const;
    QPushButton* button(const Value& value) const;
};

class LivePanel : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit LivePanel(dialog_live_settings::LiveSettingsDialog* dialog, std::optional<int> spacing = std::nullopt);

    // Builds page T for the dialog: constructor, build(), add_filler().
    template <class T>
    static T* instantiate(dialog_live_settings::LiveSettingsDialog* dialog)
    {
        auto* page = new T(dialog);
        page->build();
        page->add_filler();
        return page;
    }

    dialog_live_settings::LiveSettingsDialog* dialog() const { return dialog_; }
    // What the selected device or model offers; null for a device this build lacks.
    std::shared_ptr<const Features> module;

    Value get_setting(const std::string& name, const Value& fallback = nullptr) const;
    Settings get_settings(const Settings& edits = Settings::object()) const;
    void set_setting(const std::string& name, Value value);

    // Agrees to be left by running proceed, now or later, or never to stay.
    virtual void panel_leaving(std::function<void()> proceed) { proceed(); }

    virtual void build() = 0;
    virtual void add_filler();

    void add_heading(const std::string& text);
    QBoxLayout* add_row(const std::optional<std::string>& label_text, int height = ROW_HEIGHT);
    QLabel* add_note(const std::string& text);
    QPushButton* add_button(QBoxLayout* row, const std::string& text, std::function<void()> on_press,
                            double size_hint_x = 0.2);
    // The same for a button made by the caller (one that shortens its text).
    QPushButton* add_button(QBoxLayout* row, QPushButton* button, std::function<void()> on_press,
                            double size_hint_x = 0.2);
    QLineEdit* add_text_input(QBoxLayout* row, const std::string& value, double size_hint_x = 1.0,
                              const std::string& font_name = {});
    ToggleGroup* add_toggle_row(const std::string& label_text, Options options, const Value& value,
                                std::function<void(const Value&)> on_change = {},
                                const std::vector<Value>& disabled = {});
    ToggleGroup* add_toggle_grid(const std::string& label_text, Options options, const Value& value, int columns = 3,
                                 std::function<void(const Value&)> on_change = {});

private:
    dialog_live_settings::LiveSettingsDialog* dialog_;
};

// A stored value as the text a field shows (texts as they are, null as empty).
std::string field_text(const Value& value);
// A typed entry as stored: a finite number as a number, else the text stripped.
Value typed_value(const std::string& text);
// Applies a font file's family to a widget; nothing for an empty name.
void set_font_file(QWidget* widget, const std::string& font_name);

}  // namespace dialog_live_common
