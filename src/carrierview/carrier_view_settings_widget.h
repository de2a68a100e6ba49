// How a carrier view is computed and over which time range: the model behind
// the settings rows of the generation and batch dialogs, also used without a
// screen for a tablet's requests. It makes a stored, possibly stale record
// valid and hands out the generation parameters record. GUI thread only.
#pragma once

#include "analysis/data_container.h"

#include "base/json_value.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carrier_view_settings_widget {

using Json = json_value::Json;
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;
using Span = std::pair<DateTime, DateTime>;

// Over which time a view is computed; `end` empty: a view that follows a
// live session.
struct TimeRangeRecord {
    std::optional<DateTime> begin;
    std::optional<DateTime> end;
    bool operator==(const TimeRangeRecord&) const = default;
};

// Shared with the dialogs that hold the settings, dp.
inline constexpr int LABEL_WIDTH = 150;
inline constexpr int POPUP_CHROME = 70;

// (hour, minute)
using ClockTime = std::pair<int, int>;
// "HH:MM"
std::string clock_text(DateTime date);
// A decimal whole number with blanks around it and an optional sign; values
// beyond a billion read as a billion.
std::optional<long long> whole_number(std::string_view text);

// A refusal of get_time_range: the message box to show.
struct Refusal {
    std::string title;
    std::string text;
};

class CarrierViewSettings {
public:
    // Tables, coarse to fine (spectrum widths narrow to wide).
    static const Json FREQUENCY_RESOLUTIONS_HZ;
    static constexpr std::array<int, 7> MARKER_WIDTHS{2, 2, 4, 4, 6, 6, 8};
    static const Json TIME_RESOLUTIONS_S;
    static const Json SPECTRUM_BANDWIDTHS_HZ;
    static constexpr std::array<std::string_view, 3> DUAL_CHANNEL_MODES{"ab", "a", "b"};
    static constexpr int TIME_STEP_MINUTES = 5;

    enum class Resolution { FREQUENCY, TIME, BANDWIDTH };
    enum class TimeRow { START, END };

    // `span`: the stretch a view can be made of (none: no samples).
    // `fixed_view`: a stored entry whose time range is made longer; its own
    // parameters and bounds replace `parameters` and `time_range`.
    CarrierViewSettings(int num_iq_channels, std::optional<Span> span, const Json& parameters,
                        const TimeRangeRecord& time_range, bool live_available = false,
                        const std::optional<Json>& fixed_view = std::nullopt);
    CarrierViewSettings(const data_container::DataContainer& data_container, const Json& parameters,
                        const TimeRangeRecord& time_range, bool live_available = false,
                        const std::optional<Json>& fixed_view = std::nullopt);

    // Called after every change of state the rows show.
    void set_on_change(std::function<void()> on_change) { _on_change = std::move(on_change); }
    // Observers of `live` and of `bandwidth_hz`.
    void set_on_live(std::function<void(bool)> f) { _on_live_changed = std::move(f); }
    void set_on_bandwidth(std::function<void(const Json&)> f) { _on_bandwidth_changed = std::move(f); }

    Json get_parameters() const;
    // The entered range, or the refusal to tell the user.
    std::pair<std::optional<TimeRangeRecord>, std::optional<Refusal>> get_time_range();
    std::optional<Span> span() const;
    // The range shown: the one given, kept within the span.
    const TimeRangeRecord& time_range() const { return _time_range; }
    bool live() const { return _live; }
    const Json& bandwidth_hz() const { return _bandwidth_hz; }
    // The working record; a tablet's accepted values are written here.
    Json& parameters() { return _parameters; }

    // --- channel row
    void on_dualchannel(std::string_view mode);
    bool channel_buttons_enabled() const { return _num_iq_channels == 2 && !_fixed_view; }
    // The mode shown pressed; none on a single-channel recording.
    std::optional<std::string> pressed_channel_mode() const;

    // --- resolution sliders
    void set_resolution_position(Resolution which, int position);
    int resolution_position(Resolution which) const;
    static int resolution_count(Resolution which);
    std::string resolution_label(Resolution which) const;
    bool resolutions_enabled() const { return !_fixed_view; }

    // --- diversity row
    void set_diversity_switch(bool active);
    bool diversity_switch() const { return _diversity_switch; }
    bool diversity_row_enabled() const { return !_fixed_view && _diversity_possible(); }
    bool diversity_switch_enabled() const { return diversity_row_enabled(); }
    std::string diversity_size_text() const;

    // --- time rows
    bool time_rows_enabled() const { return !_time_start_list.empty(); }
    const std::string& time_span_text() const { return _time_span_text; }
    const std::vector<DateTime>& time_list(TimeRow row) const;
    int time_position(TimeRow row) const;
    const std::string& time_text(TimeRow row) const;
    // The slider moved: the field shows that step's clock time.
    void set_time_position(TimeRow row, int position);
    // The field's text changed: a valid clock time moves the slider.
    void set_time_text(TimeRow row, const std::string& text);
    // The field lost the focus: a valid clock time is shown as HH:MM.
    void leave_time_field(TimeRow row);
    static std::optional<ClockTime> _parse_time(std::string_view text);

    // --- Live toggle
    bool live_offered() const { return _live_offered; }
    void set_live(bool live);
    bool end_row_enabled() const { return time_rows_enabled() && !_live; }

private:
    void _init_dual_channel();
    void _init_resolutions();
    void _init_time_range(DateTime date_begin, DateTime date_end);
    bool _has_fixed_range() const;
    bool _diversity_possible() const;
    DateTime _start_moment(ClockTime clock) const;
    DateTime _end_moment(ClockTime clock) const;
    DateTime _moment(TimeRow row, ClockTime clock) const;
    DateTime _fixed_moment(DateTime moment, const char* key) const;
    void _changed() const;

    std::optional<Json> _fixed_view;
    Json _parameters;
    TimeRangeRecord _time_range;
    std::vector<DateTime> _time_start_list;
    std::vector<DateTime> _time_end_list;
    std::array<std::string, 2> _time_texts;
    std::array<int, 2> _time_positions{0, 0};
    int _num_iq_channels = 1;
    std::array<int, 3> _resolution_positions{0, 0, 0};
    bool _diversity_switch = false;
    bool _live = false;
    bool _live_offered = false;
    Json _bandwidth_hz = 0;
    std::string _time_span_text;
    std::function<void()> _on_change;
    std::function<void(bool)> _on_live_changed;
    std::function<void(const Json&)> _on_bandwidth_changed;
};

}  // namespace carrier_view_settings_widget
