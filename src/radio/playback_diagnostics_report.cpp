// The verdict and the report of a measurement, the description of the
// machine and the drive, and the text layout both diagnosis reports share.
#include "radio/playback_diagnostics.h"

#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/file_access.h"
#include "base/json_writer.h"
#include "base/version.h"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace playback_diagnostics {

namespace {

// Turns a finished measurement record into a verdict and a plain-text report, and collects the
// machine and drive fields that both of them read. The steps meet in one result record:
// `system_info` supplies its "system" part, `_verdict` compares the phases and returns a record of
// its own, and `format_report` expects to find that record under "verdict", since it never works
// the verdict out itself. Lenient readers (`sub`, `num`, `plain_of`) fall back to defaults, while
// strict ones (`req`, `req_num`, `req_int`) throw for a field a successful phase must have. The
// layout helpers in `text` and `wrap` give the columns and line lengths.
constexpr double GB = 1073741824.0;
constexpr double MB = 1048576.0;

// ---- reading result records with defaults

const Record& empty_record()
{
    // One static object, so that `sub` can hand out a reference that stays valid after the call; a
    // temporary would dangle.
    static const Record empty = Record::object();
    return empty;
}

// The sub-record, or an empty record where it is absent, none or no record.
const Record& sub(const Record& record, const char* key)
{
    if (!record.is_object())
        return empty_record();
    // The result points into `record` or at the static empty record, so it must not outlive
    // `record`. Calls can be nested without checks: in a phase holding just `error`, a lookup of
    // "total_ms" gives the empty record, and `num` on that gives its fallback.
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : empty_record();
}

// True also for a field that is present but null, so callers that go on to read a number need a
// type check as well.
bool has(const Record& record, const char* key) { return record.is_object() && record.contains(key); }

// A number field, or `fallback` where it is absent or none.
double num(const Record& record, const char* key, double fallback = 0)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(key);
    // Whole and real numbers both pass and come back as double; a text or a boolean under this key
    // gives the fallback just as null does.
    return it != record.end() && it->is_number() ? it->get<double>() : fallback;
}

// A field that must be there: std::out_of_range names it otherwise.
const Record& req(const Record& record, const char* key)
{
    // Tested ahead of `at` so that the exception names the missing field, and so that a value that
    // is no record fails with the same exception type as a missing key.
    if (!record.is_object() || !record.contains(key))
        throw std::out_of_range(std::string("the measurement result has no \"") + key + "\"");
    return record.at(key);
}

double req_num(const Record& record, const char* key)
{
    const Record& v = req(record, key);
    // `req` lets a null through because the key exists; here it becomes std::invalid_argument
    // instead of a silent zero in the report.
    if (!v.is_number())
        throw std::invalid_argument(std::string("\"") + key + "\" of the measurement result is no number");
    return v.get<double>();
}

std::int64_t req_int(const Record& record, const char* key)
{
    const Record& v = req(record, key);
    // Accepts signed and unsigned whole numbers but not a real such as 20.0, so counts have to be
    // stored as integers by the measurement.
    if (!v.is_number_integer())
        throw std::invalid_argument(std::string("\"") + key + "\" of the measurement result is no whole number");
    return v.get<std::int64_t>();
}

// A field's plain text, "None" where it is absent.
std::string plain_of(const Record& record, const char* key, const Record& fallback = nullptr)
{
    if (record.is_object()) {
        // The fallback replaces an absent key, not a null one: a header whose "sampling_rate_hz"
        // is null prints "None" even though the caller passed 0.
        const auto it = record.find(key);
        if (it != record.end())
            return text::plain(*it);
    }
    return text::plain(fallback);
}

// ---- the machine

// A file of /proc or /sys; empty when it cannot be read.
std::string system_text(const std::string& path) { return file_access::read_system_file(path, 16 << 20); }

std::string cpuinfo_field(const std::string& cpuinfo, const std::string& name)
{
    // The first line that starts with `name` and has a colon wins, so on a machine with many
    // processors the first one is described. The match is by prefix: "model" would also hit a
    // "model name" line. No match gives an empty text, which `system_info` replaces by the machine
    // name.
    std::istringstream lines(cpuinfo);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name, 0) == 0)
            if (const auto colon = line.find(':'); colon != std::string::npos)
                return std::string(helpers::trim(line.substr(colon + 1)));
    return {};
}

// Physical cores: distinct (package, core) pairs of /proc/cpuinfo, else
// distinct sibling sets of the kernel's topology.
std::optional<std::int64_t> physical_cores(const std::string& cpuinfo)
{
    // The set is what removes hardware threads: two logical processors that both report package 0
    // and core 3 add the same pair and count once.
    std::set<std::pair<std::string, std::string>> cores;
    // Carries the package number from its line to the "core id" line that follows it in the same
    // processor block, so the pair is right as long as the package comes first.
    std::string physical;
    std::istringstream lines(cpuinfo);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key(helpers::trim(line.substr(0, colon)));
        const std::string value(helpers::trim(line.substr(colon + 1)));
        if (key == "physical id")
            physical = value;
        else if (key == "core id")
            cores.emplace(physical, value);
    }
    // Some processors list no "core id" in /proc/cpuinfo. The topology files then serve instead:
    // the threads of one core hold the same sibling list, for example "0-1" for both cpu0 and
    // cpu1, so the distinct texts count the cores.
    if (cores.empty()) {
        // With an error code, a missing directory gives an empty range instead of an exception,
        // and the function ends with none.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
            const std::string name = e.path().filename().string();
            // The digit test keeps cpu0, cpu1 and so on and drops neighbours such as "cpufreq" and
            // "cpuidle". The length is checked first so that name[3] is a real character.
            if (name.size() > 3 && name.rfind("cpu", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[3]))) {
                const std::string siblings =
                    system_text((e.path() / "topology" / "thread_siblings_list").string());
                if (!siblings.empty())
                    cores.emplace("", siblings);
            }
        }
    }
    // None rather than 0, so the caller can tell an unknown count from a number and leave the
    // field out.
    if (cores.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(cores.size());
}

// (total, available) bytes of physical memory.
std::optional<std::pair<double, double>> memory_bytes()
{
    std::istringstream lines(system_text("/proc/meminfo"));
    std::optional<double> total, available;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key;
        double kib = 0;
        // Splits at white space, so the key keeps its colon, as the comparisons below expect. The
        // figures are in units of 1024 bytes: "MemTotal: 16384 kB" becomes 16777216 bytes. A line
        // without a number after its key is passed over.
        if (!(fields >> key >> kib))
            continue;
        if (key == "MemTotal:")
            total = kib * 1024;
        else if (key == "MemAvailable:")
            available = kib * 1024;
    }
    // Both figures or neither: a kernel that does not report MemAvailable gives none rather than a
    // half-filled pair.
    if (!total || !available)
        return std::nullopt;
    return std::pair(*total, *available);
}

// (busy, all) jiffies of every processor since boot.
std::optional<std::pair<double, double>> cpu_times()
{
    // The counters only grow, so one reading is an average since boot. The current load comes from
    // the difference of two readings, as `system_info` takes them.
    std::istringstream line(system_text("/proc/stat"));
    std::string cpu;
    line >> cpu;
    // The first line holds the sum over all processors under the bare name "cpu"; the single ones
    // follow as "cpu0", "cpu1". An unreadable file leaves the text empty and ends here too.
    if (cpu != "cpu")
        return std::nullopt;
    double all = 0, idle = 0;
    // The columns are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice.
    // A kernel that writes fewer ends the loop early, and the missing ones count as zero.
    for (int i = 0; i < 10; ++i) {
        double v = 0;
        if (!(line >> v))
            break;
        // guest times are counted in user and nice already
        if (i < 8)
            all += v;
        // Columns 3 and 4 are idle and iowait. Time spent waiting for the drive thus counts as not
        // busy, which keeps a slow drive from looking like processor load.
        if (i == 3 || i == 4)
            idle += v;
    }
    if (all <= 0)
        return std::nullopt;
    return std::pair(all - idle, all);
}

std::string folder_of(const std::string& path)
{
    // Works on the text alone, without touching the file system: "/rec/a.wav" gives "/rec",
    // "/a.wav" gives "/", and a bare "a.wav" gives an empty text.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `folder` lies at or below `mount_point`.
bool under(const std::string& folder, const std::string& mount_point)
{
    // The root needs its own case because it already ends in the slash that the general test looks
    // for after the prefix: for "/data" that test would see the "d" at index 1 and refuse.
    if (mount_point == "/")
        return !folder.empty() && folder.front() == '/';
    // A plain prefix is not enough: "/mnt/usb2" starts with "/mnt/usb" but does not lie below it.
    // The folder must end there or go on with a slash.
    return folder.rfind(mount_point, 0) == 0 && (folder.size() == mount_point.size() || folder[mount_point.size()] == '/');
}

// Octal escapes of the mount table (a blank is "\040").
std::string unescape_mount_field(const std::string& field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three octal digits that all lie inside the text; a backslash without them is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, the blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step moves past the backslash position.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ text layout

namespace text {

std::string fixed(double value, int decimals, int width)
{
    // printf rounds the exact binary value, a tie to the even neighbour
    char buffer[512];
    // The width and the number of decimals come in through the two stars. A tie is judged on the
    // stored binary value: 0.125 is exact, so two decimals give "0.12".
    const int n = std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
    // `snprintf` returns the length the text would need, so 512 or more means the buffer holds a
    // cut text. The largest double has 309 digits before the point, so short of an error it takes
    // hundreds of decimals or blanks to get here.
    if (n < 0 || n >= int(sizeof buffer))
        return fmt::format("{:{}.{}f}", value, width, decimals);
    return std::string(buffer, std::size_t(n));
}

std::string integer(std::int64_t value, int width) { return fmt::format("{:>{}}", value, width); }

std::string left(const std::string& value, std::size_t width)
{
    // Returning early for long texts also keeps `width - value.size()` from wrapping round, as
    // both are unsigned.
    return value.size() >= width ? value : value + std::string(width - value.size(), ' ');
}

std::string plain_real(double value)
{
    // NaN and the infinities have no number form in JSON, so they are spelled out here before the
    // JSON writer's formatter is used.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    return json_writer::format_real(value);
}

std::string plain(const Record& value)
{
    // Signed and unsigned values take separate cases so that a number above the signed 64-bit
    // maximum keeps its digits. Arrays and objects fall to the default and print as compact JSON
    // on one line.
    switch (value.type()) {
    case Record::value_t::null: return "None";
    case Record::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Record::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Record::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Record::value_t::number_float: return plain_real(value.get<double>());
    case Record::value_t::string: return value.get<std::string>();
    default: return value.dump();
    }
}

std::string stamp(LocalDateTime date)
{
    const auto full = helpers::date_to_string(date);
    // Where the text has no point, `find` gives npos and `substr` returns the whole text, so a
    // date without a fraction passes unchanged.
    return full.substr(0, full.find('.'));
}

std::string plain(LocalDateTime date)
{
    const auto full = helpers::date_to_string(date);
    // Cuts the seven characters of ".000000" and nothing else: half a second stays as ".500000",
    // with its trailing zeros.
    return full.ends_with(".000000") ? full.substr(0, full.size() - 7) : full;
}

// Carries the count since the epoch over as it is, with no time-zone shift, so the clock reading
// shown is the one `date` holds.
std::string plain(helpers::DateTime date) { return plain(LocalDateTime{date.time_since_epoch()}); }

void append_closing(std::vector<std::string>& lines)
{
    lines.push_back(DOUBLE_RULE);
    lines.push_back("Send this file to the developer together with a description of what the");
    lines.push_back("playback sounded like while it was recorded.");
}

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line feed goes in front of each line but the first, so the text does not end in one
        // and an empty list gives an empty text.
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace text

std::vector<std::string> wrap(const std::string& text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string current;
    std::istringstream words(text);
    // Extraction skips runs of white space, so double blanks, line feeds and blanks at either end
    // vanish, and a text of blanks alone gives no lines at all.
    for (std::string word; words >> word;) {
        // The 1 stands for the joining blank: at width 10, "playback" and "is" would need 8 + 1 +
        // 2 = 11, so "is" starts a new line. The test for an empty `current` lets an overlong word
        // stand alone without an empty line before it. Lengths are in bytes.
        if (!current.empty() && current.size() + 1 + word.size() > width) {
            lines.push_back(std::move(current));
            // `current` was moved from just above, so it is assigned anew here rather than
            // appended to.
            current = word;
        } else {
            current += current.empty() ? word : " " + word;
        }
    }
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

// ------------------------------------------------------------------ the machine and the drive

std::vector<MountEntry> mounted_file_systems()
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(system_text("/proc/self/mounts"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        MountEntry m;
        if (fields >> m.device >> m.mount_point >> m.fs_type) {
            // Unescaping has to come after the split, since "\040" turns into a blank that would
            // otherwise cut the field in two. The mount point needs it because it is compared with
            // real paths and handed to `statvfs`.
            m.mount_point = unescape_mount_field(m.mount_point);
            mounts.push_back(std::move(m));
        }
    }
    return mounts;
}

Record _drive_info(const std::string& file_path) { return _drive_info(file_path, mounted_file_systems()); }

namespace {

// Fills a record the caller owns, so `system_info` can add the drive to its machine fields. A
// source that does not answer leaves its field out; "drive" itself is always set.
void fill_drive_info(Record& info, const std::string& file_path, const std::vector<MountEntry>& mounts)
{
    // The folder as the path was given, so possibly relative or empty; the search for the mount
    // below uses the absolute path instead.
    info["drive"] = folder_of(file_path);
    struct statvfs vfs {};
    // `f_bavail` counts the blocks open to ordinary users, in units of `f_frsize`. Both are
    // widened to double before the product. This figure stands if the mount cannot be found
    // further down.
    if (::statvfs(file_path.c_str(), &vfs) == 0)
        info["drive_free_gb"] = double(vfs.f_bavail) * double(vfs.f_frsize) / GB;
    // the file system is the mount with the longest mount point above the folder
    std::error_code ec;
    // The mount table holds absolute paths, so a relative path is completed and its "." and ".."
    // parts are folded before the prefix comparison. This is done on the text; symbolic links are
    // not followed.
    std::string folder = folder_of(std::filesystem::absolute(file_path, ec).lexically_normal().string());
    if (ec || folder.empty())
        return;
    const MountEntry* best = nullptr;
    // For "/mnt/usb/rec", the mounts "/", "/mnt" and "/mnt/usb" all match, and the longest is the
    // one that holds the folder. `best` points into `mounts`, which stays unchanged here.
    for (const auto& m : mounts)
        if (under(folder, m.mount_point) && (!best || m.mount_point.size() > best->mount_point.size()))
            best = &m;
    if (!best)
        return;
    info["filesystem"] = best->fs_type;
    // Replaces the figure taken through the file by that of the mount itself, so it belongs to the
    // file system named above; on failure the earlier figure stays.
    if (::statvfs(best->mount_point.c_str(), &vfs) == 0)
        info["drive_free_gb"] = double(vfs.f_bavail) * double(vfs.f_frsize) / GB;
}

}  // namespace

Record _drive_info(const std::string& file_path, const std::vector<MountEntry>& mounts)
{
    Record info = Record::object();
    fill_drive_info(info, file_path, mounts);
    return info;
}

Record system_info(const std::string& file_path)
{
    Record info = Record::object();
    struct utsname names {};
    if (::uname(&names) == 0) {
        info["platform"] = fmt::format("{}-{}-{}", names.sysname, names.release, names.version);
        const std::string model = cpuinfo_field(system_text("/proc/cpuinfo"), "model name");
        // Not every processor type has a "model name" line; the hardware name from `uname`, such
        // as "aarch64", stands in.
        info["processor"] = model.empty() ? std::string(names.machine) : model;
    } else {
        info["platform"] = "";
        info["processor"] = "";
    }
#if defined(__clang__)
    // Clang is tested before GCC because it defines `__GNUC__` as well and would otherwise be
    // reported as GCC.
    info["runtime"] = "C++ " + std::to_string(__cplusplus) + ", clang " __clang_version__;
#elif defined(__GNUC__)
    info["runtime"] = "C++ " + std::to_string(__cplusplus) + ", GCC " __VERSION__;
#else
    info["runtime"] = "C++ " + std::to_string(__cplusplus);
#endif
    info["ostrela"] = version::program_version.empty() ? std::string("unknown") : version::program_version;

    // the first source that does not answer ends the machine fields
    [&] {
        // Each `return` in here leaves the lambda, not `system_info`, so the drive fields below
        // are still added. The order matters: without a core count, the memory and load fields are
        // left out too, and the wait is skipped.
        const auto physical = physical_cores(system_text("/proc/cpuinfo"));
        if (!physical)
            return;
        info["cores_physical"] = *physical;
        const long logical = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (logical <= 0)
            return;
        info["cores_logical"] = logical;
        const auto memory = memory_bytes();
        if (!memory)
            return;
        info["memory_total_gb"] = memory->first / GB;
        info["memory_available_gb"] = memory->second / GB;
        const auto before = cpu_times();
        // The processor counters are cumulative, so the load needs two readings with some time
        // between them; this wait is what makes the call slow.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto after = cpu_times();
        // Counters that did not advance would make the division below one by zero.
        if (!before || !after || after->second <= before->second)
            return;
        // Share of busy time between the readings: 60 busy jiffies out of 240 give 25 %.
        info["cpu_load_percent"] = 100.0 * (after->first - before->first) / (after->second - before->second);
    }();

    if (!file_path.empty())
        fill_drive_info(info, file_path, mounted_file_systems());
    return info;
}

// ------------------------------------------------------------------ verdict

Record _verdict(const Record& result)
{
    // A phase that is absent gives an empty record here, and its figures then read as 0. The tests
    // below take a factor of 0 as not measured, which is why each of them first asks for a value
    // other than 0.
    const Record& raw = sub(result, "raw");
    const Record& capacity = sub(result, "capacity");
    const Record& dsp = sub(result, "dsp");
    const Record& paced = sub(result, "paced");
    const Record& header = sub(result, "header");
    const Record& system = sub(result, "system");
    const Record& opens = sub(result, "opens");
    const Record& geometry = sub(result, "geometry");
    const Record& regions = sub(result, "regions");

    const double required = num(result, "required_mbytes_per_second");
    // How many times over the drive delivers what the recording needs: 96 MB/s against 48 MB/s
    // gives 2.0. A required rate of 0 gives 0 instead of a division by zero.
    const double raw_factor = required != 0 ? num(raw, "mbytes_per_second") / required : 0;
    const double read_factor = num(capacity, "realtime_factor");
    const double dsp_factor = num(dsp, "realtime_factor");
    // none while the paced phase gave no share of late blocks
    const bool has_late = has(paced, "late_fraction") && paced["late_fraction"].is_number();
    // Reading a missing key from a const record through [] is not allowed, so `has_late` has to be
    // settled first.
    const double late_fraction = has_late ? paced["late_fraction"].get<double>() : 0.0;
    std::vector<std::string> notes;

    const Record& crossing = sub(paced, "crossing_ms");
    const Record& inside = sub(paced, "inside_ms");
    // The mean above zero guards the division below, and a run with reads of just one kind has
    // nothing to compare.
    if (!crossing.empty() && !inside.empty() && num(inside, "mean") > 0) {
        const double crossing_mean = num(crossing, "mean"), inside_mean = num(inside, "mean");
        // Both conditions must hold, the ratio and an absolute cost. 30 ms against 2 ms is worth a
        // note; 4 ms against 0.5 ms is a ratio of 8 but too short to matter.
        if (crossing_mean / inside_mean > 5 && crossing_mean > 20)
            notes.push_back(
                "Reads that cross a prefetch buffer boundary cost " + text::fixed(crossing_mean, 0) + " ms against " +
                text::fixed(inside_mean, 1) +
                " ms for the rest: the read-ahead is not covering the boundary, so playback waits for a whole " +
                text::fixed(num(paced, "buffer_frames") * num(header, "bytes_per_frame") / MB, 0) + " MB buffer every " +
                text::fixed(num(paced, "buffer_seconds"), 1) +
                " s. Lowering the prefetch cushion makes the buffers smaller and the gaps shorter - the library caps "
                "the buffer count at 16, so the cushion setting is also what sets the size of one refill.");
    }
    const double file_bytes = num(header, "file_size_bytes");
    const double memory_gb = num(system, "memory_total_gb");
    // The memory figure is in GB and is turned back into bytes for the comparison. With 16 GB the
    // note appears for files below 9.6 GB. An unknown size on either side suppresses it.
    if (file_bytes != 0 && memory_gb != 0 && file_bytes < memory_gb * GB * 0.6)
        notes.push_back("This recording file is " + text::fixed(file_bytes / GB, 1) + " GB against " +
                        text::fixed(memory_gb, 0) +
                        " GB of memory, so parts of it may have been served from the operating system's cache rather "
                        "than from the drive - especially if it was played shortly before. Figures far above what the "
                        "drive can deliver are measuring RAM.");
    const double open = num(sub(opens, "total_ms"), "mean");
    // `open` is 0 when the open phase failed or is absent, so the note stays away without a
    // separate test for an error.
    if (open > OPEN_COST_NOTABLE_MS)
        notes.push_back("Opening the recording costs " + text::fixed(open, 0) + " ms, of which " +
                        text::fixed(num(sub(opens, "ring_ms"), "mean"), 0) + " ms is allocating the " +
                        text::fixed(num(opens, "ring_megabytes"), 0) +
                        " MB prefetch ring. Playback pays this again on every reposition, at every file boundary, and "
                        "during a live session every time it catches up with the writer - none of which the "
                        "steady-state figures above cover.");
    const double requested = num(geometry, "cushion_requested_seconds");
    const double achieved = num(geometry, "cushion_achieved_seconds");
    // Five per cent of tolerance keeps rounding to whole buffers out of the notes: of 4 s
    // requested, 3.9 s passes and 3.7 s is reported.
    if (requested != 0 && achieved < requested * 0.95)
        notes.push_back("The prefetch cushion is " + text::fixed(achieved, 1) + " s, not the " +
                        text::fixed(requested, 0) + " s configured: the " +
                        std::to_string(static_cast<std::int64_t>(std::floor(num(geometry, "prefetch_max_bytes") / MB))) +
                        " MB memory cap is reached first at this sample rate. A drive that stalls for longer than that "
                        "will be heard.");

    // Ends the verdict early: the notes collected so far are kept with the error last, but the
    // three factors are missing from this record. `format_report` therefore reads them with a
    // default.
    if (has(paced, "error")) {
        notes.push_back(text::plain(paced["error"]));
        return {{"headline", "Inconclusive - the playback simulation could not run."}, {"notes", notes}};
    }
    // The first case that holds gives the headline, so the order ranks the causes. A slow drive
    // also slows the reader and makes blocks late, so the steady limits are tested before the
    // stalls, which would otherwise hide the root cause.
    std::string headline;
    const auto note = [&](const char* n) { notes.emplace_back(n); };
    const double read_dominated = num(paced, "late_read_dominated"), dsp_dominated = num(paced, "late_dsp_dominated");
    if (dsp_factor != 0 && dsp_factor < 1.2) {
        headline = "CPU bound - the mixer and resampler alone need more than one block period per block.";
        note("No storage change can fix this. A lower IF sample rate (AM rather than FM) or fewer background tasks is "
             "where to look.");
    } else if (raw_factor != 0 && raw_factor < 1.1) {
        headline = "I/O bound - the drive holding the recording cannot deliver the recording's own byte rate.";
        note("Even perfect prefetching cannot help here: the bytes are not arriving fast enough. A faster drive, or a "
             "recording at a lower bandwidth, is the only fix.");
    } else if (read_factor != 0 && read_factor < 1.3) {
        // This case adds no advice of its own; the notes gathered above stand alone.
        headline = "I/O bound - the read path keeps up only just, with no headroom for a stall.";
    } else if (has_late && late_fraction > 0.01 && read_dominated >= dsp_dominated) {
        // Needs more than 1 % of late blocks: of 400 blocks, 5 qualify, while 4 are exactly 1 %
        // and end up as marginal. When as many blocks are dominated by reading as by processing,
        // the read path is named.
        headline = "Intermittent stalls in the read path - throughput is sufficient on average, but individual reads "
                   "take far too long.";
        note("This is the pattern of an external or network drive going to sleep, of another process using the same "
             "drive, or of a virus scanner. A longer prefetch cushion covers it if the stalls are shorter than the "
             "cushion.");
    } else if (has_late && late_fraction > 0.01) {
        // Same share of late blocks, but here more of them were dominated by the signal work than
        // by reading.
        headline = "Intermittent stalls in the processing path - the DSP is fast enough on average but is being "
                   "interrupted.";
        note("Something else on the machine is taking the CPU away in bursts.");
    } else if (has_late && late_fraction > 0) {
        headline = "Marginal - playback keeps up, but a few blocks came close enough to the deadline to be audible.";
    } else {
        headline = "No bottleneck found in this measurement - every block was delivered and processed inside its "
                   "budget.";
        note("If playback still stutters, the problem is downstream of the input stage: check the sound device and its "
             "buffer size in the player setup, and run this again while it is stuttering.");
    }
    // Comparing with `true` as a JSON value makes a null or a number count as false instead of
    // throwing. The note joins whichever headline was chosen above.
    if (has(regions, "crowded") && regions["crowded"] == true)
        note("The recording file is short, so the phases had to read overlapping regions. Some of the later phases may "
             "have been served out of the operating system's cache and will look faster than the drive is.");
    // A braced list whose entries are pairs starting with a text becomes an object, so the keys
    // keep this order in the record.
    return {{"headline", headline},
            {"notes", notes},
            {"raw_factor", raw_factor},
            {"read_factor", read_factor},
            {"dsp_factor", dsp_factor}};
}

// ------------------------------------------------------------------ report

std::string _stat_line(const Record& stats)
{
    // All four figures must be present, or `req_num` throws. The width of 8 keeps the columns
    // aligned where several of these lines stand below each other.
    return "mean " + text::fixed(req_num(stats, "mean"), 1, 8) + "   median " + text::fixed(req_num(stats, "median"), 1, 8) +
           "   p95 " + text::fixed(req_num(stats, "p95"), 1, 8) + "   max " + text::fixed(req_num(stats, "max"), 1, 8) +
           "  ms";
}

// Collects the lines in order and joins them at the end. The head, summary and geometry read
// leniently, so a partial result still prints with zeros or "None"; the phase sections read mostly
// strictly, so a phase without `error` that lacks one of its fields makes the whole report throw.
std::string format_report(const MeasurementConfig& config, const Record& result)
{
    const Record& verdict = sub(result, "verdict");
    const Record& header = sub(result, "header");
    const Record& geometry = sub(result, "geometry");
    const Record& system = sub(result, "system");
    const Record& raw = sub(result, "raw");
    const Record& paced = sub(result, "paced");
    const Record& capacity = sub(result, "capacity");
    const Record& dsp = sub(result, "dsp");
    const Record& skips = sub(result, "skips");
    const Record& opens = sub(result, "opens");
    std::vector<std::string> lines;
    const auto add = [&](std::string line) { lines.push_back(std::move(line)); };
    // 72 characters and the indent of 2 stay inside the 76 of the rules.
    const auto paragraph = [&](const std::string& t) {
        for (const auto& line : wrap(t, 72))
            add("  " + line);
    };
    const auto section = [&](const std::string& heading) {
        add(heading);
        add(text::SINGLE_RULE);
    };
    // An absent phase does not count as failed: its record is empty, has no `error`, and its
    // section below would throw at the first strict field. A phase that did not run must therefore
    // leave a record with `error`.
    const auto failed = [](const Record& phase) { return has(phase, "error"); };

    add("Ostrela playback diagnosis");
    add(text::DOUBLE_RULE);
    add("generated  " + plain_of(result, "started"));
    add("version    " + plain_of(system, "ostrela", "unknown"));
    add("profile    " + text::plain(config.profile) + " - " + plain_of(result, "profile_label", ""));
    add("");

    section("SUMMARY");
    // The verdict has to be in the result before this call; without it the summary says so and
    // goes on.
    paragraph(has(verdict, "headline") ? text::plain(verdict["headline"]) : "no verdict");
    add("");
    add("  recording needs      " + text::fixed(num(result, "required_mbytes_per_second"), 1, 8) + " MB/s (" +
        plain_of(header, "sampling_rate_hz", 0) + " Hz, " + plain_of(header, "num_iq_channels", 0) + " ch, " +
        plain_of(header, "bytes_per_frame", 0) + " bytes/frame)");
    if (!failed(raw))
        add("  drive delivers       " + text::fixed(num(raw, "mbytes_per_second"), 1, 8) + " MB/s (" +
            text::fixed(num(verdict, "raw_factor"), 1) + " x what is needed)");
    if (!failed(capacity))
        add("  reader delivers      " + text::fixed(num(capacity, "mbytes_per_second"), 1, 8) + " MB/s (" +
            text::fixed(num(capacity, "realtime_factor"), 1) + " x real time)");
    if (!failed(paced)) {
        // The factor is budget over mean block time: 50 ms against 5 ms gives 10.0. A mean of 0
        // prints 0.0 instead of dividing by zero.
        const double m = num(sub(paced, "dsp_ms"), "mean"), b = num(paced, "budget_ms");
        add("  mixer + resampler    " + text::fixed(m, 1, 8) + " ms/block (" + text::fixed(m != 0 ? b / m : 0, 1) +
            " x real time, budget " + text::fixed(b, 0) + " ms)");
        add("  blocks over budget   " + text::integer(static_cast<std::int64_t>(num(paced, "late_count")), 8) + " of " +
            plain_of(paced, "block_count", 0) + " (" + text::fixed(num(paced, "late_fraction") * 100, 1) + " %), worst " +
            text::fixed(num(sub(paced, "total_ms"), "max"), 0) + " ms of " + text::fixed(b, 0) + " ms");
    }
    add("  prefetch cushion     " + text::fixed(num(geometry, "cushion_achieved_seconds"), 1, 8) + " s of " +
        text::fixed(num(geometry, "cushion_requested_seconds"), 0) + " s configured");
    if (!failed(opens))
        add("  one file open        " + text::fixed(num(sub(opens, "total_ms"), "mean"), 0, 8) +
            " ms (paid again on every reposition)");
    add("");
    // Each note becomes its own wrapped paragraph with an empty line after it.
    if (has(verdict, "notes") && verdict["notes"].is_array())
        for (const auto& n : verdict["notes"]) {
            paragraph(text::plain(n));
            add("");
        }

    section("SYSTEM");
    // The list fixes the order of the lines whatever the order in the record, and a key the system
    // did not supply leaves no line.
    for (const char* key : {"platform", "processor", "cores_physical", "cores_logical", "memory_total_gb",
                            "memory_available_gb", "cpu_load_percent", "runtime", "drive", "drive_type", "filesystem",
                            "drive_free_gb"})
        if (has(system, key)) {
            const Record& v = system[key];
            // The type decides the layout: reals such as memory and load get one decimal, while
            // whole numbers such as the core counts and texts print unchanged.
            add("  " + text::left(key, 22) + " " + (v.is_number_float() ? text::fixed(v.get<double>(), 1) : text::plain(v)));
        }
    add("");

    section("RECORDING");
    add("  file                   " + config.file_path);
    // The index counts from 0, so index 2 shows as "file 3". The length in seconds divides by at
    // least 1, which covers a sampling rate that is absent or 0.
    add("  file " + std::to_string(config.file_index + 1) + " of " + std::to_string(config.file_count) + ", " +
        plain_of(header, "frames", 0) + " frames = " +
        text::fixed(num(header, "frames") / std::max(1.0, num(header, "sampling_rate_hz", 1)), 0) + " s, " +
        text::fixed(num(header, "file_size_bytes") / GB, 2) + " GB");
    add("  format                 " + plain_of(header, "format") + " / " + plain_of(header, "subtype") +
        (config.is_dual_channel ? " (dual channel)" : ""));
    add("  header read in         " + text::fixed(num(result, "header_open_ms"), 1) + " ms");
    add("");

    section("PLAYER GEOMETRY (as RadioInputStage.player_setup computes it)");
    add("  demodulator            " + config.demodulator + " (IF " + text::plain(config.sampling_rate_if_hz) + " Hz, AF " +
        text::plain(config.sampling_rate_af_hz) + " Hz)");
    add("  blocks per second      " + text::plain(config.blocks_per_second));
    add("  HF block               " + plain_of(geometry, "block_frames", 0) + " frames = " +
        text::fixed(num(geometry, "block_seconds") * 1000, 1) + " ms = " + text::fixed(num(geometry, "block_bytes") / MB, 1) +
        " MB");
    // The cap is rounded down to whole MB, as in the cushion note of the verdict, so both places
    // show the same number.
    add("  prefetch               " + plain_of(geometry, "prefetch_buffer_count", 0) + " x " +
        plain_of(geometry, "prefetch_frames_capped", 0) + " frames, " +
        text::fixed(num(geometry, "prefetch_total_bytes") / MB, 0) + " MB total, cap " +
        std::to_string(static_cast<std::int64_t>(std::floor(num(geometry, "prefetch_max_bytes") / MB))) + " MB");
    add("  cushion                " + text::fixed(num(geometry, "cushion_achieved_seconds"), 1) + " s achieved, " +
        text::fixed(num(geometry, "cushion_requested_seconds"), 0) + " s requested");
    add("  resample mode          " + plain_of(geometry, "resample_mode") + ", " + plain_of(geometry, "data_resolution"));
    add("  effective rates        " + plain_of(geometry, "effective_sample_rate_hf") + " -> " +
        plain_of(geometry, "effective_sample_rate_if") + " Hz");
    add("");

    // The heading is printed even when the phase failed, followed by the reason, so the section
    // numbers have no gaps. `body` runs at once, before this call returns, so it may capture the
    // locals by reference.
    const auto phase = [&](const std::string& heading, const Record& record, const std::function<void()>& body) {
        section(heading);
        if (failed(record))
            add("  not measured: " + text::plain(record["error"]));
        else
            body();
        add("");
    };

    phase("1  RAW SEQUENTIAL READ - the drive with nothing on top of it", raw, [&] {
        add("  " + text::fixed(req_num(raw, "megabytes"), 0) + " MB in " + text::fixed(req_num(raw, "seconds"), 3) +
            " s = " + text::fixed(req_num(raw, "mbytes_per_second"), 1) + " MB/s");
        add("  per " + text::fixed(req_num(raw, "chunk_megabytes"), 1) + " MB chunk: " + _stat_line(req(raw, "chunk_ms")));
    });

    phase("2  PLAYBACK SIMULATION - the real reader and the real DSP, at real time", paced, [&] {
        const std::int64_t block_count = req_int(paced, "block_count");
        const double budget = req_num(paced, "budget_ms");
        // Blocks times block length: 400 blocks of 0.05 s are 20 s of recording.
        add("  " + std::to_string(block_count) + " blocks of " + text::fixed(budget, 1) + " ms = " +
            text::fixed(double(block_count) * req_num(paced, "block_seconds"), 0) + " s of recording");
        add("  first block (opens the file, fills the ring): " + text::fixed(num(paced, "first_block_ms"), 1) +
            " ms - left out of everything below");
        add("  read   " + _stat_line(req(paced, "read_ms")));
        add("  dsp    " + _stat_line(req(paced, "dsp_ms")));
        add("  total  " + _stat_line(req(paced, "total_ms")));
        add("");
        const Record& crossing = sub(paced, "crossing_ms");
        // Without figures for crossing reads the whole comparison is left out, heading included;
        // without figures for the rest, just its own line is missing.
        if (!crossing.empty()) {
            add("  reads crossing a prefetch buffer boundary (one per " +
                text::fixed(num(paced, "buffer_frames") * num(header, "bytes_per_frame") / MB, 1) + " MB = " +
                text::fixed(num(paced, "buffer_seconds"), 2) + " s):");
            add("    crossing     " + _stat_line(crossing));
            const Record& inside = sub(paced, "inside_ms");
            if (!inside.empty())
                add("    inside       " + _stat_line(inside));
            add("");
        }
        add("  block time against the " + text::fixed(budget, 1) + " ms budget:");
        const Record& histogram = req(paced, "histogram");
        // Starts at 1 so that a histogram of zeros does not divide by zero below.
        std::int64_t widest = 1;
        // Each band is a pair: the label at 0 and the count at 1.
        for (const auto& band : histogram)
            widest = std::max(widest, band.at(1).get<std::int64_t>());
        for (const auto& band : histogram) {
            const std::int64_t n = band.at(1).get<std::int64_t>();
            // The fullest band gets 40 marks and the others their share: with 380 as the widest,
            // 19 blocks give 2 marks. A single block rounds to none, so the count beside the bar
            // is what shows it.
            const auto bar = static_cast<std::size_t>(std::nearbyint(40.0 * double(n) / double(widest)));
            add("    " + text::plain(band.at(0)) + "  " + text::integer(n, 6) + "  " + std::string(bar, '#'));
        }
        add("");
        add("  over budget: " + text::plain(req(paced, "late_count")) + " blocks (" +
            text::fixed(req_num(paced, "late_fraction") * 100, 1) + " %), " +
            text::plain(req(paced, "late_read_dominated")) + " read-dominated, " +
            text::plain(req(paced, "late_dsp_dominated")) + " dsp-dominated");
        // Printed in the order the measurement stored them; an empty list adds no lines, but the
        // field itself must be there.
        for (const auto& late : req(paced, "late_worst"))
            add("    at " + text::fixed(req_num(late, "second"), 1, 6) + " s  total " +
                text::fixed(req_num(late, "total_ms"), 1, 8) + " ms  (read " + text::fixed(req_num(late, "read_ms"), 1, 8) +
                ", dsp " + text::fixed(req_num(late, "dsp_ms"), 1, 6) + ")");
    });

    phase("3  READ CAPACITY - the same reader, unpaced", capacity, [&] {
        add("  " + text::fixed(req_num(capacity, "seconds_of_recording"), 1) + " s of recording in " +
            text::fixed(req_num(capacity, "seconds"), 2) + " s = " + text::fixed(req_num(capacity, "mbytes_per_second"), 1) +
            " MB/s = " + text::fixed(req_num(capacity, "realtime_factor"), 1) + " x real time");
    });

    phase("4  DSP CAPACITY - mixer and resampler on blocks in memory", dsp, [&] {
        add("  " + text::plain(req(dsp, "block_count")) + " blocks, " + text::plain(req(dsp, "channels")) +
            " channel(s), budget " + text::fixed(req_num(dsp, "budget_ms"), 1) + " ms, " +
            text::fixed(num(dsp, "pool_megabytes"), 1) + " MB working set");
        add("  block  " + _stat_line(req(dsp, "block_ms")));
        add("  headroom " + text::fixed(req_num(dsp, "realtime_factor"), 1) + " x real time");
    });

    phase("5  REPOSITION COST - a skip forward, as the +5 s button makes", skips, [&] {
        add("  first read after a +" + text::plain(req(skips, "skip_seconds")) + " s skip:");
        const Record& timings = req(skips, "timings_ms");
        std::size_t number = 0;
        for (const auto& t : timings) {
            const double ms = t.get<double>();
            // The 5 ms limit sets just the remark on this line. The total below comes ready
            // counted from the measurement, so a changed limit here would not change that number.
            add("    skip " + std::to_string(++number) + ": " + text::fixed(ms, 1, 8) + " ms" +
                (ms < 5 ? "   served from the cushion" : ""));
        }
        add("  " + text::plain(req(skips, "served_from_cushion")) + " of " + std::to_string(timings.size()) +
            " skips landed inside the cushion");
    });

    phase("6  FILE OPEN - what every reposition and every file boundary pays", opens, [&] {
        // The buffer count comes from the geometry record and shows 0 if it is missing there; the
        // other two figures belong to this phase and are required.
        add("  ring " + text::fixed(req_num(opens, "ring_megabytes"), 0) + " MB in " +
            plain_of(geometry, "prefetch_buffer_count", 0) + " buffers of " +
            text::fixed(req_num(opens, "buffer_megabytes"), 1) + " MB");
        std::size_t number = 0;
        // The attempts are numbered from 1 in stored order, and each needs all four times. The
        // four lines after them summarise the same columns over the attempts.
        for (const auto& a : req(opens, "attempts"))
            add("    open " + std::to_string(++number) + ": header " + text::fixed(req_num(a, "header_ms"), 1, 7) +
                "   ring " + text::fixed(req_num(a, "ring_ms"), 1, 8) + "   first read " +
                text::fixed(req_num(a, "first_read_ms"), 1, 8) + "   total " + text::fixed(req_num(a, "total_ms"), 1, 8) +
                "  ms");
        add("  header " + _stat_line(req(opens, "header_ms")));
        add("  ring   " + _stat_line(req(opens, "ring_ms")));
        add("  read   " + _stat_line(req(opens, "first_read_ms")));
        add("  total  " + _stat_line(req(opens, "total_ms")));
    });

    // Shared with the session report, so both end in the same words.
    text::append_closing(lines);
    return text::join(lines);
}

}  // namespace playback_diagnostics
