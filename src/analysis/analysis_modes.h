// The one table of overview modes: every way the overview can show a
// recording (grids of the analysis document, grids the loader derives, views
// computed from the samples), with the IQ channel selections each offers.
// Read-only after start; callable from any thread. No GUI toolkit.
#pragma once

#include "analysis/data_container.h"
#include "recordings/recording_files.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace analysis_modes {

struct Mode {
    std::string name;                // mode key; for a grid also the container field
    std::string title;               // what the user sees
    std::string source;              // "orl", "derived" or "adhoc"
    std::optional<int> khz_step;     // 10 or 9 for the MW grids, else none
    std::string interface;           // interface class name
    bool remote = true;              // the tablet can show it
    std::optional<std::string> beta; // feature the mode belongs to, none when released
    bool combined = false;           // offers COMBINED on a dual-channel recording
};

inline constexpr std::string_view SPECTRUM = "analysis_spectrum";
inline constexpr std::string_view COMBINED = "combined";

// The table in its order.
const std::vector<Mode>& modes();

// The mode of that name, or none.
const Mode* get(std::string_view name);

// What can be shown: the container's grids in its order, then the computed
// views when there are samples; modes of disabled features left out.
// `recording` none means the files the container lists.
std::vector<const Mode*> available(const data_container::DataContainer& data_container,
                                   const std::optional<recording_files::RecordingFiles>& recording = std::nullopt);
bool has_samples(const data_container::DataContainer& data_container,
                 const std::optional<recording_files::RecordingFiles>& recording = std::nullopt);
bool is_available(std::string_view name, const data_container::DataContainer& data_container,
                  const std::optional<recording_files::RecordingFiles>& recording = std::nullopt);

// Selections mode `name` offers on this container, the default first.
std::vector<std::string> channel_selections(const data_container::DataContainer& data_container, std::string_view name);
// `selection` where the mode offers it, else its default.
std::string channel_selection(const data_container::DataContainer& data_container, std::string_view name,
                              std::string_view selection);
// "Channel 1 and 2", "Channel 1", "Channel 2", "Combined"; std::out_of_range for another text.
const std::string& channel_title(std::string_view selection);

struct Choice {
    std::string name;
    std::string selection;
    std::string text;
    bool operator==(const Choice&) const = default;
};
// Every mode and channel choice of the container, as the Select Analysis popup lists them.
std::vector<Choice> choices(const data_container::DataContainer& data_container, bool remote = false,
                            const std::optional<recording_files::RecordingFiles>& recording = std::nullopt);

} // namespace analysis_modes
