// The Frequency page of the live listening dialog: the band as a centre and
// a width or as its two edges (whichever is typed, the others follow), the
// device's remarks on the band as it is typed, and the live analysis. A
// device tuned by its source shows the band read from the recording.
#pragma once

#include "livedialog/dialog_live_common.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialog_live_frequency {

using dialog_live_common::Value;

inline constexpr int NOTE_LINES = 2;
inline constexpr const char* OPTIONS_BUTTON = "Show Options";

// A typed text as a finite number (sign, digits with one point, exponent),
// else the text stripped, so the check before a start names it.
Value number_value(const std::string& text);
// Six decimals, trailing zeros and point dropped, "-0" as "0".
std::string mhz(double value);
// The value of the (MHz, title) row nearest value; none for no number or no rows.
std::optional<double> nearest(const std::vector<sdr_device_module::Bandwidth>& bandwidths, const Value& value);
// A width rounded to a tenth, ties to even on the exact double.
double recorded_bandwidth(double bandwidth);

class PanelLiveFrequency : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveFrequency(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void panel_closing() override;

    double covering_bandwidth(double width) const;
    void show_edges();
    void show_center(QLineEdit* edited);
    dialog_live_common::Settings edited_settings() const;

    QLineEdit* ti_center_frequency = nullptr;
    QLineEdit* ti_bandwidth = nullptr;
    QLineEdit* ti_start_frequency = nullptr;
    QLineEdit* ti_end_frequency = nullptr;
    dialog_live_common::ToggleGroup* bandwidth_group = nullptr;
    dialog_live_common::ToggleGroup* analysis_group = nullptr;
    // Opens the option dialog of the analysis whose button is down.
    QPushButton* options_button = nullptr;
    std::vector<QLabel*> notes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add_source_band();
    void add_band_entries();
    void add_edges();
    void add_device_notes();
    void show_device_notes();
    void add_analysis();
    void add_analysis_options(const std::string& selected);
    void show_analysis_options(const std::string& selected);
    void on_analysis(const std::string& selected);
    void on_analysis_options();
    void on_center_text();
    void on_edge_text(QLineEdit* instance);
    void on_edge_left(QLineEdit* instance);
    std::optional<double> width_shown() const;

    bool syncing_ = false;
    QLineEdit* editing_ = nullptr;
    Value anchor_;
};

}  // namespace dialog_live_frequency
