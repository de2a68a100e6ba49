// The settings rows of the carrier view dialogs on screen: time range,
// IQ channels, diversity data and resolutions, drawn from and feeding the
// settings model.
#pragma once

#include "carrierview/carrier_view_settings_widget.h"

#include <QBoxLayout>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace carrier_view_settings_view {

using carrier_view_settings_widget::CarrierViewSettings;
using carrier_view_settings_widget::TimeRangeRecord;

// Height in dp a column of fixed-height rows takes, known before layout.
int column_height(const QBoxLayout* column);

class CarrierViewSettingsWidget : public QWidget {
    Q_OBJECT
public:
    // Arguments as the model's.
    CarrierViewSettingsWidget(const data_container::DataContainer& data_container, const json_value::Json& parameters,
                              const TimeRangeRecord& time_range, bool live_available = false,
                              const std::optional<json_value::Json>& fixed_view = std::nullopt,
                              QWidget* parent = nullptr);
    CarrierViewSettingsWidget(CarrierViewSettings model, QWidget* parent = nullptr);

    CarrierViewSettings& model() { return _model; }
    json_value::Json get_parameters() const { return _model.get_parameters(); }
    // The entered range, or none after a message box told the user.
    std::optional<TimeRangeRecord> get_time_range();
    QVBoxLayout* column() const { return _column; }

    // The rows' widgets, for the dialogs' tests.
    struct Ids {
        QLabel* label_time_span;
        QWidget* row_start_time;
        QSlider* slider_start_time;
        QLineEdit* edit_start_time;
        QWidget* row_end_time;
        QSlider* slider_end_time;
        QLineEdit* edit_end_time;
        QPushButton* button_live = nullptr;
        QPushButton* btn_dualchannel_ab;
        QPushButton* btn_dualchannel_a;
        QPushButton* btn_dualchannel_b;
        QWidget* row_diversity;
        QPushButton* switch_diversity;
        QLabel* label_diversity_size;
        QSlider* slider_frequency_resolution;
        QLabel* label_frequency_resolution;
        QSlider* slider_time_resolution;
        QLabel* label_time_resolution;
        QSlider* slider_spectrum_bandwidth;
        QLabel* label_spectrum_bandwidth;
    };
    const Ids& ids() const { return _ids; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build();
    void _refresh();
    int _slider_offset(CarrierViewSettings::TimeRow row) const;

    CarrierViewSettings _model;
    QVBoxLayout* _column = nullptr;
    Ids _ids{};
    bool _refreshing = false;
};

}  // namespace carrier_view_settings_view
