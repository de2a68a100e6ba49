/*
 * Turns one strip job into pixels of dB above the noise baseline. A job arrives as a record, is
 * decoded and range-checked, and its lines are then worked one by one: read the samples for each
 * FFT, average the squared magnitudes, take the strongest bin per pixel and subtract the
 * interpolated baseline. The mapping from pixels to bins depends only on the job, so it is made
 * once and shared by its lines. Reader state stays in one per-process slot between jobs, but the
 * recording file is closed when a job ends, whether it returns or throws.
 */
#include "spectrum/spectrum_worker.h"

#include "spectrum/spectrum_baseline.h"

#include "analysis/import_helpers.h"
#include "base/debug.h"
#include "runtime/multiprocessing_pool.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace spectrum_worker {

namespace {

using Complex = std::complex<float>;
const Half HALF_NAN = static_cast<Half>(std::numeric_limits<float>::quiet_NaN());

// f(k) for k in [0, n), eight at a time: loops of a known count are what
// the vectoriser takes at -O2.
template <class F>
void in_eights(std::size_t n, const F& f)
{
    // Whole blocks of eight first, then the rest singly, so each index is visited once and in
    // ascending order: n = 20 runs 0 to 15 in two blocks and 16 to 19 in the tail.
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8)
        for (std::size_t j = 0; j < 8; ++j)
            f(k + j);
    for (; k < n; ++k)
        f(k);
}

Record complex_record(std::complex<double> c) { return Record::array({c.real(), c.imag()}); }

std::complex<double> complex_of(const Record& r)
{
    if (r.is_number())
        return {r.get<double>(), 0.0};
    if (!r.is_array() || r.size() != 2)
        throw std::invalid_argument("a weight is a number or a pair [re, im]");
    return {r.at(0).get<double>(), r.at(1).get<double>()};
}

// The process's work data and the way of reading it was made for.
using WorkKey = std::tuple<std::string, std::string, std::string>;
std::optional<WorkKey> _work_key;
std::unique_ptr<import_helpers::WorkData> _work_data;

// Closes the file but keeps the work data, so the next job with the same key can reuse it. The
// path is cleared with the handle, so that the two agree.
void _release_file(import_helpers::WorkData& work)
{
    if (work.file)
        work.file->close();
    work.file.reset();
    work.current_filepath.clear();
}

import_helpers::WorkData& _work(const StripJob& job)
{
    // The settings are compared as their JSON text. The recording's path is no part of the key,
    // since it comes with each read window.
    WorkKey key{job.file_format, job.advanced_settings.dump(), job.read_mode};
    if (!_work_data || _work_key != key) {
        if (_work_data)
            _release_file(*_work_data);
        _work_data = std::make_unique<import_helpers::WorkData>();
        _work_data->iq_channel_selection = job.read_mode;
        _work_data->file_format = job.file_format;
        _work_data->advanced_settings = job.advanced_settings;
        _work_key = std::move(key);
    }
    return *_work_data;
}

import_helpers::Measurement chunks_of(const spectrum_geometry::Measurement& measurement)
{
    import_helpers::Measurement chunks;
    chunks.reserve(measurement.size());
    for (const spectrum_geometry::ReadWindow& w : measurement)
        chunks.push_back({w.path, w.offset, w.frames});
    return chunks;
}

// Linear interpolation with the end values held, for ascending positions.
void subtract_baseline(std::vector<double>& values, const std::vector<double>& position,
                       const spectrum_baseline::Baseline& baseline)
{
    // k is carried from pixel to pixel, so ascending positions walk the centres once. Centres 10
    // and 20 with -100 and -90 dB give -95 dB at position 15. The baseline must hold at least one
    // centre, as front() and back() are read unchecked.
    const std::vector<double>& x = baseline.centres;
    const std::vector<double>& y = baseline.db;
    std::size_t k = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double p = position[i];
        double level;
        if (p <= x.front())
            level = y.front();
        else if (p >= x.back())
            level = y.back();
        else {
            while (x[k + 1] < p)
                ++k;
            while (k > 0 && x[k] > p)
                --k;
            level = y[k] + (p - x[k]) / (x[k + 1] - x[k]) * (y[k + 1] - y[k]);
        }
        values[i] -= level;
    }
}

const multiprocessing_pool::JobRegistration strip_job_registration(STRIP_JOB, [](const Record& args) {
    return compute_strip(StripJob::from_record(args)).to_record();
});

} // namespace

Record StripJob::to_record() const
{
    Record r = {{"key", key},
                {"file_format", file_format},
                {"advanced_settings", advanced_settings},
                {"read_mode", read_mode},
                {"sampling_rate_hz", sampling_rate_hz},
                {"center_hz", center_hz},
                {"frames", frames},
                {"f0", f0},
                {"hz_per_pixel", hz_per_pixel},
                {"u0", u0},
                {"width", width}};
    // A line without measurements still gets its empty array: its place in the list is its line
    // number in the strip, and leaving it out would shift the lines after it.
    Record all = Record::array();
    for (const auto& line : lines) {
        Record measurements = Record::array();
        for (const auto& measurement : line) {
            Record reads = Record::array();
            for (const auto& w : measurement)
                reads.push_back(Record::array({w.path, w.offset, w.frames}));
            measurements.push_back(std::move(reads));
        }
        all.push_back(std::move(measurements));
    }
    r["lines"] = std::move(all);
    if (weights)
        r["weights"] = Record::array({complex_record(weights->first), complex_record(weights->second)});
    return r;
}

StripJob StripJob::from_record(const Record& r)
{
    try {
        StripJob job;
        job.key = r.at("key");
        job.file_format = r.at("file_format").get<std::string>();
        job.advanced_settings = r.at("advanced_settings");
        job.read_mode = r.at("read_mode").get<std::string>();
        job.sampling_rate_hz = r.at("sampling_rate_hz").get<double>();
        job.center_hz = r.at("center_hz").get<double>();
        job.frames = r.at("frames").get<std::int64_t>();
        job.f0 = r.at("f0").get<double>();
        job.hz_per_pixel = r.at("hz_per_pixel").get<double>();
        job.u0 = r.at("u0").get<std::int64_t>();
        job.width = r.at("width").get<std::int64_t>();
        for (const Record& line : r.at("lines")) {
            auto& measurements = job.lines.emplace_back();
            for (const Record& reads : line) {
                auto& measurement = measurements.emplace_back();
                for (const Record& w : reads)
                    measurement.push_back({w.at(0).get<std::string>(), w.at(1).get<std::int64_t>(),
                                           w.at(2).get<std::int64_t>()});
            }
        }
        if (const auto w = r.find("weights"); w != r.end() && !w->is_null())
            job.weights = Weights{complex_of(w->at(0)), complex_of(w->at(1))};
        if (job.read_mode != "a" && job.read_mode != "b" && job.read_mode != "ab")
            throw std::invalid_argument("read mode \"" + job.read_mode + "\"");
        // Written as !(x > 0) so that NaN is refused too, which x <= 0 would let through. A width
        // of 0 passes and gives a result without pixels.
        if (job.frames < 2 || job.width < 0 || !(job.hz_per_pixel > 0) || !(job.sampling_rate_hz > 0))
            throw std::invalid_argument("FFT length, width, resolution or rate out of range");
        return job;
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's exceptions do not derive from std::invalid_argument, so both kinds
        // are caught and leave as one type with one prefix.
        throw std::invalid_argument(std::string("malformed strip job: ") + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("malformed strip job: ") + e.what());
    }
}

Record StripResult::to_record() const
{
    return {{"key", key},
            {"values", record_codec::encode_array<Half>(values, {static_cast<std::size_t>(channels),
                                                                 static_cast<std::size_t>(lines),
                                                                 static_cast<std::size_t>(width)})}};
}

StripResult StripResult::from_record(const Record& r)
{
    StripResult result;
    result.key = r.at("key");
    std::vector<std::size_t> shape;
    result.values = record_codec::decode_array<Half>(r.at("values"), &shape);
    if (shape.size() != 3)
        throw std::invalid_argument("strip values are channels x lines x pixels");
    result.channels = static_cast<int>(shape[0]);
    result.lines = static_cast<std::int64_t>(shape[1]);
    result.width = static_cast<std::int64_t>(shape[2]);
    return result;
}

PixelBins pixel_bins(const StripJob& job)
{
    // Bin k lies at band_low + k * bin_hz, and pixel i covers r hertz around its centre. With a
    // rate of 1000 Hz, 10 frames, band centre 0, f0 = -500, u0 = 0, r = 250 and width 4, the bins
    // are 100 Hz apart and the pixels' lower edges are -625, -375, -125 and 125. That gives first
    // = 0, 2, 4, 7, stop = 9 and position = 0, 2.5, 5, 7.5.
    const double bin_hz = job.sampling_rate_hz / static_cast<double>(job.frames);
    const double band_low = job.center_hz - job.sampling_rate_hz / 2;
    const double r = job.hz_per_pixel;
    const auto width = static_cast<std::size_t>(job.width);
    PixelBins p;
    p.first.resize(width);
    p.inside.resize(width);
    p.position.resize(width);
    double last_lower = job.f0 + static_cast<double>(job.u0) * r - r / 2;
    for (std::size_t i = 0; i < width; ++i) {
        const double centre = job.f0 + static_cast<double>(job.u0 + static_cast<std::int64_t>(i)) * r;
        const double lower = centre - r / 2;
        last_lower = lower;
        // Rounding up picks the first bin at or above the lower edge, so a bin exactly on an edge
        // belongs to the pixel above it. The clamp keeps the index usable for pixels outside the
        // band, which inside[] marks.
        p.first[i] = std::clamp(static_cast<std::int64_t>(std::ceil((lower - band_low) / bin_hz)), std::int64_t{0},
                                job.frames - 1);
        p.inside[i] = centre >= band_low && centre < band_low + job.sampling_rate_hz;
        p.position[i] = (centre - band_low) / bin_hz;
    }
    p.stop = std::clamp(static_cast<std::int64_t>(std::ceil((last_lower + r - band_low) / bin_hz)), std::int64_t{1},
                        job.frames);
    // When pixels are narrower than bins, the last one may hold no bin, and its first then equals
    // stop: edges at 0.2 and 0.6 bins both round up to 1. Pulling first down to stop - 1 gives it
    // bin 0 to read.
    for (std::int64_t& first : p.first)
        first = std::min(first, p.stop - 1);
    return p;
}

std::vector<double> line_values(std::span<const double> power, const PixelBins& pixels, std::int64_t bins, int ffts)
{
    const spectrum_baseline::Baseline baseline = spectrum_baseline::noise_baseline_db(power, bins, ffts);
    const std::size_t width = pixels.first.size();
    std::vector<double> values(width);
    for (std::size_t i = 0; i < width; ++i) {
        const std::int64_t begin = pixels.first[i];
        // A pixel's range ends where the next one begins. Where pixels are narrower than bins the
        // range can be empty; the bin at begin is then the peak by itself, and neighbouring pixels
        // repeat it.
        const std::int64_t end = i + 1 < width ? pixels.first[i + 1] : pixels.stop;
        double peak = power[static_cast<std::size_t>(begin)];
        for (std::int64_t k = begin + 1; k < end; ++k)
            peak = std::max(peak, power[static_cast<std::size_t>(k)]);
        // The floor keeps the logarithm finite for zero power. The factor is 10, not 20, because
        // power holds squared magnitudes: a peak of 100 gives 20 dB, which a baseline of 5 dB
        // turns into 15.
        values[i] = 10 * std::log10(std::max(peak, spectrum_baseline::SMALLEST_NORMAL32));
    }
    subtract_baseline(values, pixels.position, baseline);
    // Done last, because the clamps in pixel_bins have given pixels beyond the band the power of
    // some bin within it, which would otherwise be drawn as signal.
    for (std::size_t i = 0; i < width; ++i)
        if (!pixels.inside[i])
            values[i] = std::numeric_limits<double>::quiet_NaN();
    return values;
}

StripResult compute_strip(const StripJob& job)
{
    std::optional<std::pair<Complex, Complex>> weights;
    if (job.weights)
        weights = std::pair{Complex(job.weights->first), Complex(job.weights->second)};
    const int channels = weights ? 1 : job.read_mode == "ab" ? 2 : 1;
    const auto n_lines = static_cast<std::int64_t>(job.lines.size());
    const auto frames = static_cast<std::size_t>(job.frames);
    const auto width = static_cast<std::size_t>(job.width);

    StripResult result;
    result.key = job.key;
    result.channels = channels;
    result.lines = n_lines;
    result.width = job.width;
    // Prefilled with NaN, so a line skipped below for want of samples needs no writing of its own.
    result.values.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(n_lines) * width, HALF_NAN);

    import_helpers::WorkData& work = _work(job);
    try {
        const PixelBins pixels = pixel_bins(job);
        const std::int64_t bins = spectrum_baseline::span_bins(job.sampling_rate_hz / static_cast<double>(job.frames));
        std::vector<std::vector<double>> power(static_cast<std::size_t>(channels), std::vector<double>(frames));
        std::vector<Complex> mixed;
        for (std::int64_t line = 0; line < n_lines; ++line) {
            int count = 0;
            for (const spectrum_geometry::Measurement& measurement : job.lines[static_cast<std::size_t>(line)]) {
                import_helpers::Loaded samples;
                try {
                    samples = import_helpers::load_data(work, chunks_of(measurement));
                } catch (const std::exception& e) {
                    // A failed read is logged and not counted, so the mean covers the FFTs that
                    // worked: with one of four unreadable, the sum is divided by 3. Errors thrown
                    // further down are outside this inner try and end the whole strip.
                    debug::debug_print("spectrum: cannot read " + (measurement.empty() ? std::string() : measurement[0].path) +
                                       ": " + e.what());
                    continue;
                }
                std::array<std::span<const Complex>, 2> data = samples.channel;
                if (weights) {
                    if (samples.count < 2)
                        throw std::invalid_argument("combined channels need both channels read");
                    mixed.resize(data[0].size());
                    for (std::size_t k = 0; k < mixed.size(); ++k)
                        mixed[k] = weights->first * data[0][k] + weights->second * data[1][k];
                    // The span now points into mixed, which is declared outside the loops and is
                    // used up below before the next measurement overwrites it.
                    data[0] = mixed;
                }
                for (int c = 0; c < channels; ++c) {
                    // The loops below run to frames with no further check, so a read of another
                    // length has to stop here.
                    if (data[static_cast<std::size_t>(c)].size() != frames)
                        throw std::invalid_argument("a measurement of " + std::to_string(data[static_cast<std::size_t>(c)].size()) +
                                                    " frames for an FFT of " + std::to_string(frames));
                    const std::span<const float> magnitude =
                        import_helpers::magnitude_spectrum(work, data[static_cast<std::size_t>(c)]);
                    double* acc = power[static_cast<std::size_t>(c)].data();
                    const float* m = magnitude.data();
                    // The line's first FFT assigns instead of adding, which wipes what the
                    // previous line left in the shared buffer. Powers are averaged, not
                    // magnitudes: magnitudes 3 and 4 give (9 + 16) / 2 = 12.5.
                    if (count == 0)
                        in_eights(frames, [acc, m](std::size_t k) {
                            acc[k] = static_cast<double>(m[k]) * static_cast<double>(m[k]);
                        });
                    else
                        in_eights(frames, [acc, m](std::size_t k) {
                            acc[k] += static_cast<double>(m[k]) * static_cast<double>(m[k]);
                        });
                }
                ++count;
            }
            if (count == 0)
                continue;
            for (int c = 0; c < channels; ++c) {
                std::vector<double>& p = power[static_cast<std::size_t>(c)];
                if (count > 1)
                    in_eights(frames, [&p, count](std::size_t k) { p[k] /= count; });
                const std::vector<double> values = line_values(p, pixels, bins, count);
                Half* out = result.values.data() + (static_cast<std::size_t>(c) * static_cast<std::size_t>(n_lines) +
                                                    static_cast<std::size_t>(line)) * width;
                for (std::size_t i = 0; i < width; ++i)
                    out[i] = static_cast<Half>(values[i]);
            }
        }
    } catch (...) {
        // The work data outlives the job, so without this an error would leave the recording open
        // after compute_strip has ended.
        _release_file(work);
        throw;
    }
    _release_file(work);
    return result;
}

} // namespace spectrum_worker
