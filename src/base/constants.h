// Values and enumerations several subsystems must agree on. Read-only.
#pragma once

#include "base/json_value.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace constants {

using Rgb = std::array<double, 3>;  // components 0.0 .. 1.0
using Rgba = std::array<double, 4>;

// Each strongest-carrier grid and the grid it is drawn from, in the order
// grids are added.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> STRONGEST_CARRIER_GRIDS{{
    {"analysis_9k_cc", "analysis_9k"},
    {"analysis_10k_cc", "analysis_10k"},
}};

// The grid a strongest-carrier grid is made of; any other name unchanged.
inline std::string base_analysis(std::string_view analysis_name)
{
    for (const auto& [grid, base] : STRONGEST_CARRIER_GRIDS)
        if (grid == analysis_name)
            return std::string(base);
    return std::string(analysis_name);
}

// The window fits a 1280 x 720 screen (1920 x 1080 at 150 %) with its frame;
// from full_window_height up every row of it has its full height (below,
// the player's bandpass display gives way).
inline constexpr int minimum_window_height = 690;
inline constexpr int full_window_height = 774;
inline constexpr int minimum_window_width = 1130;

// How the sampling-rate (clock) offset of a receiver is compensated.
struct SdrSamplingRateOffsetCompensationMode {
    static constexpr std::string_view OFF = "OFF";
    static constexpr std::string_view FILE = "FILE";
    static constexpr std::string_view BUILTIN = "BUILTIN";
    static constexpr std::string_view MANUAL = "MANUAL";
};

// Where the audio recorder writes (stored as these display texts).
struct RecordPathSelection {
    static constexpr std::string_view CSV = "Same Path as CSV";
    static constexpr std::string_view USER = "User Path";
};

// Entries of the overview's context menu, named by what they do.
struct ContextAction {
    static constexpr std::string_view PLAY_PAUSE = "play_pause";
    static constexpr std::string_view CARRIER_VIEW = "carrier_view";
    static constexpr std::string_view MARK_TIME = "mark_time";
    static constexpr std::string_view TOGGLE_BOOKMARK = "toggle_bookmark";
    static constexpr std::string_view SHOW_HIDE = "show_hide";
    static constexpr std::string_view ADD_NOTE = "add_note";
    static constexpr std::string_view CHANGE_TIME_RANGE = "change_time_range";
    static constexpr std::string_view DELETE_CARRIER_VIEW = "delete_carrier_view";
    static constexpr std::string_view ELIMINATE_COCHANNEL = "eliminate_cochannel";
    static constexpr std::string_view DISMISS = "dismiss";
};

// Which station list answers above LOWER_LIMIT_KHZ.
struct ShortwaveSource {
    static constexpr int LOWER_LIMIT_KHZ = 1710;
    static constexpr std::string_view FMSCAN = "FMSCAN";
    static constexpr std::string_view ILGRADIO = "ILG";
    static constexpr std::string_view AOKI = "AOKI";
    static constexpr std::string_view EIBI = "EIBI";
    static constexpr std::string_view MWLIST = "MWLIST";
};

// Seconds a followed setting must stay unchanged before a view follows it.
inline constexpr double SETTLE_SECONDS = 3.0;
inline constexpr double STEP_SETTLE_SECONDS = 0.5;

// Player marker ring of the Spectrum view.
inline constexpr Rgba SPECTRUM_PLAYER_MARKER_COLOR{1.0, 1.0, 1.0, 0.5};
inline constexpr double SPECTRUM_PLAYER_MARKER_OUTER_OVER_INNER = 1.8;
inline constexpr int SPECTRUM_PLAYER_MARKER_MIN_INNER_RADIUS_PX = 10;
inline constexpr int SPECTRUM_PLAYER_MARKER_MAX_INNER_RADIUS_PX = 120;
inline constexpr double SPECTRUM_PLAYER_MARKER_INNER_OVER_PASSBAND = 1.2;
inline constexpr int SPECTRUM_PLAYER_MARKER_SEGMENTS = 360;

// Co-channel marker triangle.
inline constexpr int COCHANNEL_TRIANGLE_SIDE_DP = 30;
inline constexpr Rgba COCHANNEL_TRIANGLE_COLOR{1, 0, 0, 1};

// Sizes in dp of the log tags' names the settings offer and store.
inline constexpr int log_tags_font_size_min = 8;
inline constexpr int log_tags_font_size_max = 24;

// Pixel rows of the gap band where a row starts a new block of the recording.
inline constexpr int image_gap_height = 8;

// Diversity settings.
inline constexpr int diversity_balance_limit = 25;
inline constexpr int diversity_seconds_min = 10;
inline constexpr int diversity_seconds_max = 60;
inline constexpr int diversity_seconds_step = 10;

// Default colour scheme of overview pictures (preference gui/analysis_color_scheme).
inline const json_value::Json analysis_color_scheme = {
    {"scheme_id", 0},
    {"sc_use_dual_channel_colors", true},
    {"sc0_signal0", {1.0, 1.0, 1.0}},
    {"sc0_highlight0", {0.0, 1.0, 0.0}},
    {"sc0_signal1", {0.4, 0.4, 1.0}},
    {"sc0_highlight1", {0.0, 1.0, 1.0}},
    {"sc0_signal2", {1.0, 0.0, 0.0}},
    {"sc0_highlight2", {1.0, 0.7, 0.4}},
    {"sc0_background", {0.0, 0.0, 0.0}},
    {"sc1_signal0", {0.0, 0.6, 0.0}},
    {"sc1_highlight0", {1.0, 1.0, 1.0}},
    {"sc1_signal1", {0.4, 0.4, 1.0}},
    {"sc1_highlight1", {0.0, 1.0, 1.0}},
    {"sc1_signal2", {1.0, 0.0, 0.0}},
    {"sc1_highlight2", {1.0, 0.7, 0.4}},
    {"sc1_background", {0.0, 0.0, 0.0}},
};

// Default colours, contrast and threshold of the carrier view.
inline const json_value::Json carrier_view_color_scheme = {
    {"contrast", 0},
    {"threshold", 30},
    {"cv_signal0", {1.0, 0.55, 0.25}},
    {"cv_highlight0", {1.0, 1.0, 1.0}},
    {"cv_signal1", {0.4, 0.4, 1.0}},
    {"cv_highlight1", {0.0, 1.0, 1.0}},
    {"cv_signal2", {1.0, 0.0, 0.0}},
    {"cv_highlight2", {1.0, 0.7, 0.4}},
    {"cv_use_dual_channel_colors", true},
};

// Settings of the last carrier view request; zeros mean no choice yet.
inline const json_value::Json carrier_view_parameters = {
    {"resolution_hz", 0},
    {"resolution_seconds", 0},
    {"bandwidth_hz", 0},
    {"iq_channel_selection", "ab"},
    {"diversity_data", false},
};

} // namespace constants
