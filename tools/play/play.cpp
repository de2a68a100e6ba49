/*
 * Plays a stretch of a recording through the radio at one frequency and records the audio to a WAV
 * file. parse turns the arguments into Options and refuses what it can check without opening a
 * file. run reads the headers, finds the file and frame to start at, starts the radio and polls it
 * until the recording is complete or an error is reported. The reports arrive in a callback that
 * sets local variables of run, so the radio is shut down before run is left. A bad request is
 * thrown as UsageError, a failed playback as PlayError.
 */
#include "play.h"

#include "base/import_constants.h"
#include "base/json_writer.h"
#include "os/osapi_process.h"
#include "radio/audio_agc.h"
#include "radio/demodulators.h"
#include "radio/noise_blanker.h"
#include "radio/ostrelaRadio.h"
#include "radio/radio_constants.h"
#include "recordings/sdr_wav_header.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace play {

namespace fs = std::filesystem;
namespace rc = radio_constants;
using Record = json_value::Json;

namespace {

// The whole text has to be one finite number. For "12abc" stod uses 2 of 5 characters, and "inf"
// parses but is not finite: both reach the throw at the end, as does text on which stod itself
// throws, such as an empty one or a number too large.
double number_of(const std::string& option, const std::string& text)
{
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v))
            return v;
    } catch (const std::exception&) {
    }
    throw UsageError(option + " needs a number, not \"" + text + "\"");
}

std::optional<sdr_wav_header::UtcTime> parse_at(const std::string& text)
{
    // Used only as six integers: the year is the full year and the month counts from 1, unlike
    // what the C time functions expect of a tm.
    std::tm tm{};
    char rest = 0;
    // The seventh field catches anything behind the seconds: "2024-03-15 12:00:00Z" fills 7 fields
    // and is refused, as is a text that ends early with fewer than 6.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &rest) != 6)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(tm.tm_year), std::chrono::month(unsigned(tm.tm_mon)),
                                          std::chrono::day(unsigned(tm.tm_mday))};
    // ok() knows the length of the months, so 2024-02-30 is refused here rather than carried over
    // into March.
    if (!day.ok() || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    return std::chrono::sys_days(day) + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
           std::chrono::seconds(tm.tm_sec);
}

// A file with its header read. The entries that recordings_of returns have format, sampling rate
// and centre frequency set, so run uses those three without a test; date and frame count may be
// absent.
struct Recording {
    fs::path path;
    sdr_wav_header::SdrWavHeader header;
};

// Answers the recordings of a folder, or the one file given, and never an empty list. Subfolders
// are not searched.
std::vector<Recording> recordings_of(const std::string& given)
{
    std::error_code ec;
    if (!fs::exists(given, ec))
        throw UsageError("no such file or folder: " + given);
    std::vector<fs::path> paths;
    if (fs::is_directory(given, ec)) {
        for (const auto& entry : fs::directory_iterator(given))
            if (entry.is_regular_file())
                paths.push_back(entry.path());
        // The directory is listed in no particular order; sorting by path fixes the order in which
        // the files are played and searched for --at.
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(given);
    }
    std::vector<Recording> found;
    for (const auto& p : paths) {
        try {
            // read as an import with default settings reads it (names carrying local time)
            sdr_wav_header::SdrWavHeader header(p, import_constants::import_advanced_settings());
            // A header that was read but lacks one of the three is left out just like a file that
            // throws.
            if (header.format && header.sampling_rate_hz && header.center_frequency_hz)
                found.push_back({p, std::move(header)});
        } catch (const std::exception&) {
            // not a recording: left out of a folder, refused below for a file
        }
    }
    if (found.empty())
        throw UsageError(fs::is_directory(given, ec) ? "no recording in " + given : "not a recording: " + given);
    return found;
}

// Turns a message of several lines into one: "a\nb\n" becomes "a: b". The newlines at the end go
// first, or the text would end in a stray ": ".
std::string one_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, ": ");
    return text;
}

// Frames of the WAV written, 0 when it cannot be read.
std::int64_t frames_in(const std::string& wav)
{
    // libsndfile wants the format field zero when a file is opened for reading. sf_open fills the
    // struct, so the frame count stays valid after the file is closed.
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f)
        return 0;
    sf_close(f);
    return info.frames;
}

// Only differences between two calls mean anything; setting the system clock does not disturb
// them.
double steady_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Collects the options first and checks them after the loop, so they may come in any order; an
// option given twice keeps its last value.
Options parse(const std::vector<std::string>& args)
{
    Options o;
    // Tell an option that was left out from one whose value happens to equal the default.
    bool khz = false, seconds = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value. a refers to the option's own element, not to args[i], so it
        // still names the option in messages after the step.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--khz") {
            o.khz = number_of(a, value());
            khz = true;
        } else if (a == "--demodulator") {
            o.demodulator = value();
        } else if (a == "--seconds") {
            o.seconds = number_of(a, value());
            seconds = true;
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--at") {
            o.at = value();
        } else if (a == "--unpaced") {
            o.unpaced = true;
        } else if (a == "--device") {
            o.device = value();
        } else if (a == "--rds") {
            o.rds = true;
        } else if (a == "--iq-server") {
            // Read as a number and then tested for being whole, so 8080.5 is refused and the cast
            // to int below loses nothing.
            const double port = number_of(a, value());
            if (port != std::floor(port) || port < 1024 || port > 65535)
                throw UsageError("--iq-server needs a port between 1024 and 65535");
            o.iq_server_port = int(port);
        } else if (a == "--cochannel") {
            o.cochannel = true;
        } else if (a == "--carrier-view") {
            o.carrier_view = true;
        } else if (a == "--noise-blanker") {
            const std::string& v = value();
            if (v != "on" && v != "off")
                throw UsageError("--noise-blanker needs on or off, not " + v);
            // Stays unset without the option, which run takes as each group's default rather than
            // as off.
            o.noise_blanker = v == "on";
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        } else if (o.recording.empty()) {
            o.recording = a;
        } else {
            throw UsageError("one recording or folder only, not also " + a);
        }
    }
    if (o.recording.empty())
        throw UsageError("usage: ostrela-play RECORDING_OR_FOLDER --khz 999 --demodulator AM --seconds 10 --out "
                         "out.wav [--at \"YYYY-MM-DD HH:MM:SS\"] [--unpaced] [--device NAME] [--noise-blanker on|off] "
                         "[--cochannel] [--rds] [--iq-server PORT] [--carrier-view]");
    if (!khz || o.khz <= 0)
        throw UsageError("--khz needs the frequency to play, in kHz");
    const auto& names = demodulators::names();
    if (std::find(names.begin(), names.end(), o.demodulator) == names.end()) {
        std::string all;
        for (const auto& n : names)
            all += (all.empty() ? "" : ", ") + n;
        throw UsageError("--demodulator needs one of " + all);
    }
    if (!seconds || o.seconds <= 0)
        throw UsageError("--seconds needs the seconds of audio to record, above 0");
    if (o.out.empty())
        throw UsageError("--out needs the WAV file to write");
    // Only tested here and kept as text; run parses it again and relies on this check when it uses
    // the result.
    if (o.at && !parse_at(*o.at))
        throw UsageError("--at needs a time as \"YYYY-MM-DD HH:MM:SS\", not \"" + *o.at + "\"");
    if (o.unpaced && o.device)
        throw UsageError("--unpaced runs on the timer and cannot play to --device");
    return o;
}

Result run(const Options& o, const std::function<void(const std::string&)>& line)
{
    const auto recs = recordings_of(o.recording);
    // Rate and centre are taken from the first file and serve for the whole list.
    const auto& first = recs.front().header;
    const double rate = static_cast<double>(*first.sampling_rate_hz);
    const double center = static_cast<double>(*first.center_frequency_hz);
    const double tuned = o.khz * 1000;
    // The recording covers half the rate on each side of its centre, edges excluded: with a centre
    // of 1000 kHz and a rate of 2,000,000 Hz, 999 kHz is accepted and 2000 kHz refused.
    if (std::abs(tuned - center) >= rate / 2)
        throw UsageError(fmt::format("{} kHz lies outside the recording ({} to {} kHz)", o.khz,
                                     (center - rate / 2) / 1000, (center + rate / 2) / 1000));
    std::int64_t file_index = 0, frame = 0;
    if (o.at) {
        const auto at = *parse_at(*o.at);
        bool found = false;
        // Takes the first file whose span holds the time, its start included and its end not. An
        // offset of 1.5 s at 2,000,000 Hz gives frame 3,000,000. A file without date or frame
        // count cannot match, and a time in a gap between two files is refused.
        for (std::size_t i = 0; i < recs.size() && !found; ++i) {
            const auto& h = recs[i].header;
            if (!h.datetimeutc || !h.frames)
                continue;
            const double offset = std::chrono::duration<double>(at - *h.datetimeutc).count();
            if (offset >= 0 && offset * rate < static_cast<double>(*h.frames)) {
                file_index = static_cast<std::int64_t>(i);
                frame = static_cast<std::int64_t>(offset * rate);
                found = true;
            }
        }
        if (!found)
            throw UsageError("--at " + *o.at + " lies outside the recording");
    }
    Record files = Record::array();
    for (const auto& r : recs)
        files.push_back({{"path", r.path.string()},
                         {"date", r.header.datetimeutc ? Record(r.header.datetimeutc->time_since_epoch().count())
                                                       : Record(nullptr)},
                         {"frames", r.header.frames.value_or(0)},
                         {"file_format", *r.header.format}});

    // Created only after the checks above, so a wrong request is refused before the radio is
    // started.
    ostrelaRadio::ostrelaRadio radio;
    radio.stage_kinds[1] = o.processing_stage;
    bool complete = false, ended = false;
    std::optional<std::string> error;
    std::string made = o.out;
    // Turns the radio's reports into the variables the loop below waits on. Most errors are kept
    // only if none came before, so that the first cause is reported and not what follows from it.
    // A payload whose first item is not a string reads as empty text.
    radio.set_poll_callback([&](const std::string& type, std::int64_t, const Record& payload) {
        const std::string text = !payload.empty() && payload[0].is_string() ? payload[0].get<std::string>() : "";
        if (type == rc::RECORDING_STARTED) {
            made = text;  // the recorder takes a free name where --out names a file already
        } else if (type == rc::RECORDING_COMPLETE) {
            complete = true;
            if (!text.empty() && !error)
                error = one_line(text);  // the file could not be opened or written
        }
        else if ((type == rc::PLAYBACK_ERROR || type == rc::PROCESS_CRASH) && !error)
            error = one_line(text);
        else if (type == rc::PLAYBACK_STATUS && text == "Failed to start player.")
            error = text;
        else if (type == rc::PLAYBACK_STATUS && text == "Playback reached end of recording.")
            ended = true;
        else if (type == rc::RDS_DATA && o.rds && line && !payload.empty())
            line(json_writer::dumps(payload[0]));
        else if (type == rc::IQ_SERVER_ERROR && !error)
            error = one_line(text);
    });
    radio.radio_startup();
    Result result;
    // From here on the radio is running, so whatever throws has to pass through the shutdown in
    // the handler below.
    try {
        if (o.device) {
            radio.set_sound_device(*o.device, "", false);
            radio.set_remote_audio(false, false);
        } else {
            radio.set_remote_audio(false, true);  // the PC stays silent: the timer paces
            if (o.unpaced)
                radio.queue_sound_out_in.put(Record::array({"timer-unpaced", true}));
        }
        radio.set_volume(1.0);
        radio.set_carrier_view_resolution_hz(4);  // as the player sets it
        radio.set_carrier_display(o.carrier_view);
        if (o.iq_server_port)
            radio.set_server("RDS Bridge", *o.iq_server_port);
        if (o.cochannel)
            radio.set_cochannel_eliminator(true);
        // the blanker settings of every group as the player sends them at its
        // start, each group's defaults (off for wideband FM) or on or off for
        // all, and the group of the demodulator played
        Record all = Record::object();
        if (o.noise_blanker)
            for (const auto& [group, _] : audio_agc::GROUPS())
                all[group] = Record{{"enabled", *o.noise_blanker}};
        radio.set_noise_blanker(noise_blanker::to_record(noise_blanker::load_all(all)));
        radio.set_noise_blanker_group(audio_agc::group_of(o.demodulator, true));
        // the passband the player's display gives the demodulator at first,
        // and the tone offset the player sets (CW and FSK are heard at it)
        const auto [passband_centre, passband_width] = demodulators::get(o.demodulator).default_passband;
        radio.set_bandpass(passband_centre, passband_width);
        radio.set_tone_offset(demodulators::tone_offset_hz(o.demodulator).value_or(0));
        const double started = steady_now();
        radio.start_playback(files, file_index, frame, rate, center, tuned, o.demodulator,
                             import_constants::import_advanced_settings());
        // the recorder opens at the playback's first block and ends the file
        // itself at exactly the frames asked for, however far the stages run ahead
        const double af_rate = radio.player_settings.value("sampling_rate_af_hz", 0.0);
        if (!(af_rate > 0))
            throw PlayError("no audio rate for " + o.demodulator);
        // At an audio rate of 48000 Hz, 10 seconds are 480,000 frames. At least one, so a very
        // short time does not round to none.
        const auto frames = std::max<std::int64_t>(1, std::llround(o.seconds * af_rate));
        radio.queue_sound_out_in.put(Record::array({"recording-start", o.out, frames}));
        bool stop_sent = false;
        double stop_time = 0;
        // The end of the recording does not leave the loop by itself: the recorder still has to
        // report that its file is complete.
        while (!complete && !error) {
            // woken by the next report (or a stage's end) rather than on a clock
            radio.poll_player(0.1);
            // The recording ran out before the frames asked for were reached, so the recorder is
            // told once to stop. If no completion follows within a second, the stop below is sent
            // with true on every pass.
            if (ended && !stop_sent) {
                radio.stop_recording(false);
                stop_sent = true;
                stop_time = steady_now();
            }
            if (stop_sent && steady_now() - stop_time > 1.0)
                radio.stop_recording(true);  // no block came to fade out with
        }
        if (!error) {
            // Counted from just before start_playback, so the radio's startup is not part of it.
            result.wall_seconds = steady_now() - started;
            // The order here is the order of the entries in stage_cpu_seconds. The times are asked
            // for by process id, so they are read before the radio is shut down.
            const std::array procs{&radio.proc_mainloop, &radio.proc_process_data, &radio.proc_sound_out,
                                   &radio.proc_carrier_analyzer};
            for (std::size_t i = 0; i < procs.size(); ++i) {
                result.stage_cpu_seconds[i] = osapi_process::cpu_seconds_of(procs[i]->pid());
                result.cpu_seconds += result.stage_cpu_seconds[i];
            }
            // --out is the developer's own choice of file: what was recorded takes its place
            if (made != o.out && std::rename(made.c_str(), o.out.c_str()) != 0) {
                error = "cannot write " + o.out + ": " + std::strerror(errno);
            } else {
                // Measured from the file, not taken from the seconds asked for, as a recording
                // that ended early gives less. A file that cannot be read counts as 0 and so
                // becomes an error too.
                result.audio_seconds = static_cast<double>(frames_in(o.out)) / af_rate;
                if (result.audio_seconds == 0)
                    error = "the recording ended before any audio was heard";
            }
        }
    } catch (...) {
        // Shuts the radio down, then passes the same exception on to the caller.
        radio.radio_shutdown();
        throw;
    }
    // An error found in the loop is thrown only after this, outside the try block, so the radio is
    // shut down once on either path.
    radio.radio_shutdown();
    if (error)
        throw PlayError(*error);
    return result;
}

}  // namespace play
