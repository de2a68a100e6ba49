/*
 * Plays the received audio or the MPX signal on an auxiliary sound device. feed_af() and
 * feed_mpx() resample to the stream's rate, and push() cuts the result into fixed blocks in a ring
 * that callback() empties, one block per call, with queue_mutex_ guarding the ring. configure()
 * must come first, since it sets signal, rate and block size; what is fed while no stream is
 * enabled is dropped. check_stream() has to be called regularly, as it notices a lost device and
 * makes the timed tries to reopen it.
 */
#include "radio/aux_output.h"

#include "base/debug.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace aux_output {

namespace {

namespace sod = sound_output_device;

iir_design::Sos rds_prefilter()
{
    // The band lies around the 57 kHz RDS subcarrier. The fixed 192000 must stay equal to
    // sample_rate_of(MPX), the rate at which the filter runs.
    const double band[2] = {52000.0, 62000.0};
    return iir_design::butter_sos(4, band, iir_design::BType::bandpass, 192000.0);
}

double monotonic_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int sample_rate_of(const std::string& s)
{
    return s == MPX ? 192000 : 48000;
}

std::string signal(const std::string& device_name, const std::string& group, const std::string& wfm_signal)
{
    if (device_name.empty())
        return OFF;
    if (group == "WFM" && wfm_signal == MPX)
        return MPX;
    return AF;
}

// Within 0.25 of the target nothing changes. Otherwise a reduction applies at once and a rise goes
// a tenth of the way: from 1.0 with target 0.7, a peak of 1.4 gives 0.5, while a peak of 0.1 wants
// 7 and gives 0.9 + 0.7 = 1.6.
double next_scaling(double scaling, double peak, double target)
{
    if (!std::isfinite(peak))
        return scaling;
    const double scaled = peak * scaling;
    if (target - 0.25 < scaled && scaled < target + 0.25)
        return scaling;
    const double wanted = target / peak;
    const double next = wanted < scaling ? wanted : 0.9 * scaling + 0.1 * wanted;
    // to the nearest tenth of the stored value, as printf rounds it
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", next);
    return std::strtod(text, nullptr);
}

Devices portaudio_devices()
{
    Devices d;
    d.find_or_refresh = [](const std::string& name, const std::string& api) {
        return sod::find_or_refresh(name, api);
    };
    d.refresh = [] { sod::refresh(); };
    d.open = [](int device, int channels, double rate, unsigned long frames, sod::StreamCallback cb) {
        return sod::open_stream(device, channels, rate, frames, std::move(cb));
    };
    d.is_lost = [](sod::OutputStream& s) { return sod::is_lost(s); };
    d.now = monotonic_now;
    return d;
}

AuxOutput::AuxOutput(process_context::Queue queue_info_, Devices devices)
    : queue_info(std::move(queue_info_)), mpx_filter(rds_prefilter()), devices_(std::move(devices)),
      slots_(std::size_t(MAX_BLOCKS))
{
    reset_signal();
}

AuxOutput::~AuxOutput()
{
    // The stream's callback holds this object's address, so the stream must end first.
    stop();
}

void AuxOutput::configure(const std::string& name, const std::string& api, bool prefilter_, const std::string& output_signal)
{
    const bool changed = name != device_name || api != device_api || output_signal != signal_;
    // A new prefilter setting restarts the signal chain but by itself leaves an open stream
    // running.
    if (prefilter_ != prefilter) {
        prefilter = prefilter_;
        reset_signal();
    }
    // The same target needs nothing while a stream is open or a reopening is pending; if neither
    // holds, the call tries the device again.
    if (!changed && (stream || reopen.pending()))
        return;
    reopen.cancel();
    stop();
    open_failed_message_sent = false;
    enabled = false;
    device_name = name;
    device_api = api;
    signal_ = name.empty() ? OFF : output_signal;
    reset_signal();
    if (signal_ == OFF)
        return;
    stream_rate = sample_rate_of(signal_);
    blocksize = stream_rate / BLOCKS_PER_SECOND;
    enabled = start();
}

void AuxOutput::reset_signal()
{
    resampler.reset();
    // Rate 0 matches no rate that is fed, so the next resample() call sets up the converter again
    // and flushes the queue.
    resampler_rate = 0;
    buffer.clear();
    scaling = 1.0;
    mpx_filter.set_state(sosfilt::sosfilt_zi(rds_prefilter()));
}

std::vector<double> AuxOutput::resample(std::span<const float> data_in, bool restart_flag, double sample_rate,
                                        unsigned channels)
{
    if (restart_flag || sample_rate != resampler_rate) {
        reset_signal();
        flush();
        resampler_rate = sample_rate;
        if (sample_rate != double(stream_rate))
            resampler = std::make_unique<soxr_resampler::StreamResampler>(
                sample_rate, double(stream_rate), channels, soxr_resampler::Quality::HQ,
                soxr_resampler::Input::Float64, soxr_resampler::Output::Float64);
    }
    doubled_.assign(data_in.begin(), data_in.end());
    if (!resampler)
        return doubled_;
    // Sized for the largest possible output, then cut to the frames really produced.
    std::vector<double> out(channels * resampler->max_output_frames(data_in.size() / channels));
    out.resize(channels * resampler->process(doubled_, out));
    return out;
}

void AuxOutput::feed_mpx(std::span<const float> data_in, bool restart_flag, double sample_rate)
{
    if (!enabled || signal_ != MPX || sample_rate == 0)
        return;
    auto data = resample(data_in, restart_flag, sample_rate, 1);
    if (prefilter)
        mpx_filter.process(data, data);
    double peak = 0;
    for (const double v : data)
        peak = std::max(peak, std::abs(v));
    // Keeps silence from dividing by zero in next_scaling().
    peak = std::max(peak, 1e-9);
    scaling = next_scaling(scaling, peak, prefilter ? 0.7 : 0.4);
    std::vector<double> frames(2 * data.size());
    // The MPX signal has one channel, so each sample goes to both sides of the stereo stream.
    for (std::size_t i = 0; i < data.size(); ++i)
        frames[2 * i] = frames[2 * i + 1] = data[i] * scaling;
    push(frames);
}

void AuxOutput::feed_af(std::span<const float> data_in, bool restart_flag, double sample_rate)
{
    if (!enabled || signal_ != AF || sample_rate == 0)
        return;
    push(resample(data_in, restart_flag, sample_rate, 2));
}

void AuxOutput::push(std::span<const double> data)
{
    buffer.insert(buffer.end(), data.begin(), data.end());
    const std::size_t block_values = 2 * std::size_t(blocksize);
    if (block_values == 0)
        return;
    std::size_t at = 0;
    while (buffer.size() - at >= block_values) {
        {
            std::lock_guard g(queue_mutex_);
            // When the ring is full the oldest block is dropped, so the delay stays bounded if the
            // feed outruns the device.
            if (count_ >= std::size_t(MAX_BLOCKS)) {
                head_ = (head_ + 1) % slots_.size();
                --count_;
            }
            auto& slot = slots_[(head_ + count_) % slots_.size()];
            slot.resize(block_values);
            for (std::size_t i = 0; i < block_values; ++i)
                slot[i] = float(buffer[at + i]);
            ++count_;
        }
        at += block_values;
    }
    // An incomplete block waits in buffer for the next feed.
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
}

void AuxOutput::flush()
{
    {
        std::lock_guard g(queue_mutex_);
        head_ = 0;
        count_ = 0;
    }
    primed = false;
}

std::size_t AuxOutput::queued_blocks() const
{
    std::lock_guard g(queue_mutex_);
    return count_;
}

void AuxOutput::callback(float* outdata, unsigned long frames, const unsigned long* status)
{
    if (status && *status)
        log(fmt::format("AuxOutput: stream status {:#x}", *status));
    const std::size_t values = 2 * std::size_t(frames);
    std::unique_lock g(queue_mutex_);
    // Playing starts once PRIME_BLOCKS are queued, and running empty clears primed, so an underrun
    // brings one pause for refilling instead of a gap at each late block.
    if (!primed) {
        if (count_ < std::size_t(PRIME_BLOCKS)) {
            g.unlock();
            std::fill(outdata, outdata + values, 0.0f);
            return;
        }
        primed = true;
    }
    if (count_ == 0) {
        primed = false;
        g.unlock();
        std::fill(outdata, outdata + values, 0.0f);
        return;
    }
    const auto& slot = slots_[head_];
    const std::size_t copied = std::min(values, slot.size());
    std::memcpy(outdata, slot.data(), copied * sizeof(float));
    head_ = (head_ + 1) % slots_.size();
    --count_;
    g.unlock();
    std::fill(outdata + copied, outdata + values, 0.0f);
}

bool AuxOutput::start(bool report_failure)
{
    if (stream)
        stop();
    try {
        const auto device = devices_.find_or_refresh(device_name, device_api);
        if (!device)
            throw std::runtime_error("the device is not available");
        stream = devices_.open(*device, 2, double(stream_rate), static_cast<unsigned long>(blocksize),
                               [this](float* out, unsigned long frames, const sod::TimeInfo*,
                                      const unsigned long* status) { callback(out, frames, status); });
        stream->start();
    } catch (const std::exception& e) {
        // Opening may have succeeded before start() threw, so the half-started stream is closed
        // here.
        if (stream) {
            sod::close(*stream, "abort");
            stream.reset();
        }
        // One message at most until configure() clears the flag.
        if (report_failure && !open_failed_message_sent) {
            queue_info.put(radio_messages::info_message(
                radio_constants::AUX_OUTPUT_ERROR, 0,
                fmt::format("Could not open the auxiliary sound device {} ({}) for {} at {} Hz\n{}", device_name,
                            device_api, signal_, stream_rate, e.what())));
            open_failed_message_sent = true;
        }
        return false;
    }
    reopen.cancel();
    return true;
}

void AuxOutput::stop()
{
    if (!stream)
        return;
    // The stream is closed before the flush because its callback also changes the queue and
    // primed.
    sod::close(*stream, "abort");
    flush();
    stream.reset();
}

void AuxOutput::check_stream()
{
    // While a reopening is pending, nothing happens until its delay has run out.
    if (reopen.pending()) {
        if (reopen.due(devices_.now()))
            reopen_stream();
        return;
    }
    if (!stream || !devices_.is_lost(*stream))
        return;
    log("AuxOutput: the sound device ended the stream, reopening it");
    stop();
    enabled = false;
    reopen_stream();
}

void AuxOutput::reopen_stream()
{
    // True for the final try, the one whose failure is reported through queue_info; earlier
    // failures are just logged.
    const bool last = reopen.begin_try();
    devices_.refresh();
    enabled = start(last);
    if (enabled)
        return;
    const auto delay = reopen.failed(devices_.now());
    // No delay means that the tries are used up.
    if (!delay)
        log("AuxOutput: could not reopen the sound device, giving up");
    else
        log(fmt::format("AuxOutput: reopening the sound device failed, trying again in {:.1f} s", *delay));
}

}  // namespace aux_output
