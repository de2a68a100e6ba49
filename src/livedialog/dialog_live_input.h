// The Input page of the live listening dialog: one row per front-end
// setting the selected device or model offers, written back when the page
// goes. Built during a session it locks every row the running receiver
// cannot take and hands changes of the others to the dialog within 0.15 s.
#pragma once

#include "livedialog/dialog_live_common.h"
#include "runtime/clock.h"

#include <QSlider>

#include <set>

namespace dialog_live_input {

using dialog_live_common::Value;

inline constexpr double LIVE_APPLY_DELAY = 0.15;
inline constexpr int VALUE_WIDTH = 70;
inline constexpr const char* LIVE_NOTE =
    "  A live session is running: changes take effect immediately. Greyed-out settings are locked until it is halted.";

// Whether the device offers anything this page shows.
bool has_rows(const sdr_device_module::Features* features);

// A slider over real values in steps; a start value between two steps stays
// as it is until the slider is moved.
class FloatSlider : public QSlider {
    Q_OBJECT
public:
    FloatSlider(double minimum, double maximum, double step, double value);
    double real_value() const { return value_; }
    void set_real_value(double value);

signals:
    void real_value_changed(double value);

private:
    double minimum_;
    double step_;
    double value_;
};

class PanelLiveInput : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveInput(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_closing() override;

    dialog_live_common::Settings edits() const;
    std::set<std::string> live_keys() const;
    void apply_live();

    struct Row {
        std::string key;
        dialog_live_common::ToggleGroup* group = nullptr;
        FloatSlider* slider = nullptr;
        std::function<Value()> reader;
        bool locked = false;
        Value stored;  // as the page found it; a locked row writes it back
    };
    const std::vector<Row>& rows() const { return rows_; }

private:
    FloatSlider* add_slider_row(const std::string& label_text, double minimum, double maximum, double step,
                                const Value& value, const std::string& pattern);
    void add_slider(const std::string& key, FloatSlider* slider, std::optional<int> digits);
    void add_group(const std::string& key, dialog_live_common::ToggleGroup* group);
    void add_switch_rows();
    void add_choice_rows();
    void lock_for_live();
    void on_live_change();
    void on_auto_attenuation(const Value& value);
    void on_data_width(const Value& value);

    bool live_ = false;
    std::vector<Row> rows_;
    dialog_live_common::ToggleGroup* width_group_ = nullptr;
    dialog_live_common::ToggleGroup* autoatt_group_ = nullptr;
    Value autoatt_off_;
    std::optional<std::string> autoatt_data_width_;
    ClockEvent live_trigger_;
};

}  // namespace dialog_live_input
