// Batch generation of carrier views without a screen: typed channel lists
// read against an analysis's raster, remembered time ranges as clock times,
// the channels still without a view, and the split into generator runs.
#pragma once

#include "carrierview/carrier_view_settings_widget.h"

#include "base/json_value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv_batch {

using Json = json_value::Json;
using carrier_view_settings_widget::DateTime;
using carrier_view_settings_widget::Span;
using carrier_view_settings_widget::TimeRangeRecord;

// Memory the images of one run may take.
inline constexpr std::int64_t RESULT_BUDGET_BYTES = std::int64_t{1} << 29;
inline constexpr int MAX_CHANNELS_PER_RUN = 32;

// A parsed channel list: channels in kHz (integers where whole), ascending,
// or the error to show.
struct ChannelSelection {
    std::vector<Json> frequencies_khz;
    std::optional<std::string> error;
    int hidden_skipped = 0;
    bool valid() const { return !error; }
};

ChannelSelection parse_channel_list(std::string_view text, std::span<const double> channels_khz,
                                    std::span<const double> hidden_channels_khz = {});
// "analysis_10k+analysis_9k": the analyses, sorted, joined by "+".
std::string method_key(std::vector<std::string> analysis_list);
// "HH:MM", seconds dropped.
std::string clock_time_text(DateTime date);
// (begin, end) clock-time texts; none where the range reaches the span's edge.
std::pair<std::optional<std::string>, std::optional<std::string>> stored_time_range(const TimeRangeRecord& time_range,
                                                                                    const Span& span);
TimeRangeRecord resolve_time_range(const Span& span, const std::optional<std::string>& begin_text,
                                   const std::optional<std::string>& end_text);
// Channels whose view with these settings and range is not stored, in order.
std::vector<Json> missing_frequencies(const std::vector<Json>& frequencies_khz, const Json& parameters,
                                      const TimeRangeRecord& time_range, const Json& carrierview_datastorage);
int channels_per_run(const Json& parameters, const TimeRangeRecord& time_range);
std::vector<std::vector<Json>> split_into_runs(const std::vector<Json>& frequencies_khz, const Json& parameters,
                                               const TimeRangeRecord& time_range);

std::optional<Json> _parse_frequency(std::string_view text);
std::optional<std::pair<int, int>> _parse_clock_time(std::string_view text);

}  // namespace cv_batch
