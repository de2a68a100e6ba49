// A stored carrier view entry with rows, as the companion file keeps it.
#pragma once

#include "base/helpers_dates.h"
#include "carrierview/cv_rows.h"

#include "base/json_value.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace stored_carrier_view {

using Json = json_value::Json;

// A stored view of 1000 kHz at 0.5 Hz, `width` pixels (width / 2 Hz) wide:
// a row at each date, of one channel ("a") or of both ("ab").
inline Json stored_entry_of(const std::string& selection, const std::vector<cv_rows::DateTime>& dates,
                            std::size_t width = 400)
{
    const int channels = selection == "ab" ? 2 : 1;
    Json entry = {{"version", 2},
                  {"num_iq_channels", channels},
                  {"iq_channel_selection", selection},
                  {"time_begin", "2024-01-15 00:00:00.000000"},
                  {"time_end", "2024-01-15 00:01:00.000000"},
                  {"marker_width", 3},
                  {"resolution_hz", 0.5},
                  {"bandwidth_hz", width / 2},
                  {"resolution_seconds", 10},
                  {"norm_frequency_khz", 1000},
                  {"row_dates_centred", true}};
    cv_rows::CarrierViewRows view(entry);
    const std::size_t rows = dates.size();
    std::vector<std::uint8_t> grey(rows * width);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i % 251);
    const std::vector<std::int32_t> peaks(rows, static_cast<std::int32_t>(width / 2));
    const std::vector<double> snr(rows, 1.0);
    const cv_rows::ChannelRows channel{grey, width, peaks, snr};
    view.append(dates, std::vector<cv_rows::ChannelRows>(view.suffixes().size(), channel));
    view.write_image();
    return entry;
}

// The same, 400 pixels wide with `rows` rows 10 s apart.
inline Json stored_entry(const std::string& selection, std::size_t rows = 6)
{
    std::vector<cv_rows::DateTime> dates;
    for (std::size_t i = 0; i < rows; ++i)
        dates.push_back(helpers::string_to_date("2024-01-15 00:00:05.000000") + std::chrono::seconds(10 * i));
    return stored_entry_of(selection, dates);
}

} // namespace stored_carrier_view
