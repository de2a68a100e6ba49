// The jobs of an import run: their templates, the reads they take, the
// line grid, and the calibration and analysis jobs of a file block.
#include "analysis/import_generator.h"
#include "analysis/import_generator_detail.h"

#include "analysis/import_calibration.h"
#include "base/import_constants.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace import_generator {

using namespace std::chrono;
using import_constants::CalibrationMethod;
using import_constants::ImportMethod;
using namespace detail;

namespace {

// Methods that take the fm parameters in build_job_template; whatever is neither here nor in is_mw
// takes the sw ones.
bool is_fm_group(const std::string& name)
{
    return name == ImportMethod::CARRIER_FM || name == ImportMethod::CARRIER_FM50 ||
           name == ImportMethod::CARRIER_OIRT || name == ImportMethod::CARRIER_NOAA;
}

// Place of the recording's first frame in the numbering of the block. The recording covers the
// frames from here up to, but not including, entry_first + entry_frames.
std::int64_t entry_first(const Record& e) { return e.at("global_frame_index").get<std::int64_t>(); }

// Whole milliseconds of a non-negative span, as days, seconds and microseconds give them.
long long whole_ms(microseconds span) { return floor_div(span.count(), 1000); }

// Smallest integer >= n whose prime factors are all at most 11.
std::int64_t fast_length(std::int64_t n)
{
    // Starting at 1 or above matters: a zero would be divided by 2 without end in the loop below.
    for (std::int64_t m = std::max<std::int64_t>(n, 1);; ++m) {
        std::int64_t r = m;
        for (std::int64_t p : {2, 3, 5, 7, 11})
            while (r % p == 0)
                r /= p;
        // Nothing is left once all small factors are divided out. For n = 13 the 13 remains, so
        // the search goes on to 14 = 2 * 7 and returns that.
        if (r == 1)
            return m;
    }
}

// The measurement at block frame `frame` from `cur` on (forward only), or
// none when the block ends first; `cur` is left at the recording searched to.
std::optional<Record> measurement_at(const FileList& block, std::size_t& cur, std::int64_t frame,
                                     std::int64_t fft_frames)
{
    // The frame just behind a recording belongs to the next one: with frames 0 to 999 in the first
    // recording, frame 1000 moves `cur` on.
    while (cur < block.size() && frame >= entry_first(block[cur]) + entry_frames(block[cur]))
        ++cur;
    if (cur >= block.size())
        return std::nullopt;
    const std::int64_t num = entry_frames(block[cur]);
    const std::int64_t offset = frame - entry_first(block[cur]);
    const std::string path = block[cur].at("path").get<std::string>();
    if (offset + fft_frames <= num)
        return Record::array({Record::array({path, offset, fft_frames})});
    // In the last recording a measurement that would run over the end is given up, not shortened.
    if (cur + 1 >= block.size())
        return std::nullopt;
    // Joins the end of one recording to the start of the next. With 1000 frames, an offset of 900
    // and 256 frames wanted, 100 come from here and 156 from the next.
    return Record::array({Record::array({path, offset, num - offset}),
                          Record::array({block[cur + 1].at("path").get<std::string>(), std::int64_t{0},
                                         fft_frames - (num - offset)})});
}

}  // namespace


// The one place where the carrier sizes are worked out: build_job_template puts them into the
// jobs, and carrier_worker_bytes reckons with the same numbers, so the two cannot drift apart.
Record carrier_job_parameters(const Record& source, std::int64_t sampling_rate_hz)
{
    const double q = static_cast<double>(sampling_rate_hz) / source.at("carrier_fft_resolution_hz").get<double>();
    // Nearest whole number of frames for the resolution asked for, and at least 2: a rate of
    // 100000 with 0.3 Hz gives 333333.
    const std::int64_t frames = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::nearbyint(q)));
    std::int64_t length = fast_length(frames);
    // The length must also be even, so odd results are passed over: 11 frames give 11 at first,
    // then 12.
    while (length % 2 == 1)
        length = fast_length(length + 1);
    Record out = Record::object();
    out["carrier_fft_frames"] = frames;
    out["carrier_fft_len"] = length;
    out["carrier_window_hz"] = source.at("carrier_window_hz");
    out["carrier_min_separation_hz"] = source.at("carrier_min_separation_hz");
    out["carrier_snr_floor_db"] = source.at("carrier_snr_floor_db");
    out["sampling_rate_hz"] = sampling_rate_hz;
    out["center_frequency_hz"] = source.at("center_frequency_hz");
    return out;
}

std::int64_t carrier_worker_bytes(std::int64_t sampling_rate_hz, const Record& source, int num_iq_channels)
{
    const Record c = carrier_job_parameters(source, sampling_rate_hz);
    const std::int64_t frames = c.at("carrier_fft_frames").get<std::int64_t>();
    const std::int64_t length = c.at("carrier_fft_len").get<std::int64_t>();
    // A channel count of zero or less is reckoned as one.
    const std::int64_t channels = std::max(num_iq_channels, 1);
    // With more than one channel the first term grows twice, by the number of channels and by a
    // further factor of 2. For 1000 frames, length 1000 and two channels that is 32000 + 4000 +
    // 20000 = 56000 bytes.
    return frames * 8 * channels * (num_iq_channels > 1 ? 2 : 1) + frames * 4 + length * 20;
}

// Half the rate to each side of the centre, drawn in by 200 Hz at both ends: a centre of 1000000
// and a rate of 200000 give 900200 to 1099800.
std::pair<double, double> calibration_reference_band(double center_frequency_hz, double sampling_rate_hz)
{
    return {center_frequency_hz - sampling_rate_hz / 2.0 + 200.0, center_frequency_hz + sampling_rate_hz / 2.0 - 200.0};
}

Record build_calibration_template(const Record& parameters, std::int64_t center_frequency_hz,
                                  std::int64_t sampling_rate_hz)
{
    const double rate = static_cast<double>(sampling_rate_hz);
    std::int64_t fft_frames = 1;
    // Takes the smallest power of two not below the rate, so the resolution is 1 Hz or finer:
    // 96000 gives 131072 frames and about 0.732 Hz.
    while (fft_frames < sampling_rate_hz)
        fft_frames *= 2;
    const double resolution = rate / static_cast<double>(fft_frames);
    Record t = Record::object();
    t["command"] = "calibration";
    t["file_format"] = parameters.at("file_format");
    t["advanced_settings"] = parameters.at("advanced_settings");
    t["center_frequency_hz"] = center_frequency_hz;
    t["sampling_rate_hz"] = sampling_rate_hz;
    // Calibration reads channel a, whatever selection the parameters hold for the analysis.
    t["iq_channel_selection"] = "a";
    t["fft_frames"] = fft_frames;
    t["fft_resolution_hz"] = resolution;
    // The lower edge of the recording, counted in steps of the resolution, is seldom whole. The
    // nearest integer becomes the index offset and the rest is kept in hertz: for a centre of
    // 1000000 and a rate of 96000 the position is 1299797.33, the offset 1299797 and the
    // difference about -0.244 Hz.
    const double position = (static_cast<double>(center_frequency_hz) - rate / 2.0) / resolution;
    const double offset = std::nearbyint(position);
    t["fft_index_offset"] = static_cast<long long>(offset);
    t["fft_index_offset_diff_hz"] = (offset - position) * resolution;
    return t;
}

// Holds what the lines of a file block have in common. _create_analysis_jobs copies it for each
// line and adds index, date, new_block and the measurements. A parameter missing from `source`
// makes at() throw.
Record build_job_template(const Record& source, std::int64_t sampling_rate_hz, double scale_factor)
{
    const std::string name = source.at("analysis_name").get<std::string>();
    const double resolution = source.at("fft_resolution_hz").get<double>();
    const std::int64_t fft_frames = trunc_ll(static_cast<double>(sampling_rate_hz) / resolution);
    Record t = Record::object();
    t["command"] = "analysis";
    t["import_method"] = name;
    t["file_format"] = source.at("file_format");
    t["advanced_settings"] = source.at("advanced_settings");
    t["fft_frames"] = fft_frames;
    t["noise_bandwidth_khz"] = source.at("noise_bandwidth_khz");
    t["dbw_width_multiplier"] = source.at("dbw_width_multiplier");
    t["fft_measurements_per_khz"] = trunc_ll(1000.0 / resolution);
    t["iq_channel_selection"] = source.at("iq_channel_selection");
    // Dividing by the number of frames makes up for the length of the transform: 1000 frames and a
    // scale_factor of 1 give 0.002.
    t["scale_factor"] = 2.0 / static_cast<double>(fft_frames) * scale_factor;
    if (is_mw(name)) {
        for (const char* tag : {"9k", "10k"}) {
            const std::string s = tag;
            for (const std::string& key : std::initializer_list<std::string>{
                     "frequency_range_" + s + "_khz", "num_channels_" + s, "fft_first_slot_" + s, "fft_last_slot_" + s})
                t[key] = source.at(key);
        }
        const long long start = source.at("fft_frequency_start_hz").get<long long>();
        // The usable edges in whole kHz, both rounded down. A station outside of them is dropped
        // below, one right on an edge stays.
        const long long low = floor_div(source.at("fft_first_full_usable_khz_hz").get<long long>(), 1000);
        const long long high = floor_div(source.at("fft_last_full_usable_khz_hz").get<long long>(), 1000);
        Record includes = Record::array();
        for (const auto& v : source.at("off_channel_includes_khz")) {
            const double ocf = v.get<double>();
            if (ocf < static_cast<double>(low) || ocf > static_cast<double>(high))
                continue;
            const long long src = trunc_ll((ocf * 1000.0 - static_cast<double>(start)) / resolution);
            // Rounds to the nearest 10 kHz channel, with halves going up. For 693 kHz, a start of
            // 500000 Hz and a resolution of 100 Hz, `src` is slot 1930; the channel is 690 kHz and
            // `dst` slot 1900.
            const long long dst_freq = trunc_ll((ocf * 1000.0 + 5000.0) / 10000.0) * 10000;
            const long long dst = trunc_ll(static_cast<double>(dst_freq - start) / resolution);
            includes.push_back(Record{{"src", src}, {"dst", dst}});
        }
        t["off_channel_includes_index_10k"] = std::move(includes);
        // the 9 kHz method takes no off-channel stations
        t["off_channel_includes_index_9k"] = Record::array();
    } else if (is_fm_group(name)) {
        for (const char* key : {"num_channels_fm", "fft_first_slot_fm", "fft_last_slot_fm", "khz_per_channel"})
            t[key] = source.at(key);
        // Replaces the whole number set further up by the exact quotient: at a resolution of 300
        // Hz it is 3.33 and not 3.
        t["fft_measurements_per_khz"] = 1000.0 / resolution;
    } else {
        for (const char* key : {"num_channels_sw", "fft_first_slot_sw", "fft_last_slot_sw", "khz_per_channel"})
            t[key] = source.at(key);
    }
    // The carrier fields go into the template of this method alone, and _create_analysis_jobs
    // tells by carrier_fft_frames whether a line needs a carrier window.
    if (name == ImportMethod::CARRIER_MW_COUNT) {
        const Record carrier = carrier_job_parameters(source, sampling_rate_hz);
        for (const auto& [key, value] : carrier.items())
            t[key] = value;
    }
    return t;
}

// Collects one unbroken run of frames over as many recordings as it takes, where measurement_at
// joins two at most. Gives the full number of frames or none. The recordings must be in rising
// order of their frames.
std::optional<Record> chunks_spanning(const FileList& file_list, std::int64_t frame_index, std::int64_t frames)
{
    if (frame_index < 0)
        return std::nullopt;
    Record chunks = Record::array();
    for (const auto& file : file_list) {
        const std::int64_t start = entry_first(file);
        const std::int64_t end = start + entry_frames(file);
        if (frame_index >= end)
            continue;
        // The wanted frame lies before this recording and behind the one before it, so the run
        // would have a hole.
        if (frame_index < start)
            return std::nullopt;
        // Takes what this recording still has, at most what is missing. With recordings of 1000
        // frames, a start at 900 and 1200 frames wanted, the counts are 100, 1000 and 100.
        const std::int64_t count = std::min(end - frame_index, frames);
        chunks.push_back(Record::array({file.at("path"), frame_index - start, count}));
        frame_index += count;
        frames -= count;
        if (frames == 0)
            return chunks;
    }
    // The recordings ended while frames were still missing.
    return std::nullopt;
}

// Lays the lines on a raster that starts from whole minutes, each line in the middle of its
// interval. With 60000 ms and a start at 12:00:10 the first line is 12:01:00; its interval begins
// 20 s into the block, which at a rate of 96000 gives frame 1920001. The interval must be
// positive, or the loops would not move on.
LineGrid line_grid(UtcTime block_start, UtcTime block_end, long long time_interval_ms, std::int64_t sampling_rate_hz)
{
    const microseconds step = milliseconds(time_interval_ms);
    // Reckoned in microseconds, so an odd number of milliseconds keeps its half: 5 ms give 2500
    // µs.
    const microseconds half_interval(std::llround(static_cast<double>(time_interval_ms) / 2.0 * 1000.0));
    // The extra millisecond puts the first line strictly behind start plus half an interval, so
    // the initial frame offset comes out positive.
    const UtcTime moved = block_start + half_interval + milliseconds(1);
    LineGrid grid;
    grid.first_line = floor<minutes>(moved);
    while (grid.first_line < moved)
        grid.first_line += step;
    // Two minutes on from the floored minute is always behind block_end, so the search starts
    // beyond it and steps back to the last line that is not later: for 12:10:05 it starts at
    // 12:12:00.
    grid.last_line = floor<minutes>(block_end) + minutes(2);
    while (grid.last_line > block_end)
        grid.last_line -= step;
    const double initial_offset_s = duration<double>(grid.first_line - block_start - half_interval).count();
    grid.frame_offset_initial = trunc_ll(initial_offset_s * static_cast<double>(sampling_rate_hz) + 1.0);
    return grid;
}

// Tests first whether the method can work on this recording, then sets up a job for each
// calibration interval and one more for the end of the block. A refusal comes back as false with
// its message. `file_list` must not be empty, as the last job starts from its last entry.
Jobs Generator::_create_calibration_jobs(const FileList& file_list, std::int64_t center_frequency_hz,
                                         std::int64_t sampling_rate_hz, UtcTime time_start, UtcTime time_end,
                                         std::int64_t frame_offset_initial)
{
    const Record& p = _parameters;
    const std::string method = p.at("calibration_method").get<std::string>();
    const double rate = static_cast<double>(sampling_rate_hz);
    const auto band =
        calibration_reference_band(static_cast<double>(center_frequency_hz), static_cast<double>(sampling_rate_hz));
    const double reference1 = p.at("calibration_reference1_hz").get<double>();
    const double reference2 = p.at("calibration_reference2_hz").get<double>();
    const auto inside = [&](double f) { return band.first <= f && f <= band.second; };
    if (method == CalibrationMethod::KNOWN_1 || method == CalibrationMethod::KNOWN_1_ABS ||
        method == CalibrationMethod::KNOWN_2) {
        // With KNOWN_2 a first reference of 0 is let through without the band test; the second
        // reference has no such exception.
        if (!(method == CalibrationMethod::KNOWN_2 && reference1 == 0) && !inside(reference1))
            return {false, {}, "Reference frequency #1 is outside of the frequency range of the recording"};
    }
    if (method == CalibrationMethod::KNOWN_2 && !inside(reference2))
        return {false, {}, "Reference frequency #2 is outside of the frequency range of the recording"};
    if (const auto undefined = import_calibration::undefined_deviation_message(
            method, reference1, reference2, p.at("calibration_sdr_clock_deviation").get<double>(),
            p.at("center_frequency_hz").get<double>()))
        return {false, {}, *undefined};
    // The passive methods work on the channels of a raster and not on a reference, so here the
    // number of channels within the recording is what counts.
    if (method == CalibrationMethod::PASSIVE || method == CalibrationMethod::PASSIVE_10K) {
        const std::size_t slots = import_calibration::raster_slots(method, center_frequency_hz, sampling_rate_hz).size();
        if (slots < static_cast<std::size_t>(import_calibration::PASSIVE_MINIMUM_SLOTS))
            return {false, {},
                    fmt::format("Error: Passive calibration needs at least {} medium wave channels of the {} kHz "
                                "raster in the recording; this one holds {}",
                                import_calibration::PASSIVE_MINIMUM_SLOTS,
                                import_calibration::raster_of(method).spacing / 1000, slots)};
    }

    Record t = Record::object();
    t["command"] = "calibration";
    t["calibration"] = Record{{"method", method},
                              {"reference1_hz", p.at("calibration_reference1_hz")},
                              {"reference2_hz", p.at("calibration_reference2_hz")},
                              {"sdr_clock_deviation", p.at("calibration_sdr_clock_deviation")}};
    t.update(build_calibration_template(p, p.at("center_frequency_hz").get<std::int64_t>(), sampling_rate_hz));
    const std::int64_t fft_frames = t.at("fft_frames").get<std::int64_t>();

    const long long count = p.at("calibration_measurements_per_interval").get<long long>();
    const microseconds interval = minutes(p.at("calibration_interval_minutes").get<long long>());
    std::vector<Record> jobs;
    std::size_t cur = 0;
    // Does for a known recording and offset what measurement_at does for a block frame. The
    // periodic jobs and the final one share it, each with a position of its own.
    const auto make_measurement = [&](std::size_t c, std::int64_t off) -> std::optional<Record> {
        const Record& e = file_list[c];
        const std::int64_t num = entry_frames(e);
        const std::string path = e.at("path").get<std::string>();
        if (off + fft_frames <= num)
            return Record::array({Record::array({path, off, fft_frames})});
        if (c + 1 >= file_list.size())
            return std::nullopt;
        return Record::array({Record::array({path, off, num - off}),
                              Record::array({file_list[c + 1].at("path").get<std::string>(), std::int64_t{0},
                                             fft_frames - (num - off)})});
    };
    // The end is tested at the bottom, so a job is tried at time_start even when the block holds
    // no full interval.
    for (UtcTime time = time_start;;) {
        Record job = t;
        job["index"] = jobs.size();
        job["date"] = to_record_date(time);
        // Time since the first job in whole milliseconds, turned into frames: 10 minutes at a rate
        // of 96000 are 57600000.
        const std::int64_t first_frame = sampling_rate_hz * whole_ms(time - time_start) / 1000;
        Record measurements = Record::array();
        for (long long m = 0;; ++m) {
            const std::int64_t frame = first_frame + fft_frames * m + frame_offset_initial;
            bool past = false;
            // Unlike in measurement_at, the position can go back as well: when the measurements of
            // a job reach beyond the next interval, the next job starts earlier than the last one
            // ended. The recordings must join without a hole in their frame numbers, so that each
            // frame belongs to one of them.
            while (cur < file_list.size()) {
                if (frame < entry_first(file_list[cur])) {
                    if (cur == 0)
                        break;
                    --cur;
                } else if (frame < entry_first(file_list[cur]) + entry_frames(file_list[cur])) {
                    break;
                } else {
                    ++cur;
                }
            }
            if (cur >= file_list.size())
                past = true;
            if (past)
                break;
            auto measurement = make_measurement(cur, frame - entry_first(file_list[cur]));
            if (!measurement)
                break;
            measurements.push_back(std::move(*measurement));
            if (static_cast<long long>(measurements.size()) >= count)
                break;
        }
        // A job cut short by the end of the block is kept with the measurements it got; one
        // without any ends the series.
        if (measurements.empty())
            break;
        job["measurement_list"] = std::move(measurements);
        jobs.push_back(std::move(job));
        time += interval;
        if (time >= time_end)
            break;
    }

    // the final job measures the end of the block
    {
        Record job = t;
        job["index"] = jobs.size();
        std::size_t c = file_list.size() - 1;
        // Counts back from the end of the block by all the frames needed. If the last recording
        // has 1000 and 3000 are wanted, this gives -2000, and a recording of 5000 before it turns
        // that into offset 3000.
        std::int64_t off = entry_frames(file_list[c]) - fft_frames * count;
        while (off < 0 && c > 0) {
            --c;
            off += entry_frames(file_list[c]);
        }
        // The block is shorter than the measurements asked for, so they start at its first frame
        // and there will be fewer of them.
        if (off < 0)
            off = 0;
        Record measurements = Record::array();
        std::optional<std::int64_t> first_block_frame;
        for (long long m = 0;; ++m) {
            while (c < file_list.size() && off >= entry_frames(file_list[c])) {
                off -= entry_frames(file_list[c]);
                ++c;
            }
            if (c >= file_list.size())
                break;
            auto measurement = make_measurement(c, off);
            if (!measurement)
                break;
            // Kept for the date of the job, which is worked out from its first measurement alone.
            if (!first_block_frame)
                first_block_frame = entry_first(file_list[c]) + off;
            measurements.push_back(std::move(*measurement));
            if (static_cast<long long>(measurements.size()) >= count)
                break;
            off += fft_frames;
        }
        if (!measurements.empty()) {
            // dated where its samples lie on the block's time line, as the periodic jobs are
            const double seconds = static_cast<double>(*first_block_frame - frame_offset_initial) / rate;
            // Undoes the reckoning of the periodic jobs, which add frame_offset_initial to the
            // frame: a first frame equal to that offset is dated time_start, an earlier one before
            // it.
            job["date"] = to_record_date(time_start + seconds_to_us(seconds));
            job["measurement_list"] = std::move(measurements);
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty())
        return {false, {}, "Recording is too short for analysis"};
    return {true, std::move(jobs), ""};
}

// Sets up a job for each time_step from time_start on. time_start and frame_offset_initial belong
// together, as line_grid gives them: the offset is the first frame of the interval whose line is
// dated time_start.
Jobs Generator::_create_analysis_jobs(const FileList& file_list, bool new_block, std::int64_t sampling_rate_hz,
                                      UtcTime time_start, UtcTime time_end, microseconds time_step,
                                      std::int64_t frame_offset_initial)
{
    const Record& p = _parameters;
    const Record tmpl = build_job_template(p, sampling_rate_hz, file_list.at(0).at("scale_factor").get<double>());
    const double rate = static_cast<double>(sampling_rate_hz);
    const double interval_ms = p.at("time_interval_ms").get<double>();
    const std::int64_t frames_per_interval = trunc_ll(rate * interval_ms / 1000.0);
    const std::int64_t count = trunc_ll(p.at("measurements_per_minute").get<double>() * interval_ms / 60000.0);
    // Dividing by count + 1 leaves a span free behind the last start. At a rate of 96000 with
    // 60000 ms and 5 measurements a minute, 5760000 frames give a spacing of 960000.
    const std::int64_t spacing = trunc_ll(static_cast<double>(frames_per_interval) / static_cast<double>(count + 1));
    const std::int64_t fft_frames = tmpl.at("fft_frames").get<std::int64_t>();
    const auto carrier_frames = tmpl.find("carrier_fft_frames");

    std::vector<Record> jobs;
    std::size_t cur = 0;
    for (UtcTime time = time_start;;) {
        Record job = tmpl;
        job["index"] = jobs.size();
        job["date"] = to_record_date(time);
        // The caller's flag goes to the first line alone, so OrlSummary::add counts a block at
        // most once.
        job["new_block"] = jobs.empty() ? new_block : false;
        const std::int64_t line_first = sampling_rate_hz * whole_ms(time - time_start) / 1000;
        // An earlier line has moved `cur` beyond the last recording, and as measurement_at never
        // moves it back, no further line can be filled.
        if (cur >= file_list.size())
            break;
        Record measurements = Record::array();
        for (std::int64_t m = 0;; ++m) {
            const std::int64_t frame = line_first + spacing * m + frame_offset_initial;
            auto measurement = measurement_at(file_list, cur, frame, fft_frames);
            if (!measurement)
                break;
            measurements.push_back(std::move(*measurement));
            // Tested after the measurement is added, so a line gets one even when `count` comes
            // out as 0 for a short interval.
            if (static_cast<std::int64_t>(measurements.size()) >= count)
                break;
        }
        // A line that the end of the block cuts short stays with fewer measurements; the first
        // line without any ends the series.
        if (measurements.empty())
            break;
        job["measurement_list"] = std::move(measurements);
        if (carrier_frames != tmpl.end()) {
            auto window = _carrier_window(file_list, line_first + frame_offset_initial, frames_per_interval,
                                          carrier_frames->get<std::int64_t>());
            // A line whose window does not fit is still analysed; it just goes without this key.
            if (window)
                job["carrier_measurement_list"] = Record::array({std::move(*window)});
        }
        jobs.push_back(std::move(job));
        time += time_step;
        if (time >= time_end)
            break;
    }
    if (jobs.empty())
        return {false, {}, "Recording is too short for analysis"};
    return {true, std::move(jobs), ""};
}

// One unbroken stretch from the middle of the line's interval: with 5760000 frames in the interval
// and 960000 wanted it starts 2400000 frames after the interval does.
std::optional<Record> Generator::_carrier_window(const FileList& file_list, std::int64_t interval_first_frame,
                                                 std::int64_t frames_per_interval, std::int64_t frames)
{
    const std::int64_t block_frames = entry_first(file_list.back()) + entry_frames(file_list.back());
    std::int64_t start = interval_first_frame + floor_div(frames_per_interval, 2) - floor_div(frames, 2);
    // Near the edges the window is shifted into the block instead of being shortened. In a block
    // with fewer frames than wanted the 0 wins, and chunks_spanning then finds too few frames and
    // gives none.
    start = std::max<std::int64_t>(0, std::min(start, block_frames - frames));
    return chunks_spanning(file_list, start, frames);
}

}  // namespace import_generator
