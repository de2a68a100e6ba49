/*
 * Runs a loop that takes requests from one queue, cuts samples of a recording or a receiver into
 * blocks and sends them to another queue as far as the shared credit allows. A start checks its
 * settings, sets up the geometry and the source and leaves a START command; a halt that arrives
 * during play leaves a HALT. player() carries both out, moving state_machine from IDLE through
 * FADE_IN to PLAYING and back, while dataset_buffer holds the blocks prepared but not yet sent.
 * request_id ties credit and reports to the latest accepted start. The open file's path and the
 * from-file flag are shared with a writer thread, so they change under retention_lock_.
 */
#include "radio/radioInputStage.h"

#include "base/debug.h"
#include "base/helpers_bands.h"
#include "native/ostrela_lib.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <thread>

namespace radioInputStage {

namespace {

namespace rc = radio_constants;
using radio_messages::info_message;
using sdr_data_file::Samples;

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool has_option(const Command& c, const char* word)
{
    return std::find(c.options.begin(), c.options.end(), word) != c.options.end();
}

// The length test has to come first: with a tail longer than s the subtraction would wrap round
// and compare would throw. For "wav-dual" and "-dual" the comparison starts at 8 - 5 = 3.
bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A key that is missing or of the wrong type leaves the field at its default instead of failing.
// An entry without a path therefore becomes a terminator, and a null date stays at the epoch.
PlaybackFile PlaybackFile::from_record(const Record& entry)
{
    PlaybackFile f;
    const auto path = entry.find("path");
    if (path != entry.end() && path->is_string())
        f.path = path->get<std::string>();
    const auto date = entry.find("date");
    if (date != entry.end() && date->is_number())
        f.date = Date{std::chrono::microseconds{date->get<std::int64_t>()}};
    const auto frames = entry.find("frames");
    if (frames != entry.end() && frames->is_number())
        f.frames = frames->get<std::int64_t>();
    const auto format = entry.find("file_format");
    if (format != entry.end() && format->is_string())
        f.file_format = format->get<std::string>();
    return f;
}

// Both clocks and the source factory are fields holding functions, so they can be exchanged after
// construction. Without a combine mode the two channels are summed before the mix-down.
RadioInputStage::RadioInputStage(Queue queue_in_, Queue queue_data_out_, Queue queue_info_,
                                 radio_shm::SharedRing* data_ring_, radio_shm::PipelineCredit* credit_,
                                 std::optional<int> combine_mode_)
    : wall_clock(&wall_seconds),
      monotonic_clock(&steady_seconds),
      queue_in(std::move(queue_in_)),
      queue_data_out(std::move(queue_data_out_)),
      queue_info(std::move(queue_info_)),
      data_ring(data_ring_),
      credit(credit_),
      combine_mode(combine_mode_.value_or(CM_PREMIX))
{
    source_factory = &radio_live_source::make_source;
    // The handlers capture this, so the stage must stay at one address; the deleted copy
    // operations ensure that. Keys are the tags of the incoming requests.
    request_map = {
        {"start", [this](const Record& r) { process_request_start(r); }},
        {"halt", [this](const Record& r) { process_request_halt(r); }},
        {"phasing", [this](const Record& r) { process_request_phasing(r); }},
        {"recording", [this](const Record& r) { process_request_recording(r); }},
        {"adjust", [this](const Record& r) { process_request_adjust(r); }},
        {"release_ram", [this](const Record& r) { process_request_release_ram(r); }},
        {"tune", [this](const Record& r) { process_request_tune(r); }},
        {"reset", [this](const Record& r) { process_request_reset(r); }},
        {"test", [this](const Record& r) { process_request_test(r); }},
        {"end", [this](const Record& r) { process_request_end(r); }},
    };
}

// Ends the capture even when run() is left by an exception and its own closing steps are skipped.
RadioInputStage::~RadioInputStage() { close_capture(); }

// ------------------------------------------------------------------ the loop

void RadioInputStage::run()
{
    // Taken again here because the field's initial value is the thread that built the stage, which
    // need not be the one that runs it.
    stage_thread_ = std::this_thread::get_id();
    while (!quit_requested) {
        pause_between_passes();
        // the queue's shared count spares a pass without requests its socket calls
        while (!queue_in.empty()) {
            // The queue can count a request that is not yet readable. An empty result then ends
            // the draining, and the request is picked up in a later pass.
            const auto request = queue_in.get_nowait();
            if (!request)
                break;
            const std::string request_type = radio_messages::tag_of(*request);
            const auto handler = request_map.find(request_type);
            if (handler == request_map.end()) {
                debug::debug_print("RadioInputStage ignoring unknown request (" + request_type + ")");
                continue;
            }
            record_reader::take("RadioInputStage", [&] { handler->second(*request); });
            // Requests queued behind an "end" are left unhandled.
            if (quit_requested)
                break;
        }
        if (quit_requested)
            break;
        player();
        serve_retention_release();
        pump_capture();
        // One status is read per pass and shared by both reports; without a live source they get
        // none.
        const std::optional<Record> status =
            live_source ? std::optional<Record>(live_source->get_status()) : std::nullopt;
        report_overflows(status);
        report_gps_lock(status);
        release_deleted_ram_files();
    }
    debug::debug_print("RadioInputStage quitting");
    // The capture with its recording and the reader are closed before the pool is released,
    // because a writer may still be filling that memory.
    close_current_file();
    radio_iq_ram::release_pool();
}

void RadioInputStage::pause_between_passes()
{
    // In seconds: 0.002 with a capture running, so that the source is drained often, otherwise
    // 0.01.
    std::chrono::duration<double> pause = std::chrono::milliseconds(capture_active ? 2 : 10);
    // a source that paces itself is asked again the moment its next block is due
    if (capture_active && live_source)
        if (const auto due = live_source->seconds_until_due())
            pause = std::min(pause, std::chrono::duration<double>(std::max(0.0, *due)));
    // Waiting for credit is limited to playback without a capture. A running capture must be
    // pumped whether or not playback has credit, so it keeps to the short sleep.
    if (!capture_active && state_machine != "IDLE" && !credit->available(request_id)) {
        // a put on the request queue ends the wait; a request counted but not
        // yet readable, or a halt waiting for credit, is looked at again soon
        if (queue_in.empty() && command_queue.empty() && radio_shm::PipelineCredit::waits_for_requests())
            credit->wait_available(request_id, CREDIT_WAIT_SECONDS, queue_in);
        else
            credit->wait_available(request_id, pause.count());
        return;
    }
    std::this_thread::sleep_for(pause);
}

void RadioInputStage::_add_command(const std::string& command, std::vector<std::string> options)
{
    command_queue.push_back(Command{command, std::move(options)});
}

void RadioInputStage::process_request_end(const Record&)
{
    quit_requested = true;
}

void RadioInputStage::process_request_test(const Record& request)
{
    test = request.at(1);
}

// reset() keeps a queued START, so the queue is cleared here as well; otherwise player() would
// begin playing straight after the reset.
void RadioInputStage::process_request_reset(const Record&)
{
    reset();
    command_queue.clear();
    state_machine = "IDLE";
}

void RadioInputStage::process_request_tune(const Record& request)
{
    // Both elements are read before the first change, so a malformed request leaves the tuning as
    // it was.
    const double frequency_hz = record_reader::number(record_reader::element(request, 1, "frequency"), "frequency");
    bool new_channel = record_reader::boolean(record_reader::element(request, 2, "channel flag"), "channel flag");
    // Without a centre frequency no start has been accepted yet, and there is nothing to tune
    // against.
    if (!player_settings.contains("center_frequency_hz"))
        return;
    player_settings["playback_frequency_hz"] = request.at(1);
    // The wanted frequency stays in the settings, but an oscillator step cannot be computed
    // without a sample rate.
    if (sample_rate_hf == 0)
        return;
    // The oscillator shifts the wanted frequency to zero, and its step is in radians per sample.
    // With the centre at 7,100,000 Hz, a tune to 7,074,000 Hz gives 26,000 Hz, which at 192,000
    // samples per second is about 0.851. The oscillator's present phase is left alone, so it turns
    // on from where it stands.
    const double lo_frequency_hz = player_settings["center_frequency_hz"].get<double>() - frequency_hz;
    oscillator_frequency = lo_frequency_hz * 2 * std::numbers::pi / sample_rate_hf;
    // Retunes that come before the pending one is used are merged: the last frequency wins, but a
    // channel change asked for by an earlier one is kept. True followed by false stays true.
    if (retune_pending)
        new_channel = new_channel || retune_pending->second;
    retune_pending = std::pair{frequency_hz, new_channel};
}

void RadioInputStage::process_request_phasing(const Record& request)
{
    const auto value = [&](std::size_t i, const char* what) {
        return record_reader::number(record_reader::element(request, i, what), what);
    };
    // All three values are read before a field is set, so a malformed request cannot leave a mix
    // of old and new phasing.
    const double turn = value(1, "phase"), a = value(2, "balance of A"), b = value(3, "balance of B");
    phase = turn;
    // The phase counts in units of pi: 0.5 is a quarter turn (a factor of i), 1 reverses the sign.
    phase_rotation = std::exp(std::complex<double>(0.0, std::numbers::pi * phase));
    balance_a = a;
    balance_b = b;
}

void RadioInputStage::process_request_recording(const Record& request)
{
    // Settings that are absent or not an object count as empty settings.
    Record settings = request.size() > 1 && request.at(1).is_object() ? request.at(1) : Record::object();
    if (!capture_active) {
        queue_info.put(info_message(rc::RECORDING_SWITCHED, request_id, "", "There is no live recording to switch."));
        return;
    }
    if (live_source && live_source->recording()) {
        queue_info.put(info_message(rc::RECORDING_SWITCHED, request_id, "",
                                    "A monitored recording is written by the recording program, and cannot be "
                                    "switched."));
        return;
    }
    player_settings["live_recording"] = settings;
    recording_continues_session = request.size() > 2 && request.at(2).is_boolean() && request.at(2).get<bool>();
    if (const auto error = start_iq_writer()) {
        // A failed switch takes the continuation flag back, so that it cannot carry over to a
        // later writer. The requester gets the error as its answer, and a status message follows
        // for the playback side.
        recording_continues_session = false;
        queue_info.put(info_message(rc::RECORDING_SWITCHED, request_id, "", *error));
        // the capture runs on: the report says what is not recorded
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id,
                                    *error + " The live I/Q is not recorded from here on."));
        return;
    }
    // Keeps the stored configuration in step with what the capture now does; the old pair would
    // still describe the recording before the switch.
    capture_config = capture_config_of(player_settings.value("live_settings", Record::object()), settings);
    std::string folder;
    // The folder stays empty when there is no writer or it has no file path; the switch still
    // counts as done, since the error text is empty.
    if (iq_writer)
        if (const auto path = iq_writer->file_path())
            folder = path->parent_path().string();
    queue_info.put(info_message(rc::RECORDING_SWITCHED, request_id, folder, ""));
}

void RadioInputStage::process_request_adjust(const Record& request)
{
    const Record settings = request.size() > 1 && request.at(1).is_object() ? request.at(1) : Record::object();
    if (!capture_active || !live_source)
        return;
    std::vector<std::string> refused;
    try {
        // An exception leaves the stored settings as they were. Single refused settings come back
        // as texts instead; the new settings are then stored all the same and the refusals are
        // reported.
        refused = live_source->adjust(settings);
    } catch (const radio_live_source::LiveSourceError& e) {
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, std::string(e.what())));
        return;
    }
    player_settings["live_settings"] = settings;
    if (capture_config)
        capture_config->first = capture_config_of(settings, Record::object()).first;
    if (!refused.empty()) {
        std::string joined;
        for (const auto& r : refused)
            joined += (joined.empty() ? "" : "; ") + r;
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, "The receiver refused a setting: " + joined));
    }
}

void RadioInputStage::process_request_release_ram(const Record&)
{
    // The wish is kept as a flag. While a writer still fills the buffer nothing is released, and
    // the periodic sweep tries again until the flag has been served.
    ram_release_requested = true;
    release_emptied_ram_pool();
}

void RadioInputStage::release_deleted_ram_files()
{
    const double now = monotonic_clock();
    if (now - ram_sweep_time < RAM_SWEEP_INTERVAL_SECONDS)
        return;
    ram_sweep_time = now;
    // Deleted files are released before the pool is examined, because letting go of them may be
    // what empties it.
    radio_iq_ram::release_deleted();
    release_emptied_ram_pool();
}

void RadioInputStage::release_emptied_ram_pool()
{
    if (iq_writer && iq_writer->fills_ram_buffer())
        return;  // a writer still fills the buffer
    // An explicit request gives the pool back whatever it holds; without one it is given back only
    // when empty.
    if (ram_release_requested) {
        ram_release_requested = false;
        debug::debug_print("analysis buffer in RAM: the session was ended, its memory is given back");
        radio_iq_ram::release_pool();
    } else if (radio_iq_ram::pool_is_empty()) {
        debug::debug_print("analysis buffer in RAM is empty, its memory is given back");
        radio_iq_ram::release_pool();
    }
}
// ------------------------------------------------------------------ start

void RadioInputStage::process_request_start(const Record& request)
{
    // Everything that can be rejected for its shape is checked before request_id changes, so a
    // start refused there leaves the present playback untouched.
    const std::int64_t id = record_reader::integer(record_reader::element(request, 1, "request id"), "request id");
    const Record& settings = record_reader::element(request, 2, "player settings");
    radio_messages::check_player_settings(settings);
    // what the start computes with, before anything changes
    const auto files = settings.find("file_list");
    const bool from_file = files != settings.end() && !files->empty();
    for (const char* key : {"center_frequency_hz", "playback_frequency_hz"})
        if (!settings.contains(key))
            throw record_reader::WrongShape(std::string("a start without ") + key);
    for (const char* key : {"file_index_start", "frame_number_start"})
        if (from_file && !settings.contains(key))
            throw record_reader::WrongShape(std::string("a start of files without ") + key);

    request_id = id;
    credit->reset(request_id);
    // Blocks and samples held for the earlier request must not go out under the new id. A pending
    // retune goes too, since the oscillator is set from the new settings below.
    dataset_buffer.clear();
    clear_downsample_buffer();
    retune_pending.reset();

    player_settings = settings;
    advanced_settings = player_settings.value("advanced_settings", Record(nullptr));
    const Record live_settings = player_settings.value("live_settings", Record(nullptr));
    Record request_files = player_settings.value("file_list", Record::array());
    if (!request_files.is_array())
        request_files = Record::array();
    playback_from_file = !request_files.empty();

    // A start without live settings ends a running capture. If the capture cannot be had, no START
    // is queued and nothing begins to play.
    if (!live_settings.is_null()) {
        if (!ensure_capture(live_settings))
            return;
    } else {
        close_capture();
    }

    if (playback_from_file) {
        // Has to run before file_offset is overwritten and before player_setup() takes the new
        // rates: it compares the new settings with the position and rate still held from the
        // earlier playback.
        const auto resume_offset = resume_read_position(request_files);
        file_list.clear();
        for (const auto& entry : request_files)
            file_list.push_back(PlaybackFile::from_record(entry));
        // The writer thread reads its own copy of the paths, which must follow each change of
        // file_list.
        sync_retention_paths();
        file_list_index = player_settings.at("file_index_start").get<std::int64_t>();
        file_offset = player_settings.at("frame_number_start").get<std::int64_t>();
        if (resume_offset)
            file_offset = *resume_offset;
    }
    {
        std::lock_guard guard(retention_lock_);
        retention_from_file_ = playback_from_file;
    }

    player_setup();
    // Only a newly opened capture is started; one kept from an earlier request is not started a
    // second time.
    if (!live_settings.is_null() && capture_is_new && !start_capture_stream())
        return;

    if (!playback_from_file && !capture_active) {
        queue_info.put(info_message(rc::PLAYBACK_ERROR, request_id, "Nothing to play: no recording and no SDR."));
        state_machine = "IDLE";
        return;
    }
    // without rates no block could ever be cut: refuse instead of spinning
    if (samples_per_block_hf == 0) {
        queue_info.put(info_message(rc::PLAYBACK_ERROR, request_id,
                                    "Cannot play: the sampling rates of the playback are missing."));
        state_machine = "IDLE";
        return;
    }

    const double lo_frequency_hz =
        player_settings.at("center_frequency_hz").get<double>() - player_settings.at("playback_frequency_hz").get<double>();
    oscillator_frequency = lo_frequency_hz * 2 * std::numbers::pi / sample_rate_hf;
    // A start sets the oscillator back to phase zero, unlike a tune, which lets it run on.
    oscillator_real = 1.0;
    oscillator_imag = 0.0;
    file_frame_count.reset();

    if (playback_from_file) {
        if (file_offset < 0)
            file_offset = 0;
        // The first entry decides for the whole list whether the input has two channels. The list
        // cannot be empty here, as playback_from_file was set from its being non-empty.
        file_format = file_list.front().file_format;
        is_dual_channel = ends_with(file_format, "-dual");
    } else {
        is_dual_channel = live_source && live_source->channels().size() == 2;
    }
    // Queued last, after every refusal above, so player() finds a complete setup when it leaves
    // IDLE.
    _add_command("START");
}

// Settings without any of the four rates leave the geometry alone and send no configuration. If
// some are given, the others keep their earlier values and everything is worked out again.
void RadioInputStage::player_setup()
{
    bool setup_changed = false;
    const auto take = [&](const char* key, double& field) {
        const auto it = player_settings.find(key);
        if (it != player_settings.end() && it->is_number()) {
            field = it->get<double>();
            setup_changed = true;
        }
    };
    take("sampling_rate_hf_hz", sample_rate_hf);
    take("sampling_rate_if_hz", sample_rate_if);
    take("sampling_rate_af_hz", sample_rate_af);
    take("processing_blocks_per_second", blocks_per_second);
    if (!setup_changed)
        return;

    // What is held was cut to the old sizes and cannot be mixed with blocks of the new geometry.
    dataset_buffer.clear();
    clear_downsample_buffer();
    // Written as the negation of the valid case so that NaN, which fails every comparison, is
    // refused too. The zero block size set below is what the start tests before it refuses to
    // play.
    if (!(sample_rate_hf >= 1 && sample_rate_if >= 1 && sample_rate_af > 0 && blocks_per_second > 0)) {
        // no geometry can be made from these; the start refuses to play
        samples_per_block_hf = 0;
        resampler_a.reset();
        resampler_b.reset();
        return;
    }

    // the block grid: a rate pair next to the true one whose ratio reduces
    // to small whole numbers
    const auto rates = helpers::get_effective_sample_rates(std::llround(sample_rate_hf), std::llround(sample_rate_if));
    effective_sample_rate_hf = rates.sample_rate_in;
    effective_sample_rate_if = rates.sample_rate_out;

    // half-band decimators take the rate down to within a few times the IF
    // rate, libsoxr (I and Q as two real channels) does the rest; both at the
    // true ratio, so the IF keeps every frequency and instant of the recording
    const double true_rate_hf = helpers::true_sample_rate(sample_rate_hf);
    resampler_a.emplace(true_rate_hf, sample_rate_if, soxr_resampler::Quality::VHQ);
    resampler_b.emplace(true_rate_hf, sample_rate_if, soxr_resampler::Quality::VHQ);

    // With an IF rate of 12,000 and 10 blocks per second a block has 1200 samples; a quarter of
    // that, 300, overlaps on each side, so the full block has 1800.
    samples_per_block_af = static_cast<std::int64_t>(sample_rate_af / blocks_per_second);
    samples_per_block_if = static_cast<std::int64_t>(sample_rate_if / blocks_per_second);
    overlap_size_if = static_cast<std::int64_t>(double(samples_per_block_if) / 4);
    overlap_size_af = static_cast<std::int64_t>(double(samples_per_block_af) / 4);
    samples_per_block_if_full = samples_per_block_if + 2 * overlap_size_if;

    // The HF block must hold a whole number of the smallest units that map exactly onto IF
    // samples. For an effective pair of 44,100 and 12,000 the gcd is 300, so 147 HF samples give
    // 40 IF samples; 1800 IF samples need 45 units, or 6615 HF samples. Rounding the factor up
    // keeps the block from falling short.
    const long long gcd = std::gcd(effective_sample_rate_hf, effective_sample_rate_if);
    const long long hf_unit = effective_sample_rate_hf / gcd;
    const long long num_samples_min_if = effective_sample_rate_if / gcd;
    const auto factor = static_cast<std::int64_t>(
        std::ceil(double(samples_per_block_if_full) / double(num_samples_min_if)));
    samples_per_block_hf = hf_unit * factor;
    // A tenth of the factor, at least one unit, doubled for the two sides: factor 45 gives 2 * 4 =
    // 8 units, or 1176 samples at 147 per unit.
    const std::int64_t factor_hf_overhead =
        2 * std::max<std::int64_t>(1, static_cast<std::int64_t>(double(factor) * 0.1));
    overlap_size_hf_block_mode = hf_unit * factor_hf_overhead;

    if (resample_mode == RM_STREAM) {
        // Live input is read in about a quarter of a block, rounded down to whole units but at
        // least one: 44,100 / (10 * 4) = 1102.5 holds 7 units of 147, so 1029 samples.
        const double target = double(effective_sample_rate_hf) / (blocks_per_second * LIVE_CHUNKS_PER_BLOCK);
        samples_per_block_live = std::max<std::int64_t>(
            hf_unit, static_cast<std::int64_t>(std::floor(target / double(hf_unit))) * hf_unit);
    } else {
        samples_per_block_live = samples_per_block_hf;
    }

    double cushion_seconds = PREFETCH_CUSHION_SECONDS;
    const auto cushion = player_settings.find("prefetch_cushion_seconds");
    if (cushion != player_settings.end() && cushion->is_number())
        cushion_seconds = cushion->get<double>();
    cushion_seconds = std::min(std::max(cushion_seconds, double(rc::PREFETCH_CUSHION_SECONDS_MIN)),
                               double(rc::PREFETCH_CUSHION_SECONDS_MAX));
    // The cushion is spread, rounded up, over one buffer fewer than there are. At 44,100 samples
    // per second and 4 s, 176,400 frames over 15 buffers give 11,760 each; a buffer is never
    // smaller than one HF block.
    const auto frames_ahead = static_cast<std::int64_t>(sample_rate_hf * cushion_seconds);
    const auto per_buffer = (frames_ahead + (PREFETCH_BUFFER_COUNT - 1) - 1) / (PREFETCH_BUFFER_COUNT - 1);
    prefetch_data_size = std::max(samples_per_block_hf, per_buffer);
    prefetch_cushion_requested_seconds = cushion_seconds;

    // the resamplers change no frequency: carrier reports need no correction
    player_settings["carrier_offset_correction"] = 1.0;
    // The derived sizes are added to the settings before these are sent below, so the receiver of
    // the configuration need not work them out.
    player_settings["samples_per_block_af"] = samples_per_block_af;
    player_settings["overlap_size_if"] = overlap_size_if;
    player_settings["overlap_size_af"] = overlap_size_af;

    if (samples_per_block_if_full > radio_shm::IF_RING_MAX_SAMPLES)
        debug::debug_print(fmt::format(
            "warning: IF block of {} samples exceeds the shared ring slot, falling back to queue transport",
            samples_per_block_if_full));

    // The configuration takes the same queue as the blocks, so it is put there ahead of the first
    // block cut to the new sizes.
    queue_data_out.put(radio_messages::to_record(radio_messages::ConfigUpdate{radio_messages::TAG_CONFIG, player_settings}));
}

// How far the read position may be ahead of what is heard: the blocks prepared, those the credit
// lets out, and 2 s on top. With 6615-frame blocks, a credit depth of 3 and 44,100 samples per
// second that is 6 * 6615 + 88,200 = 127,890 frames.
std::int64_t RadioInputStage::resume_window_frames() const
{
    return (pipeline_depth + credit->depth()) * samples_per_block_hf +
           static_cast<std::int64_t>(sample_rate_hf * (1 + RESUME_HEARD_DELAY_S));
}

// Decides whether a restart may read on where the reader stands instead of seeking. That needs the
// same open file, an unchanged HF rate and a requested frame that is not ahead of the read
// position and at most the window behind it.
std::optional<std::int64_t> RadioInputStage::resume_read_position(const Record& request_file_list) const
{
    if (!current_file_handle)
        return std::nullopt;
    if (samples_per_block_hf == 0 || sample_rate_hf == 0)
        return std::nullopt;
    const auto hf = player_settings.find("sampling_rate_hf_hz");
    if (hf == player_settings.end() || !hf->is_number() || hf->get<double>() != sample_rate_hf)
        return std::nullopt;
    const auto index = player_settings.at("file_index_start").get<std::int64_t>();
    if (index < 0 || index >= static_cast<std::int64_t>(request_file_list.size()))
        return std::nullopt;
    if (!is_current_file(PlaybackFile::from_record(request_file_list[static_cast<std::size_t>(index)]).path))
        return std::nullopt;
    // With the reader at 500,000 and a request for 420,000, the 80,000 frames between lie within a
    // window of 127,890, so reading goes on at 500,000. A request ahead of the reader gives a
    // negative number and is sought normally.
    const std::int64_t behind = file_offset - player_settings.at("frame_number_start").get<std::int64_t>();
    if (behind >= 0 && behind <= resume_window_frames())
        return file_offset;
    return std::nullopt;
}

// The comparison does not touch the disk: "a/./b.wav" matches "a/b.wav", but links are not
// resolved. An entry without a path never matches.
bool RadioInputStage::is_current_file(const std::optional<std::string>& path) const
{
    if (!path || !current_file_path)
        return false;
    // names are compared exactly here, so only the spelling is normalised
    return std::filesystem::path(*path).lexically_normal() ==
           std::filesystem::path(*current_file_path).lexically_normal();
}

// ------------------------------------------------------------------ player loop

void RadioInputStage::player()
{
    // In IDLE, commands ahead of the first START are dropped, so a halt left over from earlier
    // cannot stop the new stream. Commands behind the START stay queued.
    if (state_machine == "IDLE") {
        bool started = false;
        while (!command_queue.empty()) {
            const Command c = command_queue.front();
            command_queue.erase(command_queue.begin());
            if (c.command == "START") {
                state_machine = "FADE_IN";
                started = true;
                break;
            }
            debug::debug_print("RadioInputStage dropping stale command (" + c.command + ")");
        }
        if (!started)
            return;
    }
    // a request that has come is handled before the next block (one counted
    // but not come whole holds nothing up)
    for (;;) {
        if (queue_in.record_ready())
            return;
        // Must come before the credit test: a halt normally travels on a block, and without credit
        // the return below would keep it waiting for good.
        if (halt_starved_stream())
            return;
        if (!credit->available(request_id))
            return;
        bool starved = false;
        while (static_cast<int>(dataset_buffer.size()) < pipeline_depth) {
            if (queue_in.record_ready())
                return;
            if (!prepare_data()) {
                // A live source, or a recording still being written, may simply have nothing yet:
                // the blocks at hand are still sent and the next pass asks again. Otherwise
                // playback is over, and the halt is reported unless the state is already IDLE.
                if (!playback_from_file || playback_waiting_for_data) {
                    starved = true;
                    break;
                }
                if (state_machine != "IDLE") {
                    queue_info.put(info_message(rc::PLAYBACK_ASYNC_HALT, request_id));
                    state_machine = "IDLE";
                }
                return;
            }
        }
        bool halt = false;
        bool close = false;
        bool release = false;
        // The order matters: credit is reserved only once a block is there to use it, or a
        // reservation would be taken with nothing to send.
        while (!dataset_buffer.empty() && credit->try_reserve(request_id)) {
            // Read before the state moves on, so the restart flag is set on the first block after
            // a start and not on the next.
            const bool start = state_machine == "FADE_IN";
            bool disable = false;
            // The halt rides on a block so that the receiving side learns which one is last. It
            // needs PLAYING, so the first block after a start goes out before a halt can take
            // effect.
            if (state_machine == "PLAYING" && !command_queue.empty() && command_queue.front().command == "HALT") {
                const Command c = command_queue.front();
                command_queue.erase(command_queue.begin());
                halt = true;
                disable = has_option(c, "DISABLE_SOUNDCARD");
                close = has_option(c, "CLOSE_FILE");
                release = has_option(c, "RELEASE_FILE");
                state_machine = "IDLE";
            }
            if (state_machine == "FADE_IN")
                state_machine = "PLAYING";
            radio_messages::DataBlock block = std::move(dataset_buffer.front());
            dataset_buffer.erase(dataset_buffer.begin());
            block.restart_flag = start;
            block.halt_flag = halt;
            block.disable_soundcard = disable;
            queue_data_out.put(radio_messages::to_record(block));
            if (halt)
                break;
        }
        if (halt) {
            // Reported after the flagged block has been queued. Blocks still in dataset_buffer are
            // not sent; the next start clears them. Closing takes precedence over releasing,
            // because it includes it.
            queue_info.put(info_message(rc::PLAYBACK_INFO, request_id, false, nullptr));
            if (close)
                close_current_file();
            else if (release)
                close_playback_file();
            return;
        }
        if (starved)
            return;
    }
}

void RadioInputStage::process_request_halt(const Record& request)
{
    const bool disable = record_reader::boolean(record_reader::element(request, 1, "sound card flag"), "sound card flag");
    const bool close = record_reader::boolean(record_reader::element(request, 2, "close flag"), "close flag");
    const bool release = request.size() > 3 && record_reader::boolean(record_reader::element(request, 3, "release flag"), "release flag");
    // No block is due to carry the halt, so it is done at once. A queued START is removed first,
    // or player() would begin the playback that was just halted.
    if (state_machine != "PLAYING") {
        std::erase_if(command_queue, [](const Command& c) { return c.command == "START"; });
        state_machine = "IDLE";
        if (close)
            close_current_file();
        else if (release)
            close_playback_file();
        queue_info.put(info_message(rc::PLAYBACK_INFO, request_id, false, nullptr));
        return;
    }
    std::vector<std::string> options;
    if (disable)
        options.emplace_back("DISABLE_SOUNDCARD");
    if (close)
        options.emplace_back("CLOSE_FILE");
    if (release)
        options.emplace_back("RELEASE_FILE");
    // While playing, the file stays open until the command is carried out, since player() may
    // still be preparing blocks from it.
    _add_command("HALT", std::move(options));
}

// Carries out a halt that finds no block or no credit to travel on. The grace time gives the
// normal way a chance first: starved at 10.0 s, the halt is forced by the first call from 10.3 s
// on.
bool RadioInputStage::halt_starved_stream()
{
    if (state_machine != "PLAYING" || command_queue.empty() || command_queue.front().command != "HALT") {
        halt_pending_since.reset();
        return false;
    }
    // A block and credit are both there, so player() can send the halt normally; the grace time
    // begins afresh if the stream starves again.
    if (!dataset_buffer.empty() && credit->available(request_id)) {
        halt_pending_since.reset();
        return false;
    }
    const double now = wall_clock();
    if (!halt_pending_since)
        halt_pending_since = now;
    if (now - *halt_pending_since < HALT_STARVED_GRACE_SECONDS)
        return false;
    const Command c = command_queue.front();
    command_queue.erase(command_queue.begin());
    halt_pending_since.reset();
    state_machine = "IDLE";
    debug::debug_print("RadioInputStage halting a starved stream");
    queue_info.put(info_message(rc::PLAYBACK_INFO, request_id, false, nullptr));
    if (has_option(c, "CLOSE_FILE"))
        close_current_file();
    else if (has_option(c, "RELEASE_FILE"))
        close_playback_file();
    return true;
}

bool RadioInputStage::prepare_data()
{
    // These fields describe a single call. They are cleared first so that a stall report, and the
    // caller's test for waiting, cannot see values of the block before.
    playback_waiting_for_data = false;
    stall_read_ms = 0.0;
    stall_dsp_ms = 0.0;
    stall_reopened = false;
    const double start = monotonic_clock();
    const bool success = playback_from_file ? prepare_data_file() : prepare_data_live();
    const double elapsed = (monotonic_clock() - start) * 1000.0;
    if (elapsed >= STALL_REPORT_MS)
        report_stall(elapsed);
    return success;
}

void RadioInputStage::report_stall(double elapsed_ms)
{
    const double now = wall_clock();
    // Stalls that follow too closely are counted, and the next report carries their number.
    if (now - stall_last_sent < STALL_MIN_INTERVAL_SECONDS) {
        ++stall_suppressed;
        return;
    }
    stall_last_sent = now;
    Record report = Record::object();
    report["elapsed_ms"] = elapsed_ms;
    report["read_ms"] = stall_read_ms;
    report["dsp_ms"] = stall_dsp_ms;
    // What reading and signal work do not explain: 80 ms elapsed with 50 ms read and 20 ms of
    // signal work leaves 10 ms. Clamped at zero.
    report["other_ms"] = std::max(0.0, elapsed_ms - stall_read_ms - stall_dsp_ms);
    report["from_file"] = playback_from_file;
    report["file_index"] = file_list_index;
    report["file_offset"] = file_offset;
    report["reopened"] = stall_reopened;
    report["waiting_for_data"] = playback_waiting_for_data;
    report["prepared_blocks"] = dataset_buffer.size();
    report["in_flight"] = credit->in_flight();
    report["suppressed"] = stall_suppressed;
    stall_suppressed = 0;
    queue_info.put(info_message(rc::PLAYBACK_STALL, request_id, report));
}

// Drops what was prepared and any waiting halt, but leaves a queued START to be carried out.
void RadioInputStage::reset()
{
    credit->reset(request_id);
    dataset_buffer.clear();
    clear_downsample_buffer();
    std::erase_if(command_queue, [](const Command& c) { return c.command != "START"; });
}

void RadioInputStage::close_current_file()
{
    // the receiver and its recording end with the files
    close_capture();
    close_playback_file();
}

void RadioInputStage::close_playback_file()
{
    // The reader is closed before the path is cleared, so the writer thread goes on seeing the
    // file as in use until the stage has let go of it.
    if (current_file_handle)
        current_file_handle->close();
    current_file_handle.reset();
    set_current_file_path(std::nullopt);
}

// Sets the stage's own path and the writer thread's copy under one lock, so that the two cannot
// disagree.
void RadioInputStage::set_current_file_path(std::optional<std::string> path)
{
    std::lock_guard guard(retention_lock_);
    current_file_path = path;
    retention_current_ = std::move(path);
}

void RadioInputStage::clear_downsample_buffer()
{
    downsample_buffer.clear();
    // The date belongs to the samples held; kept after they are gone, it would date the next ones
    // wrongly.
    downsample_head_date.reset();
}
// ------------------------------------------------------------------ process body

void start(Queue queue_in, Queue queue_data_out, Queue queue_info, const Record& ring_descriptor,
           radio_shm::PipelineCredit credit, std::optional<int> combine_mode)
{
    osapi_process::set_priority(osapi_process::PRIO_HIGH);
    auto ring = radio_shm::SharedRing::attach(ring_descriptor);
    // Declared before the stage and so destroyed after it: the stage ends its capture while the
    // ring is still open, and the ring is closed even if run() throws.
    struct CloseRing {
        radio_shm::SharedRing& r;
        ~CloseRing() { r.close(); }
    } close_ring{ring};
    // The stage keeps plain pointers to the ring and the credit, which both outlive it in this
    // function.
    RadioInputStage stage(std::move(queue_in), std::move(queue_data_out), std::move(queue_info), &ring, &credit,
                          combine_mode);
    stage.run();
}

}  // namespace radioInputStage
