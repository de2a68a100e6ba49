// The popup in which the user asks for the carrier view of one channel or
// frequency, opens a stored view instead, or makes a stored view's time
// range longer. It reports one command to its caller and computes nothing.
#pragma once

#include "carrierview/carrier_view_settings_view.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include "base/json_value.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dialog_carrier_view_generation {

using Json = json_value::Json;
using carrier_view_settings_widget::TimeRangeRecord;

inline constexpr int _TOP_GAP = 10;
inline constexpr int _BUTTON_HEIGHT = 35;
inline constexpr int POPUP_WIDTH = 640;

// What Generate asks for.
struct Request {
    Json frequency_khz;  // an integer where whole
    Json parameters;
    TimeRangeRecord time_range;  // end empty for a live view
    bool background = false;
};

// (command, analysis name, key, data): "GENERATE", "GENERATE_LIVE" and
// "EXTEND" carry a request ("EXTEND" also the key of the view made longer),
// "EXISTING" the key of the stored view to open, "CANCEL" nothing.
using Callback = std::function<void(const std::string& command, const std::string& analysis_name,
                                    const std::optional<std::string>& key, const std::optional<Request>& data)>;

struct Options {
    bool frequency_editable = false;  // a view without channels: the frequency is typed
    bool live_available = false;      // a live session runs: the end may be Live
    std::optional<std::string> extends;  // key of the stored view whose range is made longer
};

// `carrierview_datastorage` is read, never changed, and must outlive the popup.
void show_dialog(const std::string& active_analysis_name, const Json& norm_frequency_khz,
                 const data_container::DataContainer& data_container, const Json& carrierview_datastorage,
                 const std::optional<TimeRangeRecord>& time_range, bool background_only, Callback callback_func,
                 const Options& options = {});

// The frequency block of the free-frequency form.
class FrequencyInput : public QWidget {
    Q_OBJECT
public:
    FrequencyInput(const Json& frequency_khz, std::function<void(std::optional<Json>)> on_change,
                   QWidget* parent = nullptr);
    // The field's frequency on the 0.1 kHz grid, or none.
    std::optional<Json> get_frequency_khz() const;
    QLineEdit* edit_frequency() const { return _edit; }
    QVBoxLayout* column() const { return _column; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* _edit;
    QVBoxLayout* _column;
    std::function<void(std::optional<Json>)> _on_change;
};

class GeneratorConfig : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    GeneratorConfig(const std::string& active_analysis_name, const Json& norm_frequency_khz,
                    const data_container::DataContainer& data_container, const Json& carrierview_datastorage,
                    const std::optional<TimeRangeRecord>& time_range, bool background_only, Callback callback_func,
                    const Options& options = {});

    void on_generate(bool background);
    void on_open_existing();
    void ostrela_close_request() override;
    std::string get_ostrela_help() override { return "carrier_view.html"; }

    int needed_height() const { return _needed_height; }
    void set_on_needed_height(std::function<void(int)> f) { _on_needed_height = std::move(f); }

    carrier_view_settings_view::CarrierViewSettingsWidget* settings() const { return _settings; }
    FrequencyInput* frequency_input() const { return _frequency_input; }
    QPushButton* button_generate_background() const { return _button_background; }
    QPushButton* button_generate_foreground() const { return _button_foreground; }
    gui::ElidedButton* button_existing() const { return _button_existing; }
    bool existing_button_placed() const { return _existing_placed; }
    gui::Popup* select_popup() const { return _popup; }

private:
    struct Existing {
        std::string key;
        std::string desc;
    };
    void _update_generate_buttons();
    void _on_frequency(std::optional<Json> frequency_khz);
    void _update_existing_data_list();
    std::vector<Existing> _get_existing_data_list() const;
    int _get_needed_height() const;
    std::optional<Json> _get_frequency_khz();
    void _extend(const Json& frequency_khz, const Json& parameters, const TimeRangeRecord& time_range,
                 bool background);
    void _on_select_existing(const std::optional<std::string>& key);
    void _open_existing(const std::string& key);
    void _on_cancel();

    const Json& _carrierview_datastorage;
    Callback _callback_func;
    const data_container::DataContainer& _data_container;
    std::string _active_analysis_name;
    QPointer<gui::Popup> _popup;
    std::optional<std::string> _extends;
    FrequencyInput* _frequency_input = nullptr;
    std::optional<Json> _norm_frequency_khz;
    bool _background_only = false;
    carrier_view_settings_view::CarrierViewSettingsWidget* _settings = nullptr;
    QVBoxLayout* _existing_space = nullptr;
    gui::ElidedButton* _button_existing = nullptr;
    bool _existing_placed = false;
    QPushButton* _button_background = nullptr;
    QPushButton* _button_foreground = nullptr;
    std::vector<Existing> _existing_data_list;
    int _needed_height = 0;
    std::function<void(int)> _on_needed_height;
};

}  // namespace dialog_carrier_view_generation
