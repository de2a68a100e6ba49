// The Overview page of the live listening dialog: the whole configuration
// of the next session read back at once, whether it can start, and the
// button that starts or halts a session (with, while a session records to
// the analysis buffer, the switch to normal storage).
#pragma once

#include "livedialog/dialog_live_common.h"

#include <QColor>

class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace dialog_live_overview {

using dialog_live_common::Options;
using dialog_live_common::Value;

inline constexpr int VALUE_ROW_HEIGHT = 24;
inline constexpr int PANEL_SPACING = 5;
inline constexpr int STATUS_HEIGHT = 40;
inline constexpr int START_BUTTON_HEIGHT = 50;
inline constexpr const char* SWITCH_BUTTON_TEXT = "Switch to normal recording";
inline constexpr const char* MISSING = "- not set -";
inline const QColor MISSING_COLOR = QColor::fromRgbF(1.0f, 0.6f, 0.35f, 1.0f);
inline const QColor READY_COLOR = QColor::fromRgbF(0.55f, 0.9f, 0.55f, 1.0f);

// The session button: halts while the dialog's session runs, else starts.
QPushButton* make_session_button(dialog_live_settings::LiveSettingsDialog* dialog);

// The title of an option value; without a default, the value's own text.
std::string title(const Options& options, const Value& value, const std::optional<std::string>& fallback = {});
// A stored number with a format pattern and unit, a typo as typed, empty as MISSING.
std::string number_text(const Value& value, const std::string& unit = "", const std::string& pattern = "{:g}");
// "2.5 s per line, 120 samples/min" for an analysis method.
std::string analysis_options_text(const std::string& analysis_type);

class PanelLiveOverview : public dialog_live_common::LivePanel {
    Q_OBJECT
public:
    explicit PanelLiveOverview(dialog_live_settings::LiveSettingsDialog* dialog);

    void build() override;
    void add_filler() override {}

    bool switched_this_session() const;
    bool switch_offered() const;

private:
    void build_device();
    void build_frequency();
    void build_input();
    void build_calibration();
    void build_recording();
    void build_qth();
    void add_destination(const std::optional<std::string>& folder_key, const std::string& limit_key,
                         const std::optional<std::string>& minutes_key, bool limited = false);
    void add_status();
    void add_buttons();

    void new_column();
    void add_to_column(QWidget* widget, int height);
    void add_section(const std::string& text);
    void add_value_row(const std::string& label_text, const std::string& value, bool missing = false,
                       bool local_font = false, bool shorten = false, bool highlight = false);
    void fit_columns_height();

    QHBoxLayout* columns_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<int> heights_;  // per column: fixed heights and spacings added so far
};

}  // namespace dialog_live_overview
