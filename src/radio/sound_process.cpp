/*
 * Runs PortAudio in a child process and gives its caller bounded calls and shared-memory streams.
 * Numbered requests go out on one queue and answers return on another; the worker serves them one
 * at a time, in order. Samples bypass the queues: ProcessStream fills slots of a shared segment,
 * and the worker's PortAudio callback copies them out and wakes the filler through a futex. A
 * process that misses its bound is killed, and the next call starts another with a higher start
 * count, by which streams of the former one know that they are lost.
 */
#include "radio/sound_process.h"

#include "base/debug.h"

#include <portaudio.h>

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

namespace sound_process {

namespace {

namespace sdl = sound_device_listing;
using sound_output_device::OutputStream;
using sound_output_device::StreamCallback;
using sound_output_device::TimeInfo;

// ---- the shared segment of a stream: a header, then its block slots

// Byte offsets of the header's words; each slot starts with its own words
// (frames filled, the time information and status of the callback that took
// it), then frames x channels float32 samples.
constexpr std::size_t CALLBACKS = 0;  // u32, futex word: the device's callbacks so far
// TAKEN and FILLED only grow, and each has one writer: the device callback for TAKEN, the caller's
// side for FILLED. FILLED greater than TAKEN means that a block is ready, so no lock is needed
// between the processes.
constexpr std::size_t TAKEN = 8;      // u64: slots the device took
constexpr std::size_t FILLED = 16;    // u64: slots filled for it
constexpr std::size_t HEADER_BYTES = 64;
constexpr std::size_t SLOT_FRAMES = 0;    // u32
constexpr std::size_t SLOT_DAC = 8;       // f64
constexpr std::size_t SLOT_CURRENT = 16;  // f64
constexpr std::size_t SLOT_STATUS = 24;   // u64
constexpr std::size_t SLOT_HAS_TIME = 32; // u32
constexpr std::size_t SLOT_HEADER_BYTES = 64;
constexpr std::uint64_t SLOTS = 4;

struct Layout {
    unsigned long frames = 0;
    int channels = 0;

    std::size_t slot_bytes() const
    {
        // Sample bytes are rounded up to a multiple of 64, so every slot starts at such a multiple
        // within the segment. 441 stereo frames take 3528 bytes, rounded to 3584, plus 64 for the
        // slot's header: 3648.
        return SLOT_HEADER_BYTES + ((std::size_t(frames) * std::size_t(channels) * sizeof(float) + 63) / 64) * 64;
    }
    std::size_t bytes() const { return HEADER_BYTES + SLOTS * slot_bytes(); }
    // Block numbers run on and wrap onto the four slots: block 5 lies in slot 1. Both processes
    // must compute this from the same frames and channels.
    std::size_t slot(std::uint64_t n) const { return HEADER_BYTES + (n % SLOTS) * slot_bytes(); }
    float* samples(const process_context::SharedSegment& s, std::uint64_t n) const
    {
        return reinterpret_cast<float*>(s.data() + slot(n) + SLOT_HEADER_BYTES);
    }
};

// Shared (not process-private) futexes: the word lives in memory two processes map.
void wait_while_equal(std::uint32_t* word, std::uint32_t expected, double seconds)
{
    // The kernel sleeps only if the word still holds `expected`, so a change made after the caller
    // read it is not missed. The result is ignored, as the caller checks its condition again after
    // a wake, a timeout or a signal. 0.5 s becomes 0 s and 500000000 ns.
    const double whole = std::floor(seconds);
    const timespec timeout{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

void wake_all(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

std::uint32_t* callbacks_word(const process_context::SharedSegment& s)
{
    return reinterpret_cast<std::uint32_t*>(s.data() + CALLBACKS);
}

// ---- the worker

void check(PaError err)
{
    // Only negative values are errors: PortAudio also returns counts and yes/no results through
    // the same type, and those must pass.
    if (err < 0)
        throw std::runtime_error(Pa_GetErrorText(err));
}

Record encode(const std::vector<sdl::DeviceEntry>& list)
{
    Record out = Record::array();
    // A missing api travels as null, which keeps it distinct from an empty one; decode() relies on
    // this order of the three parts.
    for (const auto& e : list)
        out.push_back(Record::array({e.display_name, e.name, e.api ? Record(*e.api) : Record(nullptr)}));
    return out;
}

std::vector<sdl::DeviceEntry> decode(const Record& list)
{
    std::vector<sdl::DeviceEntry> out;
    for (const auto& e : list)
        out.push_back({e.at(0).get<std::string>(), e.at(1).get<std::string>(),
                       e.at(2).is_null() ? std::nullopt : std::optional(e.at(2).get<std::string>())});
    return out;
}

bool plays_stereo_at(PaDeviceIndex index, const PaDeviceInfo& info, double rate)
{
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info.defaultHighOutputLatency;
    return Pa_IsFormatSupported(nullptr, &out, rate) == paFormatIsSupported;
}

// The devices of the main list (stereo at 48000 and 24000 Hz) and of the
// auxiliary-output list (stereo at 48000 Hz).
Record list_devices()
{
#ifdef _WIN32
    const std::optional<std::string> only_api = "Windows DirectSound";
#else
    const std::optional<std::string> only_api;
#endif
    sdl::Lists lists;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count);
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!info || info->maxOutputChannels < 2)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        const std::string api = host ? host->name : "";
        if (only_api && api != *only_api)
            continue;
        const sdl::DeviceEntry entry{sdl::display_name(info->name, api), info->name, api};
        const bool at_48k = plays_stereo_at(d, *info, 48000);
        // The 24000 Hz probe is made only when 48000 Hz works, so the main list is a subset of the
        // auxiliary one. A device that plays 24000 Hz alone is in neither.
        if (at_48k && plays_stereo_at(d, *info, 24000))
            lists.main.push_back(entry);
        if (at_48k)
            lists.aux.push_back(entry);
    }
    return Record{{"main", encode(lists.main)}, {"aux", encode(lists.aux)}};
}

Record find_device(const std::string& name, const Record& api)
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count);
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!info)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        // A null api matches every host API. With an api given, a device whose host API cannot be
        // read is passed over rather than guessed at.
        if (api.is_string() && (!host || api.get<std::string>() != host->name))
            continue;
        if (info->maxOutputChannels > 0 && name == info->name)
            return d;
    }
    // Null means that no device matched, an ordinary answer and not an error; the caller's side
    // turns it into an empty optional.
    return nullptr;
}

Record default_output()
{
#ifdef _WIN32
    for (PaHostApiIndex h = 0; h < Pa_GetHostApiCount(); ++h) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(h);
        if (!api || std::string(api->name) != "MME")
            continue;
        for (int i = 0; i < api->deviceCount; ++i) {
            const PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(h, i);
            const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
            if (info && info->maxOutputChannels > 0)
                return d;
        }
    }
#endif
    // Null leaves the choice to open(), which then takes PortAudio's own default output. On
    // Windows it is reached only when no MME device has an output.
    return nullptr;
}

// One stream of the worker: PortAudio's callback copies the oldest filled
// slot and tells the caller's side which it took and when.
struct WorkerStream {
    process_context::SharedSegment memory;
    Layout layout;
    PaStream* stream = nullptr;

    ~WorkerStream()
    {
        // This body runs before the members are destroyed, so a stream still open here is closed
        // while the memory its callback uses still exists.
        if (stream)
            Pa_CloseStream(stream);
    }

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user)
    {
        auto* self = static_cast<WorkerStream*>(user);
        const auto& m = self->memory;
        float* out = static_cast<float*>(output);
        const std::size_t values = std::size_t(frames) * std::size_t(self->layout.channels);
        // Relaxed is enough, since this callback is the only writer of TAKEN. The acquire load of
        // FILLED below pairs with the release store in fill_next(), which makes the slot's samples
        // and frame count visible before they are copied.
        const std::uint64_t taken = m.atomic_at<std::uint64_t>(TAKEN).load(std::memory_order_relaxed);
        if (m.atomic_at<std::uint64_t>(FILLED).load(std::memory_order_acquire) > taken) {
            const std::size_t slot = self->layout.slot(taken);
            const std::size_t have = std::size_t(m.atomic_at<std::uint32_t>(slot + SLOT_FRAMES).load()) *
                                     std::size_t(self->layout.channels);
            // The device's buffer and the slot may differ in size: the copy stops at the shorter
            // one and the rest is silence. For a stereo buffer of 480 frames and a slot of 400,
            // 800 values are copied and 160 set to zero.
            const std::size_t copy = std::min(values, have);
            std::memcpy(out, self->layout.samples(m, taken), copy * sizeof(float));
            std::fill(out + copy, out + values, 0.0f);
            m.atomic_at<double>(slot + SLOT_DAC).store(time ? time->outputBufferDacTime : 0.0);
            m.atomic_at<double>(slot + SLOT_CURRENT).store(time ? time->currentTime : 0.0);
            m.atomic_at<std::uint64_t>(slot + SLOT_STATUS).store(flags);
            m.atomic_at<std::uint32_t>(slot + SLOT_HAS_TIME).store(time ? 1 : 0);
            // Stored last: from here on the caller's side may read the time and status above and
            // fill on, so all of them must be in place before.
            m.atomic_at<std::uint64_t>(TAKEN).store(taken + 1, std::memory_order_release);
        } else {
            // Nothing is filled: the device gets silence, and TAKEN stays, so the block that comes
            // late is played by a later callback instead of being skipped.
            std::fill(out, out + values, 0.0f);
        }
        // Counted even when no slot was taken, since stalled() judges by this count whether the
        // device still calls at all. It must change before the wake, or the pump could go back to
        // sleep on the old value.
        m.atomic_at<std::uint32_t>(CALLBACKS).fetch_add(1, std::memory_order_release);
        wake_all(callbacks_word(m));
        return paContinue;
    }
};

// Answers requests inside the sound process, holding PortAudio's state and the open streams by the
// id the caller chose. Errors leave answer() as exceptions, which sound_worker turns into error
// answers, so a failed call does not end the process.
class Worker {
public:
    ~Worker()
    {
        // Streams must be closed before PortAudio is terminated, as their destructors still call
        // into it.
        streams_.clear();
        if (started_)
            Pa_Terminate();
    }

    Record answer(const Record& request)
    {
        const std::string call = request.at(0).get<std::string>();
        if (call == "start") {
            if (!started_) {
                check(Pa_Initialize());
                started_ = true;
            }
            return nullptr;
        }
        if (call == "refresh") {
            // All open streams go first, and their ids then answer "no such stream". started_ is
            // cleared before PortAudio is initialised, so that after a failure the next request
            // tries again instead of calling into a library that is not running.
            streams_.clear();
            if (started_ && Pa_Terminate() < 0)
                debug::debug_print("sound process: PortAudio terminate failed");
            started_ = false;
            check(Pa_Initialize());
            started_ = true;
            return nullptr;
        }
        if (!started_) {  // its start failed: asked again
            check(Pa_Initialize());
            started_ = true;
        }
        if (call == "list")
            return list_devices();
        if (call == "find")
            return find_device(request.at(1).get<std::string>(), request.at(2));
        if (call == "default")
            return default_output();
        // From here on, every request carries a stream id as its second part.
        const int id = request.at(1).get<int>();
        if (call == "open")
            return open(id, request);
        const auto s = streams_.find(id);
        if (s == streams_.end())
            throw std::runtime_error("no such stream");
        PaStream* stream = s->second->stream;
        if (call == "start-stream") {
            check(Pa_StartStream(stream));
        } else if (call == "stop") {
            check(Pa_StopStream(stream));
        } else if (call == "abort") {
            check(Pa_AbortStream(stream));
        } else if (call == "close") {
            s->second->stream = nullptr;
            streams_.erase(s);
            check(Pa_CloseStream(stream));
        } else if (call == "active") {
            // The result is 1 for active, 0 for not active and negative for an error, so check()
            // must come before the comparison.
            const PaError r = Pa_IsStreamActive(stream);
            check(r);
            return r == 1;
        } else {
            throw std::runtime_error("unknown call " + call);
        }
        return nullptr;
    }

private:
    Record open(int id, const Record& request)
    {
        auto s = std::make_unique<WorkerStream>();
        const Record& device = request.at(2);
        s->layout.channels = request.at(3).get<int>();
        const double rate = request.at(4).get<double>();
        s->layout.frames = request.at(5).get<unsigned long>();
        s->memory = process_context::SharedSegment::open(request.at(6).get<std::string>());
        // Both sides derive the layout from the request's frames and channels. Checked before
        // PortAudio gets the stream, because its callback writes into the segment without bounds
        // checks.
        if (s->memory.size() < s->layout.bytes())
            throw std::runtime_error("the stream's shared memory is too small");
        const PaDeviceIndex index = device.is_null() ? Pa_GetDefaultOutputDevice() : device.get<int>();
        if (index == paNoDevice)
            throw std::runtime_error("no default output device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info)
            throw std::runtime_error("invalid device index");
        PaStreamParameters out{};
        out.device = index;
        out.channelCount = s->layout.channels;
        out.sampleFormat = paFloat32;
        out.suggestedLatency = info->defaultHighOutputLatency;
        // PortAudio keeps this pointer for the callback. Moving the unique_ptr into the map below
        // does not move the object, so the pointer stays valid.
        check(Pa_OpenStream(&s->stream, nullptr, &out, rate, s->layout.frames, paNoFlag, &WorkerStream::callback,
                            s.get()));
        const PaStreamInfo* si = Pa_GetStreamInfo(s->stream);
        const double latency = si ? si->outputLatency : 0.0;
        // Entered only once everything has succeeded; a failed open leaves no entry for its id.
        streams_[id] = std::move(s);
        return latency;
    }

    bool started_ = false;
    std::map<int, std::unique_ptr<WorkerStream>> streams_;
};

int sound_worker(process_context::WorkerStart& start)
{
    auto& requests = start.queues.at(0);
    auto& answers = start.queues.at(1);
    Worker worker;
    for (;;) {
        const Record request = requests.get();
        const std::int64_t number = request.at(0).get<std::int64_t>();
        // The first part is the request's number, which goes back with the answer; Worker sees
        // only the call and its arguments.
        Record call = Record::array();
        for (std::size_t i = 1; i < request.size(); ++i)
            call.push_back(request[i]);
        if (call.at(0) == "end")
            break;
        // Each request handled here gets exactly one answer, "ok" with a value or "error" with a
        // text. The caller's side measures its bounds by these answers, including those to
        // requests nobody waits for.
        try {
            answers.put(Record::array({number, "ok", worker.answer(call)}));
        } catch (const std::exception& e) {
            answers.put(Record::array({number, "error", e.what()}));
        }
    }
    process_context::flush_queues();
    return 0;
}

const process_context::WorkerRegistration registration(WORKER_KIND, &sound_worker);

// "5 s", "0.3 s": tenths where the bound has them
std::string seconds_text(double seconds)
{
    // Rounded to the nearest tenth before it is split: 2.26 gives 23 tenths and the text "2.3 s".
    const long tenths = std::lround(seconds * 10);
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

double now_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Monotonic time, so setting the system's clock neither triggers nor delays a bound. Only
    // differences between two readings have a meaning.
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string no_answer_text(double seconds)
{
    return "The sound system does not answer: it gave no answer within " + seconds_text(seconds) +
           "; try again once it answers.";
}

std::string slow_text(double seconds)
{
    return "The sound system is slow: it gave no answer within " + seconds_text(seconds) + "; waiting for it.";
}

std::string stalled_text(double seconds)
{
    return "It took no sound for " + seconds_text(seconds) +
           "; the sound system is started afresh at the next try.";
}

// ---- the caller's side of a stream

// The owner's callback runs on a thread of this side, one buffer ahead of
// the device: whenever the device has taken every slot filled, the next
// one is filled, with the time at which it will be heard.
class ProcessStream : public OutputStream {
public:
    ProcessStream(std::shared_ptr<SoundProcess> process, int id, int generation, process_context::SharedSegment memory,
                  Layout layout, double rate, double latency, Bounds bounds, StreamCallback callback)
        : process_(std::move(process)),
          id_(id),
          generation_(generation),
          memory_(std::move(memory)),
          layout_(layout),
          rate_(rate),
          latency_(latency),
          bounds_(bounds),
          callback_(std::move(callback))
    {
    }
    ~ProcessStream() override { close(); }

    void start() override
    {
        // The pump does not run yet, so filled_ still has a single user. If the call below throws,
        // no pump is started and started_ stays false.
        fill_next();  // the first block is heard as soon as the device starts
        process_->call(Record::array({"start-stream", id_}));
        // The stall clock starts only after the worker has answered, so the time the device needs
        // to start is not counted as a stall.
        stall_seen_ = callbacks();
        stall_since_ = now_seconds();
        started_ = true;
        pump_ = std::thread([this] { pump(); });
    }
    void stop() override { end_with("stop"); }
    void abort() override { end_with("abort"); }
    void close() override
    {
        if (closed_)
            return;
        // The empty call joins the pump without sending a stop; closing ends the sound by itself.
        // The request is sent without waiting, so a hanging sound system does not hold up close()
        // here, and an error in it is only logged.
        end_with("");
        closed_ = true;
        if (alive())
            process_->send(Record::array({"close", id_}));
    }
    bool active() const override
    {
        // Without this check, call() would start a new process, which knows nothing of this
        // stream's id. is_lost() takes the exception as a loss.
        if (!alive())
            throw std::runtime_error("the sound process ended");
        return process_->call(Record::array({"active", id_})).get<bool>();
    }
    double latency() const override { return latency_; }
    bool stalled() override
    {
        if (!started_ || !pump_.joinable())
            return false;
        const std::uint32_t seen = callbacks();
        const double now = now_seconds();
        // Any change of the count restarts the clock. With a slow bound of 2 s, a count last seen
        // to change at 10.0 and still the same at 12.0 is a stall. The stream must be polled for
        // this to work, as nothing else moves the clock.
        if (seen != stall_seen_) {
            stall_seen_ = seen;
            stall_since_ = now;
            return false;
        }
        if (now - stall_since_ < bounds_.slow)
            return false;
        process_->end();  // its stop would wait on the callback that does not return
        return true;
    }

private:
    // A process started again since this stream was opened does not hold it: opened at start count
    // 1, the stream is gone once the count is 2, even though a process is running.
    bool alive() const { return process_->running() && process_->started() == generation_; }
    std::uint32_t callbacks() const
    {
        return memory_.atomic_at<std::uint32_t>(CALLBACKS).load(std::memory_order_acquire);
    }

    void end_with(const char* call)
    {
        if (pump_.joinable()) {
            // Set before the wake, so a woken pump sees it. After the join the callback is not
            // called any more, which lets the owner release what it uses. The callback itself must
            // not stop the stream, as the pump cannot join itself.
            stopping_ = true;
            wake_all(callbacks_word(memory_));
            pump_.join();
        }
        if (*call && started_ && alive())
            process_->send(Record::array({call, id_}));
        started_ = false;
    }

    void fill_next()
    {
        const auto& m = memory_;
        TimeInfo time;
        const TimeInfo* when = nullptr;
        unsigned long status = 0;
        // Time and status come from the callback that took the previous block, so the first block
        // has neither. The new block is heard one block later: a DAC time of 10.00 s with 480
        // frames at 48000 Hz gives 10.01 s.
        if (filled_ > 0) {
            const std::size_t before = layout_.slot(filled_ - 1);
            if (m.atomic_at<std::uint32_t>(before + SLOT_HAS_TIME).load()) {
                time.output_buffer_dac_time = m.atomic_at<double>(before + SLOT_DAC).load() + double(layout_.frames) / rate_;
                time.current_time = m.atomic_at<double>(before + SLOT_CURRENT).load();
                when = &time;
            }
            status = static_cast<unsigned long>(m.atomic_at<std::uint64_t>(before + SLOT_STATUS).load());
        }
        // The samples are written straight into the shared slot. Status 0 is passed as a null
        // pointer, so the callback must check both pointers before it reads them.
        callback_(layout_.samples(m, filled_), layout_.frames, when, status ? &status : nullptr);
        m.atomic_at<std::uint32_t>(layout_.slot(filled_) + SLOT_FRAMES).store(static_cast<std::uint32_t>(layout_.frames));
        ++filled_;
        // Published last, with release: the device callback may copy the slot as soon as it sees
        // the new count.
        m.atomic_at<std::uint64_t>(FILLED).store(filled_, std::memory_order_release);
    }

    void pump()
    {
        for (;;) {
            // Read before TAKEN is looked at: a callback arriving in between changes the word, and
            // the wait below returns at once instead of missing it.
            const std::uint32_t seen = callbacks();
            if (stopping_)
                return;
            // Refilled only when every filled block has been taken, so at most one block waits
            // although there are four slots. This keeps the delay short, at the price that a late
            // callback is heard as silence.
            if (memory_.atomic_at<std::uint64_t>(TAKEN).load(std::memory_order_acquire) >= filled_) {
                fill_next();
                continue;
            }
            // A stop does not change the word, so its wake is lost if it comes just before the
            // sleep. The 0.5 s limit makes the pump look at stopping_ again even then, and also
            // when the device no longer calls.
            wait_while_equal(callbacks_word(memory_), seen, 0.5);
        }
    }

    std::shared_ptr<SoundProcess> process_;
    const int id_;
    const int generation_;
    process_context::SharedSegment memory_;
    const Layout layout_;
    const double rate_;
    const double latency_;
    const Bounds bounds_;
    StreamCallback callback_;
    std::uint64_t filled_ = 0;  // the pump's, or the starter's before it runs
    std::thread pump_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    bool closed_ = false;
    std::uint32_t stall_seen_ = 0;
    double stall_since_ = 0;
};

// ---- the caller's side of the process

SoundProcess::SoundProcess(std::string kind, Bounds bounds)
    : log([](const std::string& line) { debug::debug_print(line); }),
      kind_(std::move(kind)),
      bounds_(bounds),
      interrupt_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (interrupt_fd_ < 0)
        throw std::runtime_error("cannot wait for the sound system");
}

SoundProcess::~SoundProcess()
{
    {
        std::lock_guard lock(mutex_);
        if (running_)
            end_locked("");
    }
    ::close(interrupt_fd_);
}

void SoundProcess::interrupt()
{
    // Takes no lock, because call() holds mutex_ for as long as it waits. The count stays in the
    // eventfd until it is read, so an interrupt sent before a call ends that call.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(interrupt_fd_, &one, sizeof one);
}

void SoundProcess::start_locked()
{
    auto& context = process_context::get_context();
    // New queues for each process, so an answer left over from an ended one cannot be taken for an
    // answer of this one.
    requests_ = context.make_queue();
    answers_ = context.make_queue();
    worker_ = context.start_worker(kind_, Record::object(), {requests_, answers_});
    running_ = true;
    // This count is the generation by which a stream recognises the process it was opened in.
    ++started_;
    slow_told_ = false;
    pending_.clear();
    // Not waited for: a failed start is logged when its answer is read, and the worker tries again
    // at the next request that needs PortAudio.
    send_locked(Record::array({"start"}), false);
}

void SoundProcess::end_locked(const std::string& why)
{
    if (!why.empty())
        log("sound process: " + why + "; ended");
    // Killed rather than asked to leave, since the worker may be stuck inside PortAudio and would
    // not read a request. An empty reason ends it without a log line.
    worker_.kill();
    worker_.join(bounds_.last);
    worker_ = {};
    requests_ = {};
    answers_ = {};
    running_ = false;
    pending_.clear();
}

std::int64_t SoundProcess::send_locked(const Record& request, bool waited)
{
    const std::int64_t number = next_number_++;
    Record framed = Record::array({number});
    for (const auto& part : request)
        framed.push_back(part);
    // The clock belongs to the request at the front. With others still pending it keeps running,
    // or a steady flow of new requests would hide a worker that hangs.
    if (pending_.empty())
        turn_since_ = now_seconds();
    pending_.push_back({number, waited});
    requests_.put(framed);
    return number;
}

void SoundProcess::take_answer_locked(const Record& answer, std::optional<Record>& mine, std::int64_t number)
{
    const std::int64_t n = answer.at(0).get<std::int64_t>();
    // Answers come in order, so requests numbered below this one will get none any more. With 4, 5
    // and 6 pending, answer 5 removes 4 and 5 and leaves 6.
    while (!pending_.empty() && pending_.front().number <= n) {
        const Pending done = pending_.front();
        pending_.pop_front();
        if (done.number != n)
            continue;
        if (n == number)
            mine = answer;
        else if (answer.at(1) == "error")
            log("sound process: " + answer.at(2).get<std::string>());
    }
    // The worker handles one request at a time, so the next one's turn begins now and gets the
    // full bound.
    turn_since_ = now_seconds();
}

void SoundProcess::prepare()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        start_locked();
}

Record SoundProcess::call(const Record& request)
{
    std::unique_lock lock(mutex_);
    // An earlier request sent without waiting may have been stuck since. The process is then
    // replaced at once, instead of letting this call wait out a bound of its own behind it.
    if (running_ && !pending_.empty() && now_seconds() - turn_since_ > bounds_.last)
        end_locked("a request had no answer within " + seconds_text(bounds_.last));
    if (!running_)
        start_locked();
    const double asked = now_seconds();
    const std::int64_t number = send_locked(request, true);
    std::optional<Record> mine;
    std::vector<int> wakes{interrupt_fd_};
    if (worker_.wait_fd() >= 0)
        wakes.push_back(worker_.wait_fd());
    while (!mine) {
        std::uint64_t interrupts = 0;
        // The descriptor does not block, so this is a mere look; reading also resets the count,
        // and one interrupt ends one call. The process is ended with it, since its answer would
        // find nobody waiting.
        if (::read(interrupt_fd_, &interrupts, sizeof interrupts) == sizeof interrupts) {
            end_locked("");
            throw Interrupted("the sound system was not waited for");
        }
        const double now = now_seconds();
        // Time spent on earlier requests is not charged to this one. Asked at 100 behind a request
        // answered at 103, with a last bound of 5 s, the call gives up at 108, not at 105.
        const double turn = std::max(turn_since_, asked);
        if (now - turn >= bounds_.last) {
            end_locked("no answer to " + request.at(0).get<std::string>() + " within " + seconds_text(bounds_.last));
            throw NoAnswer(no_answer_text(bounds_.last));
        }
        // Told once per process, as start_locked() clears the flag. on_slow runs on the calling
        // thread with mutex_ held, so it must not use this object's locking methods.
        if (now - turn >= bounds_.slow && !slow_told_) {
            slow_told_ = true;
            if (on_slow)
                on_slow();
        }
        // Sleeps until the slow bound first and, once that has been told, until the last one.
        const double until = turn + (slow_told_ ? bounds_.last : bounds_.slow);
        if (auto answer = answers_.get(std::max(0.0, until - now), wakes)) {
            take_answer_locked(*answer, mine, number);
            continue;
        }
        // The process has ended, but answers it sent before may still be queued. They are read
        // before the call is given up, and one of them may be the answer awaited.
        if (worker_.join(0.0)) {
            while (auto late = answers_.get(0.0))
                take_answer_locked(*late, mine, number);
            if (mine)
                break;
            end_locked("the process ended without an answer");
            throw std::runtime_error("the sound process ended without an answer");
        }
    }
    if (mine->at(1) == "error")
        throw std::runtime_error(mine->at(2).get<std::string>());
    return mine->at(2);
}

void SoundProcess::send(const Record& request)
{
    // Waits for a call in progress, which holds the mutex. Without a running process the request
    // is dropped: it concerns streams that ended with the process, and starting a new one for it
    // would be pointless.
    std::lock_guard lock(mutex_);
    if (running_)
        send_locked(request, false);
}

bool SoundProcess::check()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        return false;
    std::optional<Record> none;
    // Reads the answers to requests sent without waiting, which logs their errors and moves the
    // clock on. Only then can the age of the front request tell whether the process hangs; true
    // means that it was ended here.
    while (auto answer = answers_.get(0.0))
        take_answer_locked(*answer, none, 0);
    if (pending_.empty() || now_seconds() - turn_since_ <= bounds_.last)
        return false;
    end_locked("a request had no answer within " + seconds_text(bounds_.last));
    return true;
}

void SoundProcess::end()
{
    std::lock_guard lock(mutex_);
    if (running_)
        end_locked("ended by its caller");
}

bool SoundProcess::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

int SoundProcess::started() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

const Bounds& SoundProcess::bounds() const { return bounds_; }

pid_t SoundProcess::pid() const
{
    std::lock_guard lock(mutex_);
    return worker_.pid();
}

sound_device_listing::Lists SoundProcess::list()
{
    const Record answer = call(Record::array({"list"}));
    return {decode(answer.at("main")), decode(answer.at("aux"))};
}

std::unique_ptr<OutputStream> SoundProcess::open_stream(std::optional<int> device, int channels, double sample_rate,
                                                        unsigned long frames, StreamCallback callback)
{
    const Layout layout{frames, channels};
    // Created on this side and opened by the worker under its name. If the call below throws, the
    // local object goes and no stream is made.
    auto memory = process_context::SharedSegment::create(layout.bytes());
    int id = 0;
    {
        // Held only for the id, as call() takes the same mutex itself.
        std::lock_guard lock(mutex_);
        id = next_stream_++;
    }
    const Record latency = call(Record::array({"open", id, device ? Record(*device) : Record(nullptr), channels,
                                               sample_rate, frames, memory.name()}));
    // shared_from_this() needs a process owned by a shared_ptr, as this_process() makes it. The
    // stream shares that ownership, so its process object outlives a replacement by use_process().
    return std::make_unique<ProcessStream>(shared_from_this(), id, started(), std::move(memory), layout, sample_rate,
                                           latency.get<double>(), bounds_, std::move(callback));
}

namespace {

struct Current {
    std::mutex mutex;
    std::shared_ptr<SoundProcess> process;
};

Current& current()
{
    static Current c;
    return c;
}

}  // namespace

SoundProcess& this_process()
{
    auto& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.process)
        c.process = std::make_shared<SoundProcess>();
    // The reference outlives the lock, so it is good only until use_process() replaces the process
    // and no stream holds the old one.
    return *c.process;
}

void use_process(std::string kind, Bounds bounds)
{
    auto& c = current();
    std::lock_guard lock(c.mutex);
    // Streams already open keep the former process; only later calls through this_process() reach
    // the new one, which starts its worker at its first request.
    c.process = std::make_shared<SoundProcess>(std::move(kind), bounds);
}

}  // namespace sound_process
