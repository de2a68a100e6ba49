#include "radio/sound_output_device.h"

#include "base/debug.h"
#include "radio/sound_device_listing.h"

#include <portaudio.h>

#include <mutex>
#include <stdexcept>

namespace sound_output_device {

namespace {

void check(PaError err)
{
    if (err < 0)
        throw std::runtime_error(Pa_GetErrorText(err));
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
        check(Pa_OpenStream(&stream_, nullptr, &out, sample_rate, frames, paNoFlag, &PortAudioStream::trampoline,
                            this));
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

bool& initialized()
{
    static bool done = false;
    return done;
}

}  // namespace

// PortAudio is started in this process only once a worker has seen it start:
// a start that hangs would hold this thread and PortAudio's state for good,
// and every later try with them.
void ensure_initialized()
{
    if (!initialized()) {
        if (!sound_device_listing::answers())
            throw std::runtime_error(sound_device_listing::no_answer_text());
        check(Pa_Initialize());
        initialized() = true;
    }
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
    if (!refresh())
        throw std::runtime_error(sound_device_listing::no_answer_text());
    return find(name, api);
}

bool refresh()
{
    if (!sound_device_listing::answers()) {
        debug::debug_print("sound_output_device: " + sound_device_listing::no_answer_text());
        return false;
    }
    if (initialized()) {
        initialized() = false;
        if (const PaError e = Pa_Terminate(); e < 0)
            debug::debug_print(std::string("sound_output_device: PortAudio terminate failed: ") + Pa_GetErrorText(e));
    }
    if (const PaError e = Pa_Initialize(); e < 0)
        debug::debug_print(std::string("sound_output_device: PortAudio initialize failed: ") + Pa_GetErrorText(e));
    else
        initialized() = true;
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
