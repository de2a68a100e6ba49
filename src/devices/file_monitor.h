// File Monitor: what the program knows of a recording that another program
// is writing. Header facts and growth of one file (read through a header
// cache of this process), the judgements made on them, the folder rules
// that find the file being written and the files it follows on from, and
// the texts that describe it. Holds no file open; Qt-free.
#pragma once

#include "devices/sdr_device_module.h"

#include "base/json_value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace file_monitor {

using Settings = json_value::Json;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Largest gap (s) between the end of one file and the start of the next for
// both to be one recording.
inline constexpr double FILE_GAP_SECONDS = 5;
inline constexpr const char* MODE_FILE = "file";
inline constexpr const char* MODE_FOLDER = "folder";
inline constexpr const char* SOURCE_KEY = "file_monitor";
inline constexpr std::size_t CACHE_LIMIT = 2000;

// The import's recording suffixes, without ".rxw" (readable only when complete).
const std::vector<std::string>& suffixes();

// There is nothing to monitor at a configured path; the text is for the user.
class MonitorError : public sdr_device_module::ValueError {
public:
    using sdr_device_module::ValueError::ValueError;
};

// A recording's header facts; immutable, shared by every caller that asks
// about the same file.
struct FileInfo {
    std::string path;  // as first asked for
    std::string format;
    std::optional<std::int64_t> center_frequency_hz;  // Hz; none when the header gives none
    std::int64_t sampling_rate_hz = 0;                // frames per second, > 0
    int num_iq_channels = 1;
    std::string subtype;
    int bytes_per_datavalue = 0;  // bytes of one I or Q value, > 0
    std::int64_t data_start_pos = 0;
    UtcTime date{};  // start of the recording
    double scale_factor = 1.0;
    std::int64_t bytes_per_frame = 0;  // one I and Q of every channel

    // Whole frames the file holds now; 0 when it is gone or still shorter than its header.
    std::int64_t frames_now() const;
    // frames_now() / rate, s.
    double duration_now() const;
    // [0, 1] for a "-dual" format, else [0].
    std::vector<std::size_t> channels() const;
};
using Info = std::shared_ptr<const FileInfo>;

// The header settings monitored files are read with: the import's file-name
// time mode, the WAV length taken from the file's size.
Settings advanced_settings();

// The recording's facts, or none while the file is not a readable
// recording. `advanced` null or empty: advanced_settings(). Cached per file
// identity; a file replaced under the same name is read afresh, and one cut
// shorter than its data start is dropped from the cache.
Info read_info(const std::filesystem::path& path, const Settings& advanced = nullptr);
// Records the cache holds (for tests).
std::size_t cache_size();
void clear_cache();

// Why a readable recording cannot be monitored, or none.
std::optional<std::string> unsupported_reason(const FileInfo& info);
// How `info` differs from `reference` (band, rate, format, channels), joined
// with ", ", or none when it is the same kind of recording.
std::optional<std::string> incompatibility(const FileInfo& reference, const FileInfo& info);

// The import's geometry of one analysis on a band: (true, "") or (false, message).
using GeometryCheck = std::function<std::pair<bool, std::string>(Settings& parameters, std::int64_t sampling_rate_hz,
                                                                 std::int64_t center_frequency_hz, int num_iq_channels,
                                                                 const std::string& file_format)>;
// The analysis layer hands its geometry computation over at start-up.
void set_geometry_check(GeometryCheck check);
// Why the analysis cannot run on the recording's band, or none. Throws
// std::logic_error when no geometry check was set.
std::optional<std::string> analysis_error(const std::string& analysis_type, const FileInfo& info);

// "7.25 MHz": six decimals, trailing zeros and point dropped.
std::string mhz(double frequency_hz);

// ---- folder rules ---------------------------------------------------------------

// The folder's recording files that hold data, newest modification first
// (equal times: the greater path first). Empty when the folder cannot be listed.
std::vector<std::string> candidates(const std::string& folder);
std::map<std::string, double> candidate_mtimes(const std::string& folder);
// The recording the program in the folder is writing now, or none.
Info newest(const std::string& folder, const Settings& advanced = nullptr);
// The earlier files `last` follows on from, oldest first, without `last`.
std::vector<Info> chain_before(const FileInfo& last, const std::string& folder, const Settings& advanced = nullptr);
// Whether `info` is where the recording of `current` went on.
bool continuation(const FileInfo& current, const FileInfo& info);
// A path in its normal form: redundant separators, "." and ".." folded,
// no trailing separator.
std::string normal_path(const std::string& path);
// The key two paths are compared by: absolute and normal.
std::string path_key(const std::string& path);
// The configured value as a path text: quotes and blanks taken off, null as "".
std::string clean_path(const Settings& path);

struct Monitored {
    std::string mode;  // MODE_FILE or MODE_FOLDER
    std::string path;  // cleaned; the folder itself in folder mode
    std::vector<Info> files;  // oldest first, never empty

    std::string folder() const;
    const Info& newest() const { return files.back(); }
};
// Throws MonitorError when there is nothing to monitor at the path.
Monitored resolve(const Settings& path, bool with_chain = true, const Settings& advanced = nullptr);

// ---- descriptions ---------------------------------------------------------------

struct Summary {
    std::vector<std::pair<std::string, std::string>> rows;  // (title, value)
    std::optional<std::string> error;                       // then no rows
};
Summary summary(const Settings& path);
// A file browser's details: fills date and description and answers true for
// a file that can be monitored; false leaves both as they were.
bool file_details(const std::string& path, UtcTime& date, std::string& description);
// "*.[wW][aA][vV]", ... one per suffix.
std::vector<std::string> browser_filters();
// "<format>, <MHz>, <MHz> bandwidth, started <date> UTC"
std::string describe(const FileInfo& info);

}  // namespace file_monitor
