/*
 * Works through "-import=" task words one after another as a small state machine. Each step
 * answers with the step to run next, or none at the end, and BatchProcessorConsole::run() drives
 * this loop and turns the outcome into the exit code. read_import_task() makes a configuration
 * from a word, a Generator starts on it, and on_poll_task() asks for its result until it ends. The
 * first task that is refused, fails or is cancelled ends the whole batch and sets failed_. Log
 * entries go through the parent to the log file, or to the console when that is missing or broken.
 */
#include "analysis/batch_processor.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "base/file_access.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/import_constants.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "devices/sdr_calibration.h"
#include "os/osapi_process.h"
#include "stations/qth_container.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace batch_processor {

namespace {

using import_constants::CalibrationMethod;

// Only s is lowered, so the prefix has to be given in lower case.
bool starts_with_nocase(const std::string& s, std::string_view prefix)
{
    return s.size() >= prefix.size() && helpers::unicode_lower(s.substr(0, prefix.size())) == prefix;
}

bool ends_with_nocase(const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && helpers::unicode_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece. Callers rely
// on this when they read the first piece without a test.
std::vector<std::string> split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string underscores_to_blanks(std::string s)
{
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

bool all_digits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits as a whole number; none when it does not fit 64 bits.
std::optional<long long> whole_number(const std::string& digits)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow shows in ec, while the end test refuses text with anything left after the number.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Digits as a whole number is written: without leading zeros.
std::string as_whole_number(const std::string& digits)
{
    // "007" becomes "7"; a text of zeros alone, or an empty one, becomes "0".
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Longest real the task words take: far more digits than a double holds.
constexpr std::size_t max_real_chars = 64;

// A real number in decimal notation: sign, digits with an optional point and
// fraction (digits on at least one side), optional exponent; finite; at most
// max_real_chars characters. One pass, no backtracking.
std::optional<double> decimal_real(const std::string& s)
{
    if (s.empty() || s.size() > max_real_chars)
        return std::nullopt;
    std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
    // Moves i past a run of digits and returns its length, so each use both consumes and counts.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - from;
    };
    const std::size_t whole = digits();
    // The point is skipped before counting. "1." and ".5" pass with one digit on one side, while
    // "." alone has none on either side and is refused below.
    const std::size_t fraction = i < s.size() && s[i] == '.' ? (++i, digits()) : 0;
    if (whole == 0 && fraction == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // from_chars takes a leading minus but no plus, so a plus is stepped over. The scan above has
    // already ruled out words such as "inf" and "nan", which from_chars would accept.
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
    // The form can be right and the value still too large: "1e999" gets this far and is refused
    // for its range.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A text as a Python list shows it: 'text', or "text" when it holds a ' and no ".
std::string python_repr(const std::string& s)
{
    // it's is shown as "it's". A text holding both kinds of quote stays in single quotes, and the
    // loop below puts a backslash before each single quote in it.
    const bool double_quotes = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : s) {
        if (c == '\\' || c == quote)
            out += '\\';
        out += c;
    }
    return out + quote;
}

std::string python_list(const std::vector<std::string>& pieces)
{
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += (i ? ", " : "") + python_repr(pieces[i]);
    return out + "]";
}

// The calibration part's value into `config`; a refusal logs and answers false.
bool read_calibration(const std::string& value, Value& config, const std::function<void(const std::string&)>& add_text)
{
    const auto pieces = split(value, ':');
    const std::string& method = pieces[0];
    // The piece count includes the method word itself: "known_1" takes a reference and a
    // deviation, which makes 3.
    const struct {
        const char* word;
        std::size_t pieces;
        const char* constant;
    } methods[] = {{"off", 1, CalibrationMethod::OFF},           {"known_1", 3, CalibrationMethod::KNOWN_1},
                   {"known_1_abs", 2, CalibrationMethod::KNOWN_1_ABS}, {"known_2", 3, CalibrationMethod::KNOWN_2},
                   {"passive", 1, CalibrationMethod::PASSIVE},   {"passive_10k", 1, CalibrationMethod::PASSIVE_10K},
                   {"sdrhw", 1, CalibrationMethod::SDR_HW},      {"manual", 3, CalibrationMethod::MANUAL}};
    const auto* row = std::find_if(std::begin(methods), std::end(methods), [&](const auto& m) { return method == m.word; });
    if (row == std::end(methods)) {
        add_text("calibration illegal method: " + method);
        return false;
    }
    // Must come before the arguments are read, since the code below indexes pieces[1] and
    // pieces[2] without a further test.
    if (pieces.size() != row->pieces) {
        add_text("calibration illegal number of arguments: " + python_list(pieces));
        return false;
    }
    const auto reference = [&](const std::string& piece, const char* key) -> std::optional<long long> {
        // The digit test comes first because whole_number() alone would let a minus sign through.
        const auto number = all_digits(piece) ? whole_number(piece) : std::nullopt;
        if (!number)
            add_text(std::string(key) + " not a number: " + piece);
        return number;
    };
    // Keys may already be in config when a later argument is refused, for instance the second
    // reference of known_2 when the caller gets false. That does no harm as long as the caller
    // drops config on false, as read_import_task() does.
    if (method == "known_1" || method == "known_2" || method == "known_1_abs") {
        const auto ref1 = reference(pieces[1], "calibration_reference1_hz");
        if (!ref1)
            return false;
        if (method == "known_2") {
            const auto ref2 = reference(pieces[2], "calibration_reference2_hz");
            if (!ref2)
                return false;
            config["calibration_reference2_hz"] = *ref2;
        } else if (method == "known_1") {
            const auto deviation = decimal_real(pieces[2]);
            if (!deviation) {
                add_text("calibration_sdr_clock_deviation not a number: " + pieces[2]);
                return false;
            }
            config["calibration_sdr_clock_deviation"] = *deviation;
        }
        config["calibration_reference1_hz"] = *ref1;
    } else if (method == "manual") {
        const Value deviations = {{"calibration_manual_deviation_absolute", pieces[1]},
                                  {"calibration_manual_deviation_linear", pieces[2]}};
        // Has to stay ahead of the two to_real() calls below, whose results are dereferenced
        // without a test.
        if (const auto message = sdr_calibration::validate_manual_deviations(deviations)) {
            add_text("calibration " + *message);
            return false;
        }
        config["calibration_manual_deviation_absolute"] = *helpers::to_real(pieces[1]);
        config["calibration_manual_deviation_linear"] = *helpers::to_real(pieces[2]);
    }
    config["calibration_method"] = row->constant;
    return true;
}

} // namespace

// Builds the configuration in layers where the later one wins: the method's defaults, its stored
// entry, then the parts of the word from left to right, so of two equal keys in a word the last
// counts. Any refusal is logged through add_text and gives none.
std::optional<Value> read_import_task(const std::string& word, const std::function<void(const std::string&)>& add_text)
{
    static constexpr std::string_view prefix = "-import=";
    if (!starts_with_nocase(word, prefix)) {
        add_text("  Illegal import command, aborting");
        return std::nullopt;
    }
    // The comma separates parts without any escape, so a path or title cannot contain one:
    // "path=/a,b" yields the path "/a" and a part "b", which matches no key and is merely logged.
    const auto parts = split(word.substr(prefix.size()), ',');
    const std::string method = helpers::unicode_lower(parts[0]);

    Value config = Value::object();
    const Value stored = preferences::get_pref("import", "parameters");
    config["advanced_settings"] = stored.is_object() && stored.contains("advanced_settings")
                                      ? stored["advanced_settings"]
                                      : import_constants::import_advanced_settings();
    const Value& defaults = import_constants::DefaultParameters();
    // Settles that the method is known before defaults[method] is read below.
    if (!defaults.contains(method)) {
        add_text("illegal analysis import method: " + method);
        return std::nullopt;
    }
    config["command"] = method;
    for (const auto& [key, value] : defaults[method].items())
        config[key] = value;
    // Keys the preferences never store come from the defaults only, whatever
    // a hand-edited file holds (they size the measurements).
    const auto never_stored = [](const std::string& key) {
        const auto& keys = import_constants::DoNotSaveParameterKeys;
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    if (stored.is_object() && stored.contains(method) && stored[method].is_object())
        for (const auto& [key, value] : stored[method].items())
            if (!never_stored(key))
                config[key] = value;
    // Set after defaults and stored entry so that neither can replace it; a part of the word still
    // can.
    config["iq_channel_selection"] = "batch-processor-autodetect";

    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        add_text("    " + part);
        const auto rest_after = [](const std::string& s, std::string_view key) { return s.substr(key.size()); };
        // Path, title and suffix are cut from the part as typed, because their letter case
        // matters. The keys further down use the lowered text, values included.
        if (starts_with_nocase(part, "path="))
            config["import_path"] = rest_after(part, "path=");
        // Blanks are written as underscores in a task word: "title=My_Station" gives "My Station".
        if (starts_with_nocase(part, "title="))
            config["title"] = underscores_to_blanks(rest_after(part, "title="));
        if (starts_with_nocase(part, "file_suffix="))
            config["file_suffix"] = underscores_to_blanks(rest_after(part, "file_suffix="));
        const std::string lowered = helpers::unicode_lower(part);
        if (lowered.starts_with("measurements_per_minute=")) {
            const std::string rest = rest_after(lowered, "measurements_per_minute=");
            if (!all_digits(rest)) {
                add_text("illegal measurements_per_minute: " + rest);
                return std::nullopt;
            }
            const auto number = whole_number(rest);
            // A number too large for 64 bits comes back as none and is reported as out of range
            // too. Both limits are accepted, and leading zeros do no harm: "0060" is 60.
            if (!number || *number < 24 || *number > 240) {
                add_text("measurements_per_minute out of range: " + as_whole_number(rest));
                return std::nullopt;
            }
            config["measurements_per_minute"] = *number;
        }
        if (lowered.starts_with("time_interval_ms=")) {
            const std::string rest = rest_after(lowered, "time_interval_ms=");
            if (!all_digits(rest)) {
                add_text("illegal time_interval_ms: " + rest);
                return std::nullopt;
            }
            const auto number = whole_number(rest);
            // 2500 and 15000 themselves are accepted; the missing number has to be tested before
            // it is dereferenced.
            if (!number || *number < 2500 || *number > 15000) {
                add_text("time_interval_ms out of range: " + rest);
                return std::nullopt;
            }
            config["time_interval_ms"] = *number;
        }
        // The && keeps read_calibration() from running on other parts; it logs its own complaint,
        // so none is added here.
        if (lowered.starts_with("calibration=") &&
            !read_calibration(rest_after(lowered, "calibration="), config, add_text))
            return std::nullopt;
        if (lowered.starts_with("qth=")) {
            // A name that is not found refuses nothing: the qth keys keep what the earlier layers
            // gave them, and qth_name becomes "not set" below if there is none.
            if (const auto* qth = qth_container::get_qth_container().get_entry(std::nullopt, rest_after(lowered, "qth="))) {
                config["qth_name"] = qth->name;
                config["qth_locator"] = qth->locator;
                config["qth_uuid"] = qth->uuid ? Value(*qth->uuid) : Value(nullptr);
            }
        }
        if (lowered.starts_with("iq_channel_selection=")) {
            const std::string rest = rest_after(lowered, "iq_channel_selection=");
            if (rest != "a" && rest != "b" && rest != "ab") {
                add_text("iq_channel_selection not a, b, ab");
                return std::nullopt;
            }
            config["iq_channel_selection"] = rest;
        }
    }
    if (!config.contains("qth_name"))
        config["qth_name"] = "not set";

    const std::string import_path =
        config.contains("import_path") ? config["import_path"].get<std::string>() : std::string();
    // Catches both a word without path= and one with nothing after it.
    if (import_path.empty()) {
        add_text("  No path= given, aborting");
        return std::nullopt;
    }

    // One named file, or the folder's DDC recordings, else its WAV recordings.
    Value file_list = Value::array();
    // With error codes instead of exceptions, a path that does not exist or cannot be read leaves
    // the list empty and ends in the "Files not found" complaint.
    std::error_code ec;
    if (fs::is_regular_file(import_path, ec)) {
        file_list.push_back(import_path);
    } else {
        std::vector<std::string> ddc;
        std::vector<std::string> wav;
        // Subfolders are not entered. An error while stepping on ends the loop but keeps the
        // recordings found so far.
        for (fs::directory_iterator it(import_path, ec), end; !ec && it != end; it.increment(ec)) {
            // A separate code, so an entry whose type cannot be read is passed over without ending
            // the loop through ec.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec))
                continue;
            const std::string name = it->path().filename().string();
            const std::string path = (fs::path(import_path) / name).string();
            if (ends_with_nocase(name, ".ddc"))
                ddc.push_back(path);
            else if (ends_with_nocase(name, ".wav"))
                wav.push_back(path);
        }
        // A single DDC recording is enough to leave all WAV recordings out. The order is that of
        // the directory iteration, which the standard leaves open.
        for (const auto& path : ddc.empty() ? wav : ddc)
            file_list.push_back(path);
    }
    if (file_list.empty()) {
        add_text("Files not found, import_path= " + user_text::isolated(import_path));
        return std::nullopt;
    }
    config["import_file_list"] = std::move(file_list);
    return config;
}

// The entry carries its own line end, which LogFile writes as it is and log_to_console() takes off
// again.
std::string log_entry(const std::string& text)
{
    // fmt formats a time point in local time; the stamp is UTC.
    const std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC: {}\n", utc, text);
}

BatchProcessor::BatchProcessor(Parent& parent_, std::vector<std::string> commandline_)
    : parent(parent_), commandline(std::move(commandline_))
{
}

void BatchProcessor::add_text(const std::string& text)
{
    parent.log(log_entry(text));
}

// Runs one step and hands back the next; none tells the driver that the batch is over.
std::optional<BatchProcessor::Step> BatchProcessor::call(Step step)
{
    switch (step) {
    case Step::on_start: return on_start();
    case Step::on_next_task: return on_next_task();
    case Step::on_poll_task: return on_poll_task();
    case Step::on_cancel2: return on_cancel2();
    case Step::schedule_close: return schedule_close();
    }
    return std::nullopt;
}

std::optional<BatchProcessor::Step> BatchProcessor::on_start()
{
    add_text("Batch processing started.");
    const long long limit = preferences::get_pref_int("setup", "max_threads", 0, preferences::max_threads_limit);
    add_text("Number of available hardware threads: " + std::to_string(std::thread::hardware_concurrency()));
    add_text("User configured thread limit: " + (limit == 0 ? std::string("none") : std::to_string(limit)));
    for (std::size_t i = 0; i < commandline.size(); ++i)
        add_text("  Command line task #" + std::to_string(i + 1) + ": " + commandline[i]);
    // Starts the first task within this same step. Without any task word on_next_task_safe()
    // throws, so an empty batch ends through crash() and counts as failed.
    return on_next_task();
}

// Must be called from within a catch block, since the report is made from
// std::current_exception().
std::optional<BatchProcessor::Step> BatchProcessor::crash()
{
    add_text("Crash in batch import\n" + error_report::format(std::current_exception()));
    failed_ = true;
    // The task ends: whatever its import still runs is stopped.
    if (import_generator && import_generator->is_busy()) {
        // A second exception from cancel() is swallowed, so that the closing step is still reached
        // and the first error remains the one reported.
        try {
            import_generator->cancel();
        } catch (...) {
        }
    }
    return Step::schedule_close;
}

std::optional<BatchProcessor::Step> BatchProcessor::on_next_task()
{
    try {
        return on_next_task_safe();
    } catch (...) {
        return crash();
    }
}

std::optional<BatchProcessor::Step> BatchProcessor::on_next_task_safe()
{
    if (commandline.empty())
        throw std::out_of_range("no task word left to start");
    // Copied before the erase, which would leave a reference to the front element dangling.
    const std::string word = commandline.front();
    commandline.erase(commandline.begin());
    ++task_index;
    add_text("Starting task #" + std::to_string(task_index));
    add_text("  Preparing import...");
    auto configuration = read_import_task(word, [this](const std::string& text) { add_text(text); });
    if (!configuration) {
        failed_ = true;
        // Words still waiting in commandline are not started after a refusal; the same holds for a
        // failed start below.
        return Step::schedule_close;
    }
    // Replaces the generator of the previous task, which had delivered its result before
    // on_next_task was scheduled.
    import_generator = std::make_unique<import_generator::Generator>(std::move(*configuration));
    const auto [success, message] = import_generator->start();
    // recordings of the task that are left out, each with its reason
    for (const auto& skipped : import_generator->skipped_recordings)
        add_text("  Skipped " + skipped);
    if (!success) {
        add_text("Failed to start import: " + message);
        failed_ = true;
        return Step::schedule_close;
    }
    // Each task counts its progress from zero again; otherwise the mark left by the previous task
    // would hold back the first lines.
    next_update_mark = 0.0;
    return Step::on_poll_task;
}

std::optional<BatchProcessor::Step> BatchProcessor::on_poll_task()
{
    try {
        // WAIT, ERROR and QUITTING are handled by name; any other state is taken as a finished
        // document whose path is in result.text.
        const auto result = import_generator->poll_result();
        if (result.state == "WAIT") {
            log_progress(result.fraction);
            return Step::on_poll_task;
        }
        if (result.state == "ERROR") {
            add_text("Aborted with error");
            add_text(result.text);
            failed_ = true;
            return Step::schedule_close;
        }
        if (result.state == "QUITTING") {
            // Only a cancel ends a run this way; it is no success.
            failed_ = true;
            return Step::schedule_close;
        }
        add_text("  Analysis file " + result.text + " generation successful.");
        parent.document_written(result.text);
        if (!result.warning.empty())
            add_text("  " + result.warning);
        add_text("  Task completed.");
        // The next task gets a step of its own, which gives the driver a chance to notice a cancel
        // between two tasks.
        if (!commandline.empty())
            return Step::on_next_task;
        add_text("All tasks completed. Closing...");
        return Step::schedule_close;
    } catch (...) {
        return crash();
    }
}

// Logs at most one line per poll and moves the mark by a tenth. If the first poll already reports
// 0.35, it logs 0%, and the next three polls log 10%, 20% and 30%.
void BatchProcessor::log_progress(double fraction)
{
    if (fraction < next_update_mark)
        return;
    // Adding 0.1 repeatedly drifts: after eight steps the mark is slightly below 0.8, and cutting
    // off instead of rounding would log 70% a second time.
    const auto percent = static_cast<long long>(std::nearbyint(next_update_mark * 10)) * 10;
    add_text("  " + std::to_string(percent) + "% completed");
    next_update_mark += 0.1;
}

// The answer replaces whatever step the driver had pending. While an import runs, stopping it is
// left to on_cancel2, so the "please wait" entry is logged before cancel() is called.
std::optional<BatchProcessor::Step> BatchProcessor::on_cancel()
{
    // A cancel after the end changes no outcome.
    if (!ended_)
        failed_ = true;
    if (import_generator && import_generator->is_busy()) {
        add_text("Aborting import, please wait");
        return Step::on_cancel2;
    }
    add_text("Close on user request");
    return Step::schedule_close;
}

std::optional<BatchProcessor::Step> BatchProcessor::on_cancel2()
{
    try {
        // Needs a generator; on_cancel() schedules this step only when there is one and it is
        // busy.
        import_generator->cancel();
    } catch (...) {
        return crash();
    }
    return Step::schedule_close;
}

// Waits only ahead of another poll, and does so on the generator; other steps follow without
// delay.
void BatchProcessor::pause_before(Step next, double pause_s, int wake)
{
    if (next == Step::on_poll_task && import_generator)
        import_generator->wait(pause_s, wake);
}

// The regular end of each path through the steps. Once ended_ is set, a late on_cancel() can no
// longer turn a successful batch into a failed one.
std::optional<BatchProcessor::Step> BatchProcessor::schedule_close()
{
    add_text("Shutting down.");
    ended_ = true;
    return std::nullopt;
}

// A regular file from an earlier run is removed so the log starts anew, whereas a FIFO or device
// is left in place and written to. If opening fails, the object stays usable: fd_ is empty and
// write() answers false.
LogFile::LogFile(std::string path, std::string instead) : path_(std::move(path)), instead_(std::move(instead))
{
    std::error_code ec;
    if (fs::is_regular_file(path_, ec))
        fs::remove(path_, ec);
    // never waits: a FIFO nobody reads refuses a writer that will not wait (ENXIO)
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd_) {
        // Saved at once, because the stat() call below may overwrite errno.
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            fail("it is " + std::string(file_access::kind_name(file_access::kind_of(st.st_mode))) +
                     " that nobody reads",
                 instead_);
        else
            fail(error, instead_);
        return;
    }
    // a FIFO or terminal with a reader is written as the console is: a write waits for it
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    // Only the non-blocking flag is cleared, the others are kept. If this fails, fail() gives up
    // the descriptor rather than keep one whose writes could be refused when the reader is slow.
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(errno, instead_);
}

void LogFile::fail(int error, std::string_view what_now)
{
    fail(std::error_code(error, std::generic_category()).message(), what_now);
}

// Giving up the descriptor makes later write() calls return false before they try anything, so a
// broken log file is complained about once and not for each entry.
void LogFile::fail(const std::string& reason, std::string_view what_now)
{
    fd_.reset();
    debug::console_error("ostrela: cannot write the log file " + path_ + ": " + reason + "; " +
                         std::string(what_now));
}

bool LogFile::write(std::string_view entry)
{
    if (!fd_)
        return false;
    // Each entry reaches the file as it is logged, so the log of a run that
    // is killed holds everything up to that moment.
    if (const int error = file_access::write_all(fd_.get(), entry)) {
        fail(error, instead_);
        return false;
    }
    return true;
}

void LogFile::close()
{
    // some file systems tell a failed write only here
    if (const int error = fd_.close())
        fail(error, "its last entries may be lost");
}

// Takes off one line end at most, so that console_error() gets its text without one, as it does
// from LogFile::fail().
void log_to_console(const std::string& entry)
{
    debug::console_error(entry.ends_with('\n') ? std::string_view(entry).substr(0, entry.size() - 1)
                                                : std::string_view(entry));
}

void BatchProcessorConsole::log(const std::string& text)
{
    // The entry whose write fails goes to the console itself, so the switch from file to console
    // loses no whole entry.
    if (!logfile || !logfile->write(text))
        log_to_console(text);
}

void BatchProcessorConsole::document_written(const std::string& path)
{
    // Depends on whether a log file was asked for, not on whether it could be opened: with a path
    // given, the document is named in the log entries alone.
    if (!logfile_path)
        debug::console_output(path + "\n");
}

// Returns 0 when the batch succeeded and 1 when it failed or was cancelled before its end.
int BatchProcessorConsole::run(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& logfile_path_)
{
    logfile_path = logfile_path_;
    if (logfile_path)
        logfile.emplace(*logfile_path, "the log goes to standard error instead");
    // Ctrl+C and SIGTERM cancel the batch as the log window's Cancel does:
    // the import stops, its workers end, no document, "Shutting down.".
    osapi_process::catch_termination_requests();
    BatchProcessor processor(*this, arguments);
    auto step = processor.get_entry_func();
    bool cancelled = false;
    // The cancelled flag lets on_cancel() run once; without it a lasting request would put the
    // batch back to its cancel step on each round.
    const auto cancel_when_asked = [&] {
        if (cancelled || !osapi_process::termination_request())
            return;
        cancelled = true;
        step = processor.on_cancel();
    };
    // The file closes when this runner goes, also when a step throws.
    for (;;) {
        // Asked before each step, so a request that came during the pause replaces the pending
        // step instead of waiting for it to run.
        cancel_when_asked();
        // step is empty either before the call or after it, when schedule_close() has answered
        // none; both end the loop.
        if (!step || !(step = processor.call(*step)))
            break;
        // after a cancel the remaining steps follow at once; a termination
        // request ends the pause too
        if (!cancelled)
            processor.pause_before(*step, pause_s_, osapi_process::termination_request_fd());
    }
    // Closed explicitly before the exit code is returned, so that an error which shows only on
    // closing is still reported.
    if (logfile)
        logfile->close();
    osapi_process::release_termination_requests();
    return processor.failed() ? 1 : 0;
}

int run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path)
{
    BatchProcessorConsole console;
    return console.run(arguments, logfile_path);
}

} // namespace batch_processor
