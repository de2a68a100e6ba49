#include "radio/radioInputStage.h"

#include "base/debug.h"
#include "base/helpers.h"
#include "native/ostrela_lib.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "recordings/radio_iq_ram.h"
#include "recordings/sdr_wav_header.h"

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

// A reader could not be made or could not open its file.
struct FileOpenFailed {
    std::string path;
};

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

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The reader's seek, which opens the file on the first call.
void seek_opening(sdr_data_file::SampleReader& reader, const std::string& path, std::int64_t frame_pos)
{
    try {
        reader.seek(frame_pos);
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        throw FileOpenFailed{path};
    }
}

// "2000000" for a whole rate, else as it is
std::string rate_text(double hz)
{
    return hz == std::floor(hz) ? fmt::format("{}", static_cast<long long>(hz)) : fmt::format("{}", hz);
}

}  // namespace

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

RadioInputStage::~RadioInputStage() { close_capture(); }

// ------------------------------------------------------------------ the loop

void RadioInputStage::run()
{
    stage_thread_ = std::this_thread::get_id();
    while (!quit_requested) {
        pause_between_passes();
        // the queue's shared count spares a pass without requests its socket calls
        while (!queue_in.empty()) {
            const auto request = queue_in.get_nowait();
            if (!request)
                break;
            const std::string request_type = radio_messages::tag_of(*request);
            const auto handler = request_map.find(request_type);
            if (handler == request_map.end()) {
                debug::debug_print("RadioInputStage ignoring unknown request (" + request_type + ")");
                continue;
            }
            handler->second(*request);
            if (quit_requested)
                break;
        }
        if (quit_requested)
            break;
        player();
        serve_retention_release();
        pump_capture();
        const std::optional<Record> status =
            live_source ? std::optional<Record>(live_source->get_status()) : std::nullopt;
        report_overflows(status);
        report_gps_lock(status);
        release_deleted_ram_files();
    }
    debug::debug_print("RadioInputStage quitting");
    close_current_file();
    radio_iq_ram::release_pool();
}

void RadioInputStage::pause_between_passes()
{
    std::chrono::duration<double> pause = std::chrono::milliseconds(capture_active ? 2 : 10);
    // a source that paces itself is asked again the moment its next block is due
    if (capture_active && live_source)
        if (const auto due = live_source->seconds_until_due())
            pause = std::min(pause, std::chrono::duration<double>(std::max(0.0, *due)));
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

void RadioInputStage::process_request_reset(const Record&)
{
    reset();
    command_queue.clear();
    state_machine = "IDLE";
}

void RadioInputStage::process_request_tune(const Record& request)
{
    const double frequency_hz = request.at(1).get<double>();
    bool new_channel = request.at(2).get<bool>();
    if (!player_settings.contains("center_frequency_hz"))
        return;
    player_settings["playback_frequency_hz"] = request.at(1);
    if (sample_rate_hf == 0)
        return;
    const double lo_frequency_hz = player_settings["center_frequency_hz"].get<double>() - frequency_hz;
    oscillator_frequency = lo_frequency_hz * 2 * std::numbers::pi / sample_rate_hf;
    if (retune_pending)
        new_channel = new_channel || retune_pending->second;
    retune_pending = std::pair{frequency_hz, new_channel};
}

void RadioInputStage::process_request_phasing(const Record& request)
{
    phase = request.at(1).get<double>();
    phase_rotation = std::exp(std::complex<double>(0.0, std::numbers::pi * phase));
    balance_a = request.at(2).get<double>();
    balance_b = request.at(3).get<double>();
}

void RadioInputStage::process_request_recording(const Record& request)
{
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
        recording_continues_session = false;
        queue_info.put(info_message(rc::RECORDING_SWITCHED, request_id, "", *error));
        // the capture runs on: the report says what is not recorded
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id,
                                    *error + " The live I/Q is not recorded from here on."));
        return;
    }
    capture_config = capture_config_of(player_settings.value("live_settings", Record::object()), settings);
    std::string folder;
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
    ram_release_requested = true;
    release_emptied_ram_pool();
}

void RadioInputStage::release_deleted_ram_files()
{
    const double now = monotonic_clock();
    if (now - ram_sweep_time < RAM_SWEEP_INTERVAL_SECONDS)
        return;
    ram_sweep_time = now;
    radio_iq_ram::release_deleted();
    release_emptied_ram_pool();
}

void RadioInputStage::release_emptied_ram_pool()
{
    if (iq_writer && iq_writer->fills_ram_buffer())
        return;  // a writer still fills the buffer
    if (ram_release_requested) {
        ram_release_requested = false;
        debug::debug_print("analysis buffer in RAM: the session was ended, its memory is given back");
        radio_iq_ram::release_pool();
    } else if (radio_iq_ram::pool_is_empty()) {
        debug::debug_print("analysis buffer in RAM is empty, its memory is given back");
        radio_iq_ram::release_pool();
    }
}

// ------------------------------------------------------------------ live capture

std::pair<std::string, std::string> RadioInputStage::capture_config_of(const Record& live, const Record& recording)
{
    // entries sorted by key, each value printed as it is
    const auto canonical = [](const Record& map) {
        std::map<std::string, std::string> sorted;
        if (map.is_object())
            for (auto it = map.begin(); it != map.end(); ++it)
                sorted[it.key()] = it.value().dump();
        std::string text;
        for (const auto& [key, value] : sorted)
            text += Record(key).dump() + ":" + value + ",";
        return text;
    };
    return {canonical(live), canonical(recording)};
}

bool RadioInputStage::ensure_capture(const Record& live_settings)
{
    const Record recording = player_settings.value("live_recording", Record::object());
    const auto config = capture_config_of(live_settings, recording.is_null() ? Record::object() : recording);
    if (capture_active && capture_config == config) {
        capture_is_new = false;
        // the kept capture runs at the rate the receiver achieved, whatever is configured
        player_settings["sampling_rate_hf_hz"] = live_source->sample_rate_hz();
        return true;
    }
    close_capture();
    if (!open_live_source(live_settings))
        return false;
    capture_config = config;
    capture_is_new = true;
    return true;
}

bool RadioInputStage::open_live_source(const Record& live_settings)
{
    std::unique_ptr<radio_live_source::Source> source;
    std::int64_t rate = 0;
    try {
        source = source_factory(live_settings);
        rate = source->open(player_settings.value("sampling_rate_hf_hz", 0.0),
                            player_settings.value("center_frequency_hz", 0.0));
    } catch (const radio_live_source::LiveSourceError& e) {
        queue_info.put(info_message(rc::SDR_ERROR, request_id, std::string(e.what())));
        state_machine = "IDLE";
        return false;
    }
    live_source = std::move(source);
    const auto asked = player_settings.find("sampling_rate_hf_hz");
    if (asked == player_settings.end() || !asked->is_number() || asked->get<double>() != static_cast<double>(rate)) {
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, "SDR sample rate set to " + std::to_string(rate) + " Hz."));
        player_settings["sampling_rate_hf_hz"] = rate;
    }
    return true;
}

bool RadioInputStage::start_capture_stream()
{
    try {
        live_source->set_block_size(static_cast<std::size_t>(samples_per_block_live));
        live_source->start();
    } catch (const radio_live_source::LiveSourceError& e) {
        queue_info.put(info_message(rc::SDR_ERROR, request_id, std::string(e.what())));
        close_capture();
        state_machine = "IDLE";
        return false;
    }
    capture_active = true;
    if (!open_iq_writer()) {
        close_capture();
        return false;
    }
    return true;
}

std::optional<radio_live_source::Block> RadioInputStage::take_live_block()
{
    std::optional<radio_live_source::Block> block;
    try {
        block = live_source->read_block();
    } catch (const radio_live_source::LiveSourceEnded& e) {
        queue_info.put(info_message(rc::SDR_ERROR, request_id, std::string(e.what())));
        close_capture();
        return std::nullopt;
    } catch (const radio_live_source::LiveSourceError& e) {
        // the capture goes on: the report says what could not be read
        const double now = wall_clock();
        if (now - read_failure_last_sent >= READ_FAILURE_REPORT_INTERVAL_SECONDS) {
            read_failure_last_sent = now;
            queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id,
                                        std::string(e.what()) + " The samples of this read are lost."));
        }
        return std::nullopt;
    }
    if (!block) {
        if (auto partial = live_source->take_partial()) {
            radio_iq_writer::Channels channels(partial->channels.begin(), partial->channels.end());
            write_live_block(channels);
        }
        return std::nullopt;
    }
    radio_iq_writer::Channels channels;
    channels.reserve(block->channels->size());
    for (const auto& ch : *block->channels)
        channels.emplace_back(ch);
    write_live_block(channels);
    return block;
}

void RadioInputStage::write_live_block(const radio_iq_writer::Channels& channels)
{
    if (!iq_writer)
        return;
    try {
        iq_writer->write(channels);
    } catch (const radio_iq_writer::IqWriterError& e) {
        close_iq_writer();
        // capture and playback go on: the report says what is not recorded
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id,
                                    std::string(e.what()) + " The live I/Q is not recorded from here on."));
        return;
    }
    report_new_recording_files();
}

bool RadioInputStage::prepare_data_live()
{
    if (!capture_active)
        return false;
    auto block = take_live_block();
    if (!block)
        return false;
    play_live_block(*block);
    return true;
}

void RadioInputStage::play_live_block(const radio_live_source::Block& block)
{
    // the source's arrays are its own: the mixer works on a copy
    live_storage_.resize(block.channels->size());
    std::vector<std::span<Sample>> channels;
    for (std::size_t c = 0; c < block.channels->size(); ++c) {
        const auto& from = (*block.channels)[c];
        live_storage_[c].assign(from.begin(), from.end());
        channels.emplace_back(live_storage_[c]);
    }
    process_datablock(std::move(channels), block.date);
}

void RadioInputStage::pump_capture()
{
    const auto budget = samples_per_block_live > 0
                            ? std::max<std::int64_t>(1, static_cast<std::int64_t>(sample_rate_hf * PUMP_MAX_SECONDS_PER_PASS) /
                                                            samples_per_block_live)
                            : 1;
    for (std::int64_t taken = 0; capture_active && taken < budget; ++taken) {
        auto block = take_live_block();
        if (!block)
            return;
        if (playback_from_file || state_machine == "IDLE")
            continue;  // recorded, not played
        if (!credit->available(request_id) || static_cast<int>(dataset_buffer.size()) >= pipeline_depth) {
            clear_downsample_buffer();
            continue;
        }
        play_live_block(*block);
    }
}

void RadioInputStage::report_overflows(const std::optional<Record>& status)
{
    if (!status)
        return;
    const std::int64_t count = status->value("overflows", std::int64_t{0});
    if (count <= overflow_reported) {
        overflow_reported = count;
        return;
    }
    const double now = wall_clock();
    if (overflow_last_sent != 0.0 && now - overflow_last_sent < OVERFLOW_REPORT_INTERVAL_SECONDS)
        return;
    Record record = Record::object();
    record["overflows"] = count;
    record["since_last"] = count - overflow_reported;
    record["seconds"] = overflow_last_sent == 0.0 ? 0.0 : now - overflow_last_sent;
    record["lost_frames"] = status->value("lost_frames", std::int64_t{0});
    record["sample_rate_hz"] = status->value("sample_rate_hz", std::int64_t{0});
    record["channels"] = live_source ? live_source->channels().size() : std::size_t{0};
    overflow_reported = count;
    overflow_last_sent = now;
    queue_info.put(info_message(rc::SDR_OVERFLOW, request_id, record));
}

void RadioInputStage::report_gps_lock(const std::optional<Record>& status)
{
    std::optional<bool> locked;
    if (status && status->contains("gps_locked")) {
        const Record& v = (*status)["gps_locked"];
        std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        const auto first = text.find_first_not_of(" \t\r\n\f\v");
        text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        locked = text == "true" || text == "1";
    }
    if (locked == gps_locked_reported)
        return;
    gps_locked_reported = locked;
    queue_info.put(locked ? info_message(rc::GPS_LOCK, request_id, *locked)
                          : info_message(rc::GPS_LOCK, request_id, nullptr));
}

void RadioInputStage::close_capture()
{
    close_iq_writer();
    if (live_source) {
        live_source->close();
        live_source.reset();
    }
    capture_active = false;
    capture_config.reset();
}

// ------------------------------------------------------------------ live recording

bool RadioInputStage::open_iq_writer()
{
    // A new session: the last session's buffer goes, the pool first, so that
    // files another process keeps from it stay readable.
    radio_iq_ram::release_pool();
    radio_iq_ram::clear_all();
    ram_release_requested = false;
    if (const auto error = start_iq_writer()) {
        queue_info.put(info_message(rc::PLAYBACK_ERROR, request_id, *error));
        state_machine = "IDLE";
        return false;
    }
    return true;
}

std::optional<std::string> RadioInputStage::start_iq_writer()
{
    close_iq_writer();
    if (live_source)
        if (auto recording = live_source->recording()) {
            iq_writer = std::move(recording);
            report_new_recording_files();
            return std::nullopt;
        }
    Record rec = player_settings.value("live_recording", Record::object());
    if (!rec.is_object())
        rec = Record::object();
    const auto truth = [&](const char* key) { return rec.contains(key) && rec[key].is_boolean() && rec[key].get<bool>(); };
    const auto text = [&](const char* key, const char* fallback) {
        return rec.contains(key) && rec[key].is_string() ? rec[key].get<std::string>() : std::string(fallback);
    };
    const std::string folder = text("folder", "");
    if (!truth("enabled") || folder.empty())
        return std::nullopt;
    radio_iq_writer::RotatingLinradWriter::Options o;
    o.name_prefix = text("name_prefix", "sdr");
    o.file_minutes = rec.contains("file_minutes") && rec["file_minutes"].is_number() ? rec["file_minutes"].get<double>() : 5.0;
    o.limit_bytes = rec.contains("limit_bytes") && rec["limit_bytes"].is_number() ? rec["limit_bytes"].get<std::int64_t>() : 0;
    o.use_free_space = truth("use_free_space");
    o.full_action = text("full_action", radio_iq_writer::FULL_DELETE_FILE);
    o.clear_folder = truth("clear_folder");
    o.session_subfolder = truth("session_subfolder");
    o.in_ram = truth("in_ram");
    o.protected_folder = text("protected_folder", "");
    o.session_files = [this] { return retention_file_list(); };
    o.release_file = [this](const std::filesystem::path& p) { return release_for_retention(p); };
    const int bits = rec.contains("iq_bits") && rec["iq_bits"].is_number_integer() ? rec["iq_bits"].get<int>() : 16;
    auto writer = std::make_unique<radio_iq_writer::AsyncWriter>(std::make_unique<radio_iq_writer::RotatingLinradWriter>(
        folder, static_cast<std::int64_t>(sample_rate_hf),
        static_cast<std::int64_t>(player_settings.value("center_frequency_hz", 0.0)),
        live_source ? static_cast<int>(live_source->channels().size()) : 1, bits, std::move(o)));
    try {
        writer->open();
    } catch (const radio_iq_writer::IqWriterError& e) {
        return std::string(e.what());
    }
    iq_writer = std::move(writer);
    report_new_recording_files();
    return std::nullopt;
}

void RadioInputStage::close_iq_writer()
{
    if (!iq_writer)
        return;
    iq_writer->close();
    iq_writer.reset();
}

void RadioInputStage::report_new_recording_files()
{
    if (!iq_writer)
        return;
    for (const auto& path : iq_writer->take_new_files()) {
        adopt_rotated_file(path.string());
        const auto files = iq_writer->files();
        const bool first = !files.empty() && files.front() == path;
        const bool starts_session = first && !recording_continues_session;
        if (first)
            recording_continues_session = false;
        queue_info.put(info_message(rc::RECORDING_FILE, request_id, path.string(), starts_session));
        if (first)
            queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, iq_writer->started_message(path)));
    }
}

std::vector<std::filesystem::path> RadioInputStage::retention_file_list()
{
    std::lock_guard guard(retention_lock_);
    if (!retention_from_file_)
        return {};
    return retention_paths_;
}

bool RadioInputStage::release_for_retention(const std::filesystem::path& path)
{
    const auto held = [&] {
        return retention_current_ && std::filesystem::path(*retention_current_).lexically_normal() ==
                                         path.lexically_normal();
    };
    if (std::this_thread::get_id() == stage_thread_) {
        // on the stage thread (a writer opening its first file): let go at once
        if (is_current_file(path.string()))
            halt_for_retention(path.string());
        return true;
    }
    std::unique_lock lock(retention_lock_);
    if (!held())
        return true;
    if (!retention_release_done_)
        return false;
    retention_release_done_ = false;
    retention_release_path_ = path.string();
    const bool done = retention_cv_.wait_for(lock, std::chrono::duration<double>(RETENTION_RELEASE_TIMEOUT_SECONDS),
                                             [&] { return retention_release_done_; });
    if (done)
        return true;
    retention_release_path_.reset();
    retention_release_done_ = true;
    lock.unlock();
    debug::debug_print("recording retention: playback did not release " + path.string() + " in time");
    return false;
}

void RadioInputStage::halt_for_retention(const std::string& path)
{
    debug::debug_print("recording retention: halting playback, " + path + " is being deleted");
    if (state_machine != "IDLE") {
        queue_info.put(info_message(rc::PLAYBACK_ASYNC_HALT, request_id));
        state_machine = "IDLE";
    }
    close_playback_file();
}

void RadioInputStage::serve_retention_release()
{
    std::optional<std::string> path;
    {
        std::lock_guard guard(retention_lock_);
        if (!retention_release_path_ || retention_release_done_)
            return;
        path = retention_release_path_;
    }
    if (is_current_file(path))
        halt_for_retention(*path);
    std::lock_guard guard(retention_lock_);
    retention_release_path_.reset();
    retention_release_done_ = true;
    retention_cv_.notify_all();
}

// ------------------------------------------------------------------ following a recording being written

namespace {

bool same_file(const std::string& a, const std::string& b)
{
    return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

void RadioInputStage::sync_retention_paths()
{
    std::lock_guard guard(retention_lock_);
    retention_paths_.clear();
    for (const auto& f : file_list)
        if (f.path)
            retention_paths_.emplace_back(*f.path);
}

bool RadioInputStage::is_being_written(const std::optional<std::string>& path) const
{
    if (!path || !iq_writer || !capture_active)
        return false;
    const auto writing = iq_writer->file_path();
    return writing && same_file(*path, writing->string());
}

std::optional<std::int64_t> RadioInputStage::live_recording_frames()
{
    if (file_list_index < 0 || file_list_index >= static_cast<std::int64_t>(file_list.size()))
        return std::nullopt;
    const auto& path = file_list[std::size_t(file_list_index)].path;
    if (!is_being_written(path))
        return std::nullopt;
    const double now = monotonic_clock();
    if (live_length_path == path && now - live_length_taken < LIVE_LENGTH_CACHE_SECONDS &&
        file_offset + samples_per_block_hf <= live_length_frames)
        return live_length_frames;
    live_length_frames = iq_writer->frames_on_disk();
    live_length_path = path;
    live_length_taken = now;
    return live_length_frames;
}

void RadioInputStage::forget_live_recording_frames() { live_length_path.reset(); }

bool RadioInputStage::recording_extended()
{
    if (!iq_writer)
        return false;
    const std::size_t before = file_list.size();
    report_new_recording_files();
    adopt_missed_files();
    return file_list.size() > before;
}

bool RadioInputStage::adopt_missed_files()
{
    if (!playback_from_file || !iq_writer)
        return false;
    const auto next = static_cast<std::size_t>(file_list_index + 1);
    if (next < file_list.size() && file_list[next].path)
        return false;
    const auto last = last_listed_file();
    if (!last || is_being_written(last->path))
        return false;
    const std::size_t before = file_list.size();
    for (const auto& path : writer_files_after(*last->path))
        adopt_rotated_file(path);
    return file_list.size() > before;
}

std::optional<PlaybackFile> RadioInputStage::last_listed_file() const
{
    for (auto it = file_list.rbegin(); it != file_list.rend(); ++it)
        if (it->path)
            return *it;
    return std::nullopt;
}

std::vector<std::string> RadioInputStage::writer_files_after(const std::string& path) const
{
    std::vector<std::string> out;
    if (!iq_writer)
        return out;
    const auto files = iq_writer->files();
    for (std::size_t k = 0; k < files.size(); ++k)
        if (same_file(files[k].string(), path)) {
            for (std::size_t j = k + 1; j < files.size(); ++j)
                out.push_back(files[j].string());
            break;
        }
    return out;
}

std::optional<std::int64_t> RadioInputStage::rotated_from_index(const std::string& path) const
{
    if (!iq_writer)
        return std::nullopt;
    const auto files = iq_writer->files();
    const auto at = std::find(files.begin(), files.end(), std::filesystem::path(path));
    if (at == files.end() || at == files.begin())
        return std::nullopt;
    const std::string previous = std::prev(at)->string();
    for (std::size_t k = 0; k < file_list.size(); ++k)
        if (file_list[k].path && same_file(*file_list[k].path, previous))
            return static_cast<std::int64_t>(k);
    return std::nullopt;
}

void RadioInputStage::adopt_rotated_file(const std::string& path)
{
    if (!playback_from_file)
        return;
    const auto index = rotated_from_index(path);
    if (!index)
        return;
    PlaybackFile& previous = file_list[std::size_t(*index)];
    if (const std::int64_t frames = recording_file_frames(previous.path); frames > 0) {
        previous.frames = frames;
        if (file_list_index == *index && file_frame_count)
            file_frame_count = frames;
    }
    const auto next = std::size_t(*index + 1);
    if (next < file_list.size() && file_list[next].path)
        return;
    PlaybackFile entry;
    entry.path = path;
    entry.file_format = previous.file_format;
    const auto header = recording_file_header(path);
    if (header && header->datetimeutc) {
        entry.date = *header->datetimeutc;
    } else {
        const double seconds = sample_rate_hf != 0 ? static_cast<double>(previous.frames) / sample_rate_hf : 0.0;
        entry.date = previous.date + std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
    }
    file_list.insert(file_list.begin() + static_cast<std::ptrdiff_t>(next), std::move(entry));
    sync_retention_paths();
}

std::optional<sdr_wav_header::SdrWavHeader> RadioInputStage::recording_file_header(
    const std::optional<std::string>& path) const
{
    if (!path)
        return std::nullopt;
    try {
        return sdr_wav_header::SdrWavHeader(*path, advanced_settings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t RadioInputStage::recording_file_frames(const std::optional<std::string>& path) const
{
    const auto header = recording_file_header(path);
    return header && header->frames ? *header->frames : 0;
}

bool RadioInputStage::recording_is_ahead() const
{
    for (std::int64_t i : {file_list_index, file_list_index + 1})
        if (i >= 0 && i < static_cast<std::int64_t>(file_list.size()) && is_being_written(file_list[std::size_t(i)].path))
            return true;
    return false;
}

bool RadioInputStage::recording_continues_here()
{
    if (recording_is_ahead())
        return true;
    return recording_extended() && recording_is_ahead();
}

bool RadioInputStage::wait_for_recording()
{
    if (!recording_continues_here())
        return false;
    playback_waiting_for_data = true;
    forget_live_recording_frames();
    close_playback_file();
    file_frame_count.reset();
    return true;
}

// ------------------------------------------------------------------ start

void RadioInputStage::process_request_start(const Record& request)
{
    request_id = request.at(1).get<std::int64_t>();
    credit->reset(request_id);
    dataset_buffer.clear();
    clear_downsample_buffer();
    retune_pending.reset();

    player_settings = request.at(2);
    advanced_settings = player_settings.value("advanced_settings", Record(nullptr));
    const Record live_settings = player_settings.value("live_settings", Record(nullptr));
    Record request_files = player_settings.value("file_list", Record::array());
    if (!request_files.is_array())
        request_files = Record::array();
    playback_from_file = !request_files.empty();

    if (!live_settings.is_null()) {
        if (!ensure_capture(live_settings))
            return;
    } else {
        close_capture();
    }

    if (playback_from_file) {
        const auto resume_offset = resume_read_position(request_files);
        file_list.clear();
        for (const auto& entry : request_files)
            file_list.push_back(PlaybackFile::from_record(entry));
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
    oscillator_real = 1.0;
    oscillator_imag = 0.0;
    file_frame_count.reset();

    if (playback_from_file) {
        if (file_offset < 0)
            file_offset = 0;
        file_format = file_list.front().file_format;
        is_dual_channel = ends_with(file_format, "-dual");
    } else {
        is_dual_channel = live_source && live_source->channels().size() == 2;
    }
    _add_command("START");
}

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

    dataset_buffer.clear();
    clear_downsample_buffer();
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

    samples_per_block_af = static_cast<std::int64_t>(sample_rate_af / blocks_per_second);
    samples_per_block_if = static_cast<std::int64_t>(sample_rate_if / blocks_per_second);
    overlap_size_if = static_cast<std::int64_t>(double(samples_per_block_if) / 4);
    overlap_size_af = static_cast<std::int64_t>(double(samples_per_block_af) / 4);
    samples_per_block_if_full = samples_per_block_if + 2 * overlap_size_if;

    const long long gcd = std::gcd(effective_sample_rate_hf, effective_sample_rate_if);
    const long long hf_unit = effective_sample_rate_hf / gcd;
    const long long num_samples_min_if = effective_sample_rate_if / gcd;
    const auto factor = static_cast<std::int64_t>(
        std::ceil(double(samples_per_block_if_full) / double(num_samples_min_if)));
    samples_per_block_hf = hf_unit * factor;
    const std::int64_t factor_hf_overhead =
        2 * std::max<std::int64_t>(1, static_cast<std::int64_t>(double(factor) * 0.1));
    overlap_size_hf_block_mode = hf_unit * factor_hf_overhead;

    if (resample_mode == RM_STREAM) {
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
    const auto frames_ahead = static_cast<std::int64_t>(sample_rate_hf * cushion_seconds);
    const auto per_buffer = (frames_ahead + (PREFETCH_BUFFER_COUNT - 1) - 1) / (PREFETCH_BUFFER_COUNT - 1);
    prefetch_data_size = std::max(samples_per_block_hf, per_buffer);
    prefetch_cushion_requested_seconds = cushion_seconds;

    // the resamplers change no frequency: carrier reports need no correction
    player_settings["carrier_offset_correction"] = 1.0;
    player_settings["samples_per_block_af"] = samples_per_block_af;
    player_settings["overlap_size_if"] = overlap_size_if;
    player_settings["overlap_size_af"] = overlap_size_af;

    if (samples_per_block_if_full > radio_shm::IF_RING_MAX_SAMPLES)
        debug::debug_print(fmt::format(
            "warning: IF block of {} samples exceeds the shared ring slot, falling back to queue transport",
            samples_per_block_if_full));

    queue_data_out.put(radio_messages::to_record(radio_messages::ConfigUpdate{radio_messages::TAG_CONFIG, player_settings}));
}

std::int64_t RadioInputStage::resume_window_frames() const
{
    return (pipeline_depth + credit->depth()) * samples_per_block_hf +
           static_cast<std::int64_t>(sample_rate_hf * (1 + RESUME_HEARD_DELAY_S));
}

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
    const std::int64_t behind = file_offset - player_settings.at("frame_number_start").get<std::int64_t>();
    if (behind >= 0 && behind <= resume_window_frames())
        return file_offset;
    return std::nullopt;
}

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
    for (;;) {
        if (!queue_in.empty())
            return;
        if (halt_starved_stream())
            return;
        if (!credit->available(request_id))
            return;
        bool starved = false;
        while (static_cast<int>(dataset_buffer.size()) < pipeline_depth) {
            if (!queue_in.empty())
                return;
            if (!prepare_data()) {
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
        while (!dataset_buffer.empty() && credit->try_reserve(request_id)) {
            const bool start = state_machine == "FADE_IN";
            bool disable = false;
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
    const bool disable = request.at(1).get<bool>();
    const bool close = request.at(2).get<bool>();
    const bool release = request.size() > 3 && request.at(3).get<bool>();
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
    _add_command("HALT", std::move(options));
}

bool RadioInputStage::halt_starved_stream()
{
    if (state_machine != "PLAYING" || command_queue.empty() || command_queue.front().command != "HALT") {
        halt_pending_since.reset();
        return false;
    }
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
    if (now - stall_last_sent < STALL_MIN_INTERVAL_SECONDS) {
        ++stall_suppressed;
        return;
    }
    stall_last_sent = now;
    Record report = Record::object();
    report["elapsed_ms"] = elapsed_ms;
    report["read_ms"] = stall_read_ms;
    report["dsp_ms"] = stall_dsp_ms;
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
    if (current_file_handle)
        current_file_handle->close();
    current_file_handle.reset();
    set_current_file_path(std::nullopt);
}

void RadioInputStage::set_current_file_path(std::optional<std::string> path)
{
    std::lock_guard guard(retention_lock_);
    current_file_path = path;
    retention_current_ = std::move(path);
}

void RadioInputStage::clear_downsample_buffer()
{
    downsample_buffer.clear();
    downsample_head_date.reset();
}

// ------------------------------------------------------------------ reading

bool RadioInputStage::end_playback(const char* type, const std::string& text)
{
    reset();
    queue_info.put(info_message(type, request_id, text));
    return false;
}

bool RadioInputStage::read_guarded(const std::function<void()>& read, const std::string& file_path)
{
    try {
        read();
        return true;
    } catch (const sdr_data_file::OSTRSeekBeyondFileEndException&) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    } catch (const sdr_data_file::OSTRReadBeyondFileEndException&) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    } catch (const FileOpenFailed& e) {
        return end_playback(rc::PLAYBACK_ERROR, "Failed to open file " + e.path);
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        return end_playback(rc::PLAYBACK_ERROR, "Failed to open file " + file_path);
    } catch (const sdr_data_file::OSTRFileReadFailedException& e) {
        return end_playback(rc::PLAYBACK_ERROR, "Playback stopped: the recording\n" +
                                                    (e.path().empty() ? file_path : e.path()) +
                                                    "\ncould not be read: " + e.why() + ".");
    }
}

bool RadioInputStage::prepare_data_file()
{
    recording_extended();
    const auto n_files = static_cast<std::int64_t>(file_list.size());
    const std::int64_t i = file_list_index;
    if (!file_frame_count) {
        if (i < 0 || i >= n_files || !file_list[std::size_t(i)].path)
            return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
        const PlaybackFile& entry = file_list[std::size_t(i)];
        if (!radio_iq_ram::path_exists(*entry.path))
            return end_playback(rc::PLAYBACK_ERROR, "File " + *entry.path + " not found.");
        file_frame_count = entry.frames;
        current_file_date = entry.date;
    }
    if (const auto live = live_recording_frames())
        file_frame_count = std::max(*file_frame_count, *live);
    const std::string path = *file_list[std::size_t(i)].path;
    const auto block_date = [&] {
        const long double us = static_cast<long double>(file_offset) * 1000000.0L / sample_rate_hf;
        return current_file_date + std::chrono::microseconds{static_cast<std::int64_t>(us)};
    };

    if (file_offset + samples_per_block_hf <= *file_frame_count) {
        const Date date = block_date();
        Samples data;
        if (!read_guarded([&] { data = read_block_normal(path, file_offset, samples_per_block_hf); }, path))
            return false;
        process_datablock(split_channels(data), date);
        file_offset += samples_per_block_hf;
        if (file_offset == *file_frame_count) {
            ++file_list_index;
            file_offset = 0;
            file_frame_count.reset();
        }
        return true;
    }

    if (i + 1 >= n_files || !file_list[std::size_t(i + 1)].path) {
        if (wait_for_recording())
            return false;
        return end_playback(rc::PLAYBACK_STATUS, "Playback reached end of recording.");
    }
    const std::int64_t rest = *file_frame_count - file_offset;
    if (rest < 0)
        return end_playback(rc::PLAYBACK_ERROR, "file_offset exceeds frame count");
    const std::string next_path = *file_list[std::size_t(i + 1)].path;
    if (!radio_iq_ram::path_exists(next_path))
        return end_playback(rc::PLAYBACK_ERROR, "File " + next_path + " not found.");
    if (rest == 0) {
        // nothing of the block is left here: it starts at the next file's first frame
        ++file_list_index;
        file_offset = 0;
        file_frame_count.reset();
        return prepare_data_file();
    }
    const Date date = block_date();
    Samples data;
    if (!read_guarded([&] { data = read_block_split(path, next_path, file_offset, rest, samples_per_block_hf - rest); },
                      path))
        return false;
    process_datablock(split_channels(data), date);
    ++file_list_index;
    file_offset = samples_per_block_hf - rest;
    file_frame_count.reset();
    return true;
}

std::unique_ptr<sdr_data_file::SampleReader> RadioInputStage::open_data_file(const std::string& file_path)
{
    std::unique_ptr<sdr_data_file::SampleReader> reader;
    try {
        reader = sdr_data_file::get_data_file(file_path, file_format, advanced_settings, prefetch_data_size, true,
                                              PREFETCH_BUFFER_COUNT, PREFETCH_MAX_BYTES);
    } catch (const sdr_data_file::OSTRFileOpenFailedException&) {
        throw FileOpenFailed{file_path};
    } catch (const sdr_wav_header::HeaderError&) {
        throw FileOpenFailed{file_path};
    } catch (const std::filesystem::filesystem_error&) {
        throw FileOpenFailed{file_path};
    }
    report_prefetch_cushion(*reader);
    return reader;
}

void RadioInputStage::report_prefetch_cushion(const sdr_data_file::SampleReader& reader)
{
    const std::int64_t frames = reader.prefetch_frame_count();
    if (frames == 0 || sample_rate_hf == 0)
        return;
    const double achieved = double(frames) * (PREFETCH_BUFFER_COUNT - 1) / sample_rate_hf;
    const double requested = prefetch_cushion_requested_seconds;
    if (achieved >= 0.95 * requested) {
        prefetch_cushion_reported.reset();
        return;
    }
    const std::pair state{std::round(achieved * 10) / 10, std::round(requested * 10) / 10};
    if (prefetch_cushion_reported == state)
        return;
    prefetch_cushion_reported = state;
    debug::debug_print(fmt::format("prefetch cushion {:.1f} s, not the {:.0f} s requested: {} MB cap at {} Hz", achieved,
                                   requested, PREFETCH_MAX_BYTES / 1048576, rate_text(sample_rate_hf)));
}

void RadioInputStage::use_current_file(const std::string& file_path)
{
    if (current_file_path != file_path && current_file_handle)
        close_playback_file();
    if (!current_file_handle) {
        set_current_file_path(file_path);
        stall_reopened = true;
        current_file_handle = open_data_file(file_path);
    }
}

Samples RadioInputStage::read_block_normal(const std::string& file_path, std::int64_t offset, std::int64_t num_frames)
{
    const double start = monotonic_clock();
    use_current_file(file_path);
    seek_opening(*current_file_handle, file_path, offset);
    Samples data = current_file_handle->read(num_frames, is_dual_channel ? "ab" : "-");
    stall_read_ms = (monotonic_clock() - start) * 1000.0;
    return data;
}

Samples RadioInputStage::read_block_split(const std::string& file_path1, const std::string& file_path2,
                                          std::int64_t offset1, std::int64_t num_frames1, std::int64_t num_frames2)
{
    const double start = monotonic_clock();
    use_current_file(file_path1);
    // a failure below drops the second reader; the first stays the open one
    auto second = open_data_file(file_path2);
    seek_opening(*second, file_path2, 0);
    const char* mode = is_dual_channel ? "ab" : "-";
    seek_opening(*current_file_handle, file_path1, offset1);
    // each reader keeps its own array, so the first part stays valid
    const Samples part1 = current_file_handle->read(num_frames1, mode);
    const Samples part2 = second->read(num_frames2, mode);
    std::shared_ptr<float[]> joined(new float[part1.size() + part2.size()]);
    std::copy_n(part1.data, part1.size(), joined.get());
    std::copy_n(part2.data, part2.size(), joined.get() + part1.size());
    current_file_handle->close();
    current_file_handle = std::move(second);
    set_current_file_path(file_path2);
    stall_read_ms = (monotonic_clock() - start) * 1000.0;
    Samples data;
    data.rows = part1.rows + part2.rows;
    data.columns = part1.columns;
    data.data = joined.get();
    data.owner = std::move(joined);
    return data;
}

std::vector<std::span<Sample>>& RadioInputStage::split_destination(std::size_t frame_count)
{
    const std::size_t count = is_dual_channel ? 2 : 1;
    if (!split_buffers || split_buffers->size() != count || split_buffers->front().size() != frame_count) {
        split_storage_.assign(count, std::vector<Sample>(frame_count));
        split_buffers.emplace();
        for (auto& s : split_storage_)
            split_buffers->push_back(std::span<Sample>(s));
    }
    return *split_buffers;
}

std::vector<std::span<Sample>> RadioInputStage::split_channels(const Samples& data_array)
{
    const auto frames = static_cast<std::size_t>(data_array.rows);
    // the reader's array (or the joined one) is this stage's until the next read
    auto* values = reinterpret_cast<Sample*>(const_cast<float*>(data_array.data));
    if (!is_dual_channel)
        return {std::span<Sample>(values, frames)};
    auto& out = split_destination(frames);
    Sample* a = out[0].data();
    Sample* b = out[1].data();
    for (std::size_t n = 0; n < frames; ++n) {
        a[n] = values[2 * n];
        b[n] = values[2 * n + 1];
    }
    return out;
}

// ------------------------------------------------------------------ mix-down

void RadioInputStage::process_datablock(std::vector<std::span<Sample>> channels, Date date)
{
    const double start = monotonic_clock();
    struct Timer {
        RadioInputStage& stage;
        double start;
        ~Timer() { stage.stall_dsp_ms = (stage.monotonic_clock() - start) * 1000.0; }
    } timer{*this, start};
    process_datablock_inner(channels, date);
}

std::vector<Sample> RadioInputStage::mix_and_resample(std::vector<std::span<Sample>>& channels)
{
    std::span<Sample> a = channels.at(0);
    const bool dual = is_dual_channel && channels.size() > 1;
    std::span<Sample> b = dual ? channels[1] : std::span<Sample>{};
    const bool premix = dual && combine_mode == CM_PREMIX;

    if (premix) {
        // A × balance_a + B × rotation × balance_b, the product written out so it vectorises
        const float wa = static_cast<float>(balance_a);
        const std::complex<double> wbd = phase_rotation * balance_b;
        const float wr = static_cast<float>(wbd.real());
        const float wi = static_cast<float>(wbd.imag());
        float* pa = reinterpret_cast<float*>(a.data());
        const float* pb = reinterpret_cast<const float*>(b.data());
        const std::size_t n = a.size();
        for (std::size_t k = 0; k < n; ++k) {
            const float br = pb[2 * k];
            const float bi = pb[2 * k + 1];
            pa[2 * k] = pa[2 * k] * wa + (br * wr - bi * wi);
            pa[2 * k + 1] = pa[2 * k + 1] * wa + (br * wi + bi * wr);
        }
    }

    const auto next = ostrela_lib::mixer32(a, oscillator_frequency, oscillator_real, oscillator_imag);
    if (dual && !premix) {
        const std::complex<double> start_b = std::complex<double>(oscillator_real, oscillator_imag) * phase_rotation;
        ostrela_lib::mixer32(b, oscillator_frequency, start_b.real(), start_b.imag());
    }
    oscillator_real = next.osc_real;
    oscillator_imag = next.osc_imag;

    std::vector<Sample> if_a = resample_stream(a, *resampler_a);
    if (dual && !premix) {
        const std::vector<Sample> if_b = resample_stream(b, *resampler_b);
        // both resamplers saw the same lengths, so they give the same count
        const std::size_t n = std::min(if_a.size(), if_b.size());
        if_a.resize(n);
        const float wa = static_cast<float>(balance_a);
        const float wb = static_cast<float>(balance_b);
        float* pa = reinterpret_cast<float*>(if_a.data());
        const float* pb = reinterpret_cast<const float*>(if_b.data());
        for (std::size_t k = 0; k < 2 * n; ++k)
            pa[k] = pa[k] * wa + pb[k] * wb;
    }
    return if_a;
}

void RadioInputStage::process_datablock_inner(std::vector<std::span<Sample>>& channels, Date date)
{
    std::vector<Sample> if_a = mix_and_resample(channels);
    downsample_buffer.append(std::move(if_a));
    if (!downsample_head_date)
        downsample_head_date = date;

    const auto advance_us = std::chrono::microseconds{static_cast<std::int64_t>(
        std::nearbyint(double(samples_per_block_if) * 1000000.0 / sample_rate_if))};
    while (auto block = downsample_buffer.take(std::size_t(samples_per_block_if_full), std::size_t(samples_per_block_if))) {
        const Date block_date = *downsample_head_date;
        *downsample_head_date += advance_us;
        auto [slot, length, payload] = store_block(block->span());
        radio_messages::DataBlock record;
        record.request_id = request_id;
        record.block_count = block_count;
        record.date = block_date;
        record.slot = slot;
        record.length = length;
        record.data = std::move(payload);
        record.retune = retune_pending;
        dataset_buffer.push_back(std::move(record));
        retune_pending.reset();
        ++block_count;
    }
}

std::vector<Sample> RadioInputStage::resample_stream(std::span<const Sample> data_iq_shift,
                                                     soxr_resampler::IqResampler& resampler)
{
    std::vector<Sample> out(resampler.max_output(data_iq_shift.size()));
    out.resize(resampler.process(data_iq_shift, out));
    return out;
}

std::tuple<std::int64_t, std::int64_t, std::optional<std::vector<Sample>>> RadioInputStage::store_block(
    std::span<const Sample> data_block)
{
    if (data_ring)
        if (const auto written = data_ring->write(data_block))
            return {written->first, written->second, std::nullopt};
    return {-1, static_cast<std::int64_t>(data_block.size()),
            std::vector<Sample>(data_block.begin(), data_block.end())};
}

// ------------------------------------------------------------------ process body

void start(Queue queue_in, Queue queue_data_out, Queue queue_info, const Record& ring_descriptor,
           radio_shm::PipelineCredit credit, std::optional<int> combine_mode)
{
    osapi_process::set_priority(osapi_process::PRIO_HIGH);
    auto ring = radio_shm::SharedRing::attach(ring_descriptor);
    struct CloseRing {
        radio_shm::SharedRing& r;
        ~CloseRing() { r.close(); }
    } close_ring{ring};
    RadioInputStage stage(std::move(queue_in), std::move(queue_data_out), std::move(queue_info), &ring, &credit,
                          combine_mode);
    stage.run();
}

}  // namespace radioInputStage
