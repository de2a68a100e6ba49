// The placeholder analysis of a live session before its first rows: the
// whole frequency axis of the chosen analysis over one empty row dated at the
// session's start, and the session's files as far as they are written.
#pragma once

#include "analysis/data_container.h"
#include "recordings/recording_files.h"

#include "base/json_value.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace live_data_container {

using data_container::DataContainer;
using data_container::DateTime;
using Record = json_value::Json;

// Level of every channel of the placeholder row, dB.
inline constexpr float _PLACEHOLDER_LEVEL_DB = -130.0f;

// (container, "") or (nullptr, message). `advanced_settings` null takes a
// copy of the import's defaults; `date_begin` none is now (UTC);
// `analysis_options` are the user's options of the method.
std::pair<std::shared_ptr<DataContainer>, std::string> build(
    const std::string& analysis_type, double sampling_rate_hz, double center_frequency_hz, int num_iq_channels = 1,
    const std::optional<std::string>& recording_path = std::nullopt, std::optional<DateTime> date_begin = std::nullopt,
    Record advanced_settings = nullptr, const std::string& qth_name = "", const Record& analysis_options = nullptr);

// Replaces the container's file list by the recording's files and a
// terminator at its end; nothing for no recording or no files.
void set_recording(DataContainer& container, const std::optional<recording_files::RecordingFiles>& recording);

// Whether the container is a live placeholder (false for none).
bool is_live_container(const DataContainer* container);

}  // namespace live_data_container
