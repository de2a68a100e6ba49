// Tags and records that travel on the radio stage queues.
//
// On a queue every record but the audio block is an array whose element 0
// is its tag and whose further elements are the fields in their order.
// Sample arrays travel as record_codec arrays (blob, element type, shape),
// dates as int64 microseconds since the epoch, "no value" as null.
#pragma once

#include "radio/spectrum_display.h"

#include "base/json_value.h"

#include <chrono>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace radio_messages {

using Record = json_value::Json;
using Date = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr const char* TAG_CONFIG = "config";
inline constexpr const char* TAG_DATA = "data";
inline constexpr const char* TAG_AUDIO = "audio";
inline constexpr const char* TAG_FFT = "fft";
inline constexpr const char* TAG_RDS = "rds";
inline constexpr const char* TAG_SERVER_DATA = "server-data";
inline constexpr const char* TAG_AUX_AUDIO = "aux-audio";
inline constexpr const char* TAG_END = "end";

// The ranges a record's rates and block counts may take, Hz and blocks a
// second: the stages' buffers and filters are made for them (the FM audio
// filter needs an IF above 30 kHz). A recording's rate may also be 0, not
// known yet.
inline constexpr double MIN_HF_RATE_HZ = 1000, MAX_HF_RATE_HZ = 1e8;
inline constexpr double MIN_IF_RATE_HZ = 32000, MAX_IF_RATE_HZ = 1e7;
inline constexpr double MIN_AF_RATE_HZ = 8000, MAX_AF_RATE_HZ = 384000;
inline constexpr std::int64_t MAX_BLOCKS_PER_SECOND = 1000;

struct ConfigUpdate {
    std::string tag = TAG_CONFIG;
    Record settings = Record::object();  // setting name -> value
};

struct DataBlock {
    std::string tag = TAG_DATA;
    std::int64_t request_id = 0;  // equals the pipeline credit's generation
    std::int64_t block_count = 0;
    Date date{};                  // recording time of the first sample
    std::int64_t slot = -1;       // ring slot, or -1 when the samples are in data
    std::int64_t length = 0;      // samples in the block
    bool restart_flag = false;
    bool halt_flag = false;
    bool disable_soundcard = false;
    std::optional<std::vector<std::complex<float>>> data;
    std::optional<std::pair<double, bool>> retune;  // (playback_frequency_hz, new_channel)
};

struct AudioBlock {
    std::string tag = TAG_AUDIO;
    std::int64_t request_id = 0;
    std::int64_t block_count = 0;
    Date date{};
    bool restart_flag = false;
    bool halt_request = false;
    bool disable_soundcard = false;
    std::string fader = "-";  // "o" fade out, "i" fade in, "-" none
    bool binaural_mode = false;
    std::vector<float> data_l;
    std::optional<std::vector<float>> data_r;  // none for mono
    std::optional<spectrum_display::BlockSpectrum> spectrum;
};

// An audio block goes to the output stage once a block, so it is no array but
// one binary value of this subtype: a fixed header and the raw float arrays
// (left, right, spectrum), no field to parse by name.
inline constexpr std::uint8_t AUDIO_RECORD_SUBTYPE = 0x41;

// Reads an audio record into `into`, its arrays into their storage as it
// is (the output stage reuses one block); throws record_reader::WrongShape
// naming what is wrong with a damaged record.
void read_audio(const Record& rec, AudioBlock& into);

struct CarrierBlock {
    std::string tag = TAG_FFT;
    std::int64_t request_id = 0;
    std::int64_t block_count = 0;
    Date date{};
    std::vector<std::complex<float>> data;
    std::optional<double> suppressed_hz;
};

struct ServerBlock {
    std::string tag = TAG_SERVER_DATA;
    std::int64_t request_id = 0;
    std::int64_t sample_rate_hz = 0;
    double playback_frequency_hz = 0.0;
    std::vector<std::complex<float>> data;
};

struct RdsBlock {
    std::string tag = TAG_RDS;
    std::int64_t request_id = 0;
    std::vector<float> data;  // multiplex signal
    bool restart_flag = false;
};

struct AuxAudioBlock {
    std::string tag = TAG_AUX_AUDIO;
    std::int64_t request_id = 0;
    bool restart_flag = false;
    std::int64_t sample_rate = 0;
    std::vector<float> data;  // frames x 2, row after row (left, right)
};

Record to_record(const ConfigUpdate& r);
Record to_record(const DataBlock& r);
Record to_record(const AudioBlock& r);
Record to_record(const CarrierBlock& r);
Record to_record(const ServerBlock& r);
Record to_record(const RdsBlock& r);
Record to_record(const AuxAudioBlock& r);

// Decoding throws (record_reader::WrongShape, or the JSON type error of a
// field) for a record of another shape or with a value out of its range: a
// data block's ring slot, a block without samples, a rate or frequency that
// is not finite.
template <typename T>
T from_record(const Record& rec);

// Throws record_reader::WrongShape for player settings (what a start or a
// config carries) holding a value the stages cannot compute with: a rate,
// count, frequency, flag or filter of another kind, not finite or out of its
// range. Settings it does not know pass.
void check_player_settings(const Record& settings);

// The tag (element 0) of any message on a stage queue, TAG_AUDIO for an
// audio record; empty when it has none.
std::string tag_of(const Record& message);

// An info message: [type, request_id, payload...].
template <typename... P>
Record info_message(const char* type, std::int64_t request_id, P&&... payload)
{
    Record r = Record::array({type, request_id});
    (r.push_back(Record(std::forward<P>(payload))), ...);
    return r;
}

}  // namespace radio_messages
