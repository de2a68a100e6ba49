// The popup in which the user asks for the carrier views of many channels of
// one analysis at once. It checks the typed channel list as it is typed,
// remembers its settings per analysis method and hands the request back; a
// batch always runs in the background.
#pragma once

#include "carrierview/carrier_view_settings_view.h"
#include "carrierview/cv_batch.h"
#include "ui/gui_popup.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_carrier_view_batch {

using Json = json_value::Json;
using carrier_view_settings_widget::TimeRangeRecord;

inline constexpr int _TOP_GAP = 10;
inline constexpr int _BUTTON_HEIGHT = 35;
inline constexpr int POPUP_WIDTH = 640;
inline constexpr const char* _PARAMETER_KEYS[] = {"resolution_hz", "resolution_seconds", "bandwidth_hz",
                                                  "iq_channel_selection", "diversity_data"};
// The toggle label of a grid; other grids show their name.
std::string analysis_label(const std::string& analysis_name);

struct BatchRequest {
    std::string analysis_name;
    std::vector<Json> frequencies_khz;
    Json parameters;
    TimeRangeRecord time_range;
};

// ("GENERATE", request) or ("CANCEL", none), once, after the popup is gone.
using Callback = std::function<void(const std::string& command, const std::optional<BatchRequest>& data)>;

// `time_marks`: the range marked on the overview, or none.
void show_dialog(const data_container::DataContainer& data_container, const std::string& active_analysis_name,
                 const std::optional<TimeRangeRecord>& time_marks, Callback callback_func);

class BatchConfig : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    BatchConfig(const data_container::DataContainer& data_container, const std::string& active_analysis_name,
                const std::optional<TimeRangeRecord>& time_marks, Callback callback_func, QWidget* parent = nullptr);

    int get_needed_height() const;
    void on_generate();
    void on_cancel();
    void ostrela_close_request() override { on_cancel(); }
    std::string get_ostrela_help() override { return "carrier_view.html"; }

    const std::string& analysis_name() const { return _analysis_name; }
    const std::string& method_key() const { return _method_key; }
    // The feedback line as markup: grey, light red or plain.
    const QString& feedback() const { return _feedback; }
    QLineEdit* edit_channels() const { return _edit_channels; }
    QLabel* label_channels() const { return _label_channels; }
    const std::vector<QPushButton*>& analysis_buttons() const { return _analysis_buttons; }
    QVBoxLayout* channel_space() const { return _channel_space; }
    carrier_view_settings_view::CarrierViewSettingsWidget* settings() const { return _settings; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TimeRangeRecord _initial_time_range(const Json& stored, const std::optional<TimeRangeRecord>& time_marks) const;
    void _add_analysis_switch();
    void _on_analysis(const std::string& analysis_name);
    cv_batch::ChannelSelection _parse_channels() const;
    void _on_channels_changed();
    void _store_settings(const Json& parameters, const TimeRangeRecord& time_range);

    const data_container::DataContainer& _data_container;
    Callback _callback_func;
    std::vector<std::string> _analysis_list;
    std::string _method_key;
    std::string _analysis_name;
    carrier_view_settings_view::CarrierViewSettingsWidget* _settings = nullptr;
    QVBoxLayout* _channel_space = nullptr;
    QLineEdit* _edit_channels = nullptr;
    QLabel* _label_channels = nullptr;
    QString _feedback;
    std::vector<QPushButton*> _analysis_buttons;
};

}  // namespace dialog_carrier_view_batch
