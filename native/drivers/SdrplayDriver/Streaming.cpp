// SdrplayDriver's receive side: the API's callbacks cut each tuner's samples
// into slots whose boundaries fall on sample numbers that are multiples of
// the slot length, so that slot k of both tuners of an RSPduo holds the same
// instants; the reader takes one slot position of every ring at a time.
// Lost samples (a full ring, a gap in the sample numbers) and tuners out of
// step come out as one overflow, after which every ring is emptied and
// filled again from a boundary.
#include "SdrplayDriver.hpp"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace sdrplay;

namespace {

// The API takes plain function pointers, so the driver object travels as cbContext. The final
// argument, 0 here and 1 for the other tuner, picks the entry of streams[] that receives the
// samples.
void _rx_callback_A(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params, unsigned int numSamples, unsigned int,
                    void* cbContext)
{
    static_cast<SdrplayDriver*>(cbContext)->rx_callback(xi, xq, params, numSamples, 0);
}

void _rx_callback_B(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params, unsigned int numSamples, unsigned int,
                    void* cbContext)
{
    static_cast<SdrplayDriver*>(cbContext)->rx_callback(xi, xq, params, numSamples, 1);
}

// Events come with the same cbContext as samples, the `this` that activateStream gives to Init, so
// the cast back is valid for as long as the driver outlives the running device.
void _ev_callback(sdrplay_api_EventT eventId, sdrplay_api_TunerSelectT tuner, sdrplay_api_EventParamsT* params,
                  void* cbContext)
{
    static_cast<SdrplayDriver*>(cbContext)->ev_callback(eventId, tuner, params);
}

// take samples into `out`, interleaved: as they come for CS16, scaled to
// floats for CF32 (two 16-bit units a float), a run at a time so that the
// loops become vector code.
void interleave(const short* __restrict xi, const short* __restrict xq, size_t take, bool shorts, short* out)
{
    if (shorts) {
        short* __restrict o = out;
        for (size_t i = 0; i < take; ++i) {
            o[2 * i] = xi[i];
            o[2 * i + 1] = xq[i];
        }
        return;
    }
    // Floats are built in a local array and copied over, since `out` is storage of shorts and
    // writing floats through a cast pointer would break the aliasing rules. A take of 1200 runs as
    // 512, 512 and 176 samples. Scaling turns -32768 into -1.0 and 32767 into just under 1.0.
    constexpr size_t kRun = 512;
    float run[2 * kRun];
    for (size_t at = 0; at < take; at += kRun) {
        const size_t n = std::min(kRun, take - at);
        for (size_t i = 0; i < n; ++i) {
            run[2 * i] = static_cast<float>(xi[at + i]) * (1.0f / 32768.0f);
            run[2 * i + 1] = static_cast<float>(xq[at + i]) * (1.0f / 32768.0f);
        }
        // A complex float sample fills four shorts, hence 4 * at: the second run starts at short
        // 2048.
        std::memcpy(out + 4 * at, run, n * 2 * sizeof(float));
    }
}

void sleep_microseconds(long long us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace

// Slots start empty but with their memory reserved, so the callback's resize need not allocate
// while samples arrive. Emptiness carries meaning later: rx_callback takes a non-empty slot at a
// boundary for a finished one.
SdrplayDriverStream::Channel::Channel(size_t slotCount, size_t slotCapacity)
    : slots(slotCount), firstSample(slotCount, 0)
{
    for (auto& slot : slots)
        slot.reserve(slotCapacity);
}

// Rings are added in the order of `chans`, so a position found by indexOf serves both channels and
// channelBuffers. With chans {1, 0}, ring 0 belongs to channel 1.
SdrplayDriverStream::SdrplayDriverStream(const std::vector<size_t>& chans, size_t numBuffers, size_t bufferSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    channels = chans;
    for (size_t i = 0; i < chans.size(); ++i)
        channelBuffers.emplace_back(numBuffers, bufferSize);
}

int SdrplayDriverStream::indexOf(size_t channel) const
{
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i] == channel)
            return static_cast<int>(i);
    return -1;
}

// The slowest ring decides: with 3 slots filled in one and 2 in the other, 2 can be read. The
// caller holds the mutex, as `filled` is changed by both callback and reader.
size_t SdrplayDriverStream::readyCount() const
{
    if (channelBuffers.empty())
        return 0;
    size_t n = channelBuffers.front().filled;
    for (const auto& ch : channelBuffers)
        n = std::min(n, ch.filled);
    return n;
}

// Compares the sample number stored when each ring began this slot. Equal slot positions alone
// prove nothing, because one ring may have started a boundary later than the other.
bool SdrplayDriverStream::slotsAligned(size_t handle) const
{
    for (const auto& ch : channelBuffers)
        if (ch.firstSample[handle] != channelBuffers.front().firstSample[handle])
            return false;
    return true;
}

// Call with the mutex held. Read and write indexes go back to 0 together, since one readIndex
// serves all rings. Clearing `expecting` keeps the next block from being taken for a gap, and
// awaitingBoundary makes each ring skip samples up to the next multiple of the slot length.
void SdrplayDriverStream::drain()
{
    readIndex = 0;
    for (auto& ch : channelBuffers) {
        ch.awaitingBoundary = true;
        ch.expecting = false;
        ch.writeIndex = 0;
        ch.filled = 0;
        for (auto& slot : ch.slots)
            slot.clear();
    }
}

// The handle is used as a lookup key and not dereferenced, so one that was closed yields null. The
// returned shared_ptr keeps the stream alive for the caller even if closeStream erases the map
// entry meanwhile.
std::shared_ptr<SdrplayDriverStream> SdrplayDriver::streamOf(SoapySDR::Stream* stream) const
{
    std::lock_guard<std::mutex> lock(handedOutMutex);
    const auto it = handedOut.find(reinterpret_cast<SdrplayDriverStream*>(stream));
    return it == handedOut.end() ? nullptr : it->second;
}

std::vector<std::string> SdrplayDriver::getStreamFormats(int, size_t) const { return {SOAPY_SDR_CS16, SOAPY_SDR_CF32}; }

std::string SdrplayDriver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    fullScale = 32767;
    return SOAPY_SDR_CS16;
}

SoapySDR::ArgInfoList SdrplayDriver::getStreamArgsInfo(int, size_t) const { return {}; }

SoapySDR::Stream* SdrplayDriver::setupStream(int, const std::string& format, const std::vector<size_t>& channels,
                                             const SoapySDR::Kwargs&)
{
    const size_t allowed = isDualTuner() ? 2 : 1;
    const std::vector<size_t> wanted = channels.empty() ? std::vector<size_t>{0} : channels;
    // The size is tested first, so wanted[1] is read just when it exists; the empty list has
    // already become channel 0.
    if (wanted.size() > allowed || wanted[0] >= allowed || (wanted.size() == 2 && wanted[1] >= allowed))
        throw std::runtime_error("setupStream invalid channel selection");
    if (wanted.size() == 2 && wanted[0] == wanted[1])
        throw std::runtime_error("setupStream duplicate channel selection");
    if (format != SOAPY_SDR_CS16 && format != SOAPY_SDR_CF32)
        throw std::runtime_error("setupStream invalid format '" + format +
                                 "' -- Only CS16 or CF32 are supported by the SdrplayDriver module.");
    // The format decides the slots of every stream of the device.
    if (streamActive.load())
        throw std::runtime_error("setupStream while the device streams: close its stream first");
    const bool shorts = format == SOAPY_SDR_CS16;
    useShort.store(shorts);
    shortsPerComponent.store(shorts ? 1 : 2);
    // The size counts shorts, not bytes or samples: a bufferLength of 1000 gives 2000 for CS16 and
    // 4000 for CF32, whose floats take two shorts each.
    bufferSize.store(bufferLength * componentsPerSample * shortsPerComponent.load());
    SoapySDR::log(SOAPY_SDR_INFO, shorts ? "Using format CS16." : "Using format CF32.");
    // A stream still attached to the channel is handed out again if its channel list matches in
    // order too. Both setups then share one handle, and the use counts raised by activateStream
    // keep it attached until as many closes have come.
    if (auto current = std::atomic_load(&streams[wanted[0]]); current && current->channels == wanted)
        return reinterpret_cast<SoapySDR::Stream*>(current.get());
    auto stream = std::make_shared<SdrplayDriverStream>(wanted, numBuffers, bufferSize.load());
    std::lock_guard<std::mutex> lock(handedOutMutex);
    handedOut[stream.get()] = stream;
    return reinterpret_cast<SoapySDR::Stream*>(stream.get());
}

size_t SdrplayDriver::getStreamMTU(SoapySDR::Stream*) const { return bufferLength; }

int SdrplayDriver::activateStream(SoapySDR::Stream* handle, int flags, long long, size_t)
{
    if (flags != 0) {
        SoapySDR::log(SOAPY_SDR_ERROR, "error in activateStream() - flags != 0");
        return SOAPY_SDR_NOT_SUPPORTED;
    }
    const std::shared_ptr<SdrplayDriverStream> stream = streamOf(handle);
    if (!stream)
        return SOAPY_SDR_NOT_SUPPORTED;
    // Set before the stream is put into streams[], so the first acquireReadBuffer discards
    // whatever the rings hold from earlier. Zeroing remainingElems stops readStream from carrying
    // on inside an old slot.
    stream->resetPending.store(true);
    stream->remainingElems.store(0);
    for (const size_t c : stream->channels) {
        std::atomic_store(&streams[c], stream);
        // Counted per channel and per activation; closeStream takes one off again, and the device
        // stops when both counts are 0.
        ++streamUseCount[c];
    }
    // With the device already running, putting the stream into streams[] is enough: the next
    // callback loads it from there.
    if (streamActive.load())
        return 0;
    std::lock_guard<std::mutex> lock(deviceMutex);
    api.DebugEnable(device.dev, sdrplay_api_DbgLvl_Disable);
    for (const size_t c : getAllChannels()) {
        sdrplay_api_DcOffsetTunerT& dc = getChannelParams(c)->tunerParams.dcOffsetTuner;
        dc.dcCal = 4;
        dc.speedUp = 0;
        dc.trackTime = 63;
    }
    // Tuner B's settings are copied before Init and given to restoreTunerB after it succeeds, so
    // that what was set before activation is what gets restored, whatever Init leaves in the
    // structure.
    sdrplay_api_RxChannelParamsT tunerB{};
    if (isDualTuner())
        tunerB = *deviceParams->rxChannelB;
    sdrplay_api_CallbackFnsT callbacks{_rx_callback_A, _rx_callback_B, _ev_callback};
    const sdrplay_api_ErrT err = api.Init(device.dev, &callbacks, this);
    if (err != sdrplay_api_Success) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "error in activateStream() - Init() failed: %s", api.GetErrorString(err));
        return SOAPY_SDR_NOT_SUPPORTED;
    }
    streamActive.store(true);
    if (isDualTuner())
        restoreTunerB(tunerB);
    return 0;
}

// The device keeps running and the rings keep filling; it is closeStream that stops them. Samples
// left over are dropped on the next activation through resetPending.
int SdrplayDriver::deactivateStream(SoapySDR::Stream*, int flags, long long)
{
    return flags == 0 ? 0 : SOAPY_SDR_NOT_SUPPORTED;
}

void SdrplayDriver::rx_callback(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params, unsigned int numSamples,
                                int channel)
{
    // The atomic load takes a reference of its own, so closeStream may detach the stream while
    // this callback is still writing to it.
    const std::shared_ptr<SdrplayDriverStream> s = std::atomic_load(&streams[channel]);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    const int p = s->indexOf(static_cast<size_t>(channel));
    if (p < 0)
        return;
    // A drain waits for the start of a round of callbacks, one per channel. Done between the two
    // tuners' calls, it could let the second start at a boundary that the first had already
    // passed, leaving the rings one slot apart.
    if (s->callbackTurn == 0 && s->drainRequested) {
        s->drain();
        s->drainRequested = false;
    }
    s->callbackTurn = (s->callbackTurn + 1) % s->channels.size();
    // Changes are latched: a nonzero value stays until updateAndWait clears the flag, so a later
    // block that reports no change cannot hide it from the polling thread.
    if (grChanged.load() == 0 && params->grChanged != 0)
        grChanged.store(params->grChanged);
    if (rfChanged.load() == 0 && params->rfChanged != 0)
        rfChanged.store(params->rfChanged);
    if (fsChanged.load() == 0 && params->fsChanged != 0)
        fsChanged.store(params->fsChanged);
    const unsigned factor = getChannelParams(static_cast<size_t>(channel))->ctrlParams.decimation.decimationFactor;
    // Decimation shortens the slot by the same factor as the rate, so a slot spans about the same
    // time at each. The two max calls keep the division and the later modulo away from zero.
    const unsigned length = std::max(1u, bufferLength / std::max(1u, factor));
    SdrplayDriverStream::Channel& ch = s->channelBuffers[static_cast<size_t>(p)];
    // Samples the API lost: the reader learns of them, nothing is joined
    // across the gap.
    if (ch.expecting && params->firstSampleNum != ch.nextSample) {
        s->overflow = true;
        ch.slots[ch.writeIndex].clear();
        ch.awaitingBoundary = true;
    }
    ch.expecting = true;
    ch.nextSample = params->firstSampleNum + numSamples;
    const size_t units = static_cast<size_t>(componentsPerSample) * shortsPerComponent.load();
    const bool shorts = useShort.load();
    const size_t count = s->channelBuffers.front().slots.size();
    size_t e = 0;
    // Each pass handles the piece up to the next boundary. With length 1000, first sample 2500 and
    // 1200 samples, 500 go to the open slot, which is then published at 3000, and the other 700
    // start the next slot.
    while (e < numSamples) {
        // When the ring is full, writeIndex has wrapped to the oldest unread slot, so writing on
        // would overwrite data the reader may hold. The rest of the block is dropped and reported
        // as overflow.
        if (ch.filled == count) {
            s->overflow = true;
            break;
        }
        const unsigned int n = params->firstSampleNum + static_cast<unsigned int>(e);
        const unsigned offset = n % length;
        const size_t take = std::min<size_t>(numSamples - e, length - offset);
        if (ch.awaitingBoundary) {
            if (offset != 0) {
                e += take;
                continue;
            }
            ch.awaitingBoundary = false;
        }
        std::vector<short>& w = ch.slots[ch.writeIndex];
        // A slot is published when the first sample after it arrives, not when its last one is
        // stored. `e` stays put, so the next pass checks for a full ring again and then writes
        // that sample into the new slot.
        if (offset == 0 && !w.empty()) {
            ++ch.filled;
            ch.writeIndex = (ch.writeIndex + 1) % count;
            s->cond.notify_one();
            continue;
        }
        if (w.empty())
            ch.firstSample[ch.writeIndex] = n;
        const size_t at = w.size();
        w.resize(at + take * units);
        interleave(xi + e, xq + e, take, shorts, w.data() + at);
        e += take;
    }
}

void SdrplayDriver::ev_callback(sdrplay_api_EventT eventId, sdrplay_api_TunerSelectT, sdrplay_api_EventParamsT* params)
{
    // Both the start and the end of an overload are acknowledged to the API. The other events
    // handled here set deviceUnavailable, which acquireReadBuffer tests on entry.
    if (eventId == sdrplay_api_PowerOverloadChange) {
        const auto type = params->powerOverloadParams.powerOverloadChangeType;
        if (type == sdrplay_api_Overload_Detected || type == sdrplay_api_Overload_Corrected)
            api.Update(device.dev, device.tuner, sdrplay_api_Update_Ctrl_OverloadMsgAck, sdrplay_api_Update_Ext1_None);
    } else if (eventId == sdrplay_api_DeviceRemoved) {
        SoapySDR::log(SOAPY_SDR_ERROR, "Device has been removed. Stopping.");
        deviceUnavailable.store(true);
    } else if (eventId == sdrplay_api_RspDuoModeChange &&
               params->rspDuoModeParams.modeChangeType == sdrplay_api_MasterDllDisappeared) {
        SoapySDR::log(SOAPY_SDR_ERROR, "Master stream has been removed. Stopping.");
        deviceUnavailable.store(true);
    }
}

int SdrplayDriver::acquireReadBuffer(SoapySDR::Stream* handle, size_t& slot, const void** buffs, int& flags,
                                     long long&, long timeoutUs)
{
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s)
        return SOAPY_SDR_NOT_SUPPORTED;
    // A removed receiver delivers nothing more: said before any wait.
    if (deviceUnavailable.load()) {
        SoapySDR::log(SOAPY_SDR_ERROR, "Device is unavailable");
        return SOAPY_SDR_NOT_SUPPORTED;
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    // The reader itself turns a pending reset into a drain request, at a moment when readStream
    // has used up its slot. rx_callback then does the emptying, so a slot is not cleared while
    // readStream copies from it.
    if (s->resetPending.exchange(false)) {
        s->drainRequested = true;
        if (s->overflow) {
            s->overflow = false;
            SoapySDR::log(SOAPY_SDR_SSI, "O");
            return SOAPY_SDR_OVERFLOW;
        }
        return SOAPY_SDR_TIMEOUT;
    }
    if (s->overflow) {
        s->overflow = false;
        s->drainRequested = true;
        SoapySDR::log(SOAPY_SDR_SSI, "O");
        return SOAPY_SDR_OVERFLOW;
    }
    // Until a callback has carried out the drain, the rings still hold old samples, so they are
    // not offered.
    if (s->drainRequested)
        return SOAPY_SDR_TIMEOUT;
    if (s->readyCount() == 0) {
        if (timeoutUs <= 0)
            return SOAPY_SDR_TIMEOUT;
        // One wait, then one check: waking with a slot missing in either ring counts as a timeout.
        // A timeoutUs of 0 or less polls without waiting.
        s->cond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs));
        if (s->readyCount() == 0)
            return SOAPY_SDR_TIMEOUT;
    }
    slot = s->readIndex;
    if (!s->slotsAligned(slot)) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "dual tuner streams out of step - first sample %u vs %u",
                       s->channelBuffers[0].firstSample[slot], s->channelBuffers[1].firstSample[slot]);
        s->drainRequested = true;
        return SOAPY_SDR_OVERFLOW;
    }
    const size_t units = static_cast<size_t>(componentsPerSample) * shortsPerComponent.load();
    size_t samples = SIZE_MAX;
    for (size_t i = 0; i < s->channelBuffers.size(); ++i) {
        const std::vector<short>& w = s->channelBuffers[i].slots[slot];
        buffs[i] = w.data();
        // The shorter slot sets the count, so the result is valid for every channel's buffer.
        samples = std::min(samples, w.size() / units);
    }
    flags = 0;
    // Just the read position moves here. `filled` still counts the slot, which keeps the writer
    // out of it until releaseReadBuffer.
    s->readIndex = (s->readIndex + 1) % s->channelBuffers.front().slots.size();
    return static_cast<int>(samples);
}

void SdrplayDriver::releaseReadBuffer(SoapySDR::Stream* handle, size_t slot)
{
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& ch : s->channelBuffers) {
        // A ring drained since the slot was acquired has nothing to give back; without the test on
        // 0 the unsigned count would wrap. Clearing the slot is needed too, or the writer would
        // find it non-empty at a boundary and publish the old samples again.
        if (slot >= ch.slots.size() || ch.filled == 0)
            continue;
        ch.slots[slot].clear();
        --ch.filled;
    }
}

size_t SdrplayDriver::getNumDirectAccessBuffers(SoapySDR::Stream* handle)
{
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s)
        return 0;
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->channelBuffers.front().slots.size();
}

int SdrplayDriver::getDirectAccessBufferAddrs(SoapySDR::Stream* handle, size_t slot, void** buffs)
{
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s)
        return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(s->mutex);
    // Slots hold reserved memory even when empty, so their addresses can be asked for before
    // samples arrive. A slot number beyond the ring gives null pointers.
    for (size_t i = 0; i < s->channelBuffers.size(); ++i)
        buffs[i] = slot < s->channelBuffers[i].slots.size() ? s->channelBuffers[i].slots[slot].data() : nullptr;
    return 0;
}

int SdrplayDriver::readStream(SoapySDR::Stream* handle, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                              long timeoutUs)
{
    if (!streamActive.load()) {
        // With no device running nothing would signal the condition, so the timeout is slept out,
        // then the state is tested once more in case another thread activated meanwhile.
        sleep_microseconds(timeoutUs);
        if (!streamActive.load())
            return SOAPY_SDR_TIMEOUT;
    }
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s || !std::atomic_load(&streams[s->channels[0]]))
        return SOAPY_SDR_NOT_SUPPORTED;
    // Taken before the stream's mutex and held for the whole call, so two readers cannot share one
    // readPos. acquireReadBuffer locks the stream's mutex itself, which is why that lock follows
    // the call.
    std::lock_guard<std::mutex> reading(s->readMutex);
    if (s->remainingElems.load() == 0) {
        const void* slots[2] = {nullptr, nullptr};
        const int got = acquireReadBuffer(handle, s->currentHandle, slots, flags, timeNs, timeoutUs);
        if (got < 0)
            return got;
        std::lock_guard<std::mutex> lock(s->mutex);
        for (size_t i = 0; i < s->channelBuffers.size(); ++i)
            s->channelBuffers[i].readPos = const_cast<short*>(static_cast<const short*>(slots[i]));
        s->remainingElems.store(static_cast<size_t>(got));
    }
    const size_t k = std::min(numElems, s->remainingElems.load());
    const size_t bytes = useShort.load() ? 4 : 8;
    // The copy runs without the stream's mutex, so callbacks are not held up; the slot still
    // counts as filled and the writer stays off it. A slot of 1000 read 600 at a time gives 600
    // with MORE_FRAGMENTS, then 400 and the release.
    for (size_t i = 0; i < s->channelBuffers.size(); ++i)
        std::memcpy(buffs[i], s->channelBuffers[i].readPos, k * bytes);
    s->remainingElems.fetch_sub(k);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        const size_t units = k * static_cast<size_t>(componentsPerSample) * shortsPerComponent.load();
        for (auto& ch : s->channelBuffers)
            ch.readPos += units;
    }
    if (s->remainingElems.load() > 0)
        flags |= SOAPY_SDR_MORE_FRAGMENTS;
    else
        releaseReadBuffer(handle, s->currentHandle);
    return static_cast<int>(k);
}

void SdrplayDriver::stopStreaming()
{
    // Up to three Uninit calls with two pauses between them while the API reports StopPending. Any
    // other result, an error included, ends the loop, and the device counts as stopped in each
    // case.
    for (int attempt = 1;; ++attempt) {
        const sdrplay_api_ErrT err = api.Uninit(device.dev);
        if (err != sdrplay_api_StopPending)
            break;
        if (attempt == 3) {
            SoapySDR::log(SOAPY_SDR_WARNING, "sdrplay_api_Uninit() still waits for the RSPduo slave after 3 attempts; "
                                             "giving up");
            break;
        }
        SoapySDR::logf(SOAPY_SDR_WARNING, "Please close RSPduo slave device first. Trying again in %d seconds",
                       uninitRetryDelay);
        if (uninitRetryDelay > 0)
            std::this_thread::sleep_for(std::chrono::seconds(uninitRetryDelay));
    }
    streamActive.store(false);
}

void SdrplayDriver::closeStream(SoapySDR::Stream* handle)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    const std::shared_ptr<SdrplayDriverStream> s = streamOf(handle);
    if (!s)
        return;
    // A count drops just where this stream is the channel's current one, so closing a handle that
    // was replaced or not activated leaves the other stream's count alone. Activated twice, a
    // stream stays attached after the first close.
    for (int c = 0; c < 2; ++c)
        if (std::atomic_load(&streams[c]) == s && --streamUseCount[c] == 0)
            std::atomic_store(&streams[c], std::shared_ptr<SdrplayDriverStream>());
    if (std::atomic_load(&streams[0]) != s && std::atomic_load(&streams[1]) != s) {
        {
            std::lock_guard<std::mutex> streamLock(s->mutex);
            // Wakes a reader waiting in acquireReadBuffer, which then finds no slot and returns
            // instead of sitting out its timeout.
            s->cond.notify_one();
        }
        // Gone for the client; a callback or reader inside it keeps it until it leaves.
        std::lock_guard<std::mutex> handed(handedOutMutex);
        handedOut.erase(s.get());
    }
    if (streamUseCount[0] == 0 && streamUseCount[1] == 0)
        stopStreaming();
}
