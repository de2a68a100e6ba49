/*
 * Measures the 9 kHz and the 10 kHz medium-wave grids from the same spectra. Line's constructor
 * builds and checks both grids, add first folds the off-channel bins into the spectrum and then
 * runs add_grid once per grid, and result converts the sums to dBm and derives the averages from
 * both signal lists. Signals are peaks of single bins, while noise is a minimum over maxima of
 * cells one kHz wide. Both grids share cell_max_ as scratch, so its content is valid only within
 * one add_grid call.
 */
#include "analysis/import_fmw.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace import_fmw {

namespace {

using import_helpers::check_bin;
using import_helpers::rounded;
using import_helpers::round1;

constexpr long long envelope_size_khz = 5;

detail::Line::Grid grid_of(const Record& job, const char* tag, long long spacing, long long K)
{
    detail::Line::Grid g{};
    g.spacing_khz = spacing;
    g.first_khz = job.at(std::string("frequency_range_") + tag + "_khz").at("first").get<long long>();
    g.first_slot = job.at(std::string("fft_first_slot_") + tag).get<long long>();
    g.channels = job.at(std::string("num_channels_") + tag).get<long long>();
    const long long last_slot = job.at(std::string("fft_last_slot_") + tag).get<long long>();
    // The slots must span exactly the channels: three channels at 9 kHz with K = 2 need a last
    // slot 36 bins above the first. add_grid steps by spacing alone and relies on this.
    if (g.channels < 1 || last_slot - g.first_slot != (g.channels - 1) * spacing * K)
        throw std::runtime_error(std::string("analysis job with an inconsistent ") + tag + " raster");
    // One cell per kHz from 5 kHz below the first channel to 5 kHz above the last. Three channels
    // at 9 kHz give 18 + 11 = 29 cells, with the channels on cells 5, 14 and 23.
    g.cells = (g.channels - 1) * spacing + 2 * envelope_size_khz + 1;
    return g;
}

}  // namespace

namespace detail {

Line::Line(const Record& job, std::size_t num_measurements)
    : LineBase(job, num_measurements),
      K_(job.at("fft_measurements_per_khz").get<long long>()),
      h_(job.at("dbw_width_multiplier").get<long long>() / 2),
      w_(job.at("noise_bandwidth_khz").get<long long>())
{
    const std::string selection = job.at("iq_channel_selection").get<std::string>();
    if (selection.empty() || selection.size() > 2)
        throw std::runtime_error("analysis of " + std::to_string(selection.size()) + " IQ channels");
    // Each cell needs at least one bin, because add_grid reads cell[0] unconditionally.
    if (K_ < 1 || w_ < 0)
        throw std::runtime_error("analysis job with fewer than one bin per kHz");
    g9_ = grid_of(job, "9k", 9, K_);
    g10_ = grid_of(job, "10k", 10, K_);
    // These four bins bound what add_grid reads through bare pointers: the first and last cell bin
    // and the outer edges of the first and last signal window.
    for (const Grid* g : {&g9_, &g10_}) {
        check_bin(g->first_slot - envelope_size_khz * K_, n_fft_);
        check_bin(g->first_slot - envelope_size_khz * K_ + g->cells * K_ - 1, n_fft_);
        check_bin(g->first_slot - h_, n_fft_);
        check_bin(g->first_slot + (g->channels - 1) * g->spacing_khz * K_ + h_, n_fft_);
    }
    for (const auto& inc : job.at("off_channel_includes_index_10k")) {
        // add indexes the spectrum with both numbers unchecked, so a bad pair has to throw here.
        includes_.emplace_back(inc.at("src").get<long long>(), inc.at("dst").get<long long>());
        check_bin(includes_.back().first, n_fft_);
        check_bin(includes_.back().second, n_fft_);
    }
    // Sized for the larger grid, since both grids use it in turn.
    cell_max_.resize(static_cast<std::size_t>(std::max(g9_.cells, g10_.cells)));
    sums_.resize(static_cast<std::size_t>(C_));
    for (auto& s : sums_) {
        s.signal9.assign(static_cast<std::size_t>(g9_.channels), 0.0f);
        s.noise9.assign(static_cast<std::size_t>(g9_.channels), 0.0f);
        s.signal10.assign(static_cast<std::size_t>(g10_.channels), 0.0f);
        s.noise10.assign(static_cast<std::size_t>(g10_.channels), 0.0f);
    }
}

// Three passes: channel peaks, cell maxima, then channel noise as the minimum of the cell maxima
// around the centre. Taking the maximum first means a cell counts as quiet only if all its bins
// are low. Signal and noise are divided by M_ here, but the returned minimum is not, so the caller
// has to do it.
float Line::add_grid(const Grid& g, std::span<const float> X, std::vector<float>& signal, std::vector<float>& noise)
{
    const long long step = g.spacing_khz * K_;
    for (long long j = 0; j < g.channels; ++j) {
        const float* centre = X.data() + g.first_slot + j * step;
        float peak = centre[-h_];
        for (long long o = -h_ + 1; o <= h_; ++o)
            peak = std::max(peak, centre[o]);
        signal[static_cast<std::size_t>(j)] += peak / M_;
    }
    const float* base = X.data() + g.first_slot - envelope_size_khz * K_;
    float band_min = 0.0f;
    for (long long i = 0; i < g.cells; ++i) {
        const float* cell = base + i * K_;
        float m = cell[0];
        for (long long b = 1; b < K_; ++b)
            m = std::max(m, cell[b]);
        cell_max_[static_cast<std::size_t>(i)] = m;
        band_min = i == 0 ? m : std::min(band_min, m);
    }
    for (long long j = 0; j < g.channels; ++j) {
        const long long centre_cell = envelope_size_khz + j * g.spacing_khz;
        // With w_ above 5 the window of an outer channel leaves the grid; clamping repeats the
        // edge cell, which cannot change the minimum.
        float m = cell_max_[static_cast<std::size_t>(std::clamp(centre_cell - w_, 0LL, g.cells - 1))];
        for (long long i = centre_cell - w_ + 1; i <= centre_cell + w_; ++i)
            m = std::min(m, cell_max_[static_cast<std::size_t>(std::clamp(i, 0LL, g.cells - 1))]);
        noise[static_cast<std::size_t>(j)] += m / M_;
    }
    return band_min;
}

void Line::add(int c, std::span<float> X)
{
    check_spectrum(X.size());
    // The target keeps the larger value: source 5 and target 3 give 5, a target of 7 stays. Pairs
    // run in list order on the changed spectrum, so a later pair can pass on what an earlier one
    // wrote. Both grids must see the result, hence this comes before add_grid.
    for (const auto& [src, dst] : includes_)
        X[static_cast<std::size_t>(dst)] = std::max(X[static_cast<std::size_t>(dst)], X[static_cast<std::size_t>(src)]);
    Sums& s = sums_[static_cast<std::size_t>(c)];
    // Only the 10 kHz grid feeds the band noise; the minimum returned for the 9 kHz grid is
    // dropped.
    const float band_min = add_grid(g10_, X, s.signal10, s.noise10);
    s.band += band_min / M_ * 8.0f;
    add_grid(g9_, X, s.signal9, s.noise9);
}

Record Line::result(const Record& job) const
{
    Record result = import_helpers::line_result(job);
    for (int c = 0; c < C_; ++c) {
        const std::string suffix = c == 0 ? "" : "_b";
        Sums s = sums_[static_cast<std::size_t>(c)];
        for (auto* v : {&s.signal9, &s.noise9, &s.signal10, &s.noise10})
            for (float& x : *v)
                x *= scale_;
        const std::vector<double> S9 = import_helpers::array_to_dbm(s.signal9);
        const std::vector<double> P9 = import_helpers::array_to_dbm(s.noise9);
        const std::vector<double> S10 = import_helpers::array_to_dbm(s.signal10);
        const std::vector<double> P10 = import_helpers::array_to_dbm(s.noise10);
        const double B = import_helpers::value_to_dbm(s.band * scale_);
        // The averages get the dBm levels before rounding.
        import_helpers::add_mw_averages(result, suffix, S9, g9_.first_khz, S10, g10_.first_khz);
        result["noise_average_dbm" + suffix] = round1(B);
        // Both objects must exist before the keys below go in, and creating them again for the
        // second channel would discard the first channel's lists.
        if (c == 0) {
            result["analysis_10k"] = Record::object();
            result["analysis_9k"] = Record::object();
            result["analysis_list"] = Record::array({"analysis_9k", "analysis_10k"});
        }
        result["analysis_10k"]["signal" + suffix] = rounded(S10);
        result["analysis_10k"]["noise" + suffix] = rounded(P10);
        result["analysis_9k"]["signal" + suffix] = rounded(S9);
        result["analysis_9k"]["noise" + suffix] = rounded(P9);
    }
    return result;
}

}  // namespace detail

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    return import_helpers::measure_line<detail::Line>(job, work_data);
}

}  // namespace import_fmw
