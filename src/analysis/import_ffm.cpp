/*
 * Measures FM channels directly on the bins of each spectrum: the signal is the largest bin near
 * the channel centre, the noise five times the smallest bin in a wider window. do_analysis hands
 * Line to measure_line; add accumulates one spectrum at a time and result scales the sums and
 * converts them to dBm. noise_ is scratch that add overwrites for each spectrum, while sums_ lasts
 * for the whole line.
 */
#include "analysis/import_ffm.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace import_ffm {

using import_helpers::rounded;
using import_helpers::round1;

namespace detail {

Line::Line(const Record& job, std::size_t num_measurements)
    : LineBase(job, num_measurements),
      step_(0),
      h_(job.at("dbw_width_multiplier").get<long long>() / 2),
      half_(0),
      F_(job.at("fft_first_slot_fm").get<long long>()),
      N_(job.at("num_channels_fm").get<long long>())
{
    const double K = job.at("fft_measurements_per_khz").get<double>();
    // Both factors may be fractional, so the product is formed in double and then cut to whole
    // bins: 0.5 bins per kHz and 100 kHz spacing give 50.
    step_ = static_cast<long long>(K * job.at("khz_per_channel").get<double>());
    half_ = static_cast<long long>(job.at("noise_bandwidth_khz").get<double>() * K) / 2;
    if (step_ < 1 || N_ < 1 || half_ < 1)
        throw std::runtime_error("FM analysis job with an inconsistent channel raster");
    // Only the centres must lie inside the spectrum; add clips the windows around them, which
    // therefore always hold at least the centre bin.
    const long long last = F_ + (N_ - 1) * step_;
    if (F_ < 0 || last >= n_fft_)
        throw std::runtime_error("FM analysis job has channels outside its spectrum of " + std::to_string(n_fft_) +
                                 " bins");
    noise_.resize(static_cast<std::size_t>(N_));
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
    for (long long j = 0; j < N_; ++j) {
        const long long centre = F_ + j * step_;
        // the signal window is kept inside the spectrum (the last OIRT channel
        // can sit on the top bin)
        const long long lo = std::max(0LL, centre - h_);
        const long long hi = std::min(n_fft_ - 1, centre + h_);
        float peak = X[static_cast<std::size_t>(lo)];
        for (long long b = lo + 1; b <= hi; ++b)
            peak = std::max(peak, X[static_cast<std::size_t>(b)]);
        s.signal[static_cast<std::size_t>(j)] += peak / M_;

        const long long start = std::max(0LL, centre - half_);
        // The end is exclusive, unlike hi above, so the limit is n_fft_ and a full window has 2 *
        // half_ bins. With half_ = 50 a centre on bin 0 uses bins 0 to 49.
        const long long end = std::min(n_fft_, centre + half_);
        float m = X[static_cast<std::size_t>(start)];
        for (long long b = start + 1; b < end; ++b)
            m = std::min(m, X[static_cast<std::size_t>(b)]);
        noise_[static_cast<std::size_t>(j)] = 5.0f * m;
    }
    // The band value sums the lowest channel noise of each spectrum, which is not the lowest
    // channel average. Over two spectra with channel noises (2, 6) and (4, 1) and M_ = 2 it
    // becomes (2 + 1) / 2 = 1.5, while the channel averages are 3 and 3.5.
    float band = noise_[0];
    for (long long j = 0; j < N_; ++j) {
        s.noise[static_cast<std::size_t>(j)] += noise_[static_cast<std::size_t>(j)] / M_;
        band = std::min(band, noise_[static_cast<std::size_t>(j)]);
    }
    s.band += band / M_;
}

Record Line::result(const Record& job) const
{
    Record result = import_helpers::line_result(job);
    for (int c = 0; c < C_; ++c) {
        const std::string suffix = c == 0 ? "" : "_b";
        // A copy is scaled, so the running sums keep their unscaled values.
        Sums s = sums_[static_cast<std::size_t>(c)];
        for (float& v : s.signal)
            v *= scale_;
        for (float& v : s.noise)
            v *= scale_;
        result["noise_average_dbm" + suffix] = round1(import_helpers::value_to_dbm(s.band * scale_));
        if (c == 0)
            result["analysis_fm"] = Record::object();
        result["analysis_fm"]["signal" + suffix] = rounded(import_helpers::array_to_dbm(s.signal));
        result["analysis_fm"]["noise" + suffix] = rounded(import_helpers::array_to_dbm(s.noise));
        result["analysis_list"] = Record::array({"analysis_fm"});
    }
    return result;
}

}  // namespace detail

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    return import_helpers::measure_line<detail::Line>(job, work_data);
}

}  // namespace import_ffm
