#include "analysis/import_generator.h"

#include "analysis/document_lock.h"
#include "analysis/import_calibration.h"
#include "analysis/import_helpers.h"
#include "base/import_constants.h"
#include "base/helpers.h"
#include "base/json_writer.h"
#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "base/perf.h"
#include "base/preferences.h"
#include "base/version.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace import_generator {

namespace fs = std::filesystem;
using namespace std::chrono;
using import_constants::CalibrationMethod;
using import_constants::ImportMethod;

namespace {

long long floor_div(long long a, long long b) { return helpers::floor_div(a, b); }

// Python int(): toward zero.
long long trunc_ll(double x) { return static_cast<long long>(std::trunc(x)); }

bool is_mw(const std::string& name)
{
    return name == ImportMethod::CARRIER_10K || name == ImportMethod::CARRIER_9K || name == ImportMethod::CARRIER_MW ||
           name == ImportMethod::CARRIER_MW_COUNT;
}

bool is_fm_group(const std::string& name)
{
    return name == ImportMethod::CARRIER_FM || name == ImportMethod::CARRIER_FM50 ||
           name == ImportMethod::CARRIER_OIRT || name == ImportMethod::CARRIER_NOAA;
}

// A number as messages print it: integers plainly, reals in their shortest form.
std::string plain_number(const Record& v)
{
    if (v.is_number_float())
        return json_writer::format_real(v.get<double>());
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// Python's round(x, digits) (correct decimal rounding of the binary value).
double round_digits(double x, int digits)
{
    if (!std::isfinite(x))
        return x;
    return std::stod(fmt::format("{:.{}f}", x, digits));
}

microseconds seconds_to_us(double seconds) { return microseconds(std::llround(seconds * 1e6)); }

UtcTime entry_date(const Record& entry) { return from_record_date(entry.at("date")); }

UtcTime entry_end(const Record& entry)
{
    return entry_date(entry) + seconds_to_us(entry.at("duration_seconds").get<double>());
}

std::int64_t entry_frames(const Record& e) { return e.at("num_frames").get<std::int64_t>(); }
std::int64_t entry_first(const Record& e) { return e.at("global_frame_index").get<std::int64_t>(); }

// Whole milliseconds of a non-negative span, as days, seconds and microseconds give them.
long long whole_ms(microseconds span) { return floor_div(span.count(), 1000); }

// Smallest integer >= n whose prime factors are all at most 11.
std::int64_t fast_length(std::int64_t n)
{
    for (std::int64_t m = std::max<std::int64_t>(n, 1);; ++m) {
        std::int64_t r = m;
        for (std::int64_t p : {2, 3, 5, 7, 11})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

// The measurement at block frame `frame` from `cur` on (forward only), or
// none when the block ends first; `cur` is left at the recording searched to.
std::optional<Record> measurement_at(const FileList& block, std::size_t& cur, std::int64_t frame,
                                     std::int64_t fft_frames)
{
    while (cur < block.size() && frame >= entry_first(block[cur]) + entry_frames(block[cur]))
        ++cur;
    if (cur >= block.size())
        return std::nullopt;
    const std::int64_t num = entry_frames(block[cur]);
    const std::int64_t offset = frame - entry_first(block[cur]);
    const std::string path = block[cur].at("path").get<std::string>();
    if (offset + fft_frames <= num)
        return Record::array({Record::array({path, offset, fft_frames})});
    if (cur + 1 >= block.size())
        return std::nullopt;
    return Record::array({Record::array({path, offset, num - offset}),
                          Record::array({block[cur + 1].at("path").get<std::string>(), std::int64_t{0},
                                         fft_frames - (num - offset)})});
}

// From the system's memory figures (bytes); 0 when unknown.
std::int64_t meminfo_bytes(const char* key) { return osapi_process::meminfo_bytes(key).value_or(0); }

double free_memory_gb() { return static_cast<double>(meminfo_bytes("MemFree:")) / 1e9; }

ImageExport& image_export_hook()
{
    static ImageExport hook;
    return hook;
}

}  // namespace

std::int64_t to_record_date(UtcTime t) { return t.time_since_epoch().count(); }

UtcTime from_record_date(const Record& value) { return UtcTime(microseconds(value.get<std::int64_t>())); }

void set_image_export(ImageExport image_export) { image_export_hook() = std::move(image_export); }

// ---- FFT geometry ------------------------------------------------------------------

Check build_geometry(Record& parameters, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                     int num_iq_channels, const std::string& file_format)
{
    if (sampling_rate_hz < 1 || sampling_rate_hz > sdr_wav_header::kMaxSamplingRateHz ||
        center_frequency_hz < -sdr_wav_header::kMaxCenterFrequencyHz ||
        center_frequency_hz > sdr_wav_header::kMaxCenterFrequencyHz)
        return {false, fmt::format("Error: A sampling rate of {} Hz at a centre frequency of {} Hz cannot be analysed",
                                   sampling_rate_hz, center_frequency_hz)};
    parameters["file_format"] = file_format;
    parameters["num_iq_channels"] = num_iq_channels;
    parameters["center_frequency_hz"] = center_frequency_hz;
    const double half = static_cast<double>(sampling_rate_hz) / 2.0;
    const long long start = trunc_ll(static_cast<double>(center_frequency_hz) - half);
    const long long stop = trunc_ll(static_cast<double>(center_frequency_hz) + half);
    parameters["fft_frequency_start_hz"] = start;

    const std::string name = parameters.at("analysis_name").get<std::string>();
    const double resolution = parameters.at("fft_resolution_hz").get<double>();
    long long first_usable = 0;
    long long last_usable = 0;
    if (name == ImportMethod::CARRIER_FM || name == ImportMethod::CARRIER_FM50 || name == ImportMethod::CARRIER_NOAA) {
        const long long spacing = std::llround(parameters.at("khz_per_channel").get<double>() * 1000.0);
        const long long minimum = std::max(start + 120000, 120000LL);
        first_usable = floor_div(start, spacing) * spacing;
        if (first_usable < minimum)
            first_usable += (minimum - first_usable + spacing - 1) / spacing * spacing;
        const long long maximum = stop - 120000;
        last_usable = floor_div(stop, spacing) * spacing + spacing;
        if (last_usable > maximum)
            last_usable -= (last_usable - maximum + spacing - 1) / spacing * spacing;
    } else {
        long long first_whole = floor_div(start, 1000) * 1000 + 1000;
        if (first_whole < 0)
            first_whole += (-first_whole + 999) / 1000 * 1000;
        first_usable = first_whole + 10000;
        last_usable = floor_div(stop, 1000) * 1000 - 10000;
    }
    parameters["fft_first_full_usable_khz_hz"] = first_usable;
    parameters["fft_last_full_usable_khz_hz"] = last_usable;

    const bool mw = is_mw(name);
    if (mw && (first_usable > 1710000 || last_usable < 530000))
        return {false, fmt::format("Error: Medium Wave not in frequency range of recording ({:.3f}-{:.3f} MHz)",
                                   static_cast<double>(start) / 1000000.0, static_cast<double>(stop) / 1000000.0)};

    struct RasterRow {
        const char* tag;
        long long first;
        long long last;
        long long step;
    };
    std::vector<RasterRow> rasters;
    if (mw) {
        rasters = {{"10k", 500, 1710, 10}, {"9k", 531, 1701, 9}};
    } else {
        const long long step = std::llround(parameters.at("khz_per_channel").get<double>());
        if (name == ImportMethod::CARRIER_FM || name == ImportMethod::CARRIER_FM50)
            rasters = {{"fm", 76000, 108000, step}};
        else if (name == ImportMethod::CARRIER_OIRT)
            rasters = {{"fm", 65750, 74000, step}};
        else if (name == ImportMethod::CARRIER_NOAA)
            rasters = {{"fm", 162400, 162550, step}};
        else
            rasters = {{"sw", 0, 999999, step}};
    }
    const long long F = floor_div(first_usable, 1000);
    const long long L = floor_div(last_usable, 1000);
    for (const auto& r : rasters) {
        long long first = r.first;
        if (first < F)
            first += (F - first + r.step - 1) / r.step * r.step;
        long long last = r.last;
        if (last > L)
            last -= (last - L + r.step - 1) / r.step * r.step;
        if (last < first)
            return {false, "Error: Available bandwidth is too small for import"};
        const std::string tag = r.tag;
        parameters["frequency_range_" + tag + "_khz"] = Record{{"first", first}, {"last", last}};
        parameters["num_channels_" + tag] = (last - first) / r.step + 1;
        parameters["fft_first_slot_" + tag] = trunc_ll(static_cast<double>(first * 1000 - start) / resolution);
        parameters["fft_last_slot_" + tag] = trunc_ll(static_cast<double>(last * 1000 - start) / resolution);
    }
    return {true, ""};
}

// ---- recordings and the document path ------------------------------------------------

std::pair<std::optional<FileList>, std::string> scan_recordings(const std::vector<std::string>& path_list,
                                                                const Record& advanced_settings,
                                                                std::vector<std::string>* skipped)
{
    const auto skip = [&](const std::string& path, const std::string& reason) {
        if (!skipped)
            return;
        std::error_code ec;
        const bool empty = fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec;
        skipped->push_back(path + ": " + (empty ? std::string("the file is empty") : reason));
    };
    // The reader's text: it often begins with the path itself, and some end with a full stop.
    const auto reader_text = [](const std::string& path, std::string text) {
        if (text.rfind(path + ": ", 0) == 0)
            text.erase(0, path.size() + 2);
        while (!text.empty() && (text.back() == '.' || text.back() == ' '))
            text.pop_back();
        return text;
    };
    FileList list;
    for (const auto& path : path_list) {
        std::optional<sdr_wav_header::SdrWavHeader> read;
        try {
            read.emplace(path, advanced_settings);
        } catch (const sdr_wav_header::HeaderError& e) {
            skip(path, "not a readable recording (" + reader_text(path, e.what()) + ")");  // not one this program can read
            continue;
        }
        const auto& header = *read;
        if (!header.format || !header.datetimeutc || !header.frames || !header.sampling_rate_hz) {
            if (!header.format)
                skip(path, "not a recording of a known kind, or its header is not complete");
            else
                skip(path, "the recording's header gives no start date");
            continue;
        }
        Record entry = Record::object();
        entry["path"] = path;
        entry["name"] = fs::path(path).filename().string();
        entry["date"] = to_record_date(*header.datetimeutc);
        entry["duration_seconds"] = header.duration_seconds;
        entry["sampling_rate_hz"] = *header.sampling_rate_hz;
        entry["center_frequency_hz"] = header.center_frequency_hz ? Record(*header.center_frequency_hz) : Record();
        entry["num_frames"] = *header.frames;
        entry["scale_factor"] = header.scale_factor;
        entry["file_format"] = *header.format;
        entry["num_iq_channels"] = header.num_iq_channels;
        list.push_back(std::move(entry));
    }
    if (list.empty())
        return {std::nullopt, "Unexpected error when scanning recordings"};

    if (list.size() > 1 && list[0].at("file_format") == "WiNRADIO-DDC") {
        const auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        const auto three_digits = [](long long n) { return fmt::format("{:03d}", n); };
        for (auto& entry : list) {
            const std::string name = entry.at("name").get<std::string>();
            if (name.find("-^") == std::string::npos || name.size() < 4)
                continue;
            const std::string stem = name.substr(0, name.size() - 4);
            const std::string index_text = stem.substr(stem.rfind('-') + 1);
            if (index_text.empty() || index_text[0] != '^' || index_text.size() == 1 ||
                !std::all_of(index_text.begin() + 1, index_text.end(), [](unsigned char c) { return std::isdigit(c); }))
                continue;
            if (index_text.size() > 19)
                continue;  // not an index this format writes
            const long long index = std::stoll(index_text.substr(1));
            std::string base = stem;
            const std::string tail = "-^" + three_digits(index);
            if (base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0)
                base.erase(base.size() - tail.size());
            const std::string predecessor =
                index == 1 ? base + ".ddc" : base + "-^" + three_digits(index - 1) + ".ddc";
            const auto found = std::find_if(list.begin(), list.end(), [&](const Record& e) {
                return lower(e.at("name").get<std::string>()) == lower(predecessor);
            });
            if (found == list.end())
                return {std::nullopt, "Could not find '" + predecessor + "',\nwhich is needed to import '" + name + "'"};
            entry["date"] = to_record_date(entry_end(*found));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) {
        return a.at("date").get<std::int64_t>() < b.at("date").get<std::int64_t>();
    });
    return {std::move(list), ""};
}

fs::path analysis_file_path(const FileList& file_list, const Record& parameters)
{
    return analysis_file_path(file_list, parameters, [](const fs::path& path) {
        std::error_code ec;
        return !fs::is_regular_file(path, ec);
    });
}

fs::path analysis_file_path(const FileList& file_list, const Record& parameters,
                            const std::function<bool(const fs::path&)>& usable)
{
    const fs::path first_path = file_list.at(0).at("path").get<std::string>();
    const fs::path folder = first_path.parent_path();
    if (auto it = parameters.find("orl_name"); it != parameters.end() && it->is_string() && !it->get<std::string>().empty())
        return folder / (it->get<std::string>() + ".orl");
    const std::string base = fs::path(file_list[0].at("name").get<std::string>()).stem().string();
    std::string suffix = parameters.value("file_suffix", std::string());
    if (!suffix.empty() && suffix[0] != '_')
        suffix = "_" + suffix;
    const std::string method = parameters.at("analysis_name").get<std::string>();
    const std::string day = helpers::date_to_string_ymd(entry_end(file_list.back()));
    return numbered_document_path(folder, (file_list.size() == 1 ? base : day) + "_" + method + suffix, usable);
}

fs::path numbered_document_path(const fs::path& folder, const std::string& stem,
                                 const std::function<bool(const fs::path&)>& usable)
{
    for (long long index = 0;; ++index) {
        const std::string index_text = index == 0 ? std::string() : "_" + std::to_string(index);
        const fs::path path = folder / (stem + index_text + ".orl");
        if (usable(path))
            return path;
    }
}

fs::path reservation_path(const fs::path& document_path)
{
    return document_path.parent_path() / ("." + document_path.filename().string() + ".part");
}

namespace {

// A reservation (or its scratch file) nobody holds any more: its run was
// killed. Takes it away when the name still leads to the file that was
// tested, so a reservation made anew meanwhile stays.
bool remove_if_stale(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat held {}, named {};
        // An empty one may be in the making by a run that has not locked it
        // yet (file systems without hard links); it is stale only when old.
        const bool young = ::fstat(fd, &held) == 0 && held.st_size == 0 && ::time(nullptr) - held.st_mtime < 60;
        if (!young && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

bool is_reservation_name(const std::string& name)
{
    // ".<document>.part", or a scratch file ".<document>.part.<pid>.<n>" of one being made
    return name.size() > 10 && name[0] == '.' &&
           (name.ends_with(".orl.part") || name.find(".orl.part.") != std::string::npos);
}

void write_all(int fd, std::string_view data, const fs::path& path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int remove_stale_reservations(const fs::path& folder)
{
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_reservation_name(name) && remove_if_stale(it->path()))
            ++removed;
    }
    return removed;
}

// ---- jobs ---------------------------------------------------------------------------

Record carrier_job_parameters(const Record& source, std::int64_t sampling_rate_hz)
{
    const double q = static_cast<double>(sampling_rate_hz) / source.at("carrier_fft_resolution_hz").get<double>();
    const std::int64_t frames = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::nearbyint(q)));
    std::int64_t length = fast_length(frames);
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
    const std::int64_t channels = std::max(num_iq_channels, 1);
    return frames * 8 * channels * (num_iq_channels > 1 ? 2 : 1) + frames * 4 + length * 20;
}

std::pair<double, double> calibration_reference_band(double center_frequency_hz, double sampling_rate_hz)
{
    return {center_frequency_hz - sampling_rate_hz / 2.0 + 200.0, center_frequency_hz + sampling_rate_hz / 2.0 - 200.0};
}

Record build_calibration_template(const Record& parameters, std::int64_t center_frequency_hz,
                                  std::int64_t sampling_rate_hz)
{
    const double rate = static_cast<double>(sampling_rate_hz);
    std::int64_t fft_frames = 1;
    while (fft_frames < sampling_rate_hz)
        fft_frames *= 2;
    const double resolution = rate / static_cast<double>(fft_frames);
    Record t = Record::object();
    t["command"] = "calibration";
    t["file_format"] = parameters.at("file_format");
    t["advanced_settings"] = parameters.at("advanced_settings");
    t["center_frequency_hz"] = center_frequency_hz;
    t["sampling_rate_hz"] = sampling_rate_hz;
    t["iq_channel_selection"] = "a";
    t["fft_frames"] = fft_frames;
    t["fft_resolution_hz"] = resolution;
    const double position = (static_cast<double>(center_frequency_hz) - rate / 2.0) / resolution;
    const double offset = std::nearbyint(position);
    t["fft_index_offset"] = static_cast<long long>(offset);
    t["fft_index_offset_diff_hz"] = (offset - position) * resolution;
    return t;
}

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
    t["scale_factor"] = 2.0 / static_cast<double>(fft_frames) * scale_factor;
    if (is_mw(name)) {
        for (const char* tag : {"9k", "10k"}) {
            const std::string s = tag;
            for (const std::string& key : std::initializer_list<std::string>{
                     "frequency_range_" + s + "_khz", "num_channels_" + s, "fft_first_slot_" + s, "fft_last_slot_" + s})
                t[key] = source.at(key);
        }
        const long long start = source.at("fft_frequency_start_hz").get<long long>();
        const long long low = floor_div(source.at("fft_first_full_usable_khz_hz").get<long long>(), 1000);
        const long long high = floor_div(source.at("fft_last_full_usable_khz_hz").get<long long>(), 1000);
        Record includes = Record::array();
        for (const auto& v : source.at("off_channel_includes_khz")) {
            const double ocf = v.get<double>();
            if (ocf < static_cast<double>(low) || ocf > static_cast<double>(high))
                continue;
            const long long src = trunc_ll((ocf * 1000.0 - static_cast<double>(start)) / resolution);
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
        t["fft_measurements_per_khz"] = 1000.0 / resolution;
    } else {
        for (const char* key : {"num_channels_sw", "fft_first_slot_sw", "fft_last_slot_sw", "khz_per_channel"})
            t[key] = source.at(key);
    }
    if (name == ImportMethod::CARRIER_MW_COUNT) {
        const Record carrier = carrier_job_parameters(source, sampling_rate_hz);
        for (const auto& [key, value] : carrier.items())
            t[key] = value;
    }
    return t;
}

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
        if (frame_index < start)
            return std::nullopt;
        const std::int64_t count = std::min(end - frame_index, frames);
        chunks.push_back(Record::array({file.at("path"), frame_index - start, count}));
        frame_index += count;
        frames -= count;
        if (frames == 0)
            return chunks;
    }
    return std::nullopt;
}

LineGrid line_grid(UtcTime block_start, UtcTime block_end, long long time_interval_ms, std::int64_t sampling_rate_hz)
{
    const microseconds step = milliseconds(time_interval_ms);
    const microseconds half_interval(std::llround(static_cast<double>(time_interval_ms) / 2.0 * 1000.0));
    const UtcTime moved = block_start + half_interval + milliseconds(1);
    LineGrid grid;
    grid.first_line = floor<minutes>(moved);
    while (grid.first_line < moved)
        grid.first_line += step;
    grid.last_line = floor<minutes>(block_end) + minutes(2);
    while (grid.last_line > block_end)
        grid.last_line -= step;
    const double initial_offset_s = duration<double>(grid.first_line - block_start - half_interval).count();
    grid.frame_offset_initial = trunc_ll(initial_offset_s * static_cast<double>(sampling_rate_hz) + 1.0);
    return grid;
}

// ---- the analysis document ---------------------------------------------------------

namespace {

std::string date_text(const Record& value) { return helpers::date_to_string(from_record_date(value)); }

// Reals of the skeleton: at most five decimals in plain notation.
std::string shortened_real(double x)
{
    std::string s = json_writer::format_real(x);
    if (s.find_first_of("eNI") != std::string::npos)
        return s;
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.5f", x);
    s = buf;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s += '0';
    return s;
}

}  // namespace

Record orl_row(const Record& result, const std::string& grid_name, bool dual)
{
    const Record& grid = result.at(grid_name);
    Record row = Record::object();
    row["date"] = date_text(result.at("date"));
    row["new_block"] = result.at("new_block");
    row["signal"] = grid.at("signal");
    row["noise"] = grid.at("noise");
    if (dual) {
        row["signal_b"] = grid.at("signal_b");
        row["noise_b"] = grid.at("noise_b");
    }
    for (const char* key : {"carriers", "carriers_b"})
        if (grid.contains(key))
            row[key] = grid.at(key);
    return row;
}

Record orl_averages(const Record& result)
{
    Record averages = Record::object();
    for (const char* key : {"signal_average_9k", "signal_average_10k", "noise_average_dbm", "signal_average_9k_b",
                            "signal_average_10k_b", "noise_average_dbm_b"})
        if (result.contains(key))
            averages[key] = result.at(key);
    return averages;
}

void OrlSummary::add(const Record& result)
{
    if (result.at("command") != "analysis")
        return;
    if (result.at("new_block").get<bool>())
        ++gaps;
    const Record& list = result.at("analysis_list");
    if (analysis_list != list)
        analysis_list = list;
    for (const auto& name_value : list) {
        const auto& name = name_value.get_ref<const std::string&>();
        if (std::find(grids.begin(), grids.end(), name) == grids.end())
            grids.push_back(name);
    }
}

Record build_orl_document(const Record& parameters, const FileList& file_list, const std::vector<Record>& results)
{
    OrlSummary summary;
    std::vector<Record> calibrations;
    for (const auto& result : results) {
        summary.add(result);
        if (result.at("command") == "calibration")
            calibrations.push_back(result);
    }
    Record doc = build_orl_skeleton(parameters, file_list, summary, calibrations);
    const bool dual = parameters.at("iq_channel_selection").get<std::string>().size() == 2;
    for (const auto& result : results) {
        if (result.at("command") != "analysis")
            continue;
        for (const auto& name_value : result.at("analysis_list")) {
            const auto& name = name_value.get_ref<const std::string&>();
            doc[name]["data"].push_back(orl_row(result, name, dual));
        }
        doc["averages"].push_back(orl_averages(result));
    }
    return doc;
}

Record build_orl_skeleton(const Record& parameters, const FileList& file_list, const OrlSummary& summary,
                          std::span<const Record> calibrations)
{
    Record doc = Record::object();
    doc["id"] = "ostrela data file v1";
    doc["ostrela_version"] = version::program_build;
    doc["analysis_list"] = Record::array();
    Record general = Record::object();
    general["import_path"] = parameters.value("import_path", Record(""));
    general["source_file_format"] = parameters.at("file_format");
    general["qth_name"] = parameters.value("qth_name", Record(""));
    if (parameters.contains("qth_locator"))
        general["qth_locator"] = parameters.at("qth_locator");
    general["sampling_rate_hz"] = file_list.at(0).at("sampling_rate_hz");
    general["center_frequency_hz"] = file_list.at(0).at("center_frequency_hz");
    general["num_iq_channels"] = parameters.at("num_iq_channels");
    general["iq_channel_selection"] = parameters.at("iq_channel_selection");
    const std::string method = parameters.at("calibration_method").get<std::string>();
    general["calibration_method"] = method;
    general["calibration_version"] = 3;
    if (method == CalibrationMethod::KNOWN_1) {
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
        general["calibration_sdr_clock_deviation"] = parameters.at("calibration_sdr_clock_deviation");
    }
    if (method == CalibrationMethod::KNOWN_1_ABS)
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
    if (method == CalibrationMethod::KNOWN_2) {
        general["calibration_reference1_hz"] = parameters.at("calibration_reference1_hz");
        general["calibration_reference2_hz"] = parameters.at("calibration_reference2_hz");
    }
    if (method == CalibrationMethod::MANUAL) {
        general["calibration_manual_deviation_absolute"] = parameters.at("calibration_manual_deviation_absolute");
        general["calibration_manual_deviation_linear"] = parameters.at("calibration_manual_deviation_linear");
    }
    general["advanced_settings"] = parameters.at("advanced_settings");
    doc["general"] = std::move(general);
    doc["calibration"] = Record::array();
    doc["file_list"] = Record::array();
    doc["averages"] = Record::array();

    doc["analysis_list"] = summary.analysis_list;
    for (const auto& grid : summary.grids)
        doc[grid] = Record{{"data", Record::array()}};
    for (const auto& result : calibrations) {
        Record entry = result;
        entry["date"] = date_text(result.at("date"));
        doc["calibration"].push_back(std::move(entry));
    }
    const long long gaps = summary.gaps;
    doc["general"]["have_calibration"] = !doc["calibration"].empty();
    doc["general"]["num_gaps"] = gaps;

    const auto contrast = [&](Record& section, const std::string& tag) {
        section["contrast_minimum"] = parameters.at("contrast_minimum_" + tag);
        section["contrast_highlight"] = parameters.at("contrast_highlight_" + tag);
        section["contrast_maximum"] = parameters.at("contrast_maximum_" + tag);
    };
    for (const auto& [grid, tag, step] : {std::tuple{"analysis_9k", "9k", 9}, std::tuple{"analysis_10k", "10k", 10}}) {
        if (!doc.contains(grid))
            continue;
        Record& section = doc[grid];
        const Record& range = parameters.at(std::string("frequency_range_") + tag + "_khz");
        section["khz_first"] = range.at("first");
        section["khz_last"] = range.at("last");
        section["khz_per_channel"] = step;
        contrast(section, tag);
        section["hidden_channels_khz"] = parameters.at(std::string("hidden_channels_") + tag + "_khz");
    }
    if (parameters.at("analysis_name") == ImportMethod::CARRIER_MW_COUNT) {
        for (const char* grid : {"analysis_9k", "analysis_10k"}) {
            if (!doc.contains(grid))
                continue;
            doc[grid]["carriers"] = true;
            doc[grid]["carrier_window_hz"] = parameters.at("carrier_window_hz");
            doc[grid]["carrier_fft_resolution_hz"] = parameters.at("carrier_fft_resolution_hz");
        }
    }
    for (const auto& [grid, range_tag, tag] : {std::tuple{"analysis_5k", "sw", "sw"}, std::tuple{"analysis_1k", "sw", "sw"},
                                               std::tuple{"analysis_fm", "fm", "fm"}}) {
        if (!doc.contains(grid))
            continue;
        Record& section = doc[grid];
        const Record& range = parameters.at(std::string("frequency_range_") + range_tag + "_khz");
        section["khz_first"] = range.at("first");
        section["khz_last"] = range.at("last");
        section["khz_per_channel"] = parameters.at("khz_per_channel");
        contrast(section, tag);
    }

    Record& files = doc["file_list"];
    for (const auto& file : file_list) {
        Record entry = Record::object();
        entry["name"] = file.at("name");
        entry["date"] = date_text(file.at("date"));
        entry["num_frames"] = file.at("num_frames");
        const Record& gap = file.at("time_gap_seconds");
        entry["time_gap_seconds"] = gap.is_number_float() ? Record(round_digits(gap.get<double>(), 3)) : gap;
        files.push_back(std::move(entry));
    }
    Record last = Record::object();
    last["name"] = nullptr;
    last["date"] = helpers::date_to_string(entry_end(file_list.back()));
    last["num_frames"] = 0;
    files.push_back(std::move(last));
    return doc;
}

std::string _rows_marker(const std::string& analysis_name) { return std::string("\0rows\0", 6) + analysis_name; }

std::pair<Record, RowsByGrid> split_orl_document(const Record& data)
{
    Record skeleton = data;
    RowsByGrid rows;
    const auto list = data.find("analysis_list");
    if (list == data.end() || !list->is_array())
        return {std::move(skeleton), std::move(rows)};
    for (const auto& name_value : *list) {
        if (!name_value.is_string())
            continue;
        const std::string name = name_value.get<std::string>();
        const auto section = data.find(name);
        if (section == data.end() || !section->is_object() || !section->contains("data"))
            continue;
        // a name listed twice is one grid
        if (std::any_of(rows.begin(), rows.end(), [&](const auto& entry) { return entry.first == name; }))
            continue;
        rows.emplace_back(name, section->at("data"));
        skeleton[name]["data"] = _rows_marker(name);
    }
    return {std::move(skeleton), std::move(rows)};
}

std::string encode_orl_skeleton(const Record& skeleton)
{
    return json_writer::dumps(skeleton, shortened_real);
}

std::string encode_orl_row(const Record& row) { return json_writer::dumps(row); }

std::vector<Piece> join_orl_json(const std::string& skeleton_text, const RowTexts& row_texts)
{
    static const Piece open = std::make_shared<const std::string>("[");
    static const Piece close = std::make_shared<const std::string>("]");
    static const Piece separator = std::make_shared<const std::string>(", ");
    std::vector<std::tuple<std::size_t, std::size_t, const std::vector<Piece>*>> places;
    for (const auto& [name, texts] : row_texts) {
        const std::string marker = json_writer::dumps(Record(_rows_marker(name)));
        const std::size_t pos = skeleton_text.find(marker);
        if (pos == std::string::npos)
            throw std::invalid_argument("no rows marker of " + name + " in the skeleton text");
        places.emplace_back(pos, marker.size(), &texts);
    }
    std::sort(places.begin(), places.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::vector<Piece> pieces;
    std::size_t pieces_count = 2 * places.size() + 1;
    for (const auto& place : places)
        pieces_count += 2 * std::get<2>(place)->size();
    pieces.reserve(pieces_count);
    std::size_t start = 0;
    for (const auto& [pos, length, texts] : places) {
        pieces.push_back(std::make_shared<const std::string>(skeleton_text.substr(start, pos - start)));
        pieces.push_back(open);
        for (std::size_t i = 0; i < texts->size(); ++i) {
            if (i)
                pieces.push_back(separator);
            pieces.push_back((*texts)[i]);
        }
        pieces.push_back(close);
        start = pos + length;
    }
    pieces.push_back(std::make_shared<const std::string>(skeleton_text.substr(start)));
    return pieces;
}

Record& restore_orl_rows(Record& skeleton, const RowsByGrid& rows)
{
    for (const auto& [name, list] : rows) {
        const auto section = skeleton.find(name);
        if (section == skeleton.end() || !section->is_object())
            throw std::invalid_argument("no section " + name + " in the skeleton");
        (*section)["data"] = list;
    }
    return skeleton;
}

std::string dump_orl_json(const Record& data)
{
    auto [skeleton, rows] = split_orl_document(data);
    RowTexts texts;
    for (const auto& [name, list] : rows) {
        std::vector<Piece> row_texts;
        row_texts.reserve(list.size());
        for (const auto& row : list)
            row_texts.push_back(std::make_shared<const std::string>(encode_orl_row(row)));
        texts.emplace_back(name, std::move(row_texts));
    }
    std::string out;
    for (const auto& piece : join_orl_json(encode_orl_skeleton(skeleton), texts))
        out += *piece;
    return out;
}

// ---- one import run ----------------------------------------------------------------------

Generator::Generator(Record parameters) : _parameters(std::move(parameters)) {}

Generator::~Generator()
{
    if (!_processing_blocks.empty())
        _shutdown_processes();
    remove_placeholder();
}

std::string Generator::worker_idstring(std::size_t i)
{
    static const char first[] = "_ABCDEFGHIJKLMNOP";
    static const char second[] = "ABCDEFGHIJKLMNOP";
    return {first[(i >> 4) % 16], second[i % 16]};
}

std::size_t Generator::worker_for_job(std::size_t n, std::size_t count, std::size_t workers)
{
    return n * workers / count;
}

Check Generator::start()
{
    Record& p = _parameters;
    std::vector<std::string> paths;
    for (const auto& v : p.at("import_file_list"))
        paths.push_back(v.get<std::string>());
    skipped_recordings.clear();
    auto [scanned, scan_error] = scan_recordings(paths, p.at("advanced_settings"), &skipped_recordings);
    _file_list = std::move(scanned);
    if (!_file_list) {
        std::string text = "Error: " + scan_error + ".";
        // which recording could not be read, and why
        if (scan_error == "Unexpected error when scanning recordings" && !skipped_recordings.empty())
            text += "\n" + skipped_recordings.front();
        return {false, text};
    }
    FileList& files = *_file_list;
    if (files.empty())
        return {false, "Error: File list is empty."};
    if (files[0].at("file_format").is_null())
        return {false, "Error: Unknown file format."};

    const Record first = files[0];
    const std::string name0 = first.at("name").get<std::string>();
    for (const auto& e : files) {
        const std::string name = e.at("name").get<std::string>();
        const auto mismatch = [&](const char* what, const char* key, const char* unit) {
            return "Error: Inconsistent file set (" + std::string(what) + " mismatch)\n\nFile1: " + name0 + " = " +
                   plain_number(first.at(key)) + unit + "\nFile2: " + name + " = " + plain_number(e.at(key)) + unit;
        };
        if (e.at("sampling_rate_hz") != first.at("sampling_rate_hz"))
            return {false, mismatch("sampling rate", "sampling_rate_hz", "Hz")};
        if (e.at("center_frequency_hz") != first.at("center_frequency_hz"))
            return {false, mismatch("center frequency", "center_frequency_hz", "Hz")};
        if (e.at("file_format") != first.at("file_format"))
            return {false, mismatch("file format", "file_format", "")};
        if (e.at("num_iq_channels") != first.at("num_iq_channels"))
            return {false, mismatch("channel number", "num_iq_channels", "")};
    }
    const std::int64_t rate0 = first.at("sampling_rate_hz").get<std::int64_t>();
    const std::int64_t centre0 = first.at("center_frequency_hz").get<std::int64_t>();
    const std::string format0 = first.at("file_format").get<std::string>();
    const int channels0 = first.at("num_iq_channels").get<int>();

    const std::string selection = p.at("iq_channel_selection").get<std::string>();
    if (selection == "batch-processor-autodetect")
        p["iq_channel_selection"] = channels0 == 2 ? "ab" : "a";
    else if (selection.size() == 2 && channels0 == 1)
        return {false, "Error: Dual-channel analysis not supported for single_channel files"};

    // file blocks
    std::vector<FileList> blocks;
    {
        std::optional<UtcTime> previous_end;
        std::int64_t running = 0;
        for (auto& e : files) {
            if (!previous_end) {
                e["time_gap_seconds"] = 0;
            } else {
                e["time_gap_seconds"] =
                    duration<double>(entry_date(e) - *previous_end).count();
            }
            const double gap = e.at("time_gap_seconds").get<double>();
            if (!blocks.empty() && std::fabs(gap) < FILE_GAP_SECONDS) {
                e["global_frame_index"] = running;
                running += entry_frames(e);
            } else {
                e["global_frame_index"] = 0;
                running = entry_frames(e);
                blocks.emplace_back();
            }
            blocks.back().push_back(e);
            previous_end = entry_end(e);
        }
    }

    const long long interval_ms = p.at("time_interval_ms").get<long long>();
    for (const auto& block : blocks) {
        const double length = duration<double>(entry_end(block.back()) - entry_date(block.front())).count();
        if (length < static_cast<double>(interval_ms) / 100.0) {
            std::string text;
            if (block.size() > 1) {
                text = "Error: File group\n";
                for (const auto& e : block)
                    text += "  " + e.at("name").get<std::string>() +
                            fmt::format(" (length={:.1f}s)\n", e.at("duration_seconds").get<double>());
                text += fmt::format("  with total length {:.1f} is too short for analysis.\n", length);
            } else {
                text = "Error: File " + block[0].at("name").get<std::string>() +
                       fmt::format(" (length={:.1f}s) is too short for analysis.\n",
                                   block[0].at("duration_seconds").get<double>());
            }
            text += fmt::format("Minimum is 10 * 'video resolution' (currently 10 * {:.1f}s = {:.1f}s).",
                                static_cast<double>(interval_ms) / 1000.0, static_cast<double>(interval_ms) / 100.0);
            return {false, text};
        }
    }

    if (auto [ok, message] = build_geometry(p, rate0, centre0, channels0, format0); !ok)
        return {false, message};

    const fs::path folder = fs::path(first.at("path").get<std::string>()).parent_path();
    const std::string no_access = "Error: No write access to " + folder.string() +
                                  "\nImport path: " + plain_number(p.value("import_path", Record("")));
    const fs::path access_folder = folder.empty() ? fs::path(".") : folder;
    // Runs killed earlier may have left their reservations here.
    remove_stale_reservations(access_folder);
    // The document name, reserved for this run. A name that another running
    // import holds is passed over like one where a document stands; the write
    // test is the reservation itself, so no stand-in ever stands at the name.
    bool blocked = false;  // a generated name that can be neither used nor passed over
    _data_file_path = analysis_file_path(files, p, [&](const fs::path& candidate) {
        std::error_code ec;
        // a live session's document that is not written yet is taken as well
        if (fs::is_regular_file(candidate, ec) || document_lock::is_held(candidate))
            return false;
        if (fs::exists(fs::symlink_status(candidate, ec))) {
            blocked = true;  // a folder or something else that is no document stands there
            return true;
        }
        if (reserve(candidate)) {
            if (!fs::exists(fs::symlink_status(candidate, ec)))
                return true;
            remove_placeholder();  // a run that just ended put its document there
            return false;
        }
        if (errno != EEXIST)
            blocked = true;  // the reservation cannot be made at all
        return blocked;
    });
    const auto refuse_access = [&]() -> Check {
        remove_placeholder();
        return {false, no_access};
    };
    if (blocked || ::access(access_folder.c_str(), W_OK) != 0)
        return refuse_access();
    if (reservation_fd_ < 0) {
        // a name chosen by the user: used as it is, unless something that is
        // no document stands there or another run holds it
        std::error_code ec;
        const auto status = fs::symlink_status(*_data_file_path, ec);
        if ((fs::exists(status) && !fs::is_regular_file(*_data_file_path, ec)) || !reserve(*_data_file_path))
            return refuse_access();
    }

    const auto refuse = [&](std::string message) -> Check {
        cancel();
        return {false, std::move(message)};
    };

    _jobs_done = 0;
    std::size_t job_count = 0;
    std::vector<Record> calibration_jobs;
    std::vector<Record> analysis_jobs;
    bool new_block = false;
    _manual_calibration.clear();
    const std::string calibration = p.at("calibration_method").get<std::string>();
    if (calibration == CalibrationMethod::MANUAL) {
        Record manual = Record::object();
        manual["command"] = "calibration";
        manual["index"] = 0;
        manual["date"] = first.at("date");
        manual["deviation_absolute"] = p.at("calibration_manual_deviation_absolute").get<double>();
        manual["deviation_linear"] = p.at("calibration_manual_deviation_linear").get<double>();
        _manual_calibration.push_back(std::move(manual));
    }

    const microseconds step = milliseconds(interval_ms);
    for (const auto& block : blocks) {
        const auto [first_line, last_line, frame_offset_initial] =
            line_grid(entry_date(block.front()), entry_end(block.back()), interval_ms, rate0);

        if (calibration != CalibrationMethod::OFF && calibration != CalibrationMethod::SDR_HW &&
            calibration != CalibrationMethod::MANUAL) {
            Jobs jobs = _create_calibration_jobs(block, centre0, rate0, first_line, last_line, frame_offset_initial);
            if (!jobs.ok)
                return refuse(jobs.message);
            for (auto& job : jobs.jobs) {
                job["index"] = job.at("index").get<std::size_t>() + job_count;
                calibration_jobs.push_back(std::move(job));
            }
            job_count += jobs.jobs.size();
        }
        Jobs jobs =
            _create_analysis_jobs(block, new_block, rate0, first_line, last_line, step, frame_offset_initial);
        if (!jobs.ok)
            return refuse(jobs.message);
        if (jobs.jobs.size() < 8)
            return refuse("Error: Recording is too short for analysis.\nTry to set 'video resolution' to '2.5s' in "
                          "the import dialog.");
        for (auto& job : jobs.jobs) {
            job["index"] = job.at("index").get<std::size_t>() + job_count;
            analysis_jobs.push_back(std::move(job));
        }
        job_count += jobs.jobs.size();
        new_block = true;
    }

    // f10k jobs window their transforms, all of one length in a run of one rate
    std::size_t window_frames = 0;
    if (!analysis_jobs.empty() && analysis_jobs.front().at("import_method") == ImportMethod::CARRIER_10K)
        window_frames = analysis_jobs.front().at("fft_frames").get<std::size_t>();
    try {
        _start_processes(window_frames);
        _distribute_jobs(std::move(calibration_jobs));
        _distribute_jobs(std::move(analysis_jobs));
    } catch (...) {
        cancel();  // ends the workers started so far and takes the placeholder away
        throw;
    }
    _result_table.assign(job_count, Record());
    _quitting = false;
    _busy = true;
    return {true, ""};
}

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
        if (!(method == CalibrationMethod::KNOWN_2 && reference1 == 0) && !inside(reference1))
            return {false, {}, "Reference frequency #1 is outside of the frequency range of the recording"};
    }
    if (method == CalibrationMethod::KNOWN_2 && !inside(reference2))
        return {false, {}, "Reference frequency #2 is outside of the frequency range of the recording"};
    if (const auto undefined = import_calibration::undefined_deviation_message(
            method, reference1, reference2, p.at("calibration_sdr_clock_deviation").get<double>(),
            p.at("center_frequency_hz").get<double>()))
        return {false, {}, *undefined};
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
    for (UtcTime time = time_start;;) {
        Record job = t;
        job["index"] = jobs.size();
        job["date"] = to_record_date(time);
        const std::int64_t first_frame = sampling_rate_hz * whole_ms(time - time_start) / 1000;
        Record measurements = Record::array();
        for (long long m = 0;; ++m) {
            const std::int64_t frame = first_frame + fft_frames * m + frame_offset_initial;
            bool past = false;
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
        std::int64_t off = entry_frames(file_list[c]) - fft_frames * count;
        while (off < 0 && c > 0) {
            --c;
            off += entry_frames(file_list[c]);
        }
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
            job["date"] = to_record_date(time_start + seconds_to_us(seconds));
            job["measurement_list"] = std::move(measurements);
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty())
        return {false, {}, "Recording is too short for analysis"};
    return {true, std::move(jobs), ""};
}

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
    const std::int64_t spacing = trunc_ll(static_cast<double>(frames_per_interval) / static_cast<double>(count + 1));
    const std::int64_t fft_frames = tmpl.at("fft_frames").get<std::int64_t>();
    const auto carrier_frames = tmpl.find("carrier_fft_frames");

    std::vector<Record> jobs;
    std::size_t cur = 0;
    for (UtcTime time = time_start;;) {
        Record job = tmpl;
        job["index"] = jobs.size();
        job["date"] = to_record_date(time);
        job["new_block"] = jobs.empty() ? new_block : false;
        const std::int64_t line_first = sampling_rate_hz * whole_ms(time - time_start) / 1000;
        if (cur >= file_list.size())
            break;
        Record measurements = Record::array();
        for (std::int64_t m = 0;; ++m) {
            const std::int64_t frame = line_first + spacing * m + frame_offset_initial;
            auto measurement = measurement_at(file_list, cur, frame, fft_frames);
            if (!measurement)
                break;
            measurements.push_back(std::move(*measurement));
            if (static_cast<std::int64_t>(measurements.size()) >= count)
                break;
        }
        if (measurements.empty())
            break;
        job["measurement_list"] = std::move(measurements);
        if (carrier_frames != tmpl.end()) {
            auto window = _carrier_window(file_list, line_first + frame_offset_initial, frames_per_interval,
                                          carrier_frames->get<std::int64_t>());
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

std::optional<Record> Generator::_carrier_window(const FileList& file_list, std::int64_t interval_first_frame,
                                                 std::int64_t frames_per_interval, std::int64_t frames)
{
    const std::int64_t block_frames = entry_first(file_list.back()) + entry_frames(file_list.back());
    std::int64_t start = interval_first_frame + floor_div(frames_per_interval, 2) - floor_div(frames, 2);
    start = std::max<std::int64_t>(0, std::min(start, block_frames - frames));
    return chunks_spanning(file_list, start, frames);
}

void Generator::_start_processes(std::size_t window_frames)
{
    max_threads = preferences::get_pref_int("setup", "max_threads", 0, preferences::max_threads_limit);
    system_cores = std::max(1u, std::thread::hardware_concurrency());
    long long count = system_cores;
    if (max_threads > 0)
        count = std::min(count, max_threads);
    if (_parameters.at("analysis_name") == ImportMethod::CARRIER_MW_COUNT) {
        const std::int64_t worker_bytes = carrier_worker_bytes(
            _file_list->at(0).at("sampling_rate_hz").get<std::int64_t>(), _parameters,
            static_cast<int>(_parameters.at("iq_channel_selection").get<std::string>().size()));
        const std::int64_t affordable = static_cast<std::int64_t>(
            static_cast<double>(meminfo_bytes("MemAvailable:")) * 0.6 /
            static_cast<double>(std::max<std::int64_t>(worker_bytes, 1)));
        count = std::max<long long>(1, std::min<long long>(count, affordable));
    }
    _queue_processor_out = process_context::get_context().make_queue();
    memory_available_gb_start = free_memory_gb();
    memory_available_gb_processing = memory_available_gb_start;
    _processing_blocks.clear();
    _window_segment = {};
    if (window_frames > 0) {
        const std::vector<float> window = import_helpers::make_window(window_frames);
        _window_segment = process_context::get_context().make_segment(window.size() * sizeof(float));
        std::memcpy(_window_segment.data(), window.data(), window.size() * sizeof(float));
    }
    threads_used = count;
    for (long long i = 0; i < count; ++i)
        _processing_blocks.emplace_back(worker_idstring(static_cast<std::size_t>(i)), *_queue_processor_out,
                                        _window_segment.data() ? &_window_segment : nullptr);
    osapi_hibernation_inhibit::enable("import");
}

void Generator::_shutdown_processes()
{
    for (auto& block : _processing_blocks)
        block.cancel();
    // every worker is told first, so they end side by side
    for (auto& block : _processing_blocks)
        block.end();
    for (auto& block : _processing_blocks)
        block.quit();
    _processing_blocks.clear();
    _window_segment = {};
    osapi_hibernation_inhibit::disable("import");
}

void Generator::_distribute_jobs(std::vector<Record> jobs)
{
    const std::size_t workers = _processing_blocks.size();
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        Record request = Record::array({"DATA"});
        request.push_back(std::move(jobs[n]));
        _processing_blocks[worker_for_job(n, jobs.size(), workers)].set_job(request);
    }
}

void Generator::cancel()
{
    _quitting = true;
    _shutdown_processes();
    _busy = false;
    remove_placeholder();
}

bool Generator::reserve(const fs::path& document)
{
    static std::atomic<unsigned> counter{0};
    static constexpr char test_text[] = "{\"test\": 0}";  // the write test's content
    const fs::path part = reservation_path(document);
    const auto take = [&](int fd) {
        reservation_fd_ = fd;
        reservation_path_ = part;
        return true;
    };
    // A scratch file is made, locked and written, then linked to the
    // reservation's name in one step, so a reservation is never seen
    // unlocked while its run lives.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const fs::path scratch =
            part.string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        // A file system without locks refuses them to every run alike: such
        // reservations are never taken for stale.
        ::flock(fd, LOCK_EX | LOCK_NB);
        const auto fail = [&](bool remove_scratch) {
            const int error = errno;
            if (remove_scratch)
                ::unlink(scratch.c_str());
            ::close(fd);
            errno = error;
            return false;
        };
        try {
            write_all(fd, test_text, scratch);
        } catch (const std::system_error& e) {
            errno = e.code().value();
            return fail(true);
        }
        if (::link(scratch.c_str(), part.c_str()) == 0) {
            ::unlink(scratch.c_str());
            return take(fd);
        }
        if (errno == EEXIST) {
            const int error = errno;
            ::unlink(scratch.c_str());
            ::close(fd);
            if (attempt == 0 && remove_if_stale(part))
                continue;  // left by a killed run
            errno = error;
            return false;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
            return fail(true);
        // No hard links here (FAT, exFAT): the reservation is made directly.
        ::unlink(scratch.c_str());
        ::close(fd);
        fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST && attempt == 0 && remove_if_stale(part))
                continue;
            errno = error;
            return false;
        }
        ::flock(fd, LOCK_EX);
        try {
            write_all(fd, test_text, part);
        } catch (const std::system_error& e) {
            ::unlink(part.c_str());
            ::close(fd);
            errno = e.code().value();
            return false;
        }
        return take(fd);
    }
    errno = EEXIST;
    return false;
}

void Generator::remove_placeholder()
{
    if (reservation_fd_ < 0)
        return;
    // still locked by this run, so the name is still this run's reservation
    ::unlink(reservation_path_.c_str());
    ::close(reservation_fd_);
    reservation_fd_ = -1;
    reservation_path_.clear();
}

std::optional<PollResult> Generator::check_workers_alive()
{
    for (auto& block : _processing_blocks) {
        const auto code = block.exit_code();
        if (!code)
            continue;
        std::string how;
        if (*code < 0) {
            const char* name = ::strsignal(-*code);
            how = "ended by signal " + std::to_string(-*code) + (name ? std::string(" (") + name + ")" : "");
        } else {
            how = "ended with exit status " + std::to_string(*code);
        }
        return PollResult{"ERROR", 0.0,
                          "Crash in process _worker_func\nWorker " + block.idstring() + " " + how +
                              " without answering its jobs\n",
                          ""};
    }
    return std::nullopt;
}

PollResult Generator::poll_result()
{
    if (_quitting) {
        _busy = false;
        return {"QUITTING", 0.0, "", ""};
    }
    if (!_queue_processor_out)
        return {"ERROR", 0.0, "Error: The import was not started.", ""};
    const auto fail = [&](std::string text) {
        _shutdown_processes();
        _busy = false;
        remove_placeholder();
        return PollResult{"ERROR", 0.0, std::move(text), ""};
    };
    for (;;) {
        memory_available_gb_processing = std::min(memory_available_gb_processing, free_memory_gb());
        if (_jobs_done == _result_table.size()) {
            _shutdown_processes();
            _busy = false;
            _calc_perf();
            try {
                _store_result();
            } catch (...) {
                remove_placeholder();
                throw;
            }
            PollResult done{"DONE", 1.0, _data_file_path->string(), ""};
            if (preferences::get_pref_bool("setup", "autosave_overview_image") && image_export_hook()) {
                const bool channels = preferences::get_pref_bool("setup", "autosave_overview_image_channels");
                const auto [ok, message] = image_export_hook()(*_data_file_path, _parameters.value("title", ""),
                                                               _parameters.value("qth_name", ""), channels);
                if (!ok)
                    done.warning = message;
            }
            return done;
        }
        std::optional<Record> message;
        if (!_queue_processor_out->empty())
            message = _queue_processor_out->get(1.0);
        if (!message) {
            if (auto dead = check_workers_alive()) {
                // a message the worker sent just before it ended may still be on its way
                message = _queue_processor_out->get(0.2);
                if (!message)
                    return fail(dead->text);
            } else {
                return {"WAIT", static_cast<double>(_jobs_done) / static_cast<double>(_result_table.size()), "", ""};
            }
        }
        Record& m = *message;
        const std::string word = m.is_array() && !m.empty() && m[0].is_string() ? m[0].get<std::string>() : "";
        if (word == "ERROR")
            return fail(m.size() > 1 && m[1].is_string() ? m[1].get<std::string>() : m.dump());
        if (word != "DATA" || m.size() < 2)
            return fail("Unknown result");
        Record& result = m[1];
        const auto index = result.find("index");
        if (index == result.end() || !index->is_number_integer() || index->get<std::int64_t>() < 0 ||
            index->get<std::size_t>() >= _result_table.size() ||
            !_result_table[index->get<std::size_t>()].is_null())
            return fail("Unknown result");
        const auto slot = index->get<std::size_t>();
        _result_table[slot] = std::move(result);
        ++_jobs_done;
    }
}

void Generator::_calc_perf()
{
    const std::string selection = _parameters.at("iq_channel_selection").get<std::string>();
    const std::string command = _parameters.contains("command") ? _parameters.at("command").get<std::string>()
                                                                : _parameters.at("analysis_name").get<std::string>();
    const std::string category = "Analysis " + command + (selection.size() == 2 ? " - DUAL" : "");
    perf::reset_category(category);
    perf::set_perf(category, "Number of cores/threads in system", system_cores);
    perf::set_perf(category, "Number of cores/threads used", threads_used);
    perf::set_perf(category, "User core/threads number limit",
                   max_threads == 0 ? perf::Value(std::string("auto")) : perf::Value(max_threads));
    const auto gb = [](double x) { return json_writer::format_real(round_digits(x, 1)) + " GB"; };
    perf::set_perf(category, "Free system memory (idle)", gb(memory_available_gb_start));
    perf::set_perf(category, "Minimum system memory during generation", gb(memory_available_gb_processing));
    double load[2] = {0, 0}, calc[2] = {0, 0};
    long long count[2] = {0, 0};
    for (const auto& r : _result_table) {
        if (!r.is_object())
            continue;
        const int kind = r.value("command", "") == "analysis" ? 0 : 1;
        const auto perf_it = r.find("perf");
        if (perf_it != r.end()) {
            load[kind] += perf_it->value("time_load_seconds", 0.0);
            calc[kind] += perf_it->value("time_calc_seconds", 0.0);
        }
        ++count[kind];
    }
    const auto seconds = [](double sum, long long n) {
        return json_writer::format_real(round_digits(n ? sum / static_cast<double>(n) : 0.0, 3)) + " s";
    };
    perf::set_perf(category, "Average data load time per analysis line", seconds(load[0], count[0]));
    perf::set_perf(category, "Average data processing time per analysis line", seconds(calc[0], count[0]));
    perf::set_perf(category, "Number of generated analysis lines", count[0]);
    if (count[1]) {
        perf::set_perf(category, "Average data load time per calibration line", seconds(load[1], count[1]));
        perf::set_perf(category, "Average data processing time per calibration line", seconds(calc[1], count[1]));
        perf::set_perf(category, "Number of generated calibration lines", count[1]);
    }
}

void Generator::_store_result()
{
    std::vector<Record> results = _manual_calibration;
    results.insert(results.end(), _result_table.begin(), _result_table.end());
    const Record document = build_orl_document(_parameters, *_file_list, results);
    const std::string text = dump_orl_json(document);
    if (reservation_fd_ < 0) {
        json_writer::write_file_atomic(*_data_file_path, text);
        return;
    }
    // The document is written into the reservation, made durable, and then
    // renamed to its name: it appears there whole or not at all.
    const auto fail = [&](const std::string& what) {
        throw std::system_error(errno, std::generic_category(), what + " " + _data_file_path->string());
    };
    if (::ftruncate(reservation_fd_, 0) != 0)
        fail("cannot write");
    write_all(reservation_fd_, text, *_data_file_path);
    if (::fsync(reservation_fd_) != 0)
        fail("cannot flush");
    if (::rename(reservation_path_.c_str(), _data_file_path->c_str()) != 0)
        fail("cannot replace");
    ::close(reservation_fd_);
    reservation_fd_ = -1;
    reservation_path_.clear();
    const fs::path folder = _data_file_path->parent_path();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace import_generator
