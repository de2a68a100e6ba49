// The AGC popup: the AGC settings of the group that plays, stored and sent to
// the radio at every change, with Default and Close, and the gain the AGC
// runs at. The tablet's player panel shares its texts and its store step.
#pragma once

#include "radio/audio_agc.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QSlider;

namespace dialog_agc {

// Takes the settings of every group in their wire form (audio_agc::to_record),
// as the radio controller's set_agc does.
using ApplyCallback = std::function<void(const audio_agc::Record& settings_all)>;

// The gain of the last report, whether a dialog is open or not.
extern std::optional<double> current_gain_db;

void show_dialog(const std::string& group, ApplyCallback apply_callback, gui::PopupHost* host = nullptr);
void show_gain(std::optional<double> gain_db);
void settings_changed();
std::string format_value(const std::string& key, std::optional<double> value);
std::string gain_text(std::optional<double> gain_db);
bool parameter_disabled(const std::string& key, bool enabled);
// Sanitises the group's settings in settings_all, stores every group's
// differences and hands the settings to apply_callback.
void store_and_apply(audio_agc::SettingsAll& settings_all, const std::string& group,
                     const ApplyCallback& apply_callback);
void close();

// The open popup, or none.
gui::Popup* popup();

// One parameter's row: name, slider over the parameter's steps, value text.
using ParameterRow = gui::ParameterRow;

class DialogAgc : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    DialogAgc(std::string group, ApplyCallback apply_callback, std::function<void()> close_callback);

    audio_agc::AgcSettings& settings() { return settings_all.at(group); }
    void show_settings();
    void update_enabled_rows();
    void on_enabled(bool value);
    void on_parameter(const std::string& key, double value);
    void on_default();
    void apply();
    void reload();
    void set_gain(std::optional<double> gain_db);
    void on_close();
    std::string get_ostrela_help() override { return "agc.html"; }
    void ostrela_close_request() override { on_close(); }

    const std::string group;
    ApplyCallback apply_callback;
    std::function<void()> close_callback;
    audio_agc::SettingsAll settings_all;
    std::map<std::string, ParameterRow> parameter_rows;
    QLabel* label_group;
    QCheckBox* switch_enabled;
    QLabel* label_gain;

private:
    bool updating_ = false;
};

}  // namespace dialog_agc
