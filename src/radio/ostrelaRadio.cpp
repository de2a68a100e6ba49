/*
 * Runs the radio from the controlling process: it starts four worker stages joined by queues, a
 * shared sample ring and a credit, sends them tagged arrays as requests, and reads their reports
 * from one info queue. A play request is gathered in player_settings, copied to pending_start and
 * sent once the player is idle. The player state then moves on inside poll_player, which has to be
 * called again and again for starts, halts and time limits to take effect. Filter setters design
 * into player_settings_live, and live_update keeps the result for the next start and sends it to a
 * running playback. radio_startup must come before requests, because put throws on a queue that
 * was not made.
 */
#include "radio/ostrelaRadio.h"

#include "base/debug.h"
#include "base/error_report.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"
#include "devices/radio_live_source.h"
#include "dsp/convolve.h"
#include "dsp/fir_design.h"
#include "dsp/iir_design.h"
#include "dsp/sosfilt.h"
#include "radio/playback_session_log.h"
#include "radio/aux_output.h"
#include "radio/demodulators.h"
#include "radio/radioCarrierAnalyzer.h"
#include "radio/radioInputStage.h"
#include "radio/radioOutputStage.h"
#include "radio/radioProcessingStage.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace ostrelaRadio {

namespace rc = radio_constants;
using process_context::WorkerStart;

// Kinds that poll_player_take passes to the callback whatever request id they carry; other kinds
// are dropped unless their id is the current one. A crash report carries -1, which is no
// playback's id, so it would be lost without its place in this list.
const std::vector<std::string> request_id_agnostic_types = {
    rc::PROCESS_CRASH, rc::PLAYBACK_ERROR, rc::AUX_OUTPUT_ERROR, rc::IQ_SERVER_ERROR,
    rc::RECORDING_STARTED, rc::RECORDING_WRITTEN, rc::RECORDING_COMPLETE, rc::BLACKOUT, rc::PLAYBACK_STALL, rc::SDR_OVERFLOW,
    rc::GPS_LOCK, rc::RECORDING_FILE, rc::RECORDING_SWITCHED};
// Kinds of which one poll pass delivers just the newest record, after the pass has emptied the
// queue. Three PLL_INFO records waiting together give one callback, with the payload of the third.
const std::vector<std::string> coalesced_types = {rc::CARRIER_ANALYSIS, rc::PLL_INFO, rc::NOISE_BLANKER,
                                                  rc::AGC_GAIN};

namespace {

// Request ids run from 0 to 999999 and then start again at 0. Ids are compared for equality, not
// order, so the wrap needs no special handling.
constexpr std::int64_t kRequestIdModulo = 1000000;
// The number has to stay odd: on_update_bandstop designs highpass filters with it, and a symmetric
// filter of even length has zero gain at half the sampling rate. With 599 taps the middle one is
// tap 299, which gives a delay of 299 samples.
constexpr std::size_t kFirTaps = 599;
// The index is shared by kStageNames, stage_handles(), stage_kinds, signal_reported_ and the
// inputs array of radio_shutdown. A change of order here has to be made in all of them, or a crash
// is reported under the wrong name.
constexpr std::array<const char*, 4> kProcessNames{"radioInputStage", "radioProcessingStage", "radioOutputStage",
                                                   "radioCarrierAnalyzer"};
constexpr std::array<const char*, 4> kStageNames{"proc_mainloop", "proc_process_data", "proc_sound_out",
                                                 "proc_carrier_analyzer"};

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::int64_t next_id(std::int64_t id)
{
    return (id + 1) % kRequestIdModulo;
}

// A request to a queue that was never made is a caller's error, not a crash.
void put(Queue& q, const Record& message)
{
    if (!q)
        throw std::logic_error("radio request before radio start-up");
    q.put(message);
}

// Taps moved up in frequency by offset Hz; tap n sits at time n / fs.
std::vector<std::complex<double>> filter_fshift(std::span<const double> h, double offset, double fs)
{
    std::vector<std::complex<double>> out(h.size());
    // The turning factor moves the whole response up by offset and makes the taps complex, so the
    // result need not be symmetric around 0 Hz. With offset 12000 and fs 48000 the factors go 1,
    // i, -1, -i and repeat. The turn counts from tap 0, not from the middle tap, so the filter
    // also carries a constant phase.
    for (std::size_t n = 0; n < h.size(); ++n)
        out[n] = h[n] * std::exp(std::complex<double>(0.0, 2.0 * std::numbers::pi * offset * double(n) / fs));
    return out;
}

Record complex_value(std::complex<double> c)
{
    return Record::array({c.real(), c.imag()});
}

// ---- worker entries: unpack the start arguments, run the stage in the wrapper

int input_stage_worker(WorkerStart& s)
{
    // The queues come by position, in the order of the list given to start_worker in
    // radio_startup: mainloop_in, process_data_in, info_out. Changing that list means changing the
    // indexes here as well.
    auto& q = s.queues;
    return process_wrapper(
        [&] {
            // The argument look-ups and the attaching of the credit happen inside the lambda, so a
            // failure there is also turned into a crash report by process_wrapper.
            radioInputStage::start(q.at(0), q.at(1), q.at(2), s.args.at("ring"),
                                   radio_shm::PipelineCredit::attach(s.args.at("credit")),
                                   s.args.at("combine_mode").get<int>());
        },
        s.args.at("process_name").get<std::string>(), q.at(2));
}

int processing_stage_worker(WorkerStart& s)
{
    // Positions here are process_data_in, sound_out_in, info_out, carrier_analyzer_in. Crash
    // reports go to index 2, the info queue.
    auto& q = s.queues;
    return process_wrapper(
        [&] {
            radioProcessingStage::start(q.at(0), q.at(1), q.at(2), q.at(3), s.args.at("ring"),
                                        radio_shm::PipelineCredit::attach(s.args.at("credit")));
        },
        s.args.at("process_name").get<std::string>(), q.at(2));
}

int output_stage_worker(WorkerStart& s)
{
    // Positions here are sound_out_in, mainloop_in, info_out, remote_audio, carrier_analyzer_in.
    // The credit stands between indexes 2 and 3 in the call below, so the argument order is not
    // the queue order.
    auto& q = s.queues;
    return process_wrapper(
        [&] {
            radioOutputStage::start(q.at(0), q.at(1), q.at(2),
                                    radio_shm::PipelineCredit::attach(s.args.at("credit")), q.at(3), q.at(4));
        },
        s.args.at("process_name").get<std::string>(), q.at(2));
}

int carrier_analyzer_worker(WorkerStart& s)
{
    // This stage has two queues, so its info queue is index 1 and not 2 as in the other entries.
    // It gets the ring and credit descriptors like the others but attaches to neither.
    auto& q = s.queues;
    return process_wrapper([&] { radioCarrierAnalyzer::start(q.at(0), q.at(1)); },
                           s.args.at("process_name").get<std::string>(), q.at(1));
}

// These objects are built with the program's other static objects, so the entries are registered
// by name without any call from the radio code.
const process_context::WorkerRegistration reg_input("radioInputStage", &input_stage_worker);
const process_context::WorkerRegistration reg_processing("radioProcessingStage", &processing_stage_worker);
const process_context::WorkerRegistration reg_output("radioOutputStage", &output_stage_worker);
const process_context::WorkerRegistration reg_carrier("radioCarrierAnalyzer", &carrier_analyzer_worker);

}  // namespace

// ------------------------------------------------------------ crash wrapper

int process_wrapper(const std::function<void()>& process_func, const std::string& process_name,
                    Queue& queue_info_out)
{
    // Declared outside the try block so that the handler does no more than format the current
    // exception; building the text and queueing it happen after the handler has ended.
    std::string report;
    try {
        process_func();
        return 0;
    } catch (...) {
        report = error_report::format(std::current_exception());
    }
    // The report is copied line by line so that the text ends in a newline whether or not the
    // report did: "a\nb" and "a\nb\n" both become two complete lines. An empty report leaves just
    // the heading.
    std::string text = "Crash in process " + process_name + "\n";
    std::size_t start = 0;
    while (start < report.size()) {
        const auto end = report.find('\n', start);
        text += report.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        start = end == std::string::npos ? report.size() : end + 1;
    }
    debug::debug_print(text);
    queue_info_out.put(radio_messages::info_message(rc::PROCESS_CRASH, -1, text));
    // The flush comes before the return because the status ends the worker's run.
    // check_stage_signals writes nothing for status 1, so the record queued above is the one
    // account of this crash.
    process_context::flush_queues();
    return 1;
}

// ------------------------------------------------------------ life

double ostrelaRadio::steady_seconds()
{
    // The steady clock does not jump when the system time is changed, so the start, halt and
    // shut-down time limits built on it keep their length. Its values mean something only when
    // compared with each other.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ostrelaRadio::ostrelaRadio() : demodulator_list(demodulators::names())
{
    // get_demodulator reads this key with at(), which throws when it is missing, so the key is
    // filled before anything can ask. The list of demodulators must not be empty, since front()
    // needs an element.
    player_settings["demodulator"] = demodulator_list.front();
}

ostrelaRadio::~ostrelaRadio() = default;

std::array<process_context::WorkerHandle*, 4> ostrelaRadio::stage_handles()
{
    return {&proc_mainloop, &proc_process_data, &proc_sound_out, &proc_carrier_analyzer};
}

// Queues, ring and credit are made first because their handles and descriptors are part of the
// workers' start arguments. If any step throws, the stages already started are ended, the shared
// memory is released, and the same exception goes on to the caller. radio_running becomes true as
// the last step.
void ostrelaRadio::radio_startup()
{
    auto& context = process_context::get_context();
    try {
        queue_mainloop_in = context.make_queue(radio_queue::LONGEST_RECORD);
        queue_process_data_in = context.make_queue(radio_queue::LONGEST_RECORD);
        queue_sound_out_in = context.make_queue(radio_queue::LONGEST_RECORD);
        queue_info_out = context.make_queue(radio_queue::LONGEST_RECORD);
        queue_carrier_analyzer_in = context.make_queue(radio_queue::LONGEST_RECORD);
        queue_remote_audio = context.make_queue(radio_queue::LONGEST_RECORD);

        data_ring.emplace(radio_shm::SharedRing::create(radio_shm::IF_RING_SLOTS, radio_shm::IF_RING_MAX_SAMPLES,
                                                        radioInputStage::RadioInputStage::c_type));
        const Record ring = data_ring->descriptor();
        credit.emplace(radio_shm::PipelineCredit::create(radioInputStage::RadioInputStage::pipeline_depth));
        const Record credit_desc = credit->descriptor();

        // The four stages get the same record apart from the process name; each entry function
        // picks out what it needs.
        auto args = [&](int stage) {
            Record a = Record::object();
            a["process_name"] = kProcessNames[std::size_t(stage)];
            a["ring"] = ring;
            a["credit"] = credit_desc;
            a["combine_mode"] = DUAL_CHANNEL_COMBINE;
            return a;
        };
        // Cleared before the first worker starts, since a shut-down or failed start-up leaves the
        // marks set and check_stage_signals would then skip the new stages.
        signal_reported_ = {};
        proc_mainloop = context.start_worker(stage_kinds[0], args(0),
                                             {queue_mainloop_in, queue_process_data_in, queue_info_out});
        proc_process_data = context.start_worker(
            stage_kinds[1], args(1),
            {queue_process_data_in, queue_sound_out_in, queue_info_out, queue_carrier_analyzer_in});
        proc_sound_out = context.start_worker(stage_kinds[2], args(2),
                                              {queue_sound_out_in, queue_mainloop_in, queue_info_out,
                                               queue_remote_audio, queue_carrier_analyzer_in});
        proc_carrier_analyzer =
            context.start_worker(stage_kinds[3], args(3), {queue_carrier_analyzer_in, queue_info_out});
    } catch (...) {
        release_startup_leftovers();
        throw;
    }

    // With no playback running, live_update sends nothing here. It puts the designs into
    // player_settings_next, from where start_request takes them into the next start record.
    player_settings_live = Record::object();
    on_update_filter_settings();
    live_update();
    radio_running = true;
}

// A start-up that failed part-way: end the stages it started, free the memory.
void ostrelaRadio::release_startup_leftovers()
{
    // Marks the ends that follow as wanted, so a later poll does not report the stages terminated
    // here as crashed.
    signal_reported_.fill(true);
    for (auto* h : stage_handles()) {
        // A stage that was not started has no positive pid, and one with an exit code has ended
        // already; both need no signal.
        if (h->pid() <= 0 || h->exit_code())
            continue;
        h->terminate();
        if (!h->join(1.0)) {
            h->kill();
            h->join(1.0);
        }
    }
    try {
        release_shared_memory();
    } catch (...) {
        // the start-up failure is the one to report
    }
}

// Halts the player, asks the stages to end, and keeps emptying queues until they are gone or the
// timeout has passed. Answers true with no text when all ended by themselves, or when the radio
// was not running. Otherwise it answers false with the names of the stages that had to be ended by
// force.
std::pair<bool, std::string> ostrelaRadio::radio_shutdown(double timeout)
{
    if (!radio_running)
        return {true, ""};
    // Dropped before the halt, because halt_player waits by calling poll_player, and that would
    // send a waiting start as soon as the player is idle.
    pending_start.reset();
    halt_player(true, false, true);

    const auto handles = stage_handles();
    const std::array<Queue*, 4> inputs{&queue_mainloop_in, &queue_process_data_in, &queue_sound_out_in,
                                       &queue_carrier_analyzer_in};
    // A stage that was not started counts as ended, so the loop below does not wait for it.
    auto ended = [&](std::size_t i) { return handles[i]->pid() <= 0 || handles[i]->exit_code().has_value(); };

    debug::debug_print("process shutdown start");
    signal_reported_.fill(true);  // the ends from here on are asked for
    for (Queue* q : inputs)
        put(*q, Record::array({radio_messages::TAG_END}));

    // One deadline is shared by all stages, so the limit is for the whole shut-down and not for
    // each stage.
    const double deadline = steady_seconds() + timeout;
    while (steady_seconds() < deadline) {
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < 4; ++i)
            if (!ended(i))
                pending.push_back(i);
        if (pending.empty())
            break;
        for (std::size_t i : pending)
            handles[i]->join(0.001);
        // The info and remote audio queues are emptied in each round, since a stage may be unable
        // to end while its last records lie unread. An input queue joins them only after its own
        // reader has ended; emptied earlier, it could lose the end request that reader still has
        // to take.
        std::vector<Queue*> drainable{&queue_info_out, &queue_remote_audio};
        for (std::size_t i = 0; i < 4; ++i)
            if (ended(i))
                drainable.push_back(inputs[i]);
        drain_queues(drainable);
    }

    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < 4; ++i)
        if (!ended(i))
            failed.push_back(i);
    debug::debug_print("process shutdown done");
    release_shared_memory();

    if (failed.empty()) {
        radio_running = false;
        return {true, ""};
    }
    std::string message = "Some processes failed to exit:\n";
    for (std::size_t i : failed)
        message += std::string("- ") + kStageNames[i] + "\n";
    // named first, then ended, so no stage outlives the radio; an end we
    // caused is no crash for the poll to report
    for (std::size_t i : failed) {
        signal_reported_[i] = true;
        handles[i]->terminate();
        if (!handles[i]->join(1.0)) {
            handles[i]->kill();
            handles[i]->join(1.0);
        }
    }
    return {false, message};
}

// Reads and throws away records until one pass over the queues finds nothing, or the deadline
// passes. Each first read waits up to 5 ms, so records just on their way are caught too; null and
// unmade queues are skipped.
void ostrelaRadio::drain_queues(std::vector<Queue*> queues, double timeout)
{
    const double deadline = steady_seconds() + timeout;
    while (steady_seconds() < deadline) {
        bool queues_empty = true;
        for (Queue* q : queues) {
            if (!q || !*q || !q->get(0.005))
                continue;
            queues_empty = false;
            // what has come already goes at once: a stage that ends waits
            // until its last records are read, and one item per pass left
            // a backlog longer than the shut-down's deadline
            while (steady_seconds() < deadline && q->get_nowait()) {
            }
        }
        if (queues_empty)
            break;
    }
}

void ostrelaRadio::release_shared_memory()
{
    // Each object is closed, unlinked and then reset. The reset makes a second call do nothing, so
    // start-up clean-up and shut-down can both use this.
    if (data_ring) {
        data_ring->close();
        data_ring->unlink();
        data_ring.reset();
    }
    // the credit lives in shared memory as well, and goes with the ring
    if (credit) {
        credit->close();
        credit->unlink();
        credit.reset();
    }
}

void ostrelaRadio::send_status(const std::string& message)
{
    // The message goes into the queue this object reads itself, so it reaches the callback through
    // poll_player like a stage's report. It carries the current request id and is dropped if that
    // id has moved on before it is read.
    put(queue_info_out, radio_messages::info_message(rc::PLAYBACK_STATUS, request_id, message));
}

// ------------------------------------------------------------ playback requests

void ostrelaRadio::start_playback(const Record& file_list, std::int64_t file_index, std::int64_t frame_number_start,
                                  double sampling_rate_hf_hz, double center_frequency_hz,
                                  double playback_frequency_hz, const std::string& demodulator,
                                  const Record& advanced_settings, bool continuing)
{
    player_settings["file_list"] = file_list;
    player_settings["file_index_start"] = file_index;
    player_settings["frame_number_start"] = frame_number_start;
    player_settings["advanced_settings"] = advanced_settings;
    start_request(sampling_rate_hf_hz, center_frequency_hz, playback_frequency_hz, demodulator, continuing);
}

void ostrelaRadio::start_live_playback(const Record& live_settings, const Record& live_recording,
                                       double sampling_rate_hf_hz, double center_frequency_hz,
                                       double playback_frequency_hz, const std::string& demodulator)
{
    // Has to come before start_request, which copies the live settings and the recording settings
    // out of live_capture.
    set_live_capture(live_settings, live_recording);
    // The empty list replaces the files of an earlier playback; dispatch_pending_start also takes
    // it as the sign of a live start when it writes the session log.
    player_settings["file_list"] = Record::array();
    player_settings["file_index_start"] = 0;
    player_settings["frame_number_start"] = 0;
    player_settings["advanced_settings"] = Record::object();
    start_request(sampling_rate_hf_hz, center_frequency_hz, playback_frequency_hz, demodulator, false);
}

void ostrelaRadio::start_request(double sampling_rate_hf_hz, double center_frequency_hz,
                                 double playback_frequency_hz, const std::string& demodulator, bool continuing)
{
    // player_settings stays filled between playbacks, so the start record built here carries the
    // earlier filter designs as well as the values set now. Null live settings overwrite those of
    // an earlier live playback.
    auto& ps = player_settings;
    ps["playback_continues"] = continuing;
    ps["live_settings"] = live_capture ? live_capture->at("live_settings") : Record(nullptr);
    ps["live_recording"] = live_capture ? live_capture->at("live_recording") : Record(nullptr);
    ps["processing_blocks_per_second"] = processing_blocks_per_second;
    ps["carrier_view_fft_resolution_hz"] = carrier_view_fft_datapoints_per_hz;
    ps["carrier_display"] = carrier_display_shown;
    ps["playback_frequency_hz"] = playback_frequency_hz;
    const double cf = center_frequency_hz;
    // Both bands include their edges. At 100 MHz the value chosen by the user goes in; at 75 MHz,
    // between the bands, the fixed 750 does.
    const bool fm_band = (cf >= 65750000.0 && cf <= 74000000.0) || (cf >= 76000000.0 && cf <= 108000000.0);
    ps["fm_preemphasis_us"] = fm_band ? fm_preemphasis_us : 750;
    ps["iq_server_enabled"] = iq_server_enabled;
    ps["prefetch_cushion_seconds"] = prefetch_cushion_seconds;

    // Compares with what the last request stored, and a missing key counts as different, so the
    // first request goes through the filter update.
    auto differs = [&](const char* key, const Record& value) { return !ps.contains(key) || ps[key] != value; };
    const bool changed = differs("sampling_rate_hf_hz", sampling_rate_hf_hz) ||
                         differs("center_frequency_hz", center_frequency_hz) ||
                         differs("demodulator", demodulator);
    if (changed) {
        // Stored before the filter update because on_update_filter_settings reads the demodulator
        // back from player_settings.
        ps["sampling_rate_hf_hz"] = sampling_rate_hf_hz;
        ps["center_frequency_hz"] = center_frequency_hz;
        ps["demodulator"] = demodulator;
        on_update_filter_settings();
        live_update();
    }
    ps.update(player_settings_next);
    player_settings_next = Record::object();
    // This is a copy, so a later change to player_settings does not reach a waiting start. That is
    // why set_playback_frequency and adjust_live_capture write to both.
    pending_start = ps;
    radio_error = false;
    radio_async_halt = false;

    // An idle player starts at once. A busy one is asked to halt without waiting, and poll_player
    // sends the start when the halt is done. A further request during the halt just replaces
    // pending_start, so the last one wins.
    switch (player_state) {
    case PlayerState::IDLE: dispatch_pending_start(); break;
    case PlayerState::PLAY_REQUEST:
    case PlayerState::PLAYING: halt_player(false, false, false); break;
    case PlayerState::HALT_REQUEST: break;
    }
}

void ostrelaRadio::dispatch_pending_start()
{
    if (!pending_start || player_state != PlayerState::IDLE)
        return;
    Record settings = std::move(*pending_start);
    pending_start.reset();
    // The new id separates this playback from the one before: reports still in the queue from the
    // old playback no longer match and are dropped.
    request_id = next_id(request_id);

    std::string text = "playback start, request " + std::to_string(request_id);
    // start_request clears this flag, so it is true here only if the earlier stream ended by
    // itself while this start was waiting.
    if (radio_async_halt)
        text += " (previous stream had ended)";
    const auto fl = settings.find("file_list");
    if (fl == settings.end() || fl->is_null() || fl->empty())
        text += " - live";
    playback_session_log::mark(text);

    put(queue_mainloop_in, Record::array({"start", request_id, settings}));
    player_state = PlayerState::PLAY_REQUEST;

    // Live settings may bring their own limit in start_timeout_seconds, which is used only if it
    // is a number. When the limit passes, poll_player_check_deadline gives the start up.
    double timeout = START_TIMEOUT_SECONDS;
    const auto ls = settings.find("live_settings");
    if (ls != settings.end() && ls->is_object()) {
        const auto t = ls->find("start_timeout_seconds");
        if (t != ls->end() && t->is_number())
            timeout = t->get<double>();
    }
    start_deadline = steady_seconds() + timeout;
}

// Asks the input stage to halt and moves the player to HALT_REQUEST. Without an explicit wait it
// blocks only when a file is to be closed or released, so the caller can rely on the halt having
// been dealt with before touching the file. An idle player is sent just the file part of the
// request.
void ostrelaRadio::halt_player(bool disable_soundcard, bool close_file, std::optional<bool> wait, bool release_file)
{
    const bool do_wait = wait.value_or(close_file || release_file);
    const Record halt = Record::array({"halt", disable_soundcard, close_file, release_file});
    if (player_state == PlayerState::IDLE) {
        if (close_file || release_file)
            put(queue_mainloop_in, halt);
        return;
    }
    // Cleared so that the wait below ends on an error that comes during this halt, and not on an
    // old one.
    radio_error = false;
    if (player_state == PlayerState::HALT_REQUEST) {
        if (disable_soundcard || close_file || release_file)
            put(queue_mainloop_in, halt);
    } else {
        put(queue_mainloop_in, halt);
        // The old id is kept to recognise the end of the halted playback, while the current id
        // moves on. Halting request 7 sets the halting id to 7 and the current id to 8: a late
        // report with id 7 no longer reaches the callback unless its kind ignores ids, but "not
        // playing" for 7 still completes the halt.
        request_id_halting = request_id;
        request_id = next_id(request_id);
        player_state = PlayerState::HALT_REQUEST;
        halt_deadline = steady_seconds() + HALT_TIMEOUT_SECONDS;
    }
    if (!do_wait)
        return;
    // The wait polls by itself, so callbacks run inside this call. It cannot last much beyond
    // HALT_TIMEOUT_SECONDS, because the deadline check in poll_player then resets the player to
    // idle.
    for (;;) {
        poll_player();
        if (radio_error || player_state != PlayerState::HALT_REQUEST)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ostrelaRadio::reset_player()
{
    // The player is idle from here on without any answer from the stages. When called from
    // poll_player's deadline check, a waiting start is sent in that same poll, after the two reset
    // requests.
    player_state = PlayerState::IDLE;
    request_id_halting.reset();
    put(queue_mainloop_in, Record::array({"reset"}));
    put(queue_sound_out_in, Record::array({"reset"}));
}

// Answers true only when a tune request was sent. An unchanged frequency does nothing, a waiting
// start takes the new value along, and an idle or halting player keeps it for the next start.
bool ostrelaRadio::set_playback_frequency(double playback_frequency_hz, bool new_channel)
{
    const auto it = player_settings.find("playback_frequency_hz");
    if (it != player_settings.end() && *it == Record(playback_frequency_hz))
        return false;
    player_settings["playback_frequency_hz"] = playback_frequency_hz;
    if (pending_start) {
        (*pending_start)["playback_frequency_hz"] = playback_frequency_hz;
        return false;
    }
    if (!is_radio_playing())
        return false;
    put(queue_mainloop_in, Record::array({"tune", playback_frequency_hz, new_channel}));
    return true;
}

void ostrelaRadio::set_live_capture(const Record& live_settings, const Record& live_recording)
{
    // Null live settings mean that there is no live capture, and the recording settings are then
    // ignored.
    if (live_settings.is_null()) {
        live_capture.reset();
        return;
    }
    live_capture = Record{{"live_settings", live_settings}, {"live_recording", live_recording}};
}

Record ostrelaRadio::live_recording_in_force(const Record& configured) const
{
    return live_capture ? live_capture->at("live_recording") : configured;
}

// Answers false and changes nothing when no live capture is set. Otherwise the new settings are
// stored for the next start and also sent at once, whatever the player state.
bool ostrelaRadio::switch_live_recording(const Record& live_recording, bool continue_session)
{
    if (!live_capture)
        return false;
    (*live_capture)["live_recording"] = live_recording;
    player_settings["live_recording"] = live_recording;
    put(queue_mainloop_in, Record::array({"recording", live_recording, continue_session}));
    return true;
}

bool ostrelaRadio::adjust_live_capture(const Record& live_settings)
{
    if (!live_capture)
        return false;
    // Checked before anything is stored, so refused settings leave both the capture in force and
    // the next start as they were.
    if (!radio_live_source::adjustable(live_capture->at("live_settings"), live_settings))
        return false;
    (*live_capture)["live_settings"] = live_settings;
    player_settings["live_settings"] = live_settings;
    // A waiting start gets the new settings only if it is a live one; writing them into a file
    // start would turn its null entry into a live capture.
    if (pending_start) {
        auto it = pending_start->find("live_settings");
        if (it != pending_start->end() && !it->is_null())
            *it = live_settings;
    }
    put(queue_mainloop_in, Record::array({"adjust", live_settings}));
    return true;
}

void ostrelaRadio::release_ram_buffer()
{
    put(queue_mainloop_in, Record::array({"release_ram"}));
}

void ostrelaRadio::live_update()
{
    // The update is merged into the next start even while playing, so a change made during one
    // playback is also there in the following one. The record sent holds just
    // player_settings_live, which most setters empty first so that it carries only their own
    // change.
    player_settings_next.update(player_settings_live);
    if (is_radio_playing())
        put(queue_process_data_in, radio_messages::to_record(radio_messages::ConfigUpdate{
                                       radio_messages::TAG_CONFIG, player_settings_live}));
}

bool ostrelaRadio::is_radio_playing() const
{
    return player_state == PlayerState::PLAY_REQUEST || player_state == PlayerState::PLAYING;
}

// ------------------------------------------------------------ info queue poll

// A stage killed by a signal never wrote its crash report; write it for it.
// Answers the wait descriptors of the stages still running.
std::vector<int> ostrelaRadio::check_stage_signals()
{
    std::vector<int> running;
    const auto handles = stage_handles();
    for (std::size_t i = 0; i < 4; ++i) {
        // A stage is reported once; the mark also covers ends that were asked for during
        // shut-down.
        if (signal_reported_[i] || handles[i]->pid() <= 0)
            continue;
        // No value means still running, a negative value is the signal number, and positive values
        // are failures the stage reported itself. So -9 gives "ended by signal 9", 0 gives "ended
        // without being asked to", and 1 writes nothing here.
        const auto code = handles[i]->exit_code();
        if (!code && handles[i]->wait_fd() >= 0)
            running.push_back(handles[i]->wait_fd());
        // a stage that failed reported it itself (status 1); one killed by a
        // signal could not, nor one that ended unasked (an "end" request of
        // a writer that is no part of the radio); one ended by the signal
        // that ends the program went with it
        if (code && *code < 0 && termination_requested_by(-*code)) {
            signal_reported_[i] = true;
        } else if (code && *code <= 0) {
            signal_reported_[i] = true;
            const std::string text = std::string("Crash in process ") + kProcessNames[i] + "\n" +
                                     (*code < 0 ? "ended by signal " + std::to_string(-*code)
                                                : std::string("ended without being asked to")) +
                                     "\n";
            debug::debug_print(text);
            // Queued like a stage's own report, so the player state changes in one place,
            // poll_player_take. poll_player calls this check before it reads the queue.
            queue_info_out.put(radio_messages::info_message(rc::PROCESS_CRASH, -1, text));
        }
    }
    return running;
}

// Handles the reports that have come, then the time limits, then a waiting start. With a positive
// wait only the first read may block, and the descriptors of the running stages are given to it
// along with the time. Before radio_startup it returns at once.
void ostrelaRadio::poll_player(double wait_seconds)
{
    if (!queue_info_out)
        return;
    const std::vector<int> running = check_stage_signals();

    std::optional<Record> message =
        wait_seconds > 0 ? queue_info_out.get(wait_seconds, running) : queue_info_out.get_nowait();
    CoalescedReports newest;
    for (; message; message = queue_info_out.get_nowait())
        record_reader::take("Player", [&] { poll_player_take(*message, newest); });
    // The kept reports are delivered after the queue is empty, so they come later than other
    // reports of the same pass, even those that were queued behind them.
    for (const auto& report : newest)
        if (poll_callback)
            record_reader::take("Player", [&] {
                const auto& [id, payload] = report.second;
                poll_callback(report.first, id, payload);
            });
    // This order lets a halt that has run out of time make the player idle and the waiting start
    // go out in the same call.
    poll_player_check_deadline();
    dispatch_pending_start();
}

// A record is the kind, the request id and then any number of payload values. The state is updated
// before the id filter, because the end of a halted playback carries an old id and must count
// although it is not passed on.
void ostrelaRadio::poll_player_take(const Record& m, CoalescedReports& newest)
{
    const std::string type = record_reader::text(record_reader::element(m, 0, "report kind"), "report kind");
    const std::int64_t id = record_reader::integer(record_reader::element(m, 1, "request id"), "request id");
    Record payload = Record::array();
    for (std::size_t i = 2; i < m.size(); ++i)
        payload.push_back(m[i]);
    // what ends the playback is read whole before anything ends
    if (type == rc::PROCESS_CRASH || type == rc::PLAYBACK_ERROR)
        record_reader::text(record_reader::element(payload, 0, type), type);

    if (type == rc::PLAYBACK_INFO) {
        // A missing or non-boolean first value counts as not playing, so such a record ends the
        // playback it names.
        poll_player_handle_playback_info(id, payload.size() > 0 && payload[0].is_boolean() && payload[0].get<bool>());
    } else if (type == rc::PROCESS_CRASH) {
        // A crash of any stage ends everything, including a waiting start, without comparing ids.
        request_id_halting.reset();
        pending_start.reset();
        radio_async_halt = true;
        radio_error = true;
        player_state = PlayerState::IDLE;
    } else if (type == rc::PLAYBACK_ERROR) {
        // The state changes only if the id is that of the current or the halting playback, but
        // radio_error is set for any error report, which also ends a waiting halt_player.
        poll_player_handle_async_halt(id);
        radio_error = true;
    } else if (type == rc::PLAYBACK_ASYNC_HALT) {
        poll_player_handle_async_halt(id);
    }
    // An asynchronous end of the current playback stops here too, as its handler has just moved
    // request_id on. Callers learn of it from radio_async_halt, not from the callback.
    if (id != request_id && !contains(request_id_agnostic_types, type))
        return;
    if (!poll_callback)
        return;
    if (contains(coalesced_types, type)) {
        // Replacing the entry in place keeps the order in which the kinds first appeared in this
        // pass.
        auto it = std::find_if(newest.begin(), newest.end(), [&](const auto& e) { return e.first == type; });
        if (it != newest.end())
            it->second = {id, std::move(payload)};
        else
            newest.emplace_back(type, std::pair{id, std::move(payload)});
    } else {
        poll_callback(type, id, payload);
    }
}

void ostrelaRadio::poll_player_handle_playback_info(std::int64_t id, bool playing)
{
    // "Playing" moves the player on only from PLAY_REQUEST, so repeated reports change nothing.
    // "Not playing" makes it idle if it comes from the current playback or from the one being
    // halted; any other id is an old playback and is ignored.
    if (id == request_id) {
        if (playing && player_state == PlayerState::PLAY_REQUEST)
            player_state = PlayerState::PLAYING;
        else if (!playing)
            player_state = PlayerState::IDLE;
    } else if (!playing && request_id_halting && id == *request_id_halting) {
        request_id_halting.reset();
        player_state = PlayerState::IDLE;
    }
}

void ostrelaRadio::poll_player_handle_async_halt(std::int64_t id)
{
    if (request_id_halting && id == *request_id_halting) {
        request_id_halting.reset();
        radio_async_halt = true;
        player_state = PlayerState::IDLE;
    } else if (id == request_id) {
        // The id moves on here because no halt request did it; reports the ended playback left in
        // the queue are then not taken for current ones.
        request_id_halting.reset();
        request_id = next_id(request_id);
        radio_async_halt = true;
        player_state = PlayerState::IDLE;
    }
}

void ostrelaRadio::poll_player_check_deadline()
{
    const double now = steady_seconds();
    // The status is sent before the reset and under the current id, which reset_player leaves
    // alone, so it passes the id filter on the next poll unless a waiting start is dispatched
    // first.
    if (player_state == PlayerState::PLAY_REQUEST && now > start_deadline) {
        send_status("Failed to start player.");
        reset_player();
    } else if (player_state == PlayerState::HALT_REQUEST && now > halt_deadline) {
        send_status("Failed to halt player.");
        reset_player();
    }
}

// ------------------------------------------------------------ filter designs

void ostrelaRadio::set_demodulator(const std::string& demodulator)
{
    // Stored first because the updates read it through get_demodulator; FM also changes both
    // sampling rates, and with them most of the filter keys.
    player_settings["demodulator"] = demodulator;
    on_update_filter_settings();
    live_update();
}

void ostrelaRadio::set_bandpass(double center, double bandwidth)
{
    player_settings_live = Record::object();
    bandpass_center = center;
    bandpass_bandwidth = bandwidth;
    // Both filters are redone because the edges of the audio filter are worked out from the same
    // centre and bandwidth.
    on_update_bandpass();
    on_update_output_bandpass();
    live_update();
}

void ostrelaRadio::set_output_highpass(double cutoff)
{
    player_settings_live = Record::object();
    output_highpass_am = cutoff;
    on_update_output_bandpass();
    live_update();
}

void ostrelaRadio::set_carrier_offset(double offset_hz)
{
    player_settings_live = Record::object();
    // The offset is kept even if the present demodulator does not use a carrier set by the user.
    // As it is part of the key in on_update_carrier_offset, it is picked up at the next full
    // filter update.
    carrier_offset_hz = offset_hz;
    if (demodulators::get(get_demodulator()).carrier == std::optional<std::string>("user")) {
        on_update_carrier_offset();
        live_update();
    }
}

void ostrelaRadio::set_tone_offset(double offset_hz)
{
    player_settings_live = Record::object();
    tone_offset_hz = offset_hz;
    on_update_carrier_offset();
    on_update_output_bandpass();
    live_update();
}

void ostrelaRadio::set_bandstop(const std::vector<std::pair<double, double>>& list)
{
    player_settings_live = Record::object();
    bandstop_list = list;
    on_update_bandstop();
    live_update();
}

void ostrelaRadio::set_eliminator(const Record& list)
{
    player_settings_live = Record::object();
    // Anything that is not an array is taken as an empty list, which turns the eliminators off.
    eliminator_list = list.is_array() ? list : Record::array();
    on_update_eliminators();
    live_update();
}

void ostrelaRadio::set_cochannel_eliminator(bool enabled)
{
    player_settings_live = Record::object();
    player_settings_live["cochannel_eliminator"] = enabled;
    live_update();
}

void ostrelaRadio::set_cochannel_settings(const Record& settings)
{
    player_settings_live = Record::object();
    player_settings_live["cochannel_settings"] = settings;
    live_update();
}

void ostrelaRadio::set_cochannel_carrier(std::optional<double> carrier_hz)
{
    player_settings_live = Record::object();
    player_settings_live["cochannel_carrier_hz"] = carrier_hz ? Record(double(*carrier_hz)) : Record(nullptr);
    live_update();
}

void ostrelaRadio::set_binaural_mode(const std::string& mode)
{
    player_settings_live = Record::object();
    binaural_mode = mode;
    on_update_binaural_mode();
    live_update();
}

void ostrelaRadio::on_update_filter_settings()
{
    const bool fm = get_demodulator() == "FM";
    // The rates must be set before the updates below, which return early without them or build
    // them into their keys. Each update compares its key with the last one used and skips the work
    // if nothing it depends on has changed.
    player_settings["sampling_rate_if_hz"] = fm ? 240000 : 48000;
    player_settings["sampling_rate_af_hz"] = fm ? 48000 : 24000;
    on_update_carrier_offset();
    on_update_output_bandpass();
    on_update_bandstop();
    on_update_bandpass();
    on_update_eliminators();
    on_update_binaural_mode();
}

void ostrelaRadio::on_update_bandpass()
{
    if (!player_settings.contains("sampling_rate_if_hz"))
        return;
    const double rate = player_settings["sampling_rate_if_hz"].get<double>();
    const double centre = std::clamp(bandpass_center, -10000.0, 10000.0);
    const double bandwidth = std::min(std::max(bandpass_bandwidth, 100.0), rate);
    // The key holds the limited values, so requests that end up at the same limits, such as
    // centres of 12000 and 15000, do not lead to a new design.
    const Record key = Record::array({centre, bandwidth, rate});
    if (key == bandpass_uid)
        return;
    double cutoff = bandwidth / 2;
    // The cutoff must stay below half the rate. A bandwidth of 48000 at a rate of 48000 gives
    // 24000, which is brought down to 23999.
    if (cutoff > rate / 2 - 1) {
        debug::debug_print("warning: bandpass cutoff exceeded sample_rate / 2");
        cutoff = rate / 2 - 1;
    }
    const auto lowpass = fir_design::firwin(kFirTaps, cutoff, "hamming", true, true, rate);
    // A lowpass of half the bandwidth moved to the centre passes one stretch of the IF: centre
    // 2000 and bandwidth 6000 give a cutoff of 3000 and a band from -1000 to 5000 Hz.
    const auto taps = filter_fshift(lowpass, centre, rate);
    player_settings_live["bandpass"] = record_codec::encode_array<std::complex<double>>(taps);
    // Remembered only after the design has succeeded; if the design throws, the next call tries
    // again.
    bandpass_uid = key;
}

void ostrelaRadio::on_update_output_bandpass()
{
    if (!player_settings.contains("sampling_rate_af_hz"))
        return;
    const double rate = player_settings["sampling_rate_af_hz"].get<double>();
    const std::string demodulator = get_demodulator();
    const Record key = Record::array(
        {bandpass_center, bandpass_bandwidth, rate, demodulator, output_highpass_am, tone_offset_hz});
    if (key == output_bandpass_uid)
        return;

    double low = output_highpass_am;
    double high = 0;
    if (demodulator == "FM") {
        high = 15000;
    } else if (demodulators::get(demodulator).tone_offset) {
        // With a tone offset the audio band lies around the tone. An offset of 800, centre 0 and
        // bandwidth 400 give 600 to 1000 Hz, unless the highpass setting is above 600.
        const double audio_centre = tone_offset_hz + bandpass_center;
        low = std::max(low, audio_centre - bandpass_bandwidth / 2);
        high = audio_centre + bandpass_bandwidth / 2;
    } else {
        // The audio reaches up to the band edge farthest from zero: centre -2000 and bandwidth
        // 6000 give 5000 Hz, the same as centre 2000.
        high = std::abs(bandpass_center) + bandpass_bandwidth / 2;
    }
    high = std::max(high, low + 100);
    if (high > rate / 2 - 1) {
        debug::debug_print("warning: output filter high exceeded sample_rate / 2");
        high = rate / 2 - 1;
    }
    // keep 0 < low < high < rate/2, which the design needs
    low = std::clamp(low, 1.0, rate / 2 - 2);
    // Low is limited first and leaves room for high. At a rate of 24000, a highpass setting of
    // 20000 ends as low 11998 and high 11999, still a valid band.
    high = std::clamp(high, low + 1, rate / 2 - 1);

    const std::array<double, 2> band{low, high};
    const auto sos = iir_design::butter_sos(4, band, iir_design::BType::bandpass, rate);
    const auto zi = sosfilt::sosfilt_zi(sos);
    Record sections = Record::array(), state = Record::array();
    for (const auto& s : sos)
        sections.push_back(Record(std::vector<double>(s.begin(), s.end())));
    for (const auto& z : zi)
        state.push_back(Record::array({z[0], z[1]}));
    // Sections and start state travel as one pair because state entry i belongs to section i;
    // replacing one without the other would not fit.
    player_settings_live["output_bandpass"] = Record::array({sections, state});
    output_bandpass_uid = key;
}

void ostrelaRadio::on_update_carrier_offset()
{
    if (!player_settings.contains("sampling_rate_if_hz"))
        return;
    const double rate = player_settings["sampling_rate_if_hz"].get<double>();
    const std::string demodulator = get_demodulator();
    const Record key = Record::array({carrier_offset_hz, tone_offset_hz, rate, demodulator});
    if (key == carrier_offset_uid)
        return;
    const auto& row = demodulators::get(demodulator);
    player_settings_live["carrier_offset"] = carrier_offset_hz;
    double bfo_hz = carrier_offset_hz;
    if (row.tone_offset) {
        // A phase step in radians for each IF sample, negative to move the carrier down to zero.
        // 1000 Hz at a rate of 48000 gives about -0.131.
        player_settings_live["if_shift"] = -2 * std::numbers::pi * carrier_offset_hz / rate;
        bfo_hz = -tone_offset_hz;
    } else {
        // Written as null and not left out, because updates are merged: a missing key would leave
        // the shift of the previous demodulator in force.
        player_settings_live["if_shift"] = nullptr;
    }
    // A complex number of length 1, the turn for one IF sample, stored as its real and imaginary
    // parts. A tone offset of 800 at 48000 turns by -6 degrees per sample.
    player_settings_live["bfo"] =
        row.bfo ? complex_value(std::exp(std::complex<double>(0.0, 2 * std::numbers::pi * bfo_hz / rate)))
                : Record(nullptr);
    carrier_offset_uid = key;
}

void ostrelaRadio::on_update_bandstop()
{
    if (!player_settings.contains("sampling_rate_if_hz"))
        return;
    const double rate = player_settings["sampling_rate_if_hz"].get<double>();
    Record list = Record::array();
    for (const auto& [offset, width] : bandstop_list)
        list.push_back(Record::array({offset, width}));
    const Record key = Record::array({list, rate});
    if (key == bandstop_uid)
        return;
    std::optional<std::vector<std::complex<double>>> combined;
    for (const auto& [offset, width] : bandstop_list) {
        // Written as a negated comparison so that an offset that is not a number is left out as
        // well.
        if (!(std::abs(offset) < rate / 2 - 1)) {
            debug::debug_print("warning: bandstop exceeding sample_rate / 2 was omitted");
            continue;
        }
        // A highpass with cutoff width / 2 removes the stretch around zero, and the shift moves
        // that gap to the offset: 5000 with width 200 blocks 4900 to 5100 Hz.
        const auto highpass = fir_design::firwin(kFirTaps, width / 2, "hamming", false, true, rate);
        auto notch = filter_fshift(highpass, offset, rate);
        if (combined)
            combined = convolve::convolve_same<std::complex<double>>(*combined, notch);
        else
            combined = std::move(notch);
    }
    // Null when the list is empty or every entry was left out, which also replaces an earlier
    // filter in the merged settings.
    player_settings_live["bandstop"] =
        combined ? record_codec::encode_array<std::complex<double>>(*combined) : Record(nullptr);
    bandstop_uid = key;
}

void ostrelaRadio::on_update_eliminators()
{
    if (!player_settings.contains("sampling_rate_if_hz"))
        return;
    // The IF rate is in the key although the list does not depend on it, so the list is sent again
    // when the rate changes.
    const Record key = Record::array({eliminator_list, player_settings["sampling_rate_if_hz"]});
    if (key == eliminator_uid)
        return;
    player_settings_live["eliminators"] = eliminator_list;
    eliminator_uid = key;
}

void ostrelaRadio::on_update_binaural_mode()
{
    const Record key = Record::array({binaural_mode});
    if (key == binaural_uid)
        return;
    player_settings_live["binaural_mode"] = binaural_mode;
    binaural_uid = key;
}

// ------------------------------------------------------------ stage settings requests

void ostrelaRadio::set_sound_device(const std::string& name, const std::string& api, bool keep_open)
{
    debug::debug_print(name.empty() ? std::string("Select Default Sound Device")
                                    : "Select Sound Device " + name + " (" + api + ")");
    put(queue_sound_out_in, Record::array({"sound-device", name, api, keep_open}));
}

void ostrelaRadio::set_aux_output(const std::string& name, const std::string& api, bool prefilter,
                                  const std::string& wfm_signal)
{
    aux_device = {name, api, prefilter};
    aux_wfm_signal = wfm_signal;
    send_aux_output();
}

void ostrelaRadio::set_aux_output_group(const std::optional<std::string>& group)
{
    aux_group = group;
    // The group can change often, but a request goes out only if the signal chosen for the device
    // differs from the last one sent.
    if (aux_output::signal(aux_device.name, aux_group.value_or(""), aux_wfm_signal) != aux_signal)
        send_aux_output();
}

void ostrelaRadio::send_aux_output()
{
    // Before start-up the settings are only kept, without the error other requests raise;
    // aux_signal is not touched, so it still says what was last sent.
    if (!queue_carrier_analyzer_in)
        return;
    aux_signal = aux_output::signal(aux_device.name, aux_group.value_or(""), aux_wfm_signal);
    put(queue_carrier_analyzer_in,
        Record::array({"aux-output", aux_device.name, aux_device.api, aux_device.prefilter, aux_signal}));
    // The output stage is told only whether the audio signal is the one wanted; the device itself
    // is named to the carrier analyzer stage alone.
    put(queue_sound_out_in, Record::array({"aux-audio", aux_signal == aux_output::AF}));
}

void ostrelaRadio::set_server(const std::string& server_mode, int server_port)
{
    put(queue_carrier_analyzer_in, Record::array({"server-config", server_mode, server_port}));
    // Read by start_request, so it goes into the next start record. It is set after put, so a call
    // before start-up throws and leaves it unchanged.
    iq_server_enabled = server_mode != "OFF";
}

void ostrelaRadio::set_fm_preemphasis(const std::string& fm_preemphasis)
{
    std::string text = fm_preemphasis;
    // The micro sign takes more than one byte, so the cut goes by the suffix's size. "50 µs"
    // becomes "50 ", then "50", and the value is 50.
    const std::string suffix = "\u00b5s";
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    const std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    std::size_t used = 0;
    int value = 0;
    try {
        // stoi throws when there is no number or it is too large, and stops quietly at the first
        // other character. Comparing used with the full length rejects text such as "50x", and the
        // stored value changes only after that check.
        value = std::stoi(digits, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (digits.empty() || used != digits.size())
        throw std::invalid_argument("invalid FM de-emphasis: " + fm_preemphasis);
    fm_preemphasis_us = value;
}

void ostrelaRadio::set_prefetch_cushion_seconds(double seconds)
{
    if (!std::isfinite(seconds))
        throw std::invalid_argument("prefetch cushion must be a number of seconds");
    // Fractions are cut off, so 2.9 becomes 2. The limits are applied while the value is still a
    // double, because converting one too large for int is undefined.
    const double whole = std::trunc(seconds);
    prefetch_cushion_seconds = int(std::clamp(whole, double(radio_constants::PREFETCH_CUSHION_SECONDS_MIN),
                                              double(radio_constants::PREFETCH_CUSHION_SECONDS_MAX)));
}

std::string ostrelaRadio::get_demodulator() const
{
    return player_settings.at("demodulator").get<std::string>();
}

void ostrelaRadio::set_denoiser_mode(const Record& denoiser_mode)
{
    player_settings_live = Record{{"denoiser_mode", denoiser_mode}};
    live_update();
}

void ostrelaRadio::set_test_mode(bool)
{
    player_settings_live = Record::object();
    live_update();
}

void ostrelaRadio::set_carrier_view_resolution_hz(int datapoints_per_hz)
{
    // Kept for the next start_request; a running playback is not told.
    carrier_view_fft_datapoints_per_hz = datapoints_per_hz;
}

void ostrelaRadio::set_carrier_display(bool shown)
{
    if (shown == carrier_display_shown)
        return;
    // Stored for later starts and also sent as a live update, so the change shows in the running
    // playback too.
    carrier_display_shown = shown;
    player_settings_live = Record{{"carrier_display", shown}};
    live_update();
}

void ostrelaRadio::set_fftdatasize(int num_datapoints)
{
    put(queue_process_data_in, Record::array({"fftdatasize", num_datapoints}));
}

void ostrelaRadio::set_fft_zoom(int zoom)
{
    put(queue_process_data_in, Record::array({"fftzoom", zoom}));
}

void ostrelaRadio::set_volume(double volume)
{
    put(queue_sound_out_in, Record::array({"volume", volume}));
}

void ostrelaRadio::set_remote_audio(bool enabled, bool pc_muted)
{
    // Does nothing while the radio is not running, where most other requests would throw on the
    // missing queue.
    if (!radio_running)
        return;
    put(queue_sound_out_in, Record::array({"remote-audio", enabled, pc_muted}));
}

void ostrelaRadio::set_phasing(double phase, double balance_a, double balance_b)
{
    debug::debug_print(fmt::format("phase: {:.2f}\u00b0, bal_a: {:.3f}, bal_b: {:.3f}", phase, balance_a, balance_b));
    // The phase is sent in half turns, not degrees: 90 becomes 0.5. The balance values go
    // unchanged.
    put(queue_mainloop_in, Record::array({"phasing", phase / 180.0, balance_a, balance_b}));
}

void ostrelaRadio::set_balance(double volume_l, double volume_r)
{
    put(queue_sound_out_in, Record::array({"balance", volume_l, volume_r}));
}

void ostrelaRadio::set_agc(const Record& settings)
{
    put(queue_sound_out_in, Record::array({"agc", settings}));
}

void ostrelaRadio::set_agc_group(const std::string& group)
{
    put(queue_sound_out_in, Record::array({"agc-group", group}));
}

void ostrelaRadio::set_noise_blanker(const Record& settings)
{
    // Goes to the processing stage, while the AGC requests go to the output stage. The record is
    // passed on as it is, with no check here.
    put(queue_process_data_in, Record::array({"noiseblanker", settings}));
}

void ostrelaRadio::set_noise_blanker_group(const std::string& group)
{
    put(queue_process_data_in, Record::array({"noiseblanker-group", group}));
}

void ostrelaRadio::start_recording(const std::string& filepath)
{
    // Sent whatever the player state. The recording reports are among the kinds that ignore
    // request ids, so they still reach the callback after a halt or a new start.
    put(queue_sound_out_in, Record::array({"recording-start", filepath}));
}

void ostrelaRadio::stop_recording(bool force)
{
    put(queue_sound_out_in, Record::array({"recording-stop", force}));
}

}  // namespace ostrelaRadio
