/*
 * Builds the container that stands in for an analysis until a live session has rows, and later
 * swaps in the recording's file list. The analysis type picks its grids from a fixed table, and
 * the import's parameters give each grid its axis, contrast limits and hidden channels. The grids
 * are filled only after the geometry has been accepted, so a setup that cannot work yields a
 * message and no container. Each grid then gets one row at a constant level, which is enough to
 * show the axis. Replacing the file list leaves grids and dates alone.
 */
#include "live/live_data_container.h"

#include "analysis/import_generator.h"
#include "base/import_constants.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

namespace live_data_container {

namespace {

namespace fs = std::filesystem;
using import_constants::ImportMethod;

// Ties one grid of the container to the parameter keys that describe it. The suffix completes the
// contrast and hidden channel keys: "9k" leads to "contrast_minimum_9k" and
// "hidden_channels_9k_khz".
struct GridEntry {
    const char* attribute;
    const char* range_key;
    const char* count_key;
    const char* suffix;
    std::optional<double> spacing;  // kHz; none: the method's khz_per_channel
};

// These two carry their own spacing because one analysis type fills both from a single parameter
// record, where one khz_per_channel could not serve the two.
const GridEntry kGrid9k{"analysis_9k", "frequency_range_9k_khz", "num_channels_9k", "9k", 9.0};
const GridEntry kGrid10k{"analysis_10k", "frequency_range_10k_khz", "num_channels_10k", "10k", 10.0};
const GridEntry kGrid5k{"analysis_5k", "frequency_range_sw_khz", "num_channels_sw", "sw", std::nullopt};
const GridEntry kGrid1k{"analysis_1k", "frequency_range_sw_khz", "num_channels_sw", "sw", std::nullopt};
const GridEntry kGridFm{"analysis_fm", "frequency_range_fm_khz", "num_channels_fm", "fm", std::nullopt};

// The grids a live analysis of each type fills; MW Carriers has no live axis.
const std::vector<GridEntry>* targets(const std::string& analysis_type)
{
    // Built once and kept for the life of the program, so the pointer handed out stays valid.
    static const std::vector<std::pair<std::string, std::vector<GridEntry>>> table = {
        {ImportMethod::CARRIER_10K, {kGrid10k}},   {ImportMethod::CARRIER_9K, {kGrid9k}},
        {ImportMethod::CARRIER_MW, {kGrid9k, kGrid10k}}, {ImportMethod::CARRIER_5K, {kGrid5k}},
        {ImportMethod::CARRIER_1K, {kGrid1k}},     {ImportMethod::CARRIER_FM, {kGridFm}},
        {ImportMethod::CARRIER_FM50, {kGridFm}},   {ImportMethod::CARRIER_OIRT, {kGridFm}},
        {ImportMethod::CARRIER_NOAA, {kGridFm}},
    };
    for (const auto& [type, grids] : table)
        if (type == analysis_type)
            return &grids;
    // Null is how an analysis type without a live axis is told apart; build() turns it into a
    // message.
    return nullptr;
}

std::optional<double> optional_number(const Record& parameters, const std::string& key)
{
    // A key that is absent and one that holds null or another non-number both give none, so an
    // optional limit never throws.
    const auto it = parameters.find(key);
    if (it == parameters.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

}  // namespace

std::pair<std::shared_ptr<DataContainer>, std::string> build(const std::string& analysis_type, double sampling_rate_hz,
                                                             double center_frequency_hz, int num_iq_channels,
                                                             const std::optional<std::string>& recording_path,
                                                             std::optional<DateTime> date_begin,
                                                             Record advanced_settings, const std::string& qth_name,
                                                             const Record& analysis_options)
{
    // Checked before anything else, since the parameters are looked up by the same type name.
    const auto* grids = targets(analysis_type);
    if (!grids)
        return {nullptr, "No live analysis axis for '" + analysis_type + "'"};
    Record parameters = import_constants::parameters_for(analysis_type, analysis_options);
    parameters["analysis_name"] = analysis_type;
    parameters["command"] = analysis_type;
    parameters["calibration_method"] = import_constants::CalibrationMethod::OFF;
    // Two channels select "ab", and the row appended below then needs four level lists instead of
    // two. Any other count is treated as a single channel.
    const bool dual = num_iq_channels == 2;
    const std::string selection = dual ? "ab" : "a";
    parameters["iq_channel_selection"] = selection;
    const std::string file_format = dual ? "Linrad-dual" : "Linrad";
    // The geometry is computed with whole hertz, fractions being cut off, while the container
    // below keeps the rates as given.
    const auto geometry = import_generator::build_geometry(
        parameters, static_cast<std::int64_t>(sampling_rate_hz), static_cast<std::int64_t>(center_frequency_hz),
        num_iq_channels, file_format);
    if (!geometry.first)
        return {nullptr, geometry.second};

    auto container = std::make_shared<DataContainer>();
    container->sampling_rate_hz = sampling_rate_hz;
    container->center_frequency_hz = center_frequency_hz;
    container->num_iq_channels = num_iq_channels;
    container->qth_name = qth_name;
    container->iq_channel_selection = selection;
    // Tested for null, not for emptiness: an empty object from the caller is kept as its settings.
    container->advanced_settings =
        advanced_settings.is_null() ? import_constants::import_advanced_settings() : std::move(advanced_settings);
    container->have_calibration = false;
    container->is_live_placeholder = true;
    // The system clock may tick finer than the container's dates, so the current time is cut to
    // microseconds. Begin and end share this instant, as the placeholder covers no time.
    const DateTime start = date_begin ? *date_begin
                                      : std::chrono::time_point_cast<std::chrono::microseconds>(
                                            std::chrono::system_clock::now());
    container->date_begin = start;
    container->date_end = start;
    if (recording_path) {
        container->import_path = fs::path(*recording_path).parent_path().string();
        container->load_path = *recording_path;
        // The list entry is made with the bare file name and no frames; the full path is set on it
        // afterwards, so both lines below must follow the append directly.
        container->append_file(fs::path(*recording_path).filename().string(), start, 0, file_format);
        container->file_list.back().path = *recording_path;
        // The error code overload makes a file that cannot be examined count as not accessible
        // instead of throwing.
        std::error_code ec;
        container->file_list.back().accessible = fs::is_regular_file(*recording_path, ec);
    }
    for (const auto& entry : *grids) {
        auto& grid = *container->grid(entry.attribute);
        const Record& range = parameters.at(entry.range_key);
        grid.khz_first = range.at("first").get<double>();
        grid.khz_last = range.at("last").get<double>();
        // The fixed spacing wins over the parameter. The frequency loop below steps by this value,
        // so it has to be set first.
        grid.khz_per_channel = entry.spacing ? *entry.spacing : parameters.at("khz_per_channel").get<double>();
        grid.num_channels = parameters.at(entry.count_key).get<int>();
        std::vector<double> frequencies;
        // Both ends belong to the axis: 531 to 549 kHz at a spacing of 9 gives 531, 540 and 549.
        // The running sum is kept unrounded and only the stored value is rounded, so rounding does
        // not add up from channel to channel.
        for (double khz = *grid.khz_first; khz <= *grid.khz_last; khz += *grid.khz_per_channel)
            frequencies.push_back(std::round(khz));
        grid.frequency_list_khz = std::move(frequencies);
        const std::string suffix = entry.suffix;
        grid.contrast.db_min = optional_number(parameters, "contrast_minimum_" + suffix);
        grid.contrast.db_hil = optional_number(parameters, "contrast_highlight_" + suffix);
        grid.contrast.db_max = optional_number(parameters, "contrast_maximum_" + suffix);
        grid.hidden_channels_khz.clear();
        if (const auto hidden = parameters.find("hidden_channels_" + suffix + "_khz");
            hidden != parameters.end() && hidden->is_array())
            for (const auto& khz : *hidden)
                grid.hidden_channels_khz.push_back(khz.get<double>());
        // The row is sized by the channel count from the parameters, not by the length of the
        // frequency list above.
        const std::vector<float> levels(static_cast<std::size_t>(*grid.num_channels), _PLACEHOLDER_LEVEL_DB);
        if (dual)
            grid.append_data(start, false, levels, levels, levels, levels);
        else
            grid.append_data(start, false, levels, levels);
        // The names are listed in the table's order, so an analysis with two grids lists 9k before
        // 10k.
        container->analysis_list.push_back(entry.attribute);
    }
    return {container, ""};
}

void set_recording(DataContainer& container, const std::optional<recording_files::RecordingFiles>& recording)
{
    // Returning here keeps the list that build() made from the first path.
    if (!recording || recording->files.empty())
        return;
    const std::string file_format = recording->file_format.value_or("");
    container.file_list = {};
    for (const auto& file : recording->files) {
        // A file without a path still gets its entry, under an empty name, so the entries stay in
        // step with the recording's files.
        container.append_file(fs::path(file.path.value_or("")).filename().string(), file.date, file.frames,
                              file_format);
        container.file_list.back().path = file.path;
        container.file_list.back().accessible = file.accessible;
    }
    const auto& last = recording->files.back();
    const double rate = container.sampling_rate_hz.value_or(1.0);
    // The end is the last file's start plus its length: 96000 frames at 48000 Hz make 2 s, or
    // 2000000 microseconds. Without a known rate, one frame counts as one second.
    const DateTime end = last.date + std::chrono::microseconds(static_cast<std::int64_t>(
                                         std::llround(static_cast<double>(last.frames) / rate * 1e6)));
    // The terminator has no name and no frames; its date alone marks where the last file ends.
    container.append_file(std::nullopt, end, 0, file_format);
}

bool is_live_container(const DataContainer* container) { return container && container->is_live_placeholder; }

}  // namespace live_data_container
