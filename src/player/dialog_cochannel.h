// The co-channel eliminator's settings of the channel that plays: a popup of
// two sliders (restoration, carrier search) in which every change applies at
// once through the caller's apply callback; "Default" goes back to the
// eliminator's defaults. It stores nothing itself and follows the channel
// playing while open (settings_changed).
#pragma once

#include "radio/cochannel_eliminator.h"
#include "ui/gui_popup.h"

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QSlider;

namespace dialog_cochannel {

using Record = cochannel_eliminator::Record;
using ApplyCallback = std::function<void(const Record& settings)>;

void show_dialog(double frequency_khz, const Record& settings, ApplyCallback apply_callback,
                 gui::PopupHost* host = nullptr);
// Shows another channel's settings in an open dialog; nothing while closed.
void settings_changed(double frequency_khz, const Record& settings);
void _close();
// "off" or "4.0 dB" for restore_db; "±12 Hz" for search_hz.
std::string format_value(const std::string& key, double value);
gui::Popup* popup();

class DialogCochannel;
DialogCochannel* content();

class DialogCochannel : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    static const char* const HINT;
    static constexpr std::array<const char*, 2> KEYS{"restore_db", "search_hz"};

    DialogCochannel(double frequency_khz, const Record& settings, ApplyCallback apply_callback,
                    std::function<void()> close_callback);

    void show_settings();
    void settings_changed(double frequency_khz, const Record& settings);
    void on_value(const std::string& key, double value);
    void on_default();
    void apply();
    void on_close();
    std::string get_ostrela_help() override { return "cochannel.html"; }
    void ostrela_close_request() override { on_close(); }

    ApplyCallback apply_callback;
    std::function<void()> close_callback;
    double frequency_khz;
    Record settings;
    QLabel* label_channel;
    std::map<std::string, QSlider*> sliders;  // integer positions of the key's step
    std::map<std::string, QLabel*> values;
    QPushButton* button_default;
    QPushButton* button_close;

private:
    double slider_value(const std::string& key) const;
    bool _updating = false;
};

}  // namespace dialog_cochannel
