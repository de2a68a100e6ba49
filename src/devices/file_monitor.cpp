/*
 * Finds the I/Q recording to follow while another program may still be writing it, together with
 * the earlier files that lead up to it. resolve() is the main path: it cleans the configured path,
 * takes that file or the newest recording of the folder, refuses formats that cannot be followed
 * and puts the chain of earlier files in front. Headers come through read_info() and its
 * process-wide, locked cache, while lengths are computed from the current file size at each call,
 * because the files grow. analysis_error() needs set_geometry_check() to have run first.
 */
#include "devices/file_monitor.h"

#include "base/user_text.h"

#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

namespace file_monitor {

namespace fs = std::filesystem;
using std::chrono::microseconds;

namespace {

// Path, device, inode and birth time (0 where the file system reports none):
// a file replaced under the same name is another file.
using Identity = std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;

// Identity and size come from one statx call, so they describe the same file at the same moment.
struct Status {
    Identity identity;
    std::uint64_t size = 0;
};

std::optional<Status> status_of(const fs::path& path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    // Joins both halves of the device number without overlap: major 8 and minor 1 give
    // 0x800000001.
    const std::uint64_t device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    // The mask tells whether the file system supplied a birth time; without that bit the field is
    // not used.
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return Status{{path_key(path.string()), device, st.stx_ino, born ? st.stx_btime.tv_sec : 0, born ? st.stx_btime.tv_nsec : 0},
                  st.stx_size};
}

// Headers read so far. The map is used only with the lock held, but the entries are shared
// pointers, so an Info already handed out stays valid when its entry is erased.
struct Cache {
    std::mutex lock;
    std::map<Identity, Info> records;
};

Cache& cache()
{
    static Cache c;
    return c;
}

// Empty until set_geometry_check() fills it. Being local to a function, it is constructed at first
// use, even if that happens during static initialisation.
GeometryCheck& geometry_check()
{
    static GeometryCheck check;
    return check;
}

// Rounds to the nearest microsecond: 1.2345678 seconds adds 1234568.
UtcTime add_seconds(UtcTime t, double seconds) { return t + microseconds(std::llround(seconds * 1e6)); }

// Signed: the result is negative when the first time is really the earlier one. continuation()
// uses the sign, chain_before() takes the absolute value.
double seconds_between(UtcTime later, UtcTime earlier)
{
    return static_cast<double>((later - earlier).count()) / 1e6;
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string optional_mhz(const std::optional<std::int64_t>& hz)
{
    return hz ? mhz(static_cast<double>(*hz)) : std::string("unknown");
}

std::string utc_text(UtcTime t)
{
    // Rounds down to the whole second, also for times before 1970. gmtime_r fills the local
    // struct, so threads do not share a result buffer.
    const std::time_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::optional<double> mtime_of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

const std::vector<std::string>& suffixes()
{
    // Built once. Leaving out .rxw keeps such files out of folder scans, while one configured by
    // its own path still reaches read_info().
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto s : import_constants::IQ_FILE_SUFFIXES)
            if (s != ".rxw")
                out.emplace_back(s);
        return out;
    }();
    return list;
}

// ---- one recording ----------------------------------------------------------------

std::int64_t FileInfo::frames_now() const
{
    // The frame size is 0 when the header gave no channels; without this test the division below
    // would fail.
    if (bytes_per_frame == 0)
        return 0;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return 0;
    // Counts whole frames only, as the last one may be half written: with data starting at byte
    // 216 and 4 bytes per frame, a file of 1018 bytes has 802 data bytes and so 200 frames. A file
    // no longer than its header has none.
    const auto bytes = static_cast<std::int64_t>(size) - data_start_pos;
    return bytes <= 0 ? 0 : bytes / bytes_per_frame;
}

double FileInfo::duration_now() const
{
    // A rate of 0 is replaced by 1 to avoid dividing by zero.
    const double rate = sampling_rate_hz == 0 ? 1.0 : static_cast<double>(sampling_rate_hz);
    return static_cast<double>(frames_now()) / rate;
}

std::vector<std::size_t> FileInfo::channels() const
{
    // Goes by the format name, not the channel count; unsupported_reason() refuses two-channel
    // recordings without this ending.
    if (ends_with(format, "-dual"))
        return {0, 1};
    return {0};
}

Settings advanced_settings()
{
    Settings settings = import_constants::import_advanced_settings();
    try {
        // Of the user's import settings only the file name time mode is taken over, and only if it
        // is LOCAL or UTC; anything else leaves the import's default.
        const auto parameters = preferences::get_pref("import", "parameters");
        if (parameters.is_object() && parameters.contains("advanced_settings")) {
            const auto& advanced = parameters["advanced_settings"];
            if (advanced.is_object() && advanced.contains("filenametime_mode")) {
                const auto& mode = advanced["filenametime_mode"];
                if (mode == "LOCAL" || mode == "UTC")
                    settings["filenametime_mode"] = mode;
            }
        }
    } catch (const std::exception&) {
        // unreadable preferences: the import's default mode
    }
    // a recording still being written has no final length in its header yet
    settings["ignore_wav_header_recording_length"] = true;
    return settings;
}

// Answers the header from the cache or by parsing the file, and null when the file is missing,
// unreadable or lacks a needed value. Failures are not cached, so a header still being written is
// tried again at the next call. The settings matter only when the file is parsed: a cached entry
// is returned whatever settings it was read with.
Info read_info(const fs::path& path, const Settings& advanced)
{
    const auto status = status_of(path);
    if (!status)
        return nullptr;
    auto& c = cache();
    {
        // Covers the lookup alone, so that parsing a slow file does not hold up other threads. Two
        // threads may therefore parse the same file, and the later result replaces the earlier
        // one.
        std::lock_guard guard(c.lock);
        if (const auto it = c.records.find(status->identity); it != c.records.end()) {
            if (status->size >= static_cast<std::uint64_t>(it->second->data_start_pos))
                return it->second;
            c.records.erase(it);  // cut shorter than its header: read it again
        }
    }
    auto info = std::make_shared<FileInfo>();
    try {
        const Settings settings = advanced.is_object() && !advanced.empty() ? advanced : advanced_settings();
        const sdr_wav_header::SdrWavHeader h(path, settings);
        // Length, start time and channel layout depend on these values, so a header without them
        // is refused. A missing centre frequency or subtype is accepted.
        if (!h.format || !h.sampling_rate_hz || *h.sampling_rate_hz <= 0 || !h.data_start_pos || !h.datetimeutc ||
            !h.bytes_per_datavalue || *h.bytes_per_datavalue <= 0)
            return nullptr;
        info->path = path.string();
        info->format = *h.format;
        info->center_frequency_hz = h.center_frequency_hz;
        info->sampling_rate_hz = *h.sampling_rate_hz;
        info->num_iq_channels = h.num_iq_channels;
        info->subtype = h.subtype.value_or("");
        info->bytes_per_datavalue = *h.bytes_per_datavalue;
        info->data_start_pos = *h.data_start_pos;
        info->date = *h.datetimeutc;
        info->scale_factor = h.scale_factor;
        info->bytes_per_frame = std::int64_t{info->bytes_per_datavalue} * 2 * std::max(0, info->num_iq_channels);
    } catch (const std::exception&) {
        return nullptr;  // not readable yet: asked again next time
    }
    std::lock_guard guard(c.lock);
    // The whole map is dropped at the limit instead of tracking the age of entries; a dropped
    // header is simply parsed again when next asked for.
    if (c.records.size() >= CACHE_LIMIT)
        c.records.clear();
    c.records[status->identity] = info;
    return info;
}

std::size_t cache_size()
{
    std::lock_guard guard(cache().lock);
    return cache().records.size();
}

void clear_cache()
{
    std::lock_guard guard(cache().lock);
    cache().records.clear();
}

std::optional<std::string> unsupported_reason(const FileInfo& info)
{
    const std::string name = base_name(info.path);
    if (info.format.rfind("WiNRADIO-RXW-", 0) == 0)
        return name + " is a G33DDC block recording, which cannot be read before it is complete.";
    if (ends_with(info.format, "_L18"))
        return name + " is a compressed Linrad recording, which File Monitor cannot follow.";
    if (info.num_iq_channels > 2)
        return name + " has " + std::to_string(info.num_iq_channels) + " I/Q channels; at most two can be monitored.";
    // Two channels are accepted only in a format for which FileInfo::channels() lists both.
    if (info.num_iq_channels == 2 && !ends_with(info.format, "-dual"))
        return name + " holds two I/Q channels in a format Ostrela plays back as one. Record a single channel for "
                      "File Monitor.";
    return std::nullopt;
}

std::optional<std::string> incompatibility(const FileInfo& reference, const FileInfo& info)
{
    // Collects every difference instead of stopping at the first, so the text names them all, as
    // in "bandwidth 0.192 MHz instead of 0.096 MHz". Subtype and scale factor are not compared.
    std::vector<std::string> found;
    if (info.center_frequency_hz != reference.center_frequency_hz)
        found.push_back("centre frequency " + optional_mhz(info.center_frequency_hz) + " instead of " +
                        optional_mhz(reference.center_frequency_hz));
    if (info.sampling_rate_hz != reference.sampling_rate_hz)
        found.push_back("bandwidth " + mhz(static_cast<double>(info.sampling_rate_hz)) + " instead of " +
                        mhz(static_cast<double>(reference.sampling_rate_hz)));
    if (info.format != reference.format)
        found.push_back("format " + info.format + " instead of " + reference.format);
    if (info.num_iq_channels != reference.num_iq_channels)
        found.push_back(std::to_string(info.num_iq_channels) + " I/Q channels instead of " +
                        std::to_string(reference.num_iq_channels));
    if (found.empty())
        return std::nullopt;
    std::string text;
    for (const auto& f : found)
        text += (text.empty() ? "" : ", ") + f;
    return text;
}

void set_geometry_check(GeometryCheck check) { geometry_check() = std::move(check); }

std::optional<std::string> analysis_error(const std::string& analysis_type, const FileInfo& info)
{
    const auto& check = geometry_check();
    // A check that was never set is a programming error and throws, whereas an exception from the
    // check itself counts as a refusal and its text is answered.
    if (!check)
        throw std::logic_error("file_monitor: no geometry check was set");
    Settings parameters = import_constants::parameters_for(analysis_type);
    parameters["analysis_name"] = analysis_type;
    parameters["command"] = analysis_type;
    parameters["calibration_method"] = import_constants::CalibrationMethod::OFF;
    // The selection has to suit the recording: both channels when there are two, otherwise the
    // first.
    parameters["iq_channel_selection"] = info.num_iq_channels == 2 ? "ab" : "a";
    try {
        const auto [ok, message] = check(parameters, info.sampling_rate_hz, info.center_frequency_hz.value_or(0),
                                         info.num_iq_channels, info.format);
        if (ok)
            return std::nullopt;
        return message;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string mhz(double frequency_hz)
{
    // Six decimals are always printed, so the trimming stops at the decimal point at the latest
    // and cannot eat zeros of the whole part: 10000000 becomes "10.000000", then "10." and finally
    // "10 MHz", while 14100000 gives "14.1 MHz".
    std::string text = fmt::format("{:.6f}", frequency_hz / 1000000.0);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " MHz";
}

// ---- folder rules ---------------------------------------------------------------

std::vector<std::string> candidates(const std::string& folder)
{
    // Pairs of modification time and path, so that sorting puts the newest file first and settles
    // equal times by path. A folder that cannot be opened gives an empty list, and an error during
    // the listing ends it with what was found so far.
    std::vector<std::pair<double, std::string>> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = helpers::lower(it->path().filename().string());
        if (std::none_of(suffixes().begin(), suffixes().end(), [&](const std::string& s) { return ends_with(name, s); }))
            continue;
        const std::string path = (fs::path(folder) / it->path().filename()).string();
        struct stat st {};
        // A file deleted since it was listed fails here, and one just created may still be empty;
        // both are passed over.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        found.emplace_back(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9, path);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found)
        paths.push_back(std::move(f.second));
    return paths;
}

std::map<std::string, double> candidate_mtimes(const std::string& folder)
{
    std::map<std::string, double> out;
    // The time is asked for again, so a file that vanished after the listing is left out.
    for (const auto& path : candidates(folder))
        if (const auto t = mtime_of(path))
            out[path] = *t;
    return out;
}

Info newest(const std::string& folder, const Settings& advanced)
{
    std::optional<double> reference;
    std::vector<Info> readable;
    for (const auto& path : candidates(folder)) {
        const auto t = mtime_of(path);
        if (!t)
            continue;
        // The files come newest first, so the first one too far behind the reference ends the
        // search and older headers are not read. The reference is the newest file with a readable
        // header, so unreadable newer files do not shift the window.
        if (reference && *reference - *t > FILE_GAP_SECONDS)
            break;
        auto info = read_info(path, advanced);
        if (!info)
            continue;
        if (!reference)
            reference = *t;
        readable.push_back(std::move(info));
    }
    Info best;
    // The start time in the header decides, not the modification time. At equal starts the higher
    // rate wins: of 48000 and 192000 Hz, the latter is taken.
    for (const auto& info : readable)
        if (!best || std::pair(info->date, info->sampling_rate_hz) > std::pair(best->date, best->sampling_rate_hz))
            best = info;
    return best;
}

std::vector<Info> chain_before(const FileInfo& last, const std::string& folder, const Settings& advanced)
{
    // Compared in normal form, because the same file may be spelled /rec/./a.wav in one place and
    // /rec/a.wav in the other.
    const std::string own = fs::path(last.path).lexically_normal().string();
    std::vector<Info> retained;
    for (const auto& path : candidates(folder)) {
        if (fs::path(path).lexically_normal().string() == own)
            continue;
        auto info = read_info(path, advanced);
        if (!info || incompatibility(last, *info))
            continue;  // another band, or the audio file beside the recording
        if (info->date < last.date)
            retained.push_back(std::move(info));
    }
    // Newest first, since the loop below walks back in time from the last recording.
    std::stable_sort(retained.begin(), retained.end(), [](const Info& a, const Info& b) { return a->date > b->date; });
    std::vector<Info> chain;
    UtcTime current = last.date;
    for (const auto& info : retained) {
        // Of several files with the same start, the first one joins the chain and the others are
        // passed over without ending it.
        if (!(info->date < current))
            continue;
        const UtcTime end = add_seconds(info->date, info->duration_now());
        // A gap and an overlap are measured alike. A file that starts at 12:00:00 and lasts 600
        // seconds ends at 12:10:00; if the next one starts at 12:10:01, the distance is 1 second.
        if (std::abs(seconds_between(current, end)) >= FILE_GAP_SECONDS)
            break;
        // Inserting at the front leaves the chain oldest first, so resolve() can append the
        // followed recording at the end.
        chain.insert(chain.begin(), info);
        current = info->date;
    }
    return chain;
}

bool continuation(const FileInfo& current, const FileInfo& info)
{
    if (!(info.date > current.date))
        return false;
    const UtcTime end = add_seconds(current.date, current.duration_now());
    // Limits the overlap only. With the current file ending at 12:10:00, a start at 12:30:00 gives
    // -1200 and passes, while a start before the end passes only if it overlaps by less than the
    // limit.
    return seconds_between(end, info.date) < FILE_GAP_SECONDS;
}

std::string normal_path(const std::string& path)
{
    if (path.empty())
        return ".";
    // Works on the text alone, without resolving links. A trailing slash survives lexically_normal
    // and is cut here: /rec/../iq/ becomes /iq, and the root stays "/".
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string path_key(const std::string& path)
{
    std::error_code ec;
    // Makes relative and absolute spellings of a path comparable, starting from the current
    // directory. If that fails, the path is normalised as given.
    const fs::path absolute = fs::absolute(path, ec);
    return normal_path(ec ? path : absolute.string());
}

std::string clean_path(const Settings& path)
{
    std::string text;
    // The setting may be any JSON value: a string is taken as it is; null, false, 0 and empty
    // containers mean no path; anything else becomes its JSON text, so 5 gives "5".
    if (path.is_string())
        text = path.get<std::string>();
    else if (!path.is_null() && path != false && path != 0 && !((path.is_array() || path.is_object()) && path.empty()))
        text = path.dump();
    if (text.empty())
        return "";
    return sdr_device_module::strip(osapi_directories::clean_entered_path(text));
}

std::string Monitored::folder() const
{
    if (mode == MODE_FOLDER)
        return path;
    // For /rec/a.wav this is /rec; a bare file name gives an empty string.
    return fs::path(path).parent_path().string();
}

Monitored resolve(const Settings& configured, bool with_chain, const Settings& advanced)
{
    const std::string path = clean_path(configured);
    if (path.empty())
        throw MonitorError("No file or folder to monitor is set. Enter one on the SDR Device page.");
    std::error_code ec;
    Info info;
    std::string mode;
    // With an error code these tests do not throw, so a path that cannot be examined ends in the
    // last branch as a MonitorError.
    if (fs::is_directory(path, ec)) {
        info = newest(path, advanced);
        if (!info)
            throw MonitorError("There is no I/Q recording in\n" + user_text::in_line(path) +
                               "\nyet. File Monitor takes the centre frequency and the bandwidth from the recording, so "
                               "the recording program has to have started one.");
        mode = MODE_FOLDER;
    } else if (fs::is_regular_file(path, ec)) {
        info = read_info(path, advanced);
        if (!info)
            throw MonitorError(user_text::in_line(path) + "\nis not an I/Q recording Ostrela can read.");
        mode = MODE_FILE;
    } else {
        throw MonitorError(user_text::in_line(path) + "\ndoes not exist.");
    }
    // Checked after either branch, so a recording found in a folder is refused on the same grounds
    // as one named directly.
    if (const auto reason = unsupported_reason(*info))
        throw MonitorError(*reason);
    std::vector<Info> files;
    if (mode == MODE_FOLDER && with_chain)
        files = chain_before(*info, path, advanced);
    // The followed recording comes last, after the earlier files in order of start. The list is
    // therefore never empty, which summary() relies on when it subtracts one.
    files.push_back(info);
    return Monitored{mode, path, std::move(files)};
}

// ---- descriptions ---------------------------------------------------------------

Summary summary(const Settings& path)
{
    Monitored monitored;
    // A path that cannot be monitored is an ordinary outcome here: the message is answered beside
    // an empty list of rows.
    try {
        monitored = resolve(path);
    } catch (const MonitorError& e) {
        return {{}, std::string(e.what())};
    }
    const FileInfo& info = *monitored.newest();
    const bool folder = monitored.mode == MODE_FOLDER;
    Summary s;
    s.rows = {{"Monitoring", folder ? "Folder (follows the newest recording)" : "File (this recording only)"},
              {"Recording", base_name(info.path)},
              {"Format", info.format},
              {"Center Frequency", optional_mhz(info.center_frequency_hz)},
              {"Bandwidth", mhz(static_cast<double>(info.sampling_rate_hz))},
              {"Started", utc_text(info.date) + " UTC"}};
    if (folder) {
        // Leaves out the followed recording itself: one file in the list shows "none", two show "1
        // file" and three "2 files".
        const std::size_t n = monitored.files.size() - 1;
        s.rows.emplace_back("Earlier Files", n == 0 ? std::string("none")
                                                    : std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                                                          " of the same recording");
    }
    return s;
}

bool file_details(const std::string& path, UtcTime& date, std::string& description)
{
    // On failure the two outputs are left as they were, so the caller must look at the answer
    // before using them.
    const auto info = read_info(path);
    if (!info || unsupported_reason(*info))
        return false;
    date = info->date;
    description = info->format + " " + optional_mhz(info->center_frequency_hz) + " " +
                  sdr_device_module::general_format(static_cast<double>(info->sampling_rate_hz) / 1000000.0) + " MSPS";
    return true;
}

std::vector<std::string> browser_filters()
{
    std::vector<std::string> out;
    for (const auto& suffix : suffixes()) {
        // Puts each letter in a set of both cases, so the pattern matches either: a suffix .wav
        // gives *.[wW][aA][vV]. The casts to unsigned char are needed because the character
        // functions are undefined for negative values.
        std::string pattern = "*";
        for (const char ch : suffix) {
            if (std::isalpha(static_cast<unsigned char>(ch)))
                pattern += std::string("[") + static_cast<char>(std::tolower(static_cast<unsigned char>(ch))) +
                           static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) + "]";
            else
                pattern += ch;
        }
        out.push_back(std::move(pattern));
    }
    return out;
}

std::string describe(const FileInfo& info)
{
    // The sampling rate serves as the bandwidth, since I/Q samples taken at a given rate cover a
    // band of that width.
    return info.format + ", " + optional_mhz(info.center_frequency_hz) + ", " +
           mhz(static_cast<double>(info.sampling_rate_hz)) + " bandwidth, started " + utc_text(info.date) + " UTC";
}

}  // namespace file_monitor
