/*
 * Runs live reception: opens a source, records its I/Q and hands blocks to the mixer.
 * ensure_capture keeps or replaces the capture, and start_capture_stream then starts the source
 * and the writer. Both prepare_data_live and pump_capture read through take_live_block, which
 * records a block before they play it, so recording goes on while playback is idle or reads a
 * file. Source and writer errors end up as messages in queue_info. For retention, a writer on
 * another thread asks the stage thread to let go of a file through fields guarded by
 * retention_lock_.
 */
#include "radio/radioInputStage.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "radio/radio_constants.h"
#include "recordings/radio_iq_ram.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace radioInputStage {

namespace {

namespace rc = radio_constants;
using radio_messages::info_message;

}  // namespace

// ------------------------------------------------------------------ live capture

std::pair<std::string, std::string> RadioInputStage::capture_config_of(const Record& live, const Record& recording)
{
    // entries sorted by key, each value printed as it is
    const auto canonical = [](const Record& map) {
        // Sorting makes the text independent of key order: {"b":2,"a":"x"} and {"a":"x","b":2}
        // both give "a":"x","b":2, and so count as the same settings. A record that is not an
        // object gives an empty text, just like an empty object.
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

// Returns true with an open source, but a new one is not streaming yet: capture_is_new tells the
// caller which case it is. A change in either the source settings or the recording settings
// replaces the capture. The old capture is closed before the new one is opened, so after a failure
// none is left.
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
    // Stored only after the open succeeded, and after close_capture, which clears it.
    capture_config = config;
    capture_is_new = true;
    return true;
}

bool RadioInputStage::open_live_source(const Record& live_settings)
{
    // Held locally until open() succeeds, so a source that fails to open does not become
    // live_source.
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
    // The achieved rate replaces the setting when the two differ or when no number was set. Asked
    // for 2000000 and given 1999872, the setting becomes 1999872 and the user is told.
    const auto asked = player_settings.find("sampling_rate_hf_hz");
    if (asked == player_settings.end() || !asked->is_number() || asked->get<double>() != static_cast<double>(rate)) {
        queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, "SDR sample rate set to " + std::to_string(rate) + " Hz."));
        player_settings["sampling_rate_hf_hz"] = rate;
    }
    return true;
}

// Needs the source from open_live_source and samples_per_block_live already set. If the source or
// the writer fails to start, the whole capture is closed, so the stage does not keep receiving
// without the recording it was asked for.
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

// Reads one block and records it before returning it. An empty result has three causes: the source
// ended, one read failed, or no full block was there. Only the first closes the capture, so
// callers look at capture_active to tell whether to go on.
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
        // Repeated read failures are reported at most once per interval, so a failing source does
        // not flood the queue.
        if (now - read_failure_last_sent >= READ_FAILURE_REPORT_INTERVAL_SECONDS) {
            read_failure_last_sent = now;
            queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id,
                                        std::string(e.what()) + " The samples of this read are lost."));
        }
        return std::nullopt;
    }
    if (!block) {
        // Samples short of a full block are still recorded, so the file loses nothing, but they
        // are not returned for playback.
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

// Does nothing without a writer, which is the normal state when recording is off. After a write
// error the writer is dropped, so later blocks return here at once and the error is reported a
// single time.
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

// Plays at most one block per call. False means nothing was played, which does not by itself mean
// that the capture is over.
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

// Keeps the source drained when playback does not pull the blocks itself. It stops at the first
// empty read or when the budget is used up, so one pass cannot hold the stage for long.
void RadioInputStage::pump_capture()
{
    // Blocks per pass, at least one. At 2000000 samples/s, a limit of 0.5 s would allow 1000000
    // samples, which is 3 blocks of 262144.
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
        // Without credit, or with the pipeline full, the block is recorded but not played. The
        // downsample buffer is emptied because the next played block does not follow on from what
        // it holds.
        if (!credit->available(request_id) || static_cast<int>(dataset_buffer.size()) >= pipeline_depth) {
            clear_downsample_buffer();
            continue;
        }
        play_live_block(*block);
    }
}

// Turns the source's running overflow counter into throttled messages. overflow_reported is the
// count last told, and overflow_last_sent is 0.0 until a first message has gone out.
void RadioInputStage::report_overflows(const std::optional<Record>& status)
{
    if (!status)
        return;
    const std::int64_t count = status->value("overflows", std::int64_t{0});
    // A lower count means the counter restarted, so the baseline follows it down: after 10
    // reported, a count of 3 sets 3, and a later 5 is reported as 2 new.
    if (count <= overflow_reported) {
        overflow_reported = count;
        return;
    }
    const double now = wall_clock();
    // Returning without touching overflow_reported keeps the held-back overflows, so the next
    // message includes them in since_last.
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

// Reports only changes between three states: locked, not locked, and unknown when the status has
// no gps_locked entry. Unknown is sent as null and differs from false.
void RadioInputStage::report_gps_lock(const std::optional<Record>& status)
{
    std::optional<bool> locked;
    if (status && status->contains("gps_locked")) {
        const Record& v = (*status)["gps_locked"];
        // The value may be a string or a plain JSON value. " True ", true and 1 all count as
        // locked; other texts, 1.0 included, count as not locked.
        std::string text = v.is_string() ? v.get<std::string>() : v.dump();
        const auto first = text.find_first_not_of(" \t\r\n\f\v");
        text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
        text = helpers::lower(text);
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
    // The writer goes first: it may have come from the source's own recording(), so it is closed
    // while the source still exists.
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

// Returns an error text, or nothing on success. Recording being switched off is also success, and
// iq_writer then stays empty.
std::optional<std::string> RadioInputStage::start_iq_writer()
{
    close_iq_writer();
    // A source that brings its own recording takes precedence, and the live_recording settings are
    // then not read.
    if (live_source)
        if (auto recording = live_source->recording()) {
            iq_writer = std::move(recording);
            report_new_recording_files();
            return std::nullopt;
        }
    Record rec = player_settings.value("live_recording", Record::object());
    if (!rec.is_object())
        rec = Record::object();
    // Only a JSON true switches an option on; the string "true" or the number 1 leaves it off.
    // Values of the wrong type fall back to defaults in the same way below.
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
    // Both callbacks hold this stage, so the writer must not outlive it.
    o.session_files = [this] { return retention_file_list(); };
    o.release_file = [this](const std::filesystem::path& p) { return release_for_retention(p); };
    const int bits = rec.contains("iq_bits") && rec["iq_bits"].is_number_integer() ? rec["iq_bits"].get<int>() : 16;
    auto writer = std::make_unique<radio_iq_writer::AsyncWriter>(std::make_unique<radio_iq_writer::RotatingLinradWriter>(
        folder, static_cast<std::int64_t>(sample_rate_hf),
        static_cast<std::int64_t>(player_settings.value("center_frequency_hz", 0.0)),
        live_source ? static_cast<int>(live_source->channels().size()) : 1, bits, std::move(o)));
    // Opened before it becomes iq_writer, so a failed open leaves the stage without a writer.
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
    // The file joins the playback list before the message about it goes out.
    for (const auto& path : iq_writer->take_new_files()) {
        adopt_rotated_file(path.string());
        const auto files = iq_writer->files();
        const bool first = !files.empty() && files.front() == path;
        // Only the writer's first file can start a session, and not if the recording continues an
        // earlier one. That flag is used up by the first file, so it does not affect a later
        // writer.
        const bool starts_session = first && !recording_continues_session;
        if (first)
            recording_continues_session = false;
        queue_info.put(info_message(rc::RECORDING_FILE, request_id, path.string(), starts_session));
        if (first)
            queue_info.put(info_message(rc::PLAYBACK_STATUS, request_id, iq_writer->started_message(path)));
    }
}

// Returns a copy taken under the lock, because the writer may ask from another thread while the
// stage changes its list.
std::vector<std::filesystem::path> RadioInputStage::retention_file_list()
{
    std::lock_guard guard(retention_lock_);
    if (!retention_from_file_)
        return {};
    return retention_paths_;
}

// Asks whether a file may be deleted, and true means playback no longer holds it. Another thread
// posts the path and waits for serve_retention_release; the stage thread must not wait, since it
// would be waiting for itself.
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
    // One request at a time: while another is pending, the answer is no.
    if (!retention_release_done_)
        return false;
    retention_release_done_ = false;
    retention_release_path_ = path.string();
    const bool done = retention_cv_.wait_for(lock, std::chrono::duration<double>(RETENTION_RELEASE_TIMEOUT_SECONDS),
                                             [&] { return retention_release_done_; });
    if (done)
        return true;
    // The request is withdrawn after a timeout, so that playback is not halted later for a refused
    // deletion and a new request can be posted.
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
    // Done even when idle, since the file can still be open then.
    close_playback_file();
}

// Must run regularly on the stage thread, or waiting writers time out. The halt happens without
// the lock held, and a path that is not the current file is answered as released too.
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
}  // namespace radioInputStage
