// Strip computation of the Spectrum view, run in the shared worker pool: one
// strip job (lines of one level over a run of pixel columns, with the read
// windows of every line's FFTs) in, one strip result (dB above each line's
// noise baseline, 16-bit floats) out. Qt-free.
#pragma once

#include "dsp/float16.h"

#include "spectrum/spectrum_geometry.h"

#include "runtime/record_codec.h"

#include "base/json_value.h"

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace spectrum_worker {

using Record = json_value::Json;
using Half = float16::Half;
using Weights = std::pair<std::complex<double>, std::complex<double>>;

// The pool's name of compute_strip.
inline constexpr const char* STRIP_JOB = "spectrum.compute_strip";

struct StripJob {
    Record key;  // returned unchanged
    std::string file_format;
    Record advanced_settings = Record::object();
    std::string read_mode = "a";  // "a", "b" or "ab"
    double sampling_rate_hz = 0;
    double center_hz = 0;
    std::int64_t frames = 0;  // FFT length, even
    double f0 = 0;
    double hz_per_pixel = 0;
    std::int64_t u0 = 0;
    std::int64_t width = 0;
    // Per line, its measurements (empty for a line with no samples).
    std::vector<std::vector<spectrum_geometry::Measurement>> lines;
    std::optional<Weights> weights;  // with "ab": the two channels combined

    Record to_record() const;
    // Throws std::invalid_argument for a malformed record.
    static StripJob from_record(const Record& record);
};

struct StripResult {
    Record key;
    int channels = 0;
    std::int64_t lines = 0;
    std::int64_t width = 0;
    std::vector<Half> values;  // channels x lines x width; NaN: no value

    Record to_record() const;
    static StripResult from_record(const Record& record);
};

// Per pixel of the strip: its first bin, whether its centre is in the band,
// and where its centre is in bins; `stop` is the bin after the last pixel's.
struct PixelBins {
    std::vector<std::int64_t> first;
    std::int64_t stop = 0;
    std::vector<std::uint8_t> inside;
    std::vector<double> position;
};
PixelBins pixel_bins(const StripJob& job);

// dB above the noise baseline of each pixel, from a line's power spectrum
// averaged over `ffts` FFTs; `bins` as span_bins gives it.
std::vector<double> line_values(std::span<const double> power, const PixelBins& pixels, std::int64_t bins, int ffts);

// Failed reads leave their FFT out (a line without one is NaN); any other
// error escapes. The recording file is never left open.
StripResult compute_strip(const StripJob& job);

} // namespace spectrum_worker

template <>
struct record_codec::dtype<float16::Half> {
    static constexpr std::string_view name = "f2";
};
