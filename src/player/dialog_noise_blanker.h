// The noise blanker popup: the settings of the settings group that plays,
// handed at every change to the apply callback of whoever opened it (the
// player panel, which stores them and sends them to the radio), and what the
// blanker did over the last second. The tablet's player shares its texts.
//
// The panel's entry points: show_dialog(group, its settings of all groups,
// its apply function) from its noise blanker button; settings_changed(...)
// after it sent another group or moved its own sensitivity slider;
// show_report(...) for every NOISE_BLANKER report, and show_report(none) when
// none came for 2.5 s while the group's blanker is on.
#pragma once

#include "radio/noise_blanker.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QSlider;

namespace dialog_noise_blanker {

using ApplyCallback = std::function<void(const noise_blanker::SettingsAll& settings_all)>;
using Report = std::optional<noise_blanker::Report>;

// The last report given to show_report, whether a dialog is open or not.
extern Report current_report;

// Opens the dialog for `group`, closing an open one first.
void show_dialog(const std::string& group, const noise_blanker::SettingsAll& settings_all,
                 ApplyCallback apply_callback, gui::PopupHost* host = nullptr);
// The open dialog shows `group` with these settings; nothing without one.
void settings_changed(const noise_blanker::SettingsAll& settings_all, const std::string& group);
void show_report(const Report& report);
// Text beside a parameter's slider: "50 % (20 dB)", "0.10 ms", "3.0 ms", "15 %".
std::string format_value(const std::string& key, double value);
// "-", or "12.3 events/s, 0.6 % blanked" with ", limited +6 dB" under back-off.
std::string format_report(const Report& report);
void close();
// The open popup, or none.
gui::Popup* popup();

// One parameter's row: name, slider over the parameter's steps, value text.
using ParameterRow = gui::ParameterRow;

class DialogNoiseBlanker : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    DialogNoiseBlanker(std::string group, const noise_blanker::SettingsAll& settings_all, ApplyCallback apply_callback,
                       std::function<void()> close_callback);

    // The record of the group shown, inside settings_all.
    noise_blanker::Settings& settings() { return settings_all.at(group); }
    void show_settings();
    void settings_changed(const noise_blanker::SettingsAll& settings_all, const std::string& group);
    void on_enabled(bool value);
    void on_parameter(const std::string& key, double value);
    void on_fill(const std::string& mode);
    void on_default();
    void apply();
    void show_report(const Report& report);
    void on_close();
    std::string get_ostrela_help() override { return "noise_blanker.html"; }
    void ostrela_close_request() override { on_close(); }

    std::string group;
    noise_blanker::SettingsAll settings_all;
    ApplyCallback apply_callback;
    std::function<void()> close_callback;
    std::map<std::string, ParameterRow> parameter_rows;
    std::map<std::string, QAbstractButton*> fill_buttons;
    QLabel* label_group;
    QCheckBox* switch_enabled;
    QLabel* label_report;
    QWidget* row_fill;
    QButtonGroup* fill_group;

private:
    bool updating_ = false;
};

}  // namespace dialog_noise_blanker
