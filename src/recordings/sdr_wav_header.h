// Header record of one I/Q recording, whatever kind of file holds it.
//
// One construction reads what the file (and for some kinds its name and
// modification time) says: kind, centre frequency, rate, start, length,
// channels, where the samples begin and their format. A header without a
// `format` is not a recording of a known kind, or not readable yet.
#pragma once

#include "base/json_value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace sdr_wav_header {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The widest recording the readers take: the rate ladders of the receiver
// chunk and of P22 files up to 256 MHz, beyond every receiver that records.
inline constexpr std::int64_t kMaxSamplingRateHz = 256'000'000;
// Centre frequencies the readers take: up to 1 THz either side of 0 Hz.
inline constexpr std::int64_t kMaxCenterFrequencyHz = 1'000'000'000'000;
// Texts quoted from a file into a message are cut to this many characters.
inline constexpr std::size_t kMaxQuotedCharacters = 200;

// Malformed data in a file whose kind was accepted (a field cut short or
// undecodable, a settings map without a key that is needed).
class HeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SdrWavHeader {
public:
    // `advanced_settings`: the import's advanced settings map, or null for
    // none (keys read: "filenametime_mode", "ignore_wav_header_recording_length").
    // Throws std::filesystem::filesystem_error for a missing file, HeaderError
    // for malformed data, std::system_error when the file cannot be read.
    // A recognised recording has a sampling rate of 1 Hz to kMaxSamplingRateHz,
    // a centre frequency within ±kMaxCenterFrequencyHz and ends by
    // 9999-12-31 23:59:59.999999; one outside is refused with HeaderError
    // naming the file.
    explicit SdrWavHeader(const std::filesystem::path& file_path,
                          const json_value::Json& advanced_settings = nullptr);

    std::optional<std::string> format;               // recognised kind, or none
    std::string info;                                // "old format?", "date from filename", ...
    double scale_factor = 1.0;                       // level factor for analyses
    std::optional<std::int64_t> center_frequency_hz; // Hz
    std::optional<std::int64_t> sampling_rate_hz;    // complex samples per second, per channel
    std::optional<UtcTime> datetimeutc;              // first sample
    std::optional<std::int64_t> frames;              // one I and Q of every channel each
    double duration_seconds = 0.0;                   // frames / rate, 2 decimals
    int num_iq_channels = 1;
    std::optional<std::int64_t> data_start_pos;      // byte offset of the first sample
    std::optional<std::string> subtype;              // "PCM_16", "FLOAT", "LINRAD_18", ...
    std::optional<int> bytes_per_datavalue;          // from subtype_bytes
    std::int64_t file_size_bytes = 0;

    // Bytes of one value per subtype; LINRAD_18 gives the 9 bytes of a
    // packed group of four values.
    static const std::map<std::string, int> subtype_bytes;

private:
    void _unreadable_yet();
    void _check_ranges(const std::filesystem::path& file_path) const;
    void _parse_wav(const std::filesystem::path& file_path, const json_value::Json& advanced_settings);
    void _parse_raw(const std::filesystem::path& file_path, const json_value::Json& advanced_settings);
    void _parse_raw_linrad(const std::string& header_bytes);
    void _parse_raw_gqrx(const std::filesystem::path& file_path, const json_value::Json& advanced_settings);
    void _parse_raw_iq(const std::filesystem::path& file_path);
    void _parse_rxw(const std::filesystem::path& file_path);
    void _parse_ddc(const std::filesystem::path& file_path, const json_value::Json& advanced_settings);
    void _parse_p22(const std::filesystem::path& file_path);
};

// Windows FILETIME (100 ns since 1601) as UTC; nullopt beyond years 1..9999.
std::optional<UtcTime> _filetime_to_datetime(std::int64_t filetime);

}  // namespace sdr_wav_header
