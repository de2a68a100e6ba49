/*
 * Turns short-wave spectra into a signal and a noise level per channel and one band noise value
 * for each IQ channel. do_analysis hands Line to measure_line; the constructor checks the raster
 * and sizes the sums, add takes in one spectrum, and result scales the sums and converts them to
 * dBm. Noise comes from rows one kHz wide: add fills row_max_ with the largest bin of each row and
 * then takes minima over it, so the row loop has to run before the noise loop.
 */
#include "analysis/import_f5k.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace import_f5k {

namespace {

using import_helpers::check_bin;
using import_helpers::rounded;
using import_helpers::round1;

constexpr long long envelope_size_khz = 5;

}  // namespace

namespace detail {

Line::Line(const Record& job, std::size_t num_measurements)
    : LineBase(job, num_measurements),
      K_(job.at("fft_measurements_per_khz").get<long long>()),
      kpc_(job.at("khz_per_channel").get<long long>()),
      h_(job.at("dbw_width_multiplier").get<long long>() / 2),
      w_(job.at("noise_bandwidth_khz").get<long long>()),
      F_(job.at("fft_first_slot_sw").get<long long>()),
      N_(job.at("num_channels_sw").get<long long>()),
      rows_(0),
      first_slot_(0)
{
    const long long L = job.at("fft_last_slot_sw").get<long long>();
    // K_ is tested before it is used as a divisor, so a zero never reaches the modulo.
    if (K_ < 1 || kpc_ < 1 || N_ < 1 || w_ < 0 || (L - F_) % K_ != 0 || L < F_)
        throw std::runtime_error("short-wave analysis job with an inconsistent channel raster");
    first_slot_ = F_ - envelope_size_khz * K_;
    // Five extra rows lie on each side of the channels: 20 kHz from first to last slot gives 31
    // rows, with channel 0 on row 5. At 5 kHz spacing, 5 channels end on row 25 and pass the test
    // below; 6 would need row 30 and throw.
    rows_ = (L - F_) / K_ + 2 * envelope_size_khz + 1;
    if (envelope_size_khz + (N_ - 1) * kpc_ > rows_ - 1 - envelope_size_khz)
        throw std::runtime_error("short-wave analysis job has more channels than its band holds");
    // add reads through bare pointers, so the outermost bins of the rows and of the signal windows
    // are checked here.
    check_bin(first_slot_, n_fft_);
    check_bin(first_slot_ + rows_ * K_ - 1, n_fft_);
    check_bin(F_ - h_, n_fft_);
    check_bin(F_ + (N_ - 1) * K_ * kpc_ + h_, n_fft_);
    row_max_.resize(static_cast<std::size_t>(rows_));
    sums_.resize(static_cast<std::size_t>(C_));
    for (auto& s : sums_) {
        s.signal.assign(static_cast<std::size_t>(N_), 0.0f);
        s.noise.assign(static_cast<std::size_t>(N_), 0.0f);
    }
}

void Line::add(int c, std::span<const float> X)
{
    check_spectrum(X.size());
    Sums& s = sums_[static_cast<std::size_t>(c)];
    const long long step = K_ * kpc_;
    for (long long j = 0; j < N_; ++j) {
        const float* centre = X.data() + F_ + j * step;
        float peak = centre[-h_];
        for (long long o = -h_ + 1; o <= h_; ++o)
            peak = std::max(peak, centre[o]);
        s.signal[static_cast<std::size_t>(j)] += peak / M_;
    }
    float band_min = 0.0f;
    for (long long r = 0; r < rows_; ++r) {
        const float* row = X.data() + first_slot_ + r * K_;
        float m = row[0];
        for (long long b = 1; b < K_; ++b)
            m = std::max(m, row[b]);
        row_max_[static_cast<std::size_t>(r)] = m;
        band_min = r == 0 ? m : std::min(band_min, m);
    }
    for (long long j = 0; j < N_; ++j) {
        const long long centre_row = envelope_size_khz + j * kpc_;
        // A window reaching past the rows repeats the edge row, which leaves the minimum
        // unchanged: w_ = 7 on channel 0 asks for rows -2 to 12 and reads 0 to 12.
        float m = row_max_[static_cast<std::size_t>(std::clamp(centre_row - w_, 0LL, rows_ - 1))];
        for (long long r = centre_row - w_ + 1; r <= centre_row + w_; ++r)
            m = std::min(m, row_max_[static_cast<std::size_t>(std::clamp(r, 0LL, rows_ - 1))]);
        s.noise[static_cast<std::size_t>(j)] += m / M_;
    }
    s.band += band_min / M_ * 8.0f;
}

Record Line::result(const Record& job) const
{
    Record result = import_helpers::line_result(job);
    const std::string grid = "analysis_" + std::to_string(kpc_) + "k";
    for (int c = 0; c < C_; ++c) {
        const std::string suffix = c == 0 ? "" : "_b";
        // Scaling works on a copy, so the sums stay as add left them.
        Sums s = sums_[static_cast<std::size_t>(c)];
        for (float& v : s.signal)
            v *= scale_;
        for (float& v : s.noise)
            v *= scale_;
        result["noise_average_dbm" + suffix] = round1(import_helpers::value_to_dbm(s.band * scale_));
        // Created for the first channel only; a new object at c = 1 would drop the keys already
        // stored.
        if (c == 0)
            result[grid] = Record::object();
        result[grid]["signal" + suffix] = rounded(import_helpers::array_to_dbm(s.signal));
        result[grid]["noise" + suffix] = rounded(import_helpers::array_to_dbm(s.noise));
        result["analysis_list"] = Record::array({grid});
    }
    return result;
}

}  // namespace detail

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    return import_helpers::measure_line<detail::Line>(job, work_data);
}

}  // namespace import_f5k
