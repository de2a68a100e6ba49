/*
 * Turns a list of recordings into one written document. Generator::start() scans the headers,
 * demands one rate, centre, format and channel count, joins files that follow each other into
 * blocks, works out the channel rasters, reserves the document name and deals numbered jobs out to
 * worker processes. The caller then alternates wait() and poll_result(); both pass answers to
 * take_answer(), which files each one in _result_table under its job index. Once the table is
 * full, poll_result() ends the workers and has the document stored. The reservation spans the
 * whole run, so failures after it is made have to release it, with the destructor as the last
 * resort.
 */
#include "analysis/import_generator.h"
#include "analysis/import_generator_detail.h"

#include "analysis/document_lock.h"
#include "analysis/import_helpers.h"
#include "base/atomic_file.h"
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/temporary_files.h"
#include "base/user_text.h"
#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_reader.h"
#include "base/perf.h"
#include "base/preferences.h"
#include "base/version.h"
#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_process.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/process_context.h"

#include <fmt/format.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <iterator>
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
using namespace detail;

namespace {

// A number as messages print it: integers plainly, reals in their shortest form.
std::string plain_number(const Record& v)
{
    if (v.is_number_float())
        return json_writer::format_real(v.get<double>());
    // dump() would put quotes around a string, while file formats and paths are to appear bare in
    // a message.
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// From the system's memory figures (bytes); 0 when unknown.
std::int64_t meminfo_bytes(const char* key) { return osapi_process::meminfo_bytes(key).value_or(0); }

// Counts in units of 1e9 bytes. A figure that cannot be read gives 0.0, which the running minimum
// in poll_result() then keeps.
double free_memory_gb() { return static_cast<double>(meminfo_bytes("MemFree:")) / 1e9; }

// The hook is a function-local static, so it is constructed on first use whichever caller comes
// first. It stays empty until set_image_export() fills it, which is why poll_result() tests it
// before calling.
ImageExport& image_export_hook()
{
    static ImageExport hook;
    return hook;
}

}  // namespace


// Records keep a date as a plain integer, which from_record_date() reads back as microseconds
// since the epoch. The sort in scan_recordings() compares these integers directly, so both
// functions must keep to one unit.
std::int64_t to_record_date(UtcTime t) { return t.time_since_epoch().count(); }

UtcTime from_record_date(const Record& value) { return UtcTime(microseconds(value.get<std::int64_t>())); }

void set_image_export(ImageExport image_export) { image_export_hook() = std::move(image_export); }

// ---- FFT geometry ------------------------------------------------------------------

Check build_geometry(Record& parameters, std::int64_t sampling_rate_hz, std::int64_t center_frequency_hz,
                     int num_iq_channels, const std::string& file_format)
{
    // An impossible rate or centre is refused before `parameters` is touched. The errors further
    // down return with the values set so far left in it, so a caller must not use `parameters`
    // after a failure.
    if (sampling_rate_hz < 1 || sampling_rate_hz > sdr_wav_header::kMaxSamplingRateHz ||
        center_frequency_hz < -sdr_wav_header::kMaxCenterFrequencyHz ||
        center_frequency_hz > sdr_wav_header::kMaxCenterFrequencyHz)
        return {false, fmt::format("Error: A sampling rate of {} Hz at a centre frequency of {} Hz cannot be analysed",
                                   sampling_rate_hz, center_frequency_hz)};
    parameters["file_format"] = file_format;
    parameters["num_iq_channels"] = num_iq_channels;
    parameters["center_frequency_hz"] = center_frequency_hz;
    // The recorded band lies half a sampling rate to either side of the centre. A centre of
    // 1000000 Hz at a rate of 1250000 Hz gives start 375000 and stop 1625000; the other examples
    // in this function use this band unless they name another.
    const double half = static_cast<double>(sampling_rate_hz) / 2.0;
    const long long start = trunc_ll(static_cast<double>(center_frequency_hz) - half);
    const long long stop = trunc_ll(static_cast<double>(center_frequency_hz) + half);
    parameters["fft_frequency_start_hz"] = start;

    const std::string name = parameters.at("analysis_name").get<std::string>();
    const double resolution = parameters.at("fft_resolution_hz").get<double>();
    long long first_usable = 0;
    long long last_usable = 0;
    // These methods need 120 kHz of spectrum on both sides of a channel centre, so the usable
    // range is pulled in by that much and then snapped inward to multiples of the spacing. With
    // 100 kHz spacing and a band of 87.0 to 97.0 MHz, the limits 87.12 and 96.88 MHz become 87.2
    // and 96.8 MHz.
    if (name == ImportMethod::CARRIER_FM || name == ImportMethod::CARRIER_FM50 || name == ImportMethod::CARRIER_NOAA) {
        const long long spacing = std::llround(parameters.at("khz_per_channel").get<double>() * 1000.0);
        // A band that starts below 0 Hz is treated as if it started at 0, so the first usable
        // channel never lies under 120 kHz.
        const long long minimum = std::max(start + 120000, 120000LL);
        first_usable = floor_div(start, spacing) * spacing;
        if (first_usable < minimum)
            first_usable += (minimum - first_usable + spacing - 1) / spacing * spacing;
        const long long maximum = stop - 120000;
        last_usable = floor_div(stop, spacing) * spacing + spacing;
        if (last_usable > maximum)
            last_usable -= (last_usable - maximum + spacing - 1) / spacing * spacing;
    } else {
        // Other methods keep 10 kHz clear at both ends, counted from whole kHz. Start 375000 gives
        // 376000 and then 386000; stop 1625000 gives 1615000. A first whole kHz below zero is
        // lifted to 0 before the margin is added, which makes 10000 the lowest possible result.
        long long first_whole = floor_div(start, 1000) * 1000 + 1000;
        if (first_whole < 0)
            first_whole += (-first_whole + 999) / 1000 * 1000;
        first_usable = first_whole + 10000;
        last_usable = floor_div(stop, 1000) * 1000 - 10000;
    }
    parameters["fft_first_full_usable_khz_hz"] = first_usable;
    parameters["fft_last_full_usable_khz_hz"] = last_usable;

    const bool mw = is_mw(name);
    // Overlap with 530 to 1710 kHz is enough here; the recording need not cover the whole band,
    // since the raster loop below trims the channels to what was received.
    if (mw && (first_usable > 1710000 || last_usable < 530000))
        return {false, fmt::format("Error: Medium Wave not in frequency range of recording ({:.3f}-{:.3f} MHz)",
                                   static_cast<double>(start) / 1000000.0, static_cast<double>(stop) / 1000000.0)};

    // Frequencies are in kHz. The tag becomes part of the parameter names, so one row yields one
    // complete set of range, channel count and slots.
    struct RasterRow {
        const char* tag;
        long long first;
        long long last;
        long long step;
    };
    std::vector<RasterRow> rasters;
    // Medium wave gets both channel grids from the same recording. The other methods have a single
    // raster, tagged "fm" or "sw", whose step comes from khz_per_channel.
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
    // The limits move in whole steps from the ends of the raster, so the channels stay on their
    // grid instead of starting at the edge of the band. For the 9 kHz grid with L at 1615, `last`
    // goes from 1701 down by ten steps to 1611, and `first` stays at 531 because F is only 386.
    for (const auto& r : rasters) {
        long long first = r.first;
        if (first < F)
            first += (F - first + r.step - 1) / r.step * r.step;
        long long last = r.last;
        if (last > L)
            last -= (last - L + r.step - 1) / r.step * r.step;
        // This happens when the usable range falls between two channels or misses the raster
        // altogether. One empty raster refuses the import, even when the other grid of a
        // medium-wave run would have channels.
        if (last < first)
            return {false, "Error: Available bandwidth is too small for import"};
        const std::string tag = r.tag;
        parameters["frequency_range_" + tag + "_khz"] = Record{{"first", first}, {"last", last}};
        // Both ends count, hence the added one: 531 to 1611 in steps of 9 makes 1080 / 9 + 1 = 121
        // channels.
        parameters["num_channels_" + tag] = (last - first) / r.step + 1;
        // Slots are transform bins counted upward from the lower edge of the band. Channel 531 kHz
        // with start 375000 lies 156000 Hz up, which is slot 156000 at a resolution of 1 Hz and
        // 78000 at 2 Hz.
        parameters["fft_first_slot_" + tag] = trunc_ll(static_cast<double>(first * 1000 - start) / resolution);
        parameters["fft_last_slot_" + tag] = trunc_ll(static_cast<double>(last * 1000 - start) / resolution);
    }
    return {true, ""};
}

// ---- recordings and the document path ------------------------------------------------

std::optional<std::string> control_character_in(std::string_view name)
{
    // The cast matters for names with non-ASCII letters: where char is signed their UTF-8 bytes
    // are negative and would all pass as smaller than 0x20.
    const auto found = std::find_if(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (found == name.end())
        return std::nullopt;
    const auto code = static_cast<unsigned char>(*found);
    const std::string what = code == '\n' || code == '\r' ? "a line break"
                             : code == '\t'               ? "a tab"
                                                           : "a control character";
    // Only the first such character is reported, for example "a line break (U+000D)".
    return fmt::format("{} (U+{:04X})", what, code);
}

// Every path ends up either as an entry of the list or, when the caller passed `skipped`, as one
// line of text saying why it was left out. One unreadable recording therefore does not stop the
// others; the scan fails only when no entry is left or a continuation file lacks its predecessor.
std::pair<std::optional<FileList>, std::string> scan_recordings(const std::vector<std::string>& path_list,
                                                                const Record& advanced_settings,
                                                                std::vector<std::string>* skipped)
{
    const auto skip = [&](const std::string& path, const std::string& reason) {
        if (!skipped)
            return;
        std::error_code ec;
        // An empty file is reported as empty whatever reason the caller gave. When the size cannot
        // be read, file_size() returns the largest possible value, so a failed query is not
        // mistaken for an empty file.
        const bool empty = fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec;
        skipped->push_back(user_text::one_line(path) + ": " + (empty ? std::string("the file is empty") : reason));
    };
    // The reader's text: it often begins with the path itself, and some end with a full stop.
    const auto reader_text = [](const std::string& path, std::string text) {
        // skip() has already written the path and a closing bracket follows the text, so "a.wav:
        // bad chunk." is cut down to "bad chunk".
        if (text.rfind(path + ": ", 0) == 0)
            text.erase(0, path.size() + 2);
        while (!text.empty() && (text.back() == '.' || text.back() == ' '))
            text.pop_back();
        return text;
    };
    FileList list;
    for (const auto& path : path_list) {
        // The name is checked before the file is opened. Only the last path component counts; the
        // folder names are not examined.
        if (auto control = control_character_in(fs::path(path).filename().string())) {
            skip(path, "its name contains " + *control + "; rename it to import it");
            continue;
        }
        // An optional lets the header be constructed inside the try block and still be used after
        // it. Exceptions other than the two kinds caught here leave the scan altogether.
        std::optional<sdr_wav_header::SdrWavHeader> read;
        try {
            read.emplace(path, advanced_settings);
        } catch (const sdr_wav_header::HeaderError& e) {
            skip(path, "not a readable recording (" + reader_text(path, e.what()) + ")");  // not one this program can read
            continue;
        } catch (const file_access::Refused& e) {
            skip(path, "not a readable recording (" + reader_text(path, e.what()) + ")");  // one it may not open
            continue;
        }
        const auto& header = *read;
        // Format, start date, frame count and rate are required, because the jobs and the document
        // name are built from them. A missing centre frequency does not exclude the file here; it
        // is stored as null.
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

    // A continuation file of this format takes its start date from the end of its predecessor. The
    // date is read from the predecessor as it stands at that moment, so in a chain of parts the
    // earlier one has to be dated first, and the sort by date has to come after this loop.
    if (list.size() > 1 && list[0].at("file_format") == "WiNRADIO-DDC") {
        const auto three_digits = [](long long n) { return fmt::format("{:03d}", n); };
        for (auto& entry : list) {
            const std::string name = entry.at("name").get<std::string>();
            if (name.find("-^") == std::string::npos || name.size() < 4)
                continue;
            // Takes a four-character extension off. "rec-^002.ddc" gives the stem "rec-^002", the
            // index text "^002", index 2 and base "rec"; its predecessor is "rec-^001.ddc". For
            // index 1 the predecessor is the unnumbered "rec.ddc".
            const std::string stem = name.substr(0, name.size() - 4);
            const std::string index_text = stem.substr(stem.rfind('-') + 1);
            if (index_text.empty() || index_text[0] != '^' || index_text.size() == 1 ||
                !std::all_of(index_text.begin() + 1, index_text.end(), [](unsigned char c) { return std::isdigit(c); }))
                continue;
            // With the leading '^' this allows at most 18 digits, which fit in a long long; a
            // longer number could make std::stoll throw.
            if (index_text.size() > 19)
                continue;  // not an index this format writes
            const long long index = std::stoll(index_text.substr(1));
            std::string base = stem;
            const std::string tail = "-^" + three_digits(index);
            if (base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0)
                base.erase(base.size() - tail.size());
            const std::string predecessor =
                index == 1 ? base + ".ddc" : base + "-^" + three_digits(index - 1) + ".ddc";
            // Names are compared without regard to case, so a part renamed to upper case is still
            // found.
            const auto found = std::find_if(list.begin(), list.end(), [&](const Record& e) {
                return helpers::lower(e.at("name").get<std::string>()) == helpers::lower(predecessor);
            });
            // Fails the whole scan instead of skipping the one file: without its predecessor a
            // continuation has no start date, and leaving it out would put an unexplained hole in
            // the recording.
            if (found == list.end())
                return {std::nullopt, "Could not find '" + user_text::isolated(predecessor) +
                                          "',\nwhich is needed to import '" + user_text::isolated(name) + "'"};
            entry["date"] = to_record_date(entry_end(*found));
        }
    }
    // Files with equal dates keep the order of path_list. Generator::start() depends on the
    // sorting, since it measures the gap between neighbours and takes the first and last entries
    // as the ends of the time range.
    std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) {
        return a.at("date").get<std::int64_t>() < b.at("date").get<std::int64_t>();
    });
    return {std::move(list), ""};
}

fs::path analysis_file_path(const FileList& file_list, const Record& parameters)
{
    // Without a test from the caller, any name at which no regular file stands counts as free.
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
    // A name given by the user is returned as it is, without asking `usable` and without a number.
    // Generator::start() relies on this: a search that ends with no reservation and no error flag
    // means that the name came from here.
    if (auto it = parameters.find("orl_name"); it != parameters.end() && it->is_string() && !it->get<std::string>().empty())
        return folder / (it->get<std::string>() + ".orl");
    // One file lends the document its own name without the extension; several are named after the
    // day on which the last one ends. With method X and suffix "test", "band.wav" becomes
    // "band_X_test.orl", and the next free name after it is "band_X_test_1.orl".
    const std::string base = fs::path(file_list[0].at("name").get<std::string>()).stem().string();
    std::string suffix = parameters.value("file_suffix", std::string());
    if (!suffix.empty() && suffix[0] != '_')
        suffix = "_" + suffix;
    const std::string method = parameters.at("analysis_name").get<std::string>();
    const std::string day = helpers::date_to_string_ymd(entry_end(file_list.back()));
    return numbered_document_path(folder, file_list.size() == 1 ? base : day, "_" + method + suffix, usable);
}

fs::path numbered_document_path(const fs::path& folder, const std::string& base, const std::string& tail,
                                 const std::function<bool(const fs::path&)>& usable)
{
    // The loop has no limit of its own and ends only when `usable` answers true. A caller whose
    // test can fail for good must therefore return true to get out and remember the failure
    // itself, as start() does with its flags.
    for (long long index = 0;; ++index) {
        const std::string kept = tail + (index == 0 ? std::string() : "_" + std::to_string(index)) + ".orl";
        // Only the base is shortened, so method, suffix and number survive. With a limit of 20 and
        // "_X_1.orl" to keep, 12 bytes remain for the base. The inner minimum stops the unsigned
        // subtraction from wrapping; a tail over the limit leaves no room, and the name comes out
        // too long for the caller to detect.
        const std::size_t room = DOCUMENT_NAME_MAX - std::min(DOCUMENT_NAME_MAX, kept.size());
        const fs::path path = folder / (std::string(helpers::utf8_prefix(base, room)) + kept);
        if (usable(path))
            return path;
    }
}

// ---- one import run ----------------------------------------------------------------------

Generator::Generator(Record parameters) : _parameters(std::move(parameters)) {}

// Covers a run that is dropped halfway or left by an exception. After a regular end the list of
// workers is already empty and only the reservation, if any, is let go.
Generator::~Generator()
{
    if (!_processing_blocks.empty())
        _shutdown_processes();
    remove_placeholder();
}

// Counts in two letters: 0 is "_A", 15 is "_P", 16 is "AA" and 255 is "OP". From 256 on the names
// repeat. The braces build a string of exactly these two characters.
std::string Generator::worker_idstring(std::size_t i)
{
    static const char first[] = "_ABCDEFGHIJKLMNOP";
    static const char second[] = "ABCDEFGHIJKLMNOP";
    return {first[(i >> 4) % 16], second[i % 16]};
}

// Measures the work for workers_for(). The third element of each chunk is its frame count; a job
// may have either list, both or none, and frames named in both lists count twice because they are
// listed for reading twice.
std::int64_t frames_read(const std::vector<Record>& jobs)
{
    std::int64_t frames = 0;
    for (const Record& job : jobs)
        for (const char* key : {"measurement_list", "carrier_measurement_list"})
            if (const auto list = job.find(key); list != job.end())
                for (const Record& measurement : *list)
                    for (const Record& chunk : measurement)
                        frames += chunk.at(2).get<std::int64_t>();
    return frames;
}

// Takes the smallest of several upper bounds, with a limit of 0 meaning no limit. 16 processors, a
// limit of 8, 100 jobs and 25 million frames at 10 million per worker give 16, then 8, still 8,
// and finally 3, the frames being rounded up to whole shares. The result is at least 1, even
// without jobs, and a share below 1 is raised to 1 to avoid dividing by zero.
long long workers_for(std::size_t job_count, std::int64_t frames, long long processors, long long limit,
                      std::int64_t frames_per_worker)
{
    long long count = processors;
    if (limit > 0)
        count = std::min(count, limit);
    // workers for the work there is: a worker beyond the jobs would never get
    // one, and every worker gets a share of the frames worth its start
    count = std::min(count, static_cast<long long>(job_count));
    const std::int64_t share = std::max<std::int64_t>(frames_per_worker, 1);
    count = std::min(count, static_cast<long long>((frames + share - 1) / share));
    return std::max<long long>(1, count);
}

// Hands out consecutive runs of jobs, so neighbouring lines go to the same worker and the runs
// differ by at most one job. Ten jobs on three workers are split into 0 to 3, 4 to 6 and 7 to 9.
// It needs n < count, which also rules out a count of zero.
std::size_t Generator::worker_for_job(std::size_t n, std::size_t count, std::size_t workers)
{
    return n * workers / count;
}

// The order of the steps matters: what can be refused from the headers alone comes before the name
// is reserved, so those returns have nothing to undo. After the reservation, refusals go through
// refuse_access() or refuse(), which release it.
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
        // Every recording was left out: which one could not be read, and why.
        if (scan_error == "Unexpected error when scanning recordings" && !skipped_recordings.empty()) {
            // The condition above compares with the exact text that scan_recordings() returns for
            // an empty list, so the two strings must be changed together. A missing predecessor
            // has its own message and is reported by the return below.
            std::string text = "Error: No recording could be imported.\n" + skipped_recordings.front();
            if (skipped_recordings.size() > 1)
                text += "\n(" + std::to_string(skipped_recordings.size() - 1) + " more left out)";
            return {false, text};
        }
        return {false, "Error: " + scan_error + "."};
    }
    FileList& files = *_file_list;
    if (files.empty())
        return {false, "Error: File list is empty."};
    if (files[0].at("file_format").is_null())
        return {false, "Error: Unknown file format."};

    // Held separately from `files`, whose entries gain gap and frame index further down.
    const Record first = files[0];
    const std::string name0 = first.at("name").get<std::string>();
    // The whole set is analysed with the geometry of its first file, so any difference from that
    // file in these four values is refused.
    for (const auto& e : files) {
        const std::string name = e.at("name").get<std::string>();
        const auto mismatch = [&](const char* what, const char* key, const char* unit) {
            return "Error: Inconsistent file set (" + std::string(what) + " mismatch)\n\nFile1: " +
                   user_text::isolated(name0) + " = " + plain_number(first.at(key)) + unit +
                   "\nFile2: " + user_text::isolated(name) + " = " + plain_number(e.at(key)) + unit;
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

    // The selection has one letter per channel, and _start_processes() and _calc_perf() use its
    // length as the channel count. The autodetect word must therefore be replaced here, before
    // either of them runs.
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
        // Neighbours whose gap, or overlap, is smaller than FILE_GAP_SECONDS form one block, and
        // global_frame_index counts frames from the start of that block. Files of 1000 and 500
        // frames followed by a long pause and a third file get the indexes 0, 1000 and 0. Both
        // fields are set before the entry joins its block, so the block's entry has them too.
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
        // Milliseconds divided by 100 are ten intervals in seconds: 2500 ms demand at least 25 s.
        // The length runs from the start of the first file to the end of the last, so small gaps
        // inside a block count as recorded time.
        if (length < static_cast<double>(interval_ms) / 100.0) {
            std::string text;
            if (block.size() > 1) {
                text = "Error: File group\n";
                for (const auto& e : block)
                    text += "  " + user_text::isolated(e.at("name").get<std::string>()) +
                            fmt::format(" (length={:.1f}s)\n", e.at("duration_seconds").get<double>());
                text += fmt::format("  with total length {:.1f} is too short for analysis.\n", length);
            } else {
                text = "Error: File " + user_text::isolated(block[0].at("name").get<std::string>()) +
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
    const std::string import_path_line = "\nImport path: " + plain_number(p.value("import_path", Record("")));
    const std::string no_access = "Error: No write access to " + user_text::isolated(folder.string());
    // A bare file name has an empty parent path, which access() would reject, so the current
    // folder is named explicitly.
    const fs::path access_folder = folder.empty() ? fs::path(".") : folder;
    // Runs killed earlier may have left their reservations here.
    temporary_files::remove_stale(access_folder);
    // The document name, reserved for this run. A name that another running
    // import holds is passed over like one where a document stands; the write
    // test is the reservation itself, so no stand-in ever stands at the name.
    bool blocked = false;  // a generated name whose reservation cannot be made at all
    bool too_long = false;  // a name the folder's file system cannot take with its reservation
    std::string why;        // the writer's line of a reservation that failed
    // Returning true ends the search and has three meanings: the name is reserved, it is too long,
    // or no reservation can be made. The flags tell them apart afterwards. Returning false moves
    // on to the next number.
    _data_file_path = analysis_file_path(files, p, [&](const fs::path& candidate) {
        if (candidate.filename().string().size() > DOCUMENT_NAME_MAX)
            return too_long = true;
        std::error_code ec;
        // a live session's document that is not written yet is taken as
        // well, and so is a name where anything stands (a folder, a link)
        if (fs::exists(fs::symlink_status(candidate, ec)) || document_lock::is_held(candidate))
            return false;
        if (reserve(candidate, atomic_file::Existing::keep)) {
            // The look at the name above and the reservation are two separate steps, and another
            // run can finish between them; hence the second look while the reservation is held.
            if (!fs::exists(fs::symlink_status(candidate, ec)))
                return true;
            remove_placeholder();  // a run that just ended put its document there
            return false;
        }
        // reserve() leaves the reason for its failure in errno, so no other call may come between
        // it and these tests. EEXIST sets no flag: someone else holds the name and the next number
        // is tried.
        if (errno == ENAMETOOLONG) {
            too_long = true;  // a file system with shorter names
        } else if (errno != EEXIST) {
            blocked = true;  // the reservation cannot be made at all
            why = reservation_error_;
        }
        return blocked || too_long;
    });
    const auto refuse_access = [&]() -> Check {
        remove_placeholder();
        if (too_long)
            return {false, "Error: The analysis file name is too long for the file system: " +
                               _data_file_path->filename().string() + import_path_line};
        // the writer's line, when its reservation failed, names the file and the reason
        return {false, no_access + (why.empty() ? "" : "\n" + why) + import_path_line};
    };
    if (too_long || blocked)
        return refuse_access();
    if (!reservation_) {
        // a name chosen by the user: used as it is (replacing a document
        // there), unless it is too long, something that is no document
        // stands there or another run holds it
        std::error_code ec;
        // symlink_status() looks at the link itself while is_regular_file() follows it. A link to
        // an existing document is therefore accepted, and a folder or a link that leads nowhere is
        // refused.
        const auto status = fs::symlink_status(*_data_file_path, ec);
        too_long = _data_file_path->filename().string().size() > DOCUMENT_NAME_MAX;
        if (too_long || (fs::exists(status) && !fs::is_regular_file(*_data_file_path, ec)))
            return refuse_access();
        if (!reserve(*_data_file_path, atomic_file::Existing::replace)) {
            too_long = errno == ENAMETOOLONG;
            why = reservation_error_;
            return refuse_access();
        }
    }
    if (::access(access_folder.c_str(), W_OK) != 0) {
        why = user_text::isolated(access_folder.string()) + ": " + std::strerror(errno);
        return refuse_access();
    }
    // From here on the reservation exists, so a refusal has to go through cancel(). No workers
    // have been started yet, and ending an empty list of them does nothing.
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
    // Manual calibration needs no measurement. Its single record bypasses the workers and the job
    // count, and _store_result() puts it ahead of the answers.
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
    // Blocks are planned one by one, but their jobs share one numbering: job_count is added to
    // each index. If the first block has 4 calibration and 100 analysis jobs, they get 0 to 3 and
    // 4 to 103, and the next block starts at 104. take_answer() uses the index as a table
    // position, so indexes must be neither repeated nor skipped.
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
        // The minimum applies to each block on its own; one short block refuses the whole import.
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
        _start_processes(job_count, frames_read(calibration_jobs) + frames_read(analysis_jobs), window_frames);
        // Two calls, so that each kind of job is spread over all workers. A single list would give
        // the first workers all the calibration and the others none.
        _distribute_jobs(std::move(calibration_jobs));
        _distribute_jobs(std::move(analysis_jobs));
    } catch (...) {
        cancel();  // ends the workers started so far and takes the placeholder away
        throw;
    }
    // A null entry means that the answer is still awaited; take_answer() uses this to recognise a
    // second answer to the same job. Answers are read only in wait() and poll_result(), so the
    // table may be sized after the jobs have gone out.
    _result_table.assign(job_count, Record());
    _quitting = false;
    _busy = true;
    return {true, ""};
}

void Generator::_start_processes(std::size_t job_count, std::int64_t frames, std::size_t window_frames)
{
    max_threads = preferences::get_pref_int("setup", "max_threads", 0, preferences::max_threads_limit);
    // hardware_concurrency() returns 0 when the number is unknown; one is assumed then.
    system_cores = std::max(1u, std::thread::hardware_concurrency());
    long long count = workers_for(job_count, frames, system_cores, max_threads, frames_per_worker);
    // For this method memory can be the tighter limit, so the workers together may plan for 60 %
    // of what is available. With 8 GB available and 1 GB per worker, 4.8 is cut to 4. If the
    // figure cannot be read it counts as 0, and the run goes on with one worker.
    if (_parameters.at("analysis_name") == ImportMethod::CARRIER_MW_COUNT) {
        const std::int64_t worker_bytes = carrier_worker_bytes(
            _file_list->at(0).at("sampling_rate_hz").get<std::int64_t>(), _parameters,
            static_cast<int>(_parameters.at("iq_channel_selection").get<std::string>().size()));
        const std::int64_t affordable = static_cast<std::int64_t>(
            static_cast<double>(meminfo_bytes("MemAvailable:")) * 0.6 /
            static_cast<double>(std::max<std::int64_t>(worker_bytes, 1)));
        count = std::max<long long>(1, std::min<long long>(count, affordable));
    }
    // The queue must exist before the workers, since each of them is constructed with a reference
    // to it.
    _queue_processor_out = process_context::get_context().make_queue();
    memory_available_gb_start = free_memory_gb();
    memory_available_gb_processing = memory_available_gb_start;
    _processing_blocks.clear();
    _window_segment = {};
    // The window is computed once and every worker is handed the same segment. A length of 0 means
    // that the jobs need no such window, and the workers get a null pointer. The segment has to
    // outlive the workers, which is why _shutdown_processes() clears them first.
    if (window_frames > 0) {
        const std::vector<float> window = import_helpers::make_window(window_frames);
        _window_segment = process_context::get_context().make_segment(window.size() * sizeof(float));
        std::memcpy(_window_segment.data(), window.data(), window.size() * sizeof(float));
    }
    threads_used = count;
    for (long long i = 0; i < count; ++i)
        _processing_blocks.emplace_back(worker_idstring(static_cast<std::size_t>(i)), *_queue_processor_out,
                                        _window_segment.data() ? &_window_segment : nullptr);
    // Matched by the disable() call in _shutdown_processes(), which must name the same "import".
    osapi_hibernation_inhibit::enable("import");
}

// Callable at any time, also without workers: cancel() comes here before any are started, and
// poll_result() comes here a second time when storing fails. The window segment is dropped last,
// once no worker can refer to it.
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

// The flag stays set until the next successful start(), so polling after a cancel answers QUITTING
// and not an error.
void Generator::cancel()
{
    _quitting = true;
    _shutdown_processes();
    _busy = false;
    remove_placeholder();
}

// On failure errno holds the reason, which start() uses to choose between the next number, a name
// that is too long and a refusal. reservation_error_ is written only when the writer itself
// failed, not when another run holds the name.
bool Generator::reserve(const fs::path& document, atomic_file::Existing existing)
{
    atomic_file::Options options;
    options.existing = existing;
    try {
        reservation_.emplace(document, options);
    } catch (const std::system_error& e) {
        reservation_error_ = e.what();
        // Set from the exception, because errno itself may have been changed on the way to this
        // handler.
        errno = e.code().value();
        return false;
    }
    // Two runs that reserve one name at once both pass it over.
    if (atomic_file::writers_of(document) > 1) {
        reservation_.reset();
        errno = EEXIST;
        return false;
    }
    return true;
}

void Generator::remove_placeholder() { reservation_.reset(); }

// Asked only when jobs are open and no answer is waiting, so any worker that has ended counts as a
// crash, even one with exit status 0. Negative codes are signal numbers: -9 is reported as "ended
// by signal 9".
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

// Takes in every answer that is already waiting and returns WAIT as soon as the queue is empty;
// the sleeping is left to wait(). DONE and ERROR are returned only after the workers have been
// ended.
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
        // Set by wait(), which has no way to report it. The exchange clears it, so the failure is
        // delivered once.
        if (failure_)
            return fail(*std::exchange(failure_, std::nullopt));
        memory_available_gb_processing = std::min(memory_available_gb_processing, free_memory_gb());
        if (_jobs_done == _result_table.size()) {
            // The workers are ended before the document is built, as all answers are in and their
            // memory is no longer needed.
            _shutdown_processes();
            _busy = false;
            _calc_perf();
            try {
                _store_result();
            } catch (const std::system_error& e) {
                // the writer's one line: the step, the document and the reason
                return fail("Error: " + std::string(e.what()));
            } catch (...) {
                remove_placeholder();
                throw;
            }
            PollResult done{"DONE", 1.0, _data_file_path->string(), ""};
            // The document is already in place here, so a failed image becomes a warning on a
            // successful result.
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
                // Always below 1.0, since a full table has been dealt with above; that test also
                // excludes a division by zero.
                return {"WAIT", static_cast<double>(_jobs_done) / static_cast<double>(_result_table.size()), "", ""};
            }
        }
        if (auto failure = take_answer(*message))
            return fail(std::move(*failure));
    }
}

// Returns a text when the run has to end, and nothing when the answer was stored or dropped. The
// type checks come before each access because the message comes from another process and may have
// any shape.
std::optional<std::string> Generator::take_answer(Record& m)
{
    const std::string word = m.is_array() && !m.empty() && m[0].is_string() ? m[0].get<std::string>() : "";
    if (word == "ERROR")
        return m.size() > 1 && m[1].is_string() ? m[1].get<std::string>() : m.dump();
    if (word != "DATA" || m.size() < 2)
        return "Unknown result";
    Record& result = m[1];
    // The order of the tests counts: a negative index must be ruled out before it is read as an
    // unsigned number, and the range before the table is accessed. A filled slot means a second
    // answer for the same job and ends the run.
    const auto index = result.find("index");
    if (index == result.end() || !index->is_number_integer() || index->get<std::int64_t>() < 0 ||
        index->get<std::size_t>() >= _result_table.size() || !_result_table[index->get<std::size_t>()].is_null())
        return "Unknown result";
    // a result of the wrong shape is dropped: its job's own result is still to come
    if (!record_reader::take("Import", [&] { check_result(result, _parameters); }))
        return std::nullopt;
    // Read before the move: `index` points into `result`, which is emptied by the next line.
    const auto slot = index->get<std::size_t>();
    _result_table[slot] = std::move(result);
    // Incremented nowhere else, so the number always equals the count of filled slots, and
    // comparing it with the table size shows that the run is complete.
    ++_jobs_done;
    return std::nullopt;
}

// Collects answers until the table is full, one of them fails, the time is up or something else
// wakes it. It does not judge worker exits or store anything; that is left to the poll_result()
// call that follows.
void Generator::wait(double timeout_s, int wake)
{
    if (_quitting || !_busy || !_queue_processor_out)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::vector<int> fds;
    while (_jobs_done < _result_table.size() && !failure_) {
        // Measured anew in each round, so a steady stream of answers cannot stretch the wait
        // beyond timeout_s.
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0)
            return;
        fds.assign(1, wake);
        for (const auto& block : _processing_blocks)
            fds.push_back(block.wait_fd());
        auto message = _queue_processor_out->get(left.count(), fds);
        if (!message)
            return;  // woken, a worker ended, or the time is up: the poll looks
        failure_ = take_answer(*message);
    }
}

void Generator::_calc_perf()
{
    const std::string selection = _parameters.at("iq_channel_selection").get<std::string>();
    const std::string command = _parameters.contains("command") ? _parameters.at("command").get<std::string>()
                                                                : _parameters.at("analysis_name").get<std::string>();
    const std::string category = "Analysis " + command + (selection.size() == 2 ? " - DUAL" : "");
    // Removes the figures of an earlier run, such as calibration lines that this run may not have.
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
        // Position 0 gathers the analysis lines and position 1 all others. Manual calibration is
        // not in the table and so is not counted.
        const int kind = r.value("command", "") == "analysis" ? 0 : 1;
        const auto perf_it = r.find("perf");
        if (perf_it != r.end()) {
            load[kind] += perf_it->value("time_load_seconds", 0.0);
            calc[kind] += perf_it->value("time_calc_seconds", 0.0);
        }
        ++count[kind];
    }
    // An average over no lines is shown as zero instead of dividing by it.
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
    // the answers are lent to the document's list and given back, not copied
    std::vector<Record> results = _manual_calibration;
    // The number of manual records in front of the answers. GiveBack needs it to return only the
    // answers.
    const std::size_t manual = results.size();
    results.reserve(manual + _result_table.size());
    std::move(_result_table.begin(), _result_table.end(), std::back_inserter(results));
    // Its destructor returns the answers to _result_table, also when building the document throws
    // or the function returns early. It must be declared after `results`, so that it is destroyed
    // first and the list still exists. With one manual record and 104 answers, elements 1 to 104
    // go back to slots 0 to 103.
    struct GiveBack {
        std::vector<Record>& lent;
        std::vector<Record>& owner;
        std::ptrdiff_t from;
        ~GiveBack() { std::move(lent.begin() + from, lent.end(), owner.begin()); }
    } give_back{results, _result_table, static_cast<std::ptrdiff_t>(manual)};
    // The whole text is built before any of it is written, so an error while building leaves no
    // partial document.
    const std::string text = dump_orl_json(build_orl_document(_parameters, *_file_list, results));
    if (!reservation_) {
        atomic_file::write(*_data_file_path, text);
        return;
    }
    // The document is written into the reservation and put in place whole.
    reservation_->write(text);
    bool placed = reservation_->commit();
    reservation_.reset();
    // A document that came to a generated name meanwhile stays: the next free name takes this one.
    while (!placed) {
        // _data_file_path is replaced, since poll_result() reports this path and passes it to the
        // image export. The test here only looks and reserves nothing, so the write below can
        // still find the name taken; it then returns false and the search starts again.
        _data_file_path = analysis_file_path(*_file_list, _parameters, [](const fs::path& candidate) {
            std::error_code ec;
            return !fs::exists(fs::symlink_status(candidate, ec)) && !document_lock::is_held(candidate) &&
                   atomic_file::writers_of(candidate) == 0;
        });
        atomic_file::Options options;
        options.existing = atomic_file::Existing::keep;
        placed = atomic_file::write(*_data_file_path, text, options);
    }
}

}  // namespace import_generator
