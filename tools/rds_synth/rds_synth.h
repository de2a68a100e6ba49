// Synthetic FM broadcasts for tests and benchmarks: the multiplex of a station
// (a tone, the 19 kHz pilot and RDS groups 0A and 2A with a chosen PI,
// programme service name and RadioText), its FM signal, and I/Q recordings
// of one or more stations on a channel with noise and RDS bit errors.
// Written from the broadcast standard's layout, independently of the decoder.
#pragma once

#include <complex>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rds_synth {

inline constexpr double SYMBOL_RATE = 1187.5;
inline constexpr double PILOT_HZ = 19000.0;

struct Station {
    int pi = 0xD3C3;
    std::string ps = "OSTRELA";               // up to 8 ASCII characters
    std::string rt = "Ostrela RDS test";      // up to 64 ASCII characters
    bool rds = true;                          // false: no RDS subcarrier
    bool pilot = true;
    double tone_hz = 1000.0;                  // audio tone; 0: none
    double tone_deviation_hz = 15000.0;
    double pilot_deviation_hz = 6750.0;
    double rds_deviation_hz = 3000.0;
    double amplitude = 0.5;                   // carrier amplitude, full scale 1
    double offset_hz = 0.0;                   // carrier offset from the recording's centre
};

// Checkword of a 16-bit information word with a 10-bit offset word added.
std::uint16_t checkword(std::uint16_t info, std::uint16_t offset_word);

// The information words (A, B, C, D) of group number g of the station's
// cycle: 0A and 2A groups take turns, each cycling through its segments.
std::vector<std::uint16_t> group_words(const Station& station, std::int64_t g);

// `count` data bits of the station's group cycle (26 bits a block, most
// significant first), each flipped with probability bit_error_rate.
std::vector<std::uint8_t> data_bits(const Station& station, std::size_t count, double bit_error_rate,
                                    std::uint64_t seed);

// The multiplex as frequency deviation in Hz, `samples` samples at `rate`.
std::vector<double> mpx(const Station& station, double rate, std::size_t samples, double bit_error_rate = 0.0,
                        std::uint64_t seed = 1);

struct Options {
    std::vector<Station> stations{Station{}};
    double seconds = 5.0;
    std::int64_t rate = 250000;                // a Perseus rate
    std::int64_t center_hz = 98000000;
    double noise_rms = 0.0;                    // Gaussian noise rms per component
    double bit_error_rate = 0.0;               // flipped RDS data bits, the first station's
    std::uint64_t seed = 1;
    std::string file_name;                     // empty: the writer's own naming
};

// The I/Q samples of the stations and the noise.
std::vector<std::complex<double>> iq(const Options& options);

// A 16-bit WAV recording with a receiver chunk in `folder`; returns its path.
std::filesystem::path write_recording(const std::filesystem::path& folder, const Options& options);

}  // namespace rds_synth
