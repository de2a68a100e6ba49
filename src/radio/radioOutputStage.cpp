/*
 * Takes audio blocks from a request queue, filters, levels and fades them, records them to WAV
 * files and plays them. Three threads share the work: run() handles requests and owns the stream
 * and the recorder, the stream's callback pops SoundItems from a lock-free ring, and the event
 * forwarder does the queue writes and credit releases for both. An item travels from take_item
 * through queue_sound_ and a PLAYED event back to free_items_. A block's credit is released when
 * it was played, flushed or skipped, so the input stage can send more.
 */
#include "radio/radioOutputStage.h"

#include "base/debug.h"
#include "base/user_text.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"
#include "radio/sound_output_clock.h"
#include "radio/sound_process.h"
#include "radio/spectrum_display.h"
#include "radio/take_file.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace radioOutputStage {

namespace rc = radio_constants;
namespace rm = radio_messages;
namespace sod = sound_output_device;

// Steady time with no relation to the calendar; only differences count. Stamps taken from it use
// 0.0 for "not yet".
double clock_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Ring (Vyukov's bounded MPMC queue)

template <typename T>
Ring<T>::Ring(std::size_t capacity_pow2) : cells_(capacity_pow2), mask_(capacity_pow2 - 1)
{
    // A cell whose sequence equals a position is free for the push at that position. The capacity
    // must be a power of two because the mask replaces a modulo: with 8 cells, position 9 lands in
    // cell 1.
    for (std::size_t i = 0; i < capacity_pow2; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// Returns false when the ring is full and never waits for a reader. With 8 cells, position 8 maps
// to cell 0. Its sequence is 1 after the first push and becomes 8 only when that value is popped;
// until then 1 - 8 is negative, which means full. A positive difference means another writer took
// the position, so the tail is read again.
template <typename T>
bool Ring<T>::push(const T& value)
{
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos & mask_];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
        if (diff == 0) {
            // Moving the tail claims the cell before the value is written. A failed exchange
            // reloads pos by itself, and the loop looks again.
            if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.value = value;
                // The release pairs with the acquire in pop, so a reader that sees this sequence
                // also sees the value.
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = tail_.load(std::memory_order_relaxed);
        }
    }
}

// The mirror of push: a cell is ready when its sequence is one past the position, and a lower one
// means empty. The value is copied out, so a popped pointer stays in the cell until it is
// overwritten.
template <typename T>
bool Ring<T>::pop(T& value)
{
    std::size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos & mask_];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
        if (diff == 0) {
            if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                value = cell.value;
                // Frees the cell for the push one lap later: position 3 in a ring of 8 stores 3 +
                // 7 + 1 = 11.
                cell.sequence.store(pos + mask_ + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = head_.load(std::memory_order_relaxed);
        }
    }
}

// The member templates are defined in this source file, so an element type used elsewhere needs
// its instantiation here.
template class Ring<SoundItem*>;
template class Ring<Event>;

// ---- free helpers

std::string blackout_verdict(std::int64_t in_flight, std::int64_t received, std::int64_t queued, int depth)
{
    // Both counts run from the last block played, as report_blackout passes them. More received
    // than queued means that blocks reached this stage but not the sound queue, whatever the
    // credit says, so this is tested first.
    if (received > queued)
        return "blocks arrived here and were dropped (sound disabled or no filter yet)";
    if (in_flight <= 0)
        return "nothing in flight: the input stage sent no block";
    // At a depth of 4 with 4 in flight the whole credit is used up, so the sender cannot send more
    // until one comes back.
    if (in_flight >= depth)
        return std::to_string(in_flight) + " block(s) in flight but none arrived: held upstream of this stage";
    return std::to_string(in_flight) + " block(s) in flight, none ready in time";
}

std::string age(double now, double stamp)
{
    if (stamp == 0.0)
        return "never";
    // A stamp of 12.25 seen at 12.5 reads "250 ms ago".
    return fmt::format("{:.0f} ms ago", std::nearbyint((now - stamp) * 1000));
}

Date date_heard_now(Date date, double heard_in)
{
    // A block that will be heard in 0.25 s lies 250000 µs ahead of what is audible now, so that
    // much is taken off its date.
    return date - std::chrono::microseconds(static_cast<std::int64_t>(std::nearbyint(heard_in * 1e6)));
}

std::vector<std::uint8_t> pcm16_bytes(std::span<const float> frames)
{
    std::vector<std::uint8_t> bytes(frames.size() * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // 0.5 scales to 16383.5 and rounds to 16384. The clamp comes before the cast because
        // converting a double outside the range of int16 is undefined.
        const double scaled = std::nearbyint(static_cast<double>(frames[i]) * 32767.0);
        const auto v = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
        const auto u = static_cast<std::uint16_t>(v);
        // Low byte first: 16384 is 0x4000 and becomes 00 40.
        bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return bytes;
}

namespace {

// One section of the transposed direct form II on one sample.
[[gnu::always_inline]] inline void sos_step(const std::array<double, 6>& c, double& z1, double& z2, float& v)
{
    const double x = v;
    const double y = c[0] * x + z1;
    // z1 needs the old z2, so the order of these two lines matters. c[3] is not read: the
    // coefficients are expected to be scaled so that it is 1.
    z1 = c[1] * x - c[4] * y + z2;
    z2 = c[2] * x - c[5] * y;
    v = static_cast<float>(y);
}

// Samples [from, to) of the wavefront below through the sections that have
// them: section s takes sample i - s.
void sos_edge(const RadioOutputStage::Sos& sos, RadioOutputStage::FilterState& zi, std::span<float> data,
              std::size_t from, std::size_t to)
{
    const std::size_t sections = sos.size(), n = data.size();
    // The bounds on s leave out sections whose sample lies before the start or past the end. With
    // 10 samples and 4 sections, step 11 runs section 2 on sample 9 and section 3 on sample 8.
    for (std::size_t i = from; i < to; ++i)
        for (std::size_t s = i >= n ? i - n + 1 : 0; s <= std::min(i, sections - 1); ++s)
            sos_step(sos[s], zi[s][0], zi[s][1], data[i - s]);
}

// One channel through the second-order sections, each on the float output of
// the one before. They run as a wavefront, section s on sample i - s while
// the first is on sample i: the very operations of one whole pass per
// section, with the sections' serial recursions side by side instead of one
// after the other. Four sections (the output band-pass) keep their state in
// registers.
void sos_run(const RadioOutputStage::Sos& sos, RadioOutputStage::FilterState& zi, std::span<float> data)
{
    constexpr std::size_t S = 4;
    const std::size_t sections = sos.size(), n = data.size();
    // Without sections the data passes unchanged; the unsigned sections - 1 below would otherwise
    // wrap around.
    if (sections == 0)
        return;
    // Any other section count, or a block shorter than four samples, runs completely through the
    // general loop: 10 samples and 2 sections take 11 steps.
    if (sections != S || n < S) {
        sos_edge(sos, zi, data, 0, n + sections - 1);
        return;
    }
    // Steps 0 to 2, where not all sections have a sample yet. After them v[i - 3] cannot reach
    // before the block.
    sos_edge(sos, zi, data, 0, S - 1);
    const std::array<double, 6> c0 = sos[0], c1 = sos[1], c2 = sos[2], c3 = sos[3];
    double a1 = zi[0][0], a2 = zi[0][1], b1 = zi[1][0], b2 = zi[1][1];
    double d1 = zi[2][0], d2 = zi[2][1], e1 = zi[3][0], e2 = zi[3][1];
    float* v = data.data();
    for (std::size_t i = S - 1; i < n; ++i) {
        sos_step(c0, a1, a2, v[i]);
        sos_step(c1, b1, b2, v[i - 1]);
        sos_step(c2, d1, d2, v[i - 2]);
        sos_step(c3, e1, e2, v[i - 3]);
    }
    // The locals go back into zi before the last sos_edge, which continues from there: in its
    // three steps sections 1 to 3 finish the final samples.
    zi[0] = {a1, a2};
    zi[1] = {b1, b2};
    zi[2] = {d1, d2};
    zi[3] = {e1, e2};
    sos_edge(sos, zi, data, n, n + S - 1);
}

// The state after a smooth lead-in to this block: a straight line from its
// first to its last sample over 3 N samples, then the block reversed.
RadioOutputStage::FilterState output_filter_phase_in(const RadioOutputStage::Sos& sos,
                                                     std::span<const float> data, RadioOutputStage::FilterState zi)
{
    const std::size_t n = data.size();
    if (n == 0)
        return zi;
    // For a block running from 1 to 3, the ramp goes 1 to 3 and the reversed block 3 back to 1, so
    // the real block then joins without a jump. Only the filter state is kept; the filtered
    // warm-up is thrown away.
    std::vector<float> warmup(4 * n);
    const std::size_t ramp = 3 * n;
    for (std::size_t i = 0; i < ramp; ++i) {
        const double t = ramp > 1 ? static_cast<double>(i) / static_cast<double>(ramp - 1) : 0.0;
        warmup[i] = static_cast<float>(data.front() + (data.back() - data.front()) * t);
    }
    std::reverse_copy(data.begin(), data.end(), warmup.begin() + static_cast<std::ptrdiff_t>(ramp));
    sos_run(sos, zi, warmup);
    return zi;
}

// Each section is read as six numbers, in the order sos_step uses them.
RadioOutputStage::Sos sos_from(const Record& sections)
{
    RadioOutputStage::Sos sos;
    for (const auto& s : sections) {
        std::array<double, 6> c{};
        for (std::size_t i = 0; i < 6; ++i)
            c[i] = s.at(i).get<double>();
        sos.push_back(c);
    }
    return sos;
}

// One pair per section. sos_run indexes the state by section, so there must be at least as many
// pairs as sections.
RadioOutputStage::FilterState state_from(const Record& state)
{
    RadioOutputStage::FilterState zi;
    for (const auto& s : state)
        zi.push_back({s.at(0).get<double>(), s.at(1).get<double>()});
    return zi;
}

}  // namespace

// ---- construction, loop and forwarder

RadioOutputStage::RadioOutputStage(Queue queue_in_, Queue queue_out_, Queue queue_info_,
                                   radio_shm::PipelineCredit credit_, Queue queue_remote_audio_,
                                   Queue queue_aux_audio_)
    : log([](std::string_view line) { debug::debug_print(line); }),
      queue_in(std::move(queue_in_)),
      queue_out(std::move(queue_out_)),
      queue_info(std::move(queue_info_)),
      credit(std::move(credit_)),
      queue_remote_audio(std::move(queue_remote_audio_)),
      queue_aux_audio(std::move(queue_aux_audio_)),
      agc_settings(audio_agc::load_all(Record()))
{
    // a waiting call is slow: told on the status line, the wait goes on
    sound_process::this_process().on_slow = [this] {
        emit_info(rm::info_message(rc::PLAYBACK_STATUS, request_id.load(),
                                   sound_process::slow_text(sound_process::this_process().bounds().slow)));
    };
    // dispatch looks handlers up here by the request's tag, and they run on the thread that is in
    // run(). A new request type needs its line here, or it is logged and ignored.
    request_map_ = {
        {"config", &RadioOutputStage::process_config},
        {"audio", &RadioOutputStage::process_request_data},
        {"volume", &RadioOutputStage::process_request_volume},
        {"balance", &RadioOutputStage::process_request_balance},
        {"agc", &RadioOutputStage::process_request_agc},
        {"agc-group", &RadioOutputStage::process_request_agc_group},
        {"recording-start", &RadioOutputStage::process_request_recording_start},
        {"recording-stop", &RadioOutputStage::process_request_recording_stop},
        {"sound-device", &RadioOutputStage::process_request_sound_device},
        {"reset", &RadioOutputStage::process_request_reset},
        {"remote-audio", &RadioOutputStage::process_request_remote_audio},
        {"aux-audio", &RadioOutputStage::process_request_aux_audio},
        {"timer-unpaced", &RadioOutputStage::process_request_unpaced},
        {"end", &RadioOutputStage::process_request_end},
    };
}

RadioOutputStage::~RadioOutputStage()
{
    // The handler captures this object, so it is taken off before anything is torn down.
    sound_process::this_process().on_slow = {};
    // In an unpaced run the callback may be waiting for a block. It is let go first, so that
    // closing the stream does not have to wait for it.
    release_callback();
    if (output_stream) {
        sod::close(*output_stream, "abort");
        output_stream.reset();
    }
    if (event_thread_.joinable())
        stop_event_forwarder();
    if (recorder_handle)
        sf_close(recorder_handle);
    // The ring holds plain pointers and items_ owns the items, so emptying it deletes nothing.
    SoundItem* item = nullptr;
    while (queue_sound_.pop(item)) {
    }
    // Events that were not delivered still own their message, which handle_event would have freed.
    Event e;
    while (queue_events_.pop(e))
        delete e.message;
}

void RadioOutputStage::run()
{
    start_event_forwarder();
    for (;;) {
        {
            // A failed delivery happens on the forwarder's thread. It is thrown again here, so the
            // stage ends instead of running on with its messages lost.
            std::lock_guard guard(fatal_lock_);
            if (fatal_error_)
                throw std::runtime_error("event forwarder: " + *fatal_error_);
        }
        // The wait has a time limit, so the stream is checked even when no request comes; the time
        // comparison below keeps steady requests from checking it more often than that.
        if (auto request = queue_in.get(STREAM_WATCHDOG_SECONDS)) {
            if (!dispatch(*request))
                break;
        }
        const double now = clock_seconds();
        if (now - stream_checked >= STREAM_WATCHDOG_SECONDS) {
            stream_checked = now;
            check_output_stream();
        }
    }
    // The stream stops before the forwarder, because stopping it posts events, such as the credits
    // of flushed blocks, that still have to be delivered.
    output_stream_stop();
    log("RadioOutputStage quitting");
    stop_event_forwarder();
}

bool RadioOutputStage::dispatch(const Record& request)
{
    const std::string tag = rm::tag_of(request);
    const auto it = request_map_.find(tag);
    if (it == request_map_.end()) {
        log("RadioOutputStage ignoring unknown request (" + tag + ")");
        return true;
    }
    // Read before the handler runs, because a handler can set the counter itself, in
    // output_stream_start, and its own request is not one of those that were waiting. With 3
    // waiting, the next three requests count it down to 0.
    const bool queued_while_waited = answered_by_no_answer > 0;
    record_reader::take("RadioOutputStage", [&] { (this->*(it->second))(request); });
    if (queued_while_waited)
        --answered_by_no_answer;
    return !quit_requested;
}

void RadioOutputStage::start_event_forwarder()
{
    // Cleared before the thread exists; done afterwards, it could overwrite the end of a thread
    // that finished at once.
    forwarder_ended_ = false;
    event_thread_ = std::thread([this] { event_forwarder(); });
}

void RadioOutputStage::stop_event_forwarder()
{
    post(Event{});
    // A forwarder stuck in a queue write would block a join without limit, so it gets one second.
    // After that it is detached, since a thread object that is still joinable ends the program
    // when destroyed.
    const double deadline = clock_seconds() + 1.0;
    while (!forwarder_ended_ && clock_seconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (forwarder_ended_)
        event_thread_.join();
    else
        event_thread_.detach();
}

// Called from the sound callback too, so it takes no lock. The counter rises after the push, so a
// forwarder woken by it finds the event.
void RadioOutputStage::post(const Event& event)
{
    while (!queue_events_.push(event))
        std::this_thread::yield();  // full only while the forwarder is thousands of events behind
    events_posted_.fetch_add(1, std::memory_order_release);
    events_posted_.notify_one();
}

void RadioOutputStage::event_forwarder()
{
    for (;;) {
        // The count is read before the pop. If an event arrives between the failed pop and the
        // wait, the count no longer equals seen and the wait returns at once.
        const auto seen = events_posted_.load(std::memory_order_acquire);
        Event event;
        if (!queue_events_.pop(event)) {
            events_posted_.wait(seen, std::memory_order_acquire);
            continue;
        }
        if (event.kind == Event::END)
            break;
        handle_event(event);
    }
    forwarder_ended_ = true;
}

void RadioOutputStage::handle_event(const Event& event)
{
    // Takes over the message that emit_out or emit_info allocated, so it is freed even when a put
    // throws.
    const std::unique_ptr<Record> message(event.message);
    // what crosses to other processes must never stop silently
    auto fatal = [this](const char* what, const std::exception& e) {
        log(std::string("output stage: ") + what + " failed: " + e.what());
        std::lock_guard guard(fatal_lock_);
        // The first failure is kept, as later ones are often its consequences; run() throws it on
        // its next turn.
        if (!fatal_error_)
            fatal_error_ = std::string(what) + ": " + e.what();
    };
    try {
        switch (event.kind) {
        case Event::OUT:
            queue_out.put(*message);
            break;
        case Event::INFO:
            queue_info.put(*message);
            break;
        case Event::CREDIT:
            credit.release(event.request_id);
            break;
        case Event::PLAYED: {
            SoundItem* item = event.item;
            // Returns the item when the case is left, also by an exception. It is declared before
            // everything else that uses the item, so it runs last and the item cannot be refilled
            // while it is being read.
            struct GiveBack {
                RadioOutputStage* stage;
                SoundItem* item;
                ~GiveBack() { stage->free_items_.push(item); }
            } give_back{this, item};
            if (event.remote) {
                // Caught here rather than by the outer handler: a lost remote copy is logged,
                // while the credit and the report below still go out.
                try {
                    forward_remote_audio(event.request_id, event.sample_rate, item->frames);
                } catch (const std::exception& e) {
                    log(std::string("output stage: remote audio failed: ") + e.what());
                }
            }
            credit.release(event.request_id);
            // values[0] is the number of seconds until the block is heard. A block without a date
            // is reported with null.
            const Record date = item->date ? Record(record_codec::encode_time(
                                                 date_heard_now(*item->date, event.values[0])))
                                           : Record(nullptr);
            // the block's report and its spectrum reach the reader together
            std::array<Record, 2> played{rm::info_message(rc::PLAYBACK_INFO, event.request_id, true, date)};
            std::size_t count = 1;
            if (item->spectrum) {
                // The spectrum goes along only if both messages fit. With a limit of 100 and 98
                // waiting it is sent; with 99 it is dropped and counted, and the report goes
                // alone.
                if (queue_info.qsize() + 1 < radio_queue::LIMIT_INFO)  // counting the report before it
                    played[count++] = rm::info_message(rc::FFT_DATA, event.request_id, std::move(*item->spectrum),
                                                       event.values[1]);
                else
                    radio_queue::count_drop("queue_info_out");
                // Items are reused, and a block without a spectrum leaves this field untouched, so
                // an old one would be sent again.
                item->spectrum.reset();
            }
            queue_info.put_all(std::span(played.data(), count));
            break;
        }
        case Event::INTERRUPTED:
        case Event::RESUMED:
            try {
                report_blackout(event);
            } catch (const std::exception& e) {
                log(std::string("output stage: blackout report failed: ") + e.what());
            }
            break;
        case Event::STATUS:
            log(fmt::format("output stage: sound device status flags 0x{:x}", event.counts[0]));
            break;
        case Event::END:
            break;
        }
    } catch (const std::exception& e) {
        fatal("event delivery", e);
    }
}

// The copy belongs to the event from here on. Messages, infos and credits share one ring, so those
// posted by one thread are delivered in the order they were posted.
void RadioOutputStage::emit_out(const Record& message)
{
    Event e;
    e.kind = Event::OUT;
    e.message = new Record(message);
    post(e);
}

void RadioOutputStage::emit_info(const Record& message)
{
    Event e;
    e.kind = Event::INFO;
    e.message = new Record(message);
    post(e);
}

// Goes through the ring like the messages, so a credit is not released before what was posted
// ahead of it.
void RadioOutputStage::emit_credit(std::int64_t id)
{
    Event e;
    e.kind = Event::CREDIT;
    e.request_id = id;
    post(e);
}

// ---- requests

void RadioOutputStage::process_config(const Record& request)
{
    // An update may hold only some settings: they are merged into player_settings, and what is
    // absent stays as it was.
    const Record settings = rm::from_record<rm::ConfigUpdate>(request).settings;
    player_settings.update(settings);
    bool restart = false;
    if (settings.contains("sampling_rate_af_hz")) {
        const auto rate = static_cast<std::int64_t>(settings["sampling_rate_af_hz"].get<double>());
        // Only a real change counts; sending the same rate again does not interrupt the sound.
        if (rate != sample_rate_af) {
            sample_rate_af = rate;
            restart = true;
            if (recorder_handle) {
                // a file holds one rate: this one ends, the next block starts another, at the next free name
                recorder_close(false);
                // The path first asked for, not the one really used, which may already carry a
                // changed name.
                recorder_reopen_path = recorder_asked_path;
            }
        }
    }
    if (settings.contains("samples_per_block_af")) {
        const auto n = static_cast<std::int64_t>(settings["samples_per_block_af"].get<double>());
        if (n != samples_per_block_af) {
            samples_per_block_af = n;
            restart = true;
        }
    }
    if (settings.contains("output_bandpass")) {
        const Record& pair = settings["output_bandpass"];
        // The new filter waits for the next block, where apply_output_filter swaps it in and warms
        // up its state on that block's samples. Both channels start from the same state.
        output_filter_new = sos_from(pair.at(0));
        output_filter_zi_l = state_from(pair.at(1));
        output_filter_zi_r = output_filter_zi_l;
    }
    // The demodulator decides the AGC group while none is set explicitly.
    if (settings.contains("demodulator"))
        apply_agc_settings();
    // a stream playing moves to the new rate; none is opened here: the
    // playback's first block opens it, so one start is told once
    if (restart && output_stream)
        output_stream_start();
}

// Counts from the next block on. The gain is multiplied into the samples when an item is queued,
// so items already waiting keep the old one.
void RadioOutputStage::process_request_volume(const Record& request)
{
    volume = record_reader::number(record_reader::element(request, 1, "volume"), "volume");
}

void RadioOutputStage::process_request_balance(const Record& request)
{
    const auto value = [&](std::size_t i, const char* what) {
        return record_reader::number(record_reader::element(request, i, what), what);
    };
    // Both are read before either is stored, so a bad second value leaves the old balance whole.
    const double left = value(1, "left balance"), right = value(2, "right balance");
    balance_l = left;
    balance_r = right;
}

void RadioOutputStage::process_request_sound_device(const Record& request)
{
    // Anything but a string gives an empty name, which means the default device.
    sound_device_name = request.at(1).is_string() ? request.at(1).get<std::string>() : "";
    sound_device_api = request.at(2).is_string() ? request.at(2).get<std::string>() : "";
    sound_device_keep_open = request.size() > 3 && request.at(3).is_boolean() && request.at(3).get<bool>();
    open_output_stream_failed_message_sent = false;
    sod::prepare();  // a device is played: PortAudio starts before the first play
    // Moves a running stream, or one waiting to be reopened, to the new device. With neither, the
    // next playable block opens it.
    if (output_stream || reopen.pending()) {
        reopen.cancel();
        output_stream_start();
    }
}

// With sound_enabled off, arriving blocks are given back unplayed until one carries the restart
// flag.
void RadioOutputStage::process_request_reset(const Record&)
{
    sound_enabled = false;
    reopen.cancel();
    output_stream_stop();
    open_output_stream_failed_message_sent = false;
}

void RadioOutputStage::process_request_end(const Record&) { quit_requested = true; }

void RadioOutputStage::process_request_remote_audio(const Record& request)
{
    const bool enabled = record_reader::boolean(record_reader::element(request, 1, "remote audio"), "remote audio");
    remote_audio_pc_muted = record_reader::boolean(record_reader::element(request, 2, "PC muted"), "PC muted");
    // Stored after both values were read, so a malformed request changes neither.
    remote_audio_enabled = enabled;
    switch_output_clock();
}

void RadioOutputStage::process_request_aux_audio(const Record& request)
{
    aux_audio_enabled = record_reader::boolean(record_reader::element(request, 1, "auxiliary audio"), "auxiliary audio");
}

void RadioOutputStage::process_request_unpaced(const Record& request)
{
    // The callback looks at this on each call, but a timer stream takes its pacing when it is
    // made, so there it counts from the next start.
    unpaced = record_reader::boolean(record_reader::element(request, 1, "unpaced"), "unpaced");
}

void RadioOutputStage::process_request_agc(const Record& request)
{
    agc_settings = audio_agc::load_all(request.at(1));
    apply_agc_settings();
}

void RadioOutputStage::process_request_agc_group(const Record& request)
{
    const Record& g = request.at(1);
    // An unknown group name, or a value that is not a string, clears the choice, and the
    // demodulator decides again.
    if (g.is_string() && audio_agc::is_group(g.get<std::string>()))
        agc_group = g.get<std::string>();
    else
        agc_group.reset();
    apply_agc_settings();
}

// ---- the block path

SoundItem* RadioOutputStage::take_item()
{
    // Items are reused through free_items_, so the number made stays near the most that were ever
    // in use at once. items_ owns them for the life of the stage, which is why the rings can pass
    // plain pointers.
    SoundItem* item = nullptr;
    if (free_items_.pop(item))
        return item;
    items_.push_back(std::make_unique<SoundItem>());
    return items_.back().get();
}

// The samples are changed in place in block_, in the order filter, AGC, fade. Each way out also
// gives the credit back or queues the block, and then applies the flag that turns the sound card
// off.
void RadioOutputStage::process_request_data(const Record& request)
{
    // an AudioBlock record, read in place: its samples go into reused buffers
    rm::read_audio(request, block_);
    const std::int64_t id = block_.request_id;
    const bool start_flag = block_.restart_flag;
    const bool halt_request = block_.halt_request;
    const bool disable_soundcard = block_.disable_soundcard;
    const std::string& fader = block_.fader;
    request_id = id;
    blocks_received.fetch_add(1);
    last_arrival = clock_seconds();
    binaural_mode = block_.binaural_mode;

    // What the previous playback still has queued goes first. sound_faded_out makes the first
    // block fade in from silence.
    if (start_flag) {
        flush_sound_queue();
        agc_reset_pending = true;
        sound_enabled = true;
        sound_faded_out = true;
        open_output_stream_failed_message_sent = false;
    }
    // without an audio rate there is nothing to level or play either
    if (!sound_enabled || (!output_filter && !output_filter_new) || sample_rate_af.load() <= 0) {
        // Skipped blocks return their credit at once; otherwise the input stage would run out of
        // credit and stop sending.
        emit_credit(id);
        apply_stream_flags(disable_soundcard);
        return;
    }
    const bool stereo = block_.data_r.has_value();
    const std::span<float> data_l(block_.data_l);
    const std::span<float> data_r = stereo ? std::span<float>(*block_.data_r) : std::span<float>();
    apply_output_filter(data_l, data_r, start_flag);

    agc_for(static_cast<int>(data_l.size())).process(data_l, data_r);
    report_agc_gain();

    const bool restart = start_flag || sound_blackout.load();
    fade(data_l, fader, restart, halt_request);
    fade(data_r, fader, restart, halt_request);
    // Updated only after both channels, because fade reads the state: changed in between, the
    // right channel would take another branch than the left.
    update_fade_state(fader, restart, halt_request);

    // Recorder and auxiliary copy get the samples ahead of volume and balance, so neither setting
    // is heard in them.
    if (recorder_handle || recorder_reopen_path || recorder_start_path)
        recorder(data_l, data_r);
    send_aux_audio(data_l, data_r, start_flag);

    // a playback whose device did not open is not asked again until the next one
    if (!output_stream && (reopen.pending() || open_output_stream_failed_message_sent)) {
        if (!reopen.pending())
            emit_out(Record::array({"halt", true, false, true}));  // as its failed opening did
        emit_credit(id);
        apply_stream_flags(disable_soundcard);
        return;
    }

    SoundItem* item = take_item();
    item->request_id = id;
    item->date = block_.date;
    if (block_.spectrum)
        item->spectrum = spectrum_display::to_record(*block_.spectrum);
    const std::size_t n = data_l.size();
    item->frames.resize(2 * n);
    const float gl = static_cast<float>(volume * balance_l);
    const float gr = static_cast<float>(volume * balance_r);
    // A mono block plays its left data on both sides, each with its own gain.
    const float* right = stereo ? data_r.data() : data_l.data();
    float* out = item->frames.data();
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = data_l[i] * gl;
        out[2 * i + 1] = right[i] * gr;
    }
    queue_sound_.push(item);
    blocks_queued.fetch_add(1);
    last_queued = clock_seconds();
    // queued before the stream starts, so the first buffer it plays holds it
    if (!output_stream && !output_stream_start()) {
        // The block queued just above is among those flushed, so its credit is released there and
        // not a second time here.
        flush_sound_queue();
        apply_stream_flags(disable_soundcard);
        return;
    }
    // Matters in an unpaced run, where the callback may be asleep waiting for this item.
    wake_callback();
    apply_stream_flags(disable_soundcard);
}

void RadioOutputStage::apply_output_filter(std::span<float> data_l, std::span<float> data_r, bool restart_flag)
{
    const bool fresh = output_filter_new.has_value();
    if (fresh)
        output_filter = std::move(output_filter_new);
    // A new filter or a new playback has no fitting state, so it is warmed up on the block itself.
    // The right channel is warmed up only when there is one.
    if (fresh || restart_flag) {
        if (output_filter) {
            output_filter_zi_l = output_filter_phase_in(*output_filter, data_l, output_filter_zi_l);
            if (!data_r.empty())
                output_filter_zi_r = output_filter_phase_in(*output_filter, data_r, output_filter_zi_r);
        }
        // Moving from an optional leaves it holding a value. Without this reset each later block
        // would count as fresh and be phased in again.
        output_filter_new.reset();
    }
    if (!output_filter)
        return;
    sos_run(*output_filter, output_filter_zi_l, data_l);
    if (!data_r.empty())
        sos_run(*output_filter, output_filter_zi_r, data_r);
}

void RadioOutputStage::fade(std::span<float> data, const std::string& fader, bool restart_flag,
                            bool stop_request) const
{
    const std::size_t n = data.size();
    // A single sample would make n - 1 zero, and the ramp would divide by it.
    const double last = n > 1 ? static_cast<double>(n - 1) : 1.0;
    if ((stop_request || fader == "o") && !sound_faded_out) {
        // For 5 samples the gains are 1, 0.75, 0.5, 0.25 and 0. This branch is tested first, so a
        // stop wins over a restart while sound is audible.
        for (std::size_t k = 0; k < n; ++k)
            data[k] = static_cast<float>(data[k] * (1.0 - static_cast<double>(k) / last));
    } else if ((restart_flag || fader == "i") && sound_faded_out) {
        for (std::size_t k = 0; k < n; ++k)
            data[k] = static_cast<float>(data[k] * (static_cast<double>(k) / last));
    } else if (sound_faded_out) {
        // Already faded out and nothing asks for sound: the block goes on as silence, so timing
        // and credit keep running.
        std::fill(data.begin(), data.end(), 0.0f);
    }
    // Applies to each branch and also limits what the recorder gets, since it runs after the fade.
    for (float& v : data)
        v = std::clamp(v, -0.99f, 0.99f);
}

void RadioOutputStage::update_fade_state(const std::string& fader, bool restart_flag, bool stop_request)
{
    // The same conditions as in fade, in the same order; a change to one has to be made in the
    // other.
    if ((stop_request || fader == "o") && !sound_faded_out)
        sound_faded_out = true;
    else if ((restart_flag || fader == "i") && sound_faded_out)
        sound_faded_out = false;
}

void RadioOutputStage::apply_stream_flags(bool disable_soundcard_request)
{
    if (!disable_soundcard_request)
        return;
    sound_enabled = false;
    reopen.cancel();
    // If the device is kept open the callback now plays silence on purpose, and this keeps that
    // from being reported as an interruption.
    end_blackout();
    if (!sound_device_keep_open)
        output_stream_stop();
}

// ---- AGC

audio_agc::AudioAgc& RadioOutputStage::agc_for(int block_length)
{
    // The AGC is built for one rate and one block length, so a change of either makes a new one.
    // It starts clean, which also settles a pending reset, and gets its settings right away.
    if (!agc || agc->sample_rate != static_cast<double>(sample_rate_af.load()) || agc->block_length != block_length) {
        agc = std::make_unique<audio_agc::AudioAgc>(static_cast<double>(sample_rate_af.load()), block_length);
        // Kept apart as a value of its own so that the callback can add the latency without
        // touching the AGC object.
        agc_latency = agc->latency_seconds;
        agc_reset_pending = false;
        apply_agc_settings();
    } else if (agc_reset_pending) {
        agc->reset();
        agc_reset_pending = false;
    }
    return *agc;
}

void RadioOutputStage::apply_agc_settings()
{
    // Without an AGC there is nothing to set yet; agc_for calls this again when it makes one.
    if (!agc)
        return;
    std::string group;
    if (agc_group) {
        group = *agc_group;
    } else {
        std::optional<std::string> demodulator;
        if (player_settings.contains("demodulator") && player_settings["demodulator"].is_string())
            demodulator = player_settings["demodulator"].get<std::string>();
        group = audio_agc::group_of(demodulator);
    }
    agc->set_settings(agc_settings.at(group));
}

void RadioOutputStage::report_agc_gain()
{
    // After a report the countdown goes 4, 3, 2, 1 in silence, and the fifth block reports again.
    if (--agc_report_countdown > 0)
        return;
    if (!agc)
        return;
    agc_report_countdown = 5;
    const auto gain = agc->current_gain_db();
    emit_info(rm::info_message(rc::AGC_GAIN, request_id.load(), gain ? Record(*gain) : Record(nullptr)));
}

// ---- sound output

void RadioOutputStage::sound_callback(float* out, unsigned long frames, const sod::TimeInfo* time,
                                      const unsigned long* status)
{
    // This runs on the stream's thread, so logging and queue writes are left to the forwarder
    // through events.
    if (status) {
        Event e;
        e.kind = Event::STATUS;
        e.counts[0] = static_cast<std::int64_t>(*status);
        post(e);
    }
    SoundItem* item = nullptr;
    bool got = queue_sound_.pop(item);
    while (!got && unpaced.load() && !callback_release_.load()) {
        // a developer run as fast as the audio comes: wait for the next block
        const auto seen = sound_posted_.load(std::memory_order_acquire);
        // The second pop comes after reading the counter. A block pushed before that read is found
        // here, and one announced later changes the counter and ends the wait.
        got = queue_sound_.pop(item);
        if (!got && !callback_release_.load())
            sound_posted_.wait(seen, std::memory_order_acquire);
    }
    const std::size_t samples = static_cast<std::size_t>(frames) * 2;
    if (!got) {
        silent_callbacks.fetch_add(1);
        // Only the first silent callback of a gap posts an event; those after it just raise the
        // count that is reported on resuming.
        if (!sound_blackout.load()) {
            sound_blackout = true;
            const double now = clock_seconds();
            blackout_start = now;
            Event e;
            e.kind = Event::INTERRUPTED;
            e.request_id = request_id.load();
            e.values[0] = now;
            e.values[1] = last_queued.load();
            e.values[2] = last_arrival.load();
            const std::int64_t received = blocks_received.load();
            const std::int64_t queued = blocks_queued.load();
            e.counts[0] = credit.in_flight();
            e.counts[1] = received;
            e.counts[2] = queued;
            e.counts[3] = blocks_played.load();
            // Compared with the values stored at the last played block, so the verdict covers this
            // gap and not the whole run.
            e.counts[4] = received - received_at_play.load();
            e.counts[5] = queued - queued_at_play.load();
            post(e);
        }
        std::fill(out, out + samples, 0.0f);
        return;
    }
    request_id = item->request_id;
    // An item shorter than the buffer is filled up with zeros; of a longer one the excess is not
    // played.
    const std::size_t copy = std::min(samples, item->frames.size());
    std::copy(item->frames.begin(), item->frames.begin() + static_cast<std::ptrdiff_t>(copy), out);
    std::fill(out + copy, out + samples, 0.0f);
    const bool remote = remote_audio_enabled.load();
    // Silences only the device buffer. The item keeps its samples, which the forwarder may still
    // send out as remote audio.
    if (remote_audio_pc_muted.load())
        std::fill(out, out + samples, 0.0f);
    blocks_played.fetch_add(1);
    received_at_play = blocks_received.load();
    queued_at_play = blocks_queued.load();
    // The AGC holds samples back by its own latency, so a block's sound comes that much later than
    // the buffer it was queued in.
    const double heard_in = audible_delay(time) + agc_latency.load();

    Event e;
    e.kind = Event::PLAYED;
    e.item = item;
    e.request_id = item->request_id;
    e.remote = remote;
    e.sample_rate = sample_rate_af.load();
    e.values[0] = heard_in;
    // The same moment as values[0], as a clock time; it goes out with the spectrum so the display
    // can match the sound.
    e.values[1] = clock_seconds() + heard_in;
    post(e);

    if (sound_blackout.load()) {
        const double start = blackout_start.load();
        // end_blackout sets the start to 0.0, so the first block after a planned silence reports
        // no resumption.
        if (start != 0.0) {
            Event r;
            r.kind = Event::RESUMED;
            r.request_id = item->request_id;
            r.values[0] = clock_seconds() - start;
            r.counts[0] = silent_callbacks.load();
            post(r);
        }
        silent_callbacks = 0;
    }
    sound_blackout = false;
}

double RadioOutputStage::audible_delay(const sod::TimeInfo* time) const
{
    if (time) {
        const double delay = time->output_buffer_dac_time - time->current_time;
        // Only a delay between 0 and 1 s is believed; for anything else the latency the stream
        // gave when it was opened is used.
        if (delay > 0.0 && delay < 1.0)
            return delay;
    }
    return output_latency.load();
}

bool RadioOutputStage::output_stream_start(bool report_failure)
{
    if (output_stream)
        output_stream_stop();
    log("output_stream_start");
    // The flag is still set from the last stop and would keep the new stream's callback from
    // waiting in an unpaced run.
    callback_release_ = false;
    auto callback = [this](float* out, unsigned long frames, const sod::TimeInfo* time, const unsigned long* status) {
        sound_callback(out, frames, time, status);
    };
    // With the PC muted a timer drives the callback, so no device is opened and remote audio goes
    // on without one.
    if (remote_audio_pc_muted.load()) {
        output_stream = std::make_unique<sound_output_clock::TimerOutputStream>(
            callback, static_cast<unsigned long>(samples_per_block_af), static_cast<double>(sample_rate_af.load()),
            2, !unpaced.load());
        output_latency = output_stream->latency();
        output_stream->start();
        reopen.cancel();
        return true;
    }
    // After a sound call that got no answer, requests queued meanwhile would each wait as long
    // again. While the counter is above 0 they fail at once with the stored reason.
    const bool asks = answered_by_no_answer == 0;
    try {
        if (!asks)
            throw sound_process::NoAnswer(no_answer_reason);
        std::optional<int> device;
        if (!sound_device_name.empty())
            device = sod::find_or_refresh(sound_device_name, sound_device_api.empty()
                                                                 ? std::nullopt
                                                                 : std::optional<std::string>(sound_device_api));
        // Reached with an empty name and also when the named device was not found.
        if (!device)
            device = sod::default_device();
        output_stream = sod::open_stream(device, 2, static_cast<double>(sample_rate_af.load()),
                                         static_cast<unsigned long>(samples_per_block_af), callback);
        output_latency = output_stream->latency();
        output_stream->start();
        reopen.cancel();
        return true;
    } catch (const std::exception& e) {
        // The stream may exist and still have failed to start, so it is aborted and removed.
        if (output_stream) {
            sod::close(*output_stream, "abort");
            output_stream.reset();
        }
        if (asks && dynamic_cast<const sound_process::NoAnswer*>(&e)) {
            // The requests waiting at this moment are the ones that piled up during the unanswered
            // call; dispatch counts them down.
            answered_by_no_answer = queue_in ? queue_in.qsize() : 0;
            no_answer_reason = e.what();
        }
        // reopen_output_stream passes false for all but its last try, so the tries in between stay
        // silent and halt nothing.
        if (!report_failure)
            return false;
        // The text is shown once per playback, while the halt below goes out for each reported
        // failure.
        if (!open_output_stream_failed_message_sent) {
            const std::string text =
                sound_device_name.empty()
                    ? std::string("Could not open default sound device\n") + e.what()
                    : "Could not open sound device " + sound_device_name + " (" + sound_device_api + ")\n" + e.what();
            emit_info(rm::info_message(rc::PLAYBACK_ERROR, request_id.load(), text));
            open_output_stream_failed_message_sent = true;
        }
        // the reader is let go, the receiver and its recording run on
        emit_out(Record::array({"halt", true, false, true}));
        return false;
    }
}

void RadioOutputStage::output_stream_stop()
{
    if (!output_stream)
        return;
    log("output_stream_stop");
    // Ends the gap first, so the callbacks still to come while closing do not report an
    // interruption.
    end_blackout();
    release_callback();
    sod::close(*output_stream, "stop");
    // After the close no callback pops any more, so what is left was not played and its credits go
    // back here.
    flush_sound_queue();
    output_stream.reset();
}

void RadioOutputStage::wake_callback()
{
    // The counter changes before the notify; a callback about to sleep on the old value then
    // returns from its wait at once.
    sound_posted_.fetch_add(1, std::memory_order_release);
    sound_posted_.notify_all();
}

void RadioOutputStage::release_callback()
{
    // Set before the wake, so the woken callback sees it and leaves its loop.
    callback_release_ = true;
    wake_callback();
}

// Each dropped item releases its credit, loses its spectrum and returns to free_items_ for reuse.
void RadioOutputStage::flush_sound_queue()
{
    int dropped = 0;
    SoundItem* item = nullptr;
    while (queue_sound_.pop(item)) {
        emit_credit(item->request_id);
        item->spectrum.reset();
        free_items_.push(item);
        ++dropped;
    }
    if (dropped > 0)
        log("output stage: dropped " + std::to_string(dropped) + " queued blocks of the previous stream");
}

void RadioOutputStage::check_output_stream()
{
    sound_process::this_process().check();
    // Tested before a lost device: a stalled stream ends playback with an error instead of being
    // reopened.
    if (output_stream && output_stream->stalled()) {
        log("output stage: the sound device took no sound, its sound process is ended");
        const std::string device = sound_device_name.empty()
                                       ? std::string("The default sound device stopped taking sound\n")
                                       : "The sound device " + sound_device_name + " (" + sound_device_api +
                                             ") stopped taking sound\n";
        emit_info(rm::info_message(rc::PLAYBACK_ERROR, request_id.load(),
                                   device + sound_process::stalled_text(sound_process::this_process().bounds().slow)));
        // Keeps process_request_data from opening the device again until a new playback starts or
        // a device is chosen.
        open_output_stream_failed_message_sent = true;
        output_stream_stop();
        emit_out(Record::array({"halt", true, false, true}));
        return;
    }
    // While a reopening is pending there is no stream to look at; the next try waits until it is
    // due.
    if (reopen.pending()) {
        if (reopen.due(clock_seconds()))
            reopen_output_stream();
        return;
    }
    if (!output_stream || !sod::is_lost(*output_stream))
        return;
    log("output stage: the sound device ended the stream, reopening it");
    // The first try follows at once; only if it fails does reopen set a delay for the next.
    output_stream_stop();
    reopen_output_stream();
}

void RadioOutputStage::reopen_output_stream()
{
    const bool last = reopen.begin_try();
    // The device list is read anew because the device may have changed; a timer stream needs none.
    if (!remote_audio_pc_muted.load())
        sod::refresh();
    if (output_stream_start(last)) {
        emit_info(rm::info_message(rc::PLAYBACK_STATUS, request_id.load(),
                                   "Sound device changed, sound output reopened."));
        return;
    }
    // An empty delay means that no further try will be made.
    const auto delay = reopen.failed(clock_seconds());
    if (!delay)
        log("output stage: could not reopen the sound device, giving up");
    else
        log(fmt::format("output stage: reopening the sound device failed, trying again in {:.1f} s", *delay));
}

void RadioOutputStage::switch_output_clock()
{
    if (!output_stream)
        return;
    const bool muted = remote_audio_pc_muted.load();
    // A stream already driven by the right clock stays untouched.
    if (output_stream->is_timer() == muted)
        return;
    log(std::string("output stage: the stream moves to the ") + (muted ? "timer" : "sound device"));
    release_callback();
    // Unlike output_stream_stop this leaves the sound queue alone, so the blocks waiting are
    // played by the new stream.
    sod::close(*output_stream, "stop");
    output_stream.reset();
    output_stream_start();
}

// ---- blackouts

void RadioOutputStage::end_blackout()
{
    // Reports a gap that is under way as resumed, then leaves the state as if silence had begun
    // without a start time.
    const double start = blackout_start.load();
    if (sound_blackout.load() && start != 0.0) {
        Event r;
        r.kind = Event::RESUMED;
        r.request_id = request_id.load();
        r.values[0] = clock_seconds() - start;
        r.counts[0] = silent_callbacks.load();
        post(r);
    }
    silent_callbacks = 0;
    // The callback announces an interruption only while this is false, so planned silence stays
    // unreported until a block has been played.
    sound_blackout = true;
    blackout_start = 0.0;
}

void RadioOutputStage::report_blackout(const Event& event)
{
    Record record = Record::object();
    if (event.kind == Event::INTERRUPTED) {
        // values and counts are in the order sound_callback filled them; both places have to
        // change together.
        const double now = event.values[0], queued_at = event.values[1], arrived_at = event.values[2];
        const std::int64_t in_flight = event.counts[0];
        const std::string verdict = blackout_verdict(in_flight, event.counts[4], event.counts[5], credit.depth());
        log(fmt::format("sound output interrupted: a block was last queued for the sound device {}, one last "
                        "arrived {}; credit {}/{}; blocks in {}, queued {}, played {}; {}",
                        age(now, queued_at), age(now, arrived_at), in_flight, credit.depth(), event.counts[1],
                        event.counts[2], event.counts[3], verdict));
        record["kind"] = "interrupted";
        // A stamp of 0.0 means that it never happened, so null is sent and not a huge age.
        record["queued_ago_ms"] = queued_at == 0.0 ? Record(nullptr) : Record((now - queued_at) * 1000);
        record["arrival_ago_ms"] = arrived_at == 0.0 ? Record(nullptr) : Record((now - arrived_at) * 1000);
        record["in_flight"] = in_flight;
        record["credit_depth"] = credit.depth();
        record["received"] = event.counts[1];
        record["queued"] = event.counts[2];
        record["played"] = event.counts[3];
        record["verdict"] = verdict;
    } else {
        const double duration = event.values[0];
        log(fmt::format("sound output resumed after {:.0f} ms ({} silent callback(s))",
                        std::nearbyint(duration * 1000), event.counts[0]));
        record["kind"] = "resumed";
        record["duration_ms"] = duration * 1000;
        record["silent_callbacks"] = event.counts[0];
    }
    queue_info.put(rm::info_message(rc::BLACKOUT, request_id.load(), std::move(record)));
}

// ---- recorder

namespace {

// libsndfile's reason without its "System error : " lead.
std::string sndfile_reason(SNDFILE* file)
{
    // With a null file libsndfile gives the error of the last failed open, which is what
    // recorder_open needs.
    std::string reason = sf_strerror(file);
    constexpr std::string_view lead = "System error : ";
    if (reason.rfind(lead, 0) == 0)
        reason.erase(0, lead.size());
    return reason;
}

// What became of a take whose name went while it was written.
std::string gone_text(take_file::Gone gone, const std::string& path)
{
    return gone == take_file::Gone::folder
               ? "The folder of " + user_text::quoted(path) + " was removed while it was recorded: the take is gone with it."
               : "The file " + user_text::quoted(path) + " was removed while it was recorded: the take is gone.";
}

} // namespace

bool RadioOutputStage::recorder_hold_folder(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // The open descriptor stands for the folder itself, so files can still be made in it after it
    // was renamed.
    recorder_folder = file_access::open_folder(folder);
    if (!recorder_folder) {
        recorder_failed("Could not open file " + user_text::quoted(path) + " for writing: " + std::strerror(errno) + ".");
        return false;
    }
    recorder_folder_seen = file_access::real_path_of(recorder_folder.get(), folder).string();
    return true;
}

void RadioOutputStage::recorder_release_folder()
{
    recorder_folder.reset();
    recorder_folder_seen.clear();
}

std::string RadioOutputStage::recorder_where(const std::string& path)
{
    if (!recorder_folder)
        return path;
    // A link count of 0 means that the folder was removed. As long as it exists its present name
    // is looked up: a take started in /a/new whose folder is now /a/old is reported under /a/old.
    struct stat folder {};
    // a removed folder keeps the name it had
    if (::fstat(recorder_folder.get(), &folder) == 0 && folder.st_nlink > 0)
        recorder_folder_seen = file_access::real_path_of(recorder_folder.get(), recorder_folder_seen).string();
    return (std::filesystem::path(recorder_folder_seen) / std::filesystem::path(path).filename()).string();
}

void RadioOutputStage::recorder_open(const std::string& path)
{
    if (recorder_handle)
        recorder_close(false);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate_af.load());
    // The channel count is fixed for the whole file; recorder() converts later blocks to it if the
    // mode changes.
    info.channels = binaural_mode ? 2 : 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    recorder_asked_path = path;
    // create works on this copy, and the name left in it is used from here on, while
    // recorder_asked_path keeps the name requested.
    std::string made = path;
    auto take = take_file::TakeFile::create(recorder_folder.get(), made, recorder_flush_period);
    if (!take) {
        recorder_failed("Could not open file " + user_text::quoted(recorder_where(path)) + " for writing: " +
                        std::strerror(errno) + ".");
        return;
    }
    SNDFILE* file = take->open_sound(info);
    if (!file || take->error()) {
        // its header not written (a full drive): the file made a moment ago goes again
        const std::string reason =
            take->error() ? std::string(std::strerror(take->error())) + "." : sndfile_reason(nullptr);
        if (file)
            sf_close(file);
        ::unlinkat(recorder_folder.get(), std::filesystem::path(made).filename().c_str(), 0);
        recorder_failed("Could not open file " + user_text::quoted(recorder_where(made)) + " for writing: " + reason);
        return;
    }
    // the header counts every block written so far, so the file plays as it grows
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Floats beyond full scale are then clipped when converted to 16 bits; without it they could
    // wrap to the other sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    recorder_handle = file;
    recorder_path = made;
    recorder_frames = 0;
    recorder_channels = info.channels;
    // Makes the first block fade in; recorder_next_part clears it again, because there the take
    // just goes on.
    recorder_open_flag = true;
    recorder_close_flag = false;
    // the file this take writes, which only it may remove, and where it is
    emit_info(rm::info_message(rc::RECORDING_STARTED, request_id.load(), made,
                               static_cast<std::uint64_t>(take->status().st_dev),
                               static_cast<std::uint64_t>(take->status().st_ino), recorder_where(made)));
    // Moved last, since the message above still reads the take.
    recorder_take = std::move(take);
}

void RadioOutputStage::process_request_recording_start(const Record& request)
{
    // Drops whatever an earlier recording left pending, so it cannot open a file in the middle of
    // this one.
    recorder_reopen_path.reset();
    recorder_start_path.reset();
    recorder_frames_left.reset();
    recorder_continued = false;
    const std::string path = record_reader::text(record_reader::element(request, 1, "recording path"), "recording path");
    if (recorder_handle)
        recorder_close(false);
    // the take's files are made in the folder it starts in, wherever its path leads later
    if (!recorder_hold_folder(path))
        return;
    // With a length in frames the file is opened only by the first block, so its rate and channels
    // fit the audio that arrives. 96000 frames at 48000 Hz make two seconds.
    if (request.size() > 2 && request[2].is_number_integer() && request[2].get<std::int64_t>() > 0) {
        recorder_frames_left = request[2].get<std::int64_t>();
        recorder_start_path = path;
        return;
    }
    recorder_open(path);
}

void RadioOutputStage::process_request_recording_stop(const Record& request)
{
    const bool force = record_reader::boolean(record_reader::element(request, 1, "forced stop"), "forced stop");
    if ((recorder_reopen_path || recorder_start_path) && !recorder_handle) {
        // before its first block or between two files of a rate change: the recording ends here
        recorder_reopen_path.reset();
        recorder_start_path.reset();
        recorder_release_folder();
        emit_info(rm::info_message(rc::RECORDING_COMPLETE, request_id.load()));
        return;
    }
    if (!recorder_handle)
        return;
    // A stop before the first block also cancels the fade-in, because recorder() closes only when
    // this flag is off.
    recorder_open_flag = false;
    if (force)
        recorder_close(true);
    else
        recorder_close_flag = true;
}

// Without report the recording goes on or is replaced, so the folder stays held and no completion
// is sent; a failure is told either way.
void RadioOutputStage::recorder_close(bool report)
{
    recorder_close_flag = false;
    if (const std::string why = recorder_finish(); !why.empty()) {
        recorder_failed(why);
        return;
    }
    if (!report)
        return;
    // the status line said where it went on: now where it ended
    if (std::exchange(recorder_continued, false))
        emit_info(rm::info_message(rc::PLAYBACK_STATUS, request_id.load(),
                                   "Recording ended in " + user_text::quoted(recorder_where(recorder_path))));
    recorder_release_folder();
    emit_info(rm::info_message(rc::RECORDING_COMPLETE, request_id.load()));
}

std::string RadioOutputStage::recorder_finish()
{
    // Handle and take leave the members first. recorder_failed calls this function again, and that
    // second call finds no take and returns, so nothing is closed twice.
    SNDFILE* file = std::exchange(recorder_handle, nullptr);
    const std::unique_ptr<take_file::TakeFile> take = std::move(recorder_take);
    if (!take)
        return {};
    std::string why;
    const bool closed = !file || sf_close(file) == 0;
    // Read after sf_close, because closing can still write the header and fail doing so.
    const int failed = take->error();
    // what was written goes to the drive, also after a failure
    const int unsynced = take->sync();
    // A failed close is named first, then a vanished file, then a write or sync error, of which
    // the write error comes first.
    const take_file::Gone gone = take->gone();
    const std::string where = recorder_where(take->path());
    if (!closed)
        why = "Could not close file " + user_text::quoted(where) + ".";
    else if (gone != take_file::Gone::no)
        why = gone_text(gone, where);
    else if (failed || unsynced)
        why = "Could not write to file " + user_text::quoted(where) + ": " + std::strerror(failed ? failed : unsynced);
    const std::string& head = take->head();
    // Sent after a failure as well, so the receiver learns the size, the head and the frame count
    // of what was kept.
    emit_info(rm::info_message(rc::RECORDING_WRITTEN, request_id.load(), take->path(), take->size(),
                               Record::binary(std::vector<std::uint8_t>(head.begin(), head.end())), recorder_frames));
    return why;
}

void RadioOutputStage::recorder_failed(const std::string& text)
{
    // the recording ends here, playback goes on: a playback error would halt it;
    // what the file holds by now is kept, on the drive
    recorder_finish();
    recorder_release_folder();
    recorder_close_flag = false;
    recorder_open_flag = false;
    recorder_frames_left.reset();
    log("output stage: " + text);
    emit_info(rm::info_message(rc::RECORDING_COMPLETE, request_id.load(), text));
}

bool RadioOutputStage::recorder_open_pending(std::optional<std::string>& pending)
{
    const std::string path = *pending;
    // Cleared before the attempt, so a path that cannot be opened is not tried again with each
    // block.
    pending.reset();
    recorder_open(path);
    return recorder_handle != nullptr;
}

void RadioOutputStage::recorder_continues()
{
    recorder_continued = true;
    emit_info(rm::info_message(rc::PLAYBACK_STATUS, request_id.load(),
                               "Recording continues in " + user_text::quoted(recorder_where(recorder_path))));
}

bool RadioOutputStage::recorder_next_part()
{
    if (const std::string why = recorder_finish(); !why.empty()) {
        recorder_failed(why);
        return false;
    }
    // recorder_open clears the close flag, so a stop already asked for is remembered across it.
    const bool stopping = recorder_close_flag;
    recorder_open(recorder_asked_path);
    if (!recorder_handle)
        return false;
    // the take goes on as it was: no fade in, a stop asked still due
    recorder_open_flag = false;
    recorder_close_flag = stopping;
    log("output stage: the take reached the most a WAV file holds, recording goes on in " + recorder_where(recorder_path));
    recorder_continues();
    return true;
}

void RadioOutputStage::recorder(std::span<const float> data_l, std::span<const float> data_r)
{
    // A recording of fixed length starts here. If its file cannot be opened, recorder_open has
    // already reported that.
    if (recorder_start_path && !recorder_open_pending(recorder_start_path))
        return;
    if (recorder_reopen_path) {
        if (!recorder_open_pending(recorder_reopen_path))
            return;
        log("output stage: the audio rate changed, recording goes on in " + recorder_where(recorder_path));
        recorder_continues();
    }
    if (const take_file::Gone gone = recorder_take->found_gone(); gone != take_file::Gone::no) {
        recorder_failed(gone_text(gone, recorder_where(recorder_path)));
        return;
    }
    // With 300 frames left and a block of 400, 300 are written and the recording closes; a block
    // of exactly 300 closes it too.
    const bool at_limit = recorder_frames_left && *recorder_frames_left <= std::ssize(data_l);
    const std::size_t n = at_limit ? static_cast<std::size_t>(*recorder_frames_left) : data_l.size();
    const int channels = recorder_channels;
    scratch_.resize(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        if (channels == 2) {
            scratch_[2 * i] = data_l[i];
            scratch_[2 * i + 1] = data_r.empty() ? data_l[i] : data_r[i];
        } else {
            // A mono file takes the average of both sides; a stereo file repeats a mono block on
            // both.
            scratch_[i] = data_r.empty() ? data_l[i] : 0.5f * (data_l[i] + data_r[i]);
        }
    }
    const double last = n > 1 ? static_cast<double>(n - 1) : 0.0;
    // a recording that reaches its length ends like a stop: faded out, not in
    const bool closing = at_limit || (!recorder_open_flag && recorder_close_flag);
    // Closing wins over opening, so a recording that ends within its first block is faded out
    // only.
    const bool opening = !closing && recorder_open_flag;
    if (opening || closing) {
        for (std::size_t i = 0; i < n; ++i) {
            const double ramp = last > 0 ? static_cast<double>(i) / last : 0.0;
            // With one sample there is no ramp: it is silenced when opening and kept as it is when
            // closing.
            const float g = static_cast<float>(opening ? ramp : (last > 0 ? 1.0 - ramp : 1.0));
            for (int c = 0; c < channels; ++c)
                scratch_[i * channels + c] *= g;
        }
    }
    recorder_open_flag = false;
    // a file ends before its header could no longer count it
    const auto frame_bytes = static_cast<std::uint64_t>(2 * channels);
    // Room is counted in whole frames of 2 bytes per channel: 10 bytes left in a stereo part hold
    // 2 frames. What does not fit goes to the next part in another turn.
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t size = recorder_take->size();
        const std::uint64_t room = size < recorder_part_bytes ? (recorder_part_bytes - size) / frame_bytes : 0;
        if (room == 0) {
            // A file with no frames yet and already no room would lead to one new file after
            // another, so the recording fails here.
            if (recorder_frames == 0) {
                recorder_failed("Could not write to file " + user_text::quoted(recorder_where(recorder_path)) + ": " +
                                std::strerror(EFBIG));
                return;
            }
            if (!recorder_next_part())
                return;
            continue;
        }
        const auto part = static_cast<sf_count_t>(std::min<std::uint64_t>(n - done, room));
        const sf_count_t wrote = sf_writef_float(recorder_handle, scratch_.data() + done * channels, part);
        // A short write still counts the frames that were written, as recorder_finish reports this
        // number.
        recorder_frames += std::max<sf_count_t>(wrote, 0);
        if (wrote != part) {
            const int error = recorder_take->error();
            recorder_failed("Could not write to file " + user_text::quoted(recorder_where(recorder_path)) + ": " +
                            (error ? std::string(std::strerror(error)) : sndfile_reason(recorder_handle)));
            return;
        }
        done += static_cast<std::size_t>(part);
    }
    if (recorder_frames_left)
        *recorder_frames_left -= static_cast<std::int64_t>(n);
    if (closing)
        recorder_close(true);
}

// ---- copies

void RadioOutputStage::forward_remote_audio(std::int64_t id, std::int64_t sample_rate, std::span<const float> frames)
{
    // Runs on the forwarder's thread, so the conversion to 16 bits does not hold up the sound
    // callback.
    if (!queue_remote_audio)
        return;
    const auto bytes = pcm16_bytes(frames);
    radio_queue::put_lossy(queue_remote_audio, Record::array({id, sample_rate, Record::binary(bytes)}),
                           LIMIT_REMOTE_AUDIO, "queue_remote_audio");
}

void RadioOutputStage::send_aux_audio(std::span<const float> data_l, std::span<const float> data_r,
                                      bool restart_flag)
{
    if (!aux_audio_enabled || !queue_aux_audio)
        return;
    rm::AuxAudioBlock aux;
    aux.request_id = request_id.load();
    aux.restart_flag = restart_flag;
    aux.sample_rate = sample_rate_af.load();
    aux.data.resize(2 * data_l.size());
    for (std::size_t i = 0; i < data_l.size(); ++i) {
        aux.data[2 * i] = data_l[i];
        // The auxiliary block has two channels in either case; a mono one repeats its samples.
        aux.data[2 * i + 1] = data_r.empty() ? data_l[i] : data_r[i];
    }
    radio_queue::put_lossy(queue_aux_audio, rm::to_record(aux), radio_queue::LIMIT_CARRIER_ANALYZER,
                           "queue_carrier_analyzer_in");
}

// ---- process entry

void start(Queue queue_in, Queue queue_out, Queue queue_info, radio_shm::PipelineCredit credit,
           Queue queue_remote_audio, Queue queue_aux_audio)
{
    osapi_process::set_priority(osapi_process::PRIO_ABOVE_NORMAL);
    RadioOutputStage stage(std::move(queue_in), std::move(queue_out), std::move(queue_info), std::move(credit),
                           std::move(queue_remote_audio), std::move(queue_aux_audio));
    // Returns after an "end" request; a delivery failure leaves it as an exception.
    stage.run();
}

}  // namespace radioOutputStage
