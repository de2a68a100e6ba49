#include "analysis/import_f10k.h"

#include "base/helpers_numbers.h"

#include <algorithm>
#include <chrono>
#include <immintrin.h>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace import_f10k {

namespace detail {

namespace {

using import_helpers::now_seconds;
using import_helpers::round1;

constexpr int envelope_size_khz = 5;

struct Raster {
    long long first_slot = 0;
    long long last_slot = 0;
    long long channels = 0;
    long long first_khz = 0;
    int spacing_khz = 10;
};

Raster raster_of(const Record& job, const char* tag, int spacing)
{
    Raster r;
    r.first_slot = job.at(std::string("fft_first_slot_") + tag).get<long long>();
    r.last_slot = job.at(std::string("fft_last_slot_") + tag).get<long long>();
    r.channels = job.at(std::string("num_channels_") + tag).get<long long>();
    r.first_khz = job.at(std::string("frequency_range_") + tag + "_khz").at("first").get<long long>();
    r.spacing_khz = spacing;
    if (r.channels < 1)
        throw std::runtime_error(std::string("analysis job has no channels on the ") + tag + " raster");
    return r;
}

struct Include {
    long long src;
    long long dst;
};

}  // namespace

// Versions the processor chooses at load time need external linkage.
namespace lanes {

// The largest of each cell's k values (cells of k values one after the
// other), as a left-to-right std::max over the cell gives it: every chain
// or lane starts from the cell's first value, so a NaN there is the result
// and any other NaN is passed over, as in one chain (magnitudes are never -0).
[[gnu::target("default")]] void cell_maxima(const float* x, long long k, long long cells, float* out)
{
    for (long long i = 0; i < cells; ++i) {
        const float* cell = x + i * k;
        float m0 = cell[0], m1 = m0, m2 = m0, m3 = m0;
        long long b = 1;
        for (; b + 4 <= k; b += 4) {
            m0 = std::max(m0, cell[b]);
            m1 = std::max(m1, cell[b + 1]);
            m2 = std::max(m2, cell[b + 2]);
            m3 = std::max(m3, cell[b + 3]);
        }
        for (; b < k; ++b)
            m0 = std::max(m0, cell[b]);
        out[i] = std::max(std::max(m0, m1), std::max(m2, m3));
    }
}

[[gnu::target("avx2")]] void cell_maxima(const float* x, long long k, long long cells, float* out)
{
    for (long long i = 0; i < cells; ++i) {
        const float* cell = x + i * k;
        // max_ps(a, b) is b when either is NaN: a NaN value is passed over, a NaN lane stays
        __m256 lanes = _mm256_set1_ps(cell[0]);
        long long b = 0;
        for (; b + 8 <= k; b += 8)
            lanes = _mm256_max_ps(_mm256_loadu_ps(cell + b), lanes);
        __m128 h = _mm_max_ps(_mm256_extractf128_ps(lanes, 1), _mm256_castps256_ps128(lanes));
        h = _mm_max_ps(_mm_movehl_ps(h, h), h);
        h = _mm_max_ss(_mm_movehdup_ps(h), h);
        float m = _mm_cvtss_f32(h);
        for (; b < k; ++b)
            m = std::max(m, cell[b]);
        out[i] = m;
    }
}

}  // namespace lanes

namespace {

using lanes::cell_maxima;

void check_bin(long long bin, long long n)
{
    if (bin < 0 || bin >= n)
        throw std::runtime_error("analysis job reads bin " + std::to_string(bin) + " outside its spectrum of " +
                                 std::to_string(n) + " bins");
}

}  // namespace

std::pair<bool, Record> analyse_single_raster(const Record& job, import_helpers::WorkData& work_data, bool main_10k)
{
    const long long K = job.at("fft_measurements_per_khz").get<long long>();
    const long long n_fft = job.at("fft_frames").get<long long>();
    const long long h = job.at("dbw_width_multiplier").get<long long>() / 2;
    const long long w = job.at("noise_bandwidth_khz").get<long long>();
    const float scale = static_cast<float>(job.at("scale_factor").get<double>());
    const std::string selection = job.at("iq_channel_selection").get<std::string>();
    const int C = selection.size() == 2 ? 2 : 1;

    const Raster r10 = raster_of(job, "10k", 10);
    const Raster r9 = raster_of(job, "9k", 9);
    const Raster& main = main_10k ? r10 : r9;
    const Raster& other = main_10k ? r9 : r10;
    const long long R = main.spacing_khz;
    const long long Ro = other.spacing_khz;
    const long long F = main.first_slot;
    const long long N = main.channels;
    const long long Fo = other.first_slot;
    const long long No = other.channels;

    std::vector<Include> includes;
    for (const auto& inc : job.at(main_10k ? "off_channel_includes_index_10k" : "off_channel_includes_index_9k"))
        includes.push_back({inc.at("src").get<long long>(), inc.at("dst").get<long long>()});

    // kHz cells: from 5 kHz below the first channel to the kHz 5 kHz above the last
    const long long cells = (N - 1) * R + 2 * envelope_size_khz + 1;
    const long long cell_base = F - envelope_size_khz * K;

    // every bin the measurement reads must lie in the spectrum
    if (K < 1)
        throw std::runtime_error("analysis job has fewer than one bin per kHz");
    check_bin(cell_base, n_fft);
    check_bin(cell_base + cells * K - 1, n_fft);
    check_bin(F - h, n_fft);
    check_bin(F + (N - 1) * R * K + h, n_fft);
    check_bin(Fo, n_fft);
    check_bin(Fo + (No - 1) * Ro * K, n_fft);
    for (const auto& inc : includes) {
        check_bin(inc.src, n_fft);
        check_bin(inc.dst, n_fft);
    }

    const auto measurements = import_helpers::measurements_of(job);
    const float M = static_cast<float>(measurements.size());

    struct Sums {
        std::vector<float> signal, other, noise;
        float band = 0.0f;
    };
    std::vector<Sums> sums(C);
    for (auto& s : sums) {
        s.signal.assign(N, 0.0f);
        s.other.assign(No, 0.0f);
        s.noise.assign(N, 0.0f);
    }
    std::vector<float> cell_max(cells);
    double time_load = 0.0;
    double time_calc = 0.0;

    for (const auto& measurement : measurements) {
        const double t0 = now_seconds();
        const import_helpers::Loaded samples = import_helpers::load_data(work_data, measurement);
        const double t1 = now_seconds();
        time_load += t1 - t0;
        for (int c = 0; c < C; ++c) {
            if (static_cast<long long>(samples.channel[c].size()) != n_fft)
                throw std::runtime_error("measurement of " + std::to_string(samples.channel[c].size()) +
                                         " frames for a transform of " + std::to_string(n_fft));
            std::span<float> X = import_helpers::magnitude_spectrum(work_data, samples.channel[c]);
            for (const auto& inc : includes)
                X[inc.dst] = std::max(X[inc.dst], X[inc.src]);
            Sums& s = sums[c];
            for (long long j = 0; j < N; ++j) {
                const long long centre = F + j * R * K;
                float peak = X[centre - h];
                for (long long o = -h + 1; o <= h; ++o)
                    peak = std::max(peak, X[centre + o]);
                s.signal[j] += peak / M;
            }
            for (long long k = 0; k < No; ++k)
                s.other[k] += X[Fo + k * Ro * K] / M;
            cell_maxima(X.data() + cell_base, K, cells, cell_max.data());
            float band_min = cell_max[0];
            for (long long i = 1; i < cells; ++i)
                band_min = std::min(band_min, cell_max[i]);
            for (long long j = 0; j < N; ++j) {
                const long long centre_cell = envelope_size_khz + j * R;
                float m = cell_max[std::clamp(centre_cell - w, 0LL, cells - 1)];
                for (long long i = centre_cell - w + 1; i <= centre_cell + w; ++i)
                    m = std::min(m, cell_max[std::clamp(i, 0LL, cells - 1)]);
                s.noise[j] += m / M;
            }
            s.band += band_min / M * 8.0f;
        }
        time_calc += now_seconds() - t1;
    }

    Record result = Record::object();
    result["command"] = job.at("command");
    result["index"] = job.at("index");
    result["date"] = job.at("date");
    result["new_block"] = job.at("new_block");
    const char* grid = main_10k ? "analysis_10k" : "analysis_9k";
    for (int c = 0; c < C; ++c) {
        const std::string suffix = c == 0 ? "" : "_b";
        Sums& s = sums[c];
        for (auto* v : {&s.signal, &s.other, &s.noise})
            for (float& x : *v)
                x *= scale;
        const std::vector<double> S = import_helpers::array_to_dbm(s.signal);
        const std::vector<double> O = import_helpers::array_to_dbm(s.other);
        const std::vector<double> P = import_helpers::array_to_dbm(s.noise);
        const double B = import_helpers::value_to_dbm(s.band * scale);

        const std::vector<double>& levels_9k = main_10k ? O : S;
        const std::vector<double>& levels_10k = main_10k ? S : O;
        const long long first_9k = r9.first_khz;
        const long long first_10k = r10.first_khz;
        double sum9 = 0.0, sum10 = 0.0;
        int count9 = 0, count10 = 0;
        for (std::size_t k = 0; k < levels_9k.size(); ++k) {
            const long long f = first_9k + 9 * static_cast<long long>(k);
            if (helpers::floor_mod(f - 531, 9) == 0 && helpers::floor_mod(f, 10) != 0) {
                sum9 += levels_9k[k];
                ++count9;
            }
        }
        for (std::size_t j = 0; j < levels_10k.size(); ++j) {
            const long long f = first_10k + 10 * static_cast<long long>(j);
            if (helpers::floor_mod(f, 10) == 0 && helpers::floor_mod(f - 531, 9) != 0) {
                sum10 += levels_10k[j];
                ++count10;
            }
        }
        if (count9)
            result["signal_average_9k" + suffix] = round1(sum9 / count9);
        if (count10)
            result["signal_average_10k" + suffix] = round1(sum10 / count10);
        result["noise_average_dbm" + suffix] = round1(B);

        if (c == 0) {
            result[grid] = Record::object();
            result["analysis_list"] = Record::array({grid});
        }
        Record signal = Record::array();
        Record noise = Record::array();
        for (double v : S)
            signal.push_back(round1(v));
        for (double v : P)
            noise.push_back(round1(v));
        result[grid]["signal" + suffix] = std::move(signal);
        result[grid]["noise" + suffix] = std::move(noise);
    }
    result["perf"] = Record{{"time_load_seconds", time_load}, {"time_calc_seconds", time_calc}};
    return {true, std::move(result)};
}

}  // namespace detail

std::pair<bool, Record> do_analysis(const Record& job, import_helpers::WorkData& work_data)
{
    return detail::analyse_single_raster(job, work_data, true);
}

}  // namespace import_f10k
