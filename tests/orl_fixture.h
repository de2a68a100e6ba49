// The general block of a small one-channel analysis document, as the import
// engine writes it, for tests that write their own documents.
#pragma once

#include "base/json_value.h"

#include <string>

inline json_value::Json orl_general_block(const std::string& import_path)
{
    return {{"import_path", import_path},
            {"source_file_format", "rcvr"},
            {"qth_name", "Home"},
            {"sampling_rate_hz", 2000000},
            {"center_frequency_hz", 1000000},
            {"num_iq_channels", 1},
            {"iq_channel_selection", "a"},
            {"calibration_method", "OFF"},
            {"calibration_version", 3},
            {"advanced_settings", {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}}},
            {"have_calibration", false},
            {"num_gaps", 0}};
}
