#include "radio/sound_output_device.h"

#include "base/debug.h"
#include "radio/sound_device_listing.h"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sound_output_device {

namespace {

void check(PaError err)
{
    if (err < 0)
        throw std::runtime_error(Pa_GetErrorText(err));
}

// A PortAudio call that may wait on the sound system, run on a thread of its
// own. `undo` is run there after a call that succeeded once nobody waits
// for it any more.
struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool given_up = false;
    std::exception_ptr error;
};

struct Calls {
    std::mutex mutex;
    std::shared_ptr<Call> late;  // a call its caller has given up on, until it ends
    CallGate gate;
    double answer_seconds = sound_device_listing::ANSWER_SECONDS;
};

Calls& calls()
{
    static Calls c;
    return c;
}

// Throws the one line of no_answer_text while a call given up on runs.
void refuse_while_late(Calls& c)
{
    if (c.late) {
        std::lock_guard call_lock(c.late->mutex);
        if (!c.late->ended)
            throw std::runtime_error(sound_device_listing::no_answer_text());
    }
    c.late.reset();
}

// Runs `work` with the answer time as its bound. A call that has not ended
// by then keeps its thread (PortAudio can neither stop it nor be used
// beside it): this one and every call until it ends throw the one line of
// no_answer_text, so a sound system that does not answer is waited for once.
void bounded(const std::string& what, std::function<void()> work, std::function<void()> undo = {})
{
    auto& c = calls();
    std::function<void()> before;
    double seconds = 0;
    {
        std::lock_guard lock(c.mutex);
        refuse_while_late(c);
        if (c.gate)
            before = c.gate(what);
        seconds = c.answer_seconds;
    }
    auto call = std::make_shared<Call>();
    std::thread([call, before = std::move(before), work = std::move(work), undo = std::move(undo)] {
        std::exception_ptr error;
        try {
            if (before)
                before();
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(call->mutex);
        if (call->given_up && !error && undo) {
            lock.unlock();
            undo();
            lock.lock();
        }
        call->error = error;
        call->ended = true;
        call->changed.notify_all();
    }).detach();
    std::unique_lock lock(call->mutex);
    if (!call->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return call->ended; })) {
        call->given_up = true;
        lock.unlock();
        std::lock_guard calls_lock(c.mutex);
        c.late = call;
        debug::debug_print("sound_output_device: no answer to " + what + " within the wait");
        throw std::runtime_error(sound_device_listing::no_answer_text());
    }
    if (call->error)
        std::rethrow_exception(call->error);
}

std::atomic<bool>& initialized()
{
    static std::atomic<bool> done = false;
    return done;
}

class PortAudioStream : public OutputStream {
public:
    PortAudioStream(std::optional<int> device, int channels, double sample_rate, unsigned long frames,
                    StreamCallback callback)
        : callback_(std::move(callback))
    {
        ensure_initialized();
        const PaDeviceIndex index = device ? *device : Pa_GetDefaultOutputDevice();
        if (index == paNoDevice)
            throw std::runtime_error("no default output device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info)
            throw std::runtime_error("invalid device index");
        PaStreamParameters out{};
        out.device = index;
        out.channelCount = channels;
        out.sampleFormat = paFloat32;
        out.suggestedLatency = info->defaultHighOutputLatency;
        // a stream opened after its wait is closed where it was opened
        auto opened = std::make_shared<PaStream*>(nullptr);
        bounded(
            "opening the stream",
            [opened, out, sample_rate, frames, this] {
                check(Pa_OpenStream(opened.get(), nullptr, &out, sample_rate, frames, paNoFlag,
                                    &PortAudioStream::trampoline, this));
            },
            [opened] { Pa_CloseStream(*opened); });
        stream_ = *opened;
        if (const PaStreamInfo* si = Pa_GetStreamInfo(stream_))
            latency_ = si->outputLatency;
    }
    ~PortAudioStream() override
    {
        if (stream_)
            Pa_CloseStream(stream_);
    }

    void start() override { check(Pa_StartStream(stream_)); }
    void stop() override { check(Pa_StopStream(stream_)); }
    void abort() override { check(Pa_AbortStream(stream_)); }
    void close() override
    {
        PaStream* s = stream_;
        stream_ = nullptr;
        if (s)
            check(Pa_CloseStream(s));
    }
    bool active() const override
    {
        if (!stream_)
            return false;
        const PaError r = Pa_IsStreamActive(stream_);
        check(r);
        return r == 1;
    }
    double latency() const override { return latency_; }

private:
    static int trampoline(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                          PaStreamCallbackFlags flags, void* user)
    {
        auto* self = static_cast<PortAudioStream*>(user);
        TimeInfo t;
        if (time) {
            t.output_buffer_dac_time = time->outputBufferDacTime;
            t.current_time = time->currentTime;
        }
        const unsigned long status = flags;
        self->callback_(static_cast<float*>(output), frames, time ? &t : nullptr, flags ? &status : nullptr);
        return paContinue;
    }

    StreamCallback callback_;
    PaStream* stream_ = nullptr;
    double latency_ = 0.0;
};

}  // namespace

void ensure_initialized()
{
    if (!initialized()) {
        bounded("starting PortAudio", [] {
            check(Pa_Initialize());
            initialized() = true;
        });
        return;
    }
    auto& c = calls();
    std::lock_guard lock(c.mutex);
    refuse_while_late(c);
}

std::optional<int> default_device()
{
#ifdef _WIN32
    ensure_initialized();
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
    return std::nullopt;
}

std::optional<int> find(const std::string& name, const std::optional<std::string>& api)
{
    ensure_initialized();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count);
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!info)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        if (api && (!host || *api != host->name))
            continue;
        if (info->maxOutputChannels > 0 && name == info->name)
            return d;
    }
    return std::nullopt;
}

std::optional<int> find_or_refresh(const std::string& name, const std::optional<std::string>& api)
{
    if (auto d = find(name, api))
        return d;
    refresh();  // one without an answer leaves its call running: find tells so
    return find(name, api);
}

bool refresh()
{
    try {
        bounded("starting PortAudio again", [] {
            if (initialized().exchange(false))
                if (const PaError e = Pa_Terminate(); e < 0)
                    debug::debug_print(std::string("sound_output_device: PortAudio terminate failed: ") +
                                       Pa_GetErrorText(e));
            if (const PaError e = Pa_Initialize(); e < 0)
                debug::debug_print(std::string("sound_output_device: PortAudio initialize failed: ") +
                                   Pa_GetErrorText(e));
            else
                initialized() = true;
        });
    } catch (const std::exception& e) {
        debug::debug_print(std::string("sound_output_device: ") + e.what());
        return false;
    }
    return true;
}

bool is_lost(const OutputStream& stream)
{
    try {
        return !stream.active();
    } catch (const std::exception&) {
        return true;
    }
}

void close(OutputStream& stream, const std::string& how)
{
    try {
        if (how == "abort")
            stream.abort();
        else
            stream.stop();
    } catch (const std::exception& e) {
        debug::debug_print("sound_output_device: " + how + " failed: " + e.what());
    }
    try {
        stream.close();
    } catch (const std::exception& e) {
        debug::debug_print(std::string("sound_output_device: close failed: ") + e.what());
    }
}

std::unique_ptr<OutputStream> open_stream(std::optional<int> device, int channels, double sample_rate,
                                          unsigned long frames_per_buffer, StreamCallback callback)
{
    return std::make_unique<PortAudioStream>(device, channels, sample_rate, frames_per_buffer, std::move(callback));
}

void set_call_gate(CallGate gate, double answer_seconds)
{
    auto& c = calls();
    std::lock_guard lock(c.mutex);
    c.gate = std::move(gate);
    c.answer_seconds = answer_seconds;
}

bool wait_late_call(double seconds)
{
    auto& c = calls();
    std::shared_ptr<Call> call;
    {
        std::lock_guard lock(c.mutex);
        call = c.late;
    }
    if (!call)
        return true;
    std::unique_lock lock(call->mutex);
    return call->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return call->ended; });
}

bool ReopenSchedule::begin_try()
{
    due_at = 0.0;
    return failures >= 4;
}

std::optional<double> ReopenSchedule::failed(double now)
{
    if (failures >= 4) {
        cancel();
        return std::nullopt;
    }
    const double delay = DELAYS[failures];
    ++failures;
    due_at = now + delay;
    return delay;
}

void ReopenSchedule::cancel()
{
    due_at = 0.0;
    failures = 0;
}

}  // namespace sound_output_device
