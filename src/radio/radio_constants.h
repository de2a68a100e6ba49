// Info message types every radio process reports with on the info queue, and
// the limits of the reader's prefetch cushion.
#pragma once

namespace radio_constants {

// An info message is a record [type, request id, payload...]; each type is
// the text of its own name.
inline constexpr const char* PLAYBACK_INFO = "PLAYBACK_INFO";
inline constexpr const char* PLAYBACK_STATUS = "PLAYBACK_STATUS";
inline constexpr const char* PLAYBACK_ASYNC_HALT = "PLAYBACK_ASYNC_HALT";
inline constexpr const char* PLAYBACK_ERROR = "PLAYBACK_ERROR";
inline constexpr const char* SDR_ERROR = "SDR_ERROR";
inline constexpr const char* AUX_OUTPUT_ERROR = "AUX_OUTPUT_ERROR";
inline constexpr const char* IQ_SERVER_ERROR = "IQ_SERVER_ERROR";
inline constexpr const char* CARRIER_ANALYSIS = "CARRIER_ANALYSIS";
inline constexpr const char* RDS_DATA = "RDS_DATA";
inline constexpr const char* PROCESS_CRASH = "PROCESS_CRASH";
inline constexpr const char* RECORDING_STARTED = "RECORDING_STARTED";
inline constexpr const char* RECORDING_COMPLETE = "RECORDING_COMPLETE";
// a take's file as it was closed: its path, size and first bytes
inline constexpr const char* RECORDING_WRITTEN = "RECORDING_WRITTEN";
inline constexpr const char* RECORDING_FILE = "RECORDING_FILE";
inline constexpr const char* RECORDING_SWITCHED = "RECORDING_SWITCHED";
inline constexpr const char* NOISE_BLANKER = "NOISE_BLANKER";
inline constexpr const char* AGC_GAIN = "AGC_GAIN";
inline constexpr const char* BLACKOUT = "BLACKOUT";
inline constexpr const char* PLAYBACK_STALL = "PLAYBACK_STALL";
inline constexpr const char* SDR_OVERFLOW = "SDR_OVERFLOW";
inline constexpr const char* GPS_LOCK = "GPS_LOCK";
inline constexpr const char* PLL_INFO = "PLL_INFO";
inline constexpr const char* FFT_DATA = "FFT_DATA";

// Seconds of recording the input stage's reader keeps read ahead.
inline constexpr int PREFETCH_CUSHION_SECONDS_MIN = 1;
inline constexpr int PREFETCH_CUSHION_SECONDS_MAX = 12;
inline constexpr int PREFETCH_CUSHION_SECONDS_DEFAULT = 4;

}  // namespace radio_constants
