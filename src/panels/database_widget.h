// The Database panel beside the player: the stations of the tuned channel
// (in views without channels, of the passband) from whichever station
// database answers there, filtered by location and time of day, in
// fixed-width rows; marks on the rows of the stations on the demodulated
// carrier, a button that steps through the shortwave lists, and Add Log.
// The look-up itself is GUI-free (stations/database_widget.h). GUI thread.
#pragma once

#include "base/helpers_dates.h"
#include "logbook/log_entry.h"
#include "stations/database_widget.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace gui {
class ElidedLabel;
}

namespace database_widget {

class ClickableDatabaseLabel;
using RowCallback = std::function<void(ClickableDatabaseLabel* row, const std::string& command)>;

// One station row: its text in the fixed-width font, a background that
// marks the selection, and a carrier arrow at its left edge. A tap reports
// "", a double tap "open".
class ClickableDatabaseLabel : public QWidget {
    Q_OBJECT
public:
    static inline const QColor color_def = QColor(60, 60, 60);
    static inline const QColor color_sel = QColor(100, 100, 100);
    static inline const QColor arrow_color_match = QColor::fromRgbF(0, 1, 0, 1);
    static inline const QColor arrow_color_range = QColor::fromRgbF(0.5, 0.6, 0.5, 1);
    static inline const QColor arrow_color_hidden = QColor::fromRgbF(0, 1, 0, 0);
    static inline const QColor text_color_normal = QColor::fromRgbF(1, 1, 1, 1);
    static inline const QColor text_color_disabled = QColor::fromRgbF(0.5, 0.5, 0.5, 1);

    ClickableDatabaseLabel(RowCallback callback, const QString& text, const QFont& font, int height,
                           QWidget* parent = nullptr);

    void set_selection_mark(bool enable);
    // The direct mark wins over the range mark; neither hides the arrow.
    void set_marker(bool direct_match, bool range_match);
    // Only the text colour: a grey row stays selectable.
    void set_enabled(bool enable);
    void set_text(const QString& text);
    // The text from `indent` pixels on, broken into lines of the row's width,
    // the row as high as they need (a notice, read whole).
    void wrap_from(int indent);

    const QString& text() const { return text_; }
    // The lines a wrapped row shows; empty for a row of one line.
    const QStringList& lines() const { return lines_; }
    QColor bg_color() const { return bg_color_; }
    QColor text_color() const { return text_color_; }
    QColor arrow_color() const { return arrow_color_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void wrap();

    RowCallback callback_;
    QString text_;
    QFont font_;
    int line_height_;
    std::optional<int> indent_;  // set for a wrapped row
    QStringList lines_;
    QColor bg_color_ = color_def;
    QColor text_color_ = text_color_normal;
    QColor arrow_color_ = arrow_color_hidden;
};

class DatabaseWidget : public QWidget {
    Q_OBJECT
public:
    // The only command is ("add_log", a new log prefilled from the station).
    using Callback = std::function<void(const std::string& command, const log_entry::LogEntry& value)>;
    using Date = helpers::DateTime;

    explicit DatabaseWidget(Callback callback, QWidget* parent = nullptr);

    // ---- what the owners call ----
    // The channel (none: no channel); another one forgets the carrier,
    // empties the description and rebuilds the list sorted by frequency.
    void on_frequency_changed(std::optional<double> frequency_khz = std::nullopt);
    // A carrier-lock report: the channel and the measured carrier, kHz; with
    // the channel only, the marks of the stored carrier again.
    void on_frequency_exact(std::optional<double> frequency_khz = std::nullopt,
                            std::optional<double> frequency_exact_khz = std::nullopt);
    // The playback time (UTC); the panel acts once a minute.
    void on_time_changed(Date time);
    void set_tolerance_hz(double tolerance_hz);
    // None in views with channels; (lowest, highest) Hz off the frequency else.
    void set_passband_hz(const std::optional<Range>& passband_hz);
    void set_demodulator(const std::string& demodulator);
    // A station list's background update brought a newer file.
    void on_new_database_loaded();
    // From now on no background update reaches the panel (it is being dropped).
    void release();
    // The selected station, or none.
    Record get_selected_station() const;

    // ---- the list ----
    void update_list();
    std::vector<Record> collect(StationDatabase& database) const;
    std::string get_station_text(const FrequencyListDataset& station) const;
    void on_list_width();
    std::vector<std::string> active_locations() const;
    void on_list_clicked(ClickableDatabaseLabel* instance, const std::string& command = {});
    void on_add_log();
    // "frequency", "itu", "station" or "location".
    void on_sort(const std::string& sort_item);
    void update_database_button();
    void on_database_button();
    void on_btn_onair();
    void refresh_list();
    void update_labels();
    bool is_on_air_only() const;
    std::vector<Record> get_on_air_stations() const;
    void on_location_button(QPushButton* instance);
    void on_scroll();

    // ---- the view, the database and the list it answers with ----
    bool is_free_tuning() const { return passband_hz_.has_value(); }
    std::optional<std::string> get_shortwave_source() const;
    std::vector<std::string> get_shortwave_choices() const;
    std::string get_database_name() const;
    bool is_mwlist_band() const;
    bool is_fm_band() const;
    bool is_ilgradio_shortwave() const;
    bool is_aoki_shortwave() const;
    bool is_eibi_shortwave() const;

    // ---- state, read by tests and the tablet ----
    double frequency_khz() const { return frequency_khz_; }
    std::optional<double> frequency_exact_khz() const { return frequency_exact_khz_; }
    double tolerance_khz() const { return tolerance_khz_; }
    bool station_match() const { return station_match_; }
    bool auto_scroll() const { return auto_scroll_; }
    std::optional<std::size_t> selected_index() const { return selected_index_; }
    const std::string& sort_item() const { return sort_item_; }
    const std::string& sort_dir() const { return sort_dir_; }
    const std::vector<Record>& station_list() const { return station_list_; }
    const std::vector<Record>& station_table() const { return station_table_; }
    const std::vector<Record>& station_candidates() const { return station_candidates_; }
    const std::vector<ClickableDatabaseLabel*>& list_labels() const { return list_labels_; }
    const std::vector<QPushButton*>& location_buttons() const { return location_buttons_; }
    // The smallest height of a location button whose label is legible.
    static constexpr int kLegibleLocationButtonDp = 15;
    std::optional<Date> current_time() const { return current_time_; }
    bool have_language() const { return have_language_; }
    int station_space() const { return station_space_; }
    int fixed_font_width() const { return fixed_font_width_; }
    int label_height() const { return label_height_; }
    const QFont& row_font() const { return row_font_; }
    QScrollArea* scroll_view() const { return scrlv_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The location buttons laid out in one column, or two where one gives
    // each less than kLegibleLocationButtonDp, their text made to fit them.
    void arrange_location_buttons();

private:
    void install_location_buttons();
    void clear_rows();
    void empty_description();
    // Scrolls the row into view with `padding` pixels beside it; nothing
    // when it is in view already.
    void scroll_to(std::size_t row, int padding);
    int minutes() const;

    Callback callback_;
    std::string sort_item_ = "frequency";
    std::string sort_dir_ = "normal";
    double frequency_khz_ = -1;
    std::optional<double> frequency_exact_khz_;
    double tolerance_khz_ = 0;
    bool station_match_ = true;
    bool auto_scroll_ = true;
    std::optional<std::size_t> selected_index_;
    QString fixed_font_name_;
    int fixed_font_size_;
    int label_height_;
    int fixed_font_width_;
    QFont row_font_;
    int text_margin_;
    int width_freq_;
    int width_itu_;
    country_container::LocationDict itu_list_;
    std::optional<Range> passband_hz_;
    StationDatabase* database_ = nullptr;  // the list that answered the last build
    std::vector<QPushButton*> location_buttons_;
    std::vector<ClickableDatabaseLabel*> list_labels_;
    std::vector<Record> station_list_;
    std::vector<Record> station_table_;
    std::vector<Record> station_candidates_;
    std::vector<bool> location_state_backup_list_;
    std::optional<Date> current_time_;
    bool have_language_ = false;
    int station_space_ = 7;
    int list_width_ = -1;
    // what background updates hold on to: gone once the panel is released
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QWidget* location_button_space_;
    QGridLayout* location_layout_;
    int location_columns_ = 0;  // 1 or 2 once arranged
    QPushButton* sortbutton_station_;
    QScrollArea* scrlv_;
    QWidget* list_space_;
    QVBoxLayout* list_layout_;
    gui::ElidedLabel* description1_;
    gui::ElidedLabel* description2_;
    QPushButton* btn_active_;
    QPushButton* btn_database_;
    QPushButton* btn_add_log_;
};

} // namespace database_widget
