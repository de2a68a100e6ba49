// The receive stream of an Airspy R2 or Mini: the library's blocks through
// the ring to the reader, in CS16 or CF32.
#include "SoapyAirspy.hpp"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

// libairspy takes a plain function, so the driver object travels in ctx: activateStream passes
// `this` as the last argument of airspy_start_rx, and the cast here gets it back.
int _rx_callback(airspy_transfer* transfer)
{
    return static_cast<AirspyDriver*>(transfer->ctx)->rx_callback(transfer);
}

// Runs on the library's thread while the stream is active. The sample type set in setupStream
// decides what the block holds, so it has to agree with the element size the ring was given.
// Returning 0 asks the library to go on.
int AirspyDriver::rx_callback(airspy_transfer* transfer)
{
    ring.store(transfer->samples, static_cast<size_t>(transfer->sample_count));
    return 0;
}

// Stops if either the driver's flag or the library says reception runs, so a stream the library
// ended by itself still gets its stop call. It takes no lock: closeStream already holds
// controlMutex, which can't be locked twice.
void AirspyDriver::stopReception()
{
    if (streamActive || airspy_is_streaming(device) == AIRSPY_TRUE)
        airspy_stop_rx(device);
    streamActive = false;
}

std::vector<std::string> AirspyDriver::getStreamFormats(int, size_t) const { return {SOAPY_SDR_CS16, SOAPY_SDR_CF32}; }

std::string AirspyDriver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    fullScale = 32767;
    return SOAPY_SDR_CS16;
}

SoapySDR::ArgInfoList AirspyDriver::getStreamArgsInfo(int, size_t) const { return {}; }

SoapySDR::Stream* AirspyDriver::setupStream(int, const std::string& format, const std::vector<size_t>& channels,
                                            const SoapySDR::Kwargs&)
{
    // An empty list stands for channel 0. {0} passes, while {1} and {0, 0} are refused.
    if (channels.size() > 1 || (channels.size() == 1 && channels[0] != 0))
        throw std::runtime_error("setupStream invalid channel selection");
    airspy_sample_type type;
    if (format == SOAPY_SDR_CF32) {
        SoapySDR::log(SOAPY_SDR_INFO, "Using format CF32.");
        type = AIRSPY_SAMPLE_FLOAT32_IQ;
    } else if (format == SOAPY_SDR_CS16) {
        SoapySDR::log(SOAPY_SDR_INFO, "Using format CS16.");
        type = AIRSPY_SAMPLE_INT16_IQ;
    } else {
        throw std::runtime_error("setupStream invalid format '" + format +
                                 "' -- Only CS16 and CF32 are supported by AirspyDriver module.");
    }
    check(airspy_set_sample_type(device, type), "sample type");
    // Leaves the rate to the next activateStream, which sends it after the new sample type is in
    // place.
    ratePending.store(true);
    // A CS16 element is 4 bytes and a CF32 element 8, so a block of 65536 elements takes 262144 or
    // 524288 bytes.
    elementBytes = static_cast<int>(SoapySDR::formatToSize(format));
    ringBufferLength = 65536;
    ring.setup(ringBufferCount, ringBufferLength, static_cast<size_t>(elementBytes));
    // The handle is the driver itself; the stream methods here ignore it and work on the members.
    return reinterpret_cast<SoapySDR::Stream*>(this);
}

void AirspyDriver::closeStream(SoapySDR::Stream*)
{
    std::lock_guard<std::mutex> lock(controlMutex);
    // The callback stores into the ring, so reception has to end before the ring is cleared.
    stopReception();
    ring.clear();
}

size_t AirspyDriver::getStreamMTU(SoapySDR::Stream*) const { return ringBufferLength; }

int AirspyDriver::activateStream(SoapySDR::Stream*, int flags, long long, size_t)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(controlMutex);
    // Both ring calls come before airspy_start_rx, because from then on the callback may store new
    // blocks.
    ring.drain();
    ring.abandon();
    // exchange reads and clears the mark in one step, so a restart with nothing pending skips the
    // rate call.
    if (ratePending.exchange(false) && airspy_set_samplerate(device, sampleRateHz) != AIRSPY_SUCCESS) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "Airspy: the sample rate %u S/s was refused", sampleRateHz);
        return SOAPY_SDR_STREAM_ERROR;
    }
    if (airspy_start_rx(device, _rx_callback, this) != AIRSPY_SUCCESS)
        return SOAPY_SDR_STREAM_ERROR;
    streamActive = true;
    return 0;
}

int AirspyDriver::deactivateStream(SoapySDR::Stream*, int flags, long long)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(controlMutex);
    airspy_stop_rx(device);
    streamActive = false;
    return 0;
}

int AirspyDriver::readStream(SoapySDR::Stream*, void* const* buffs, size_t numElems, int& flags, long long&,
                             long timeoutUs)
{
    // With no reception running, the reader gets 0 elements at once and doesn't wait for its
    // timeout.
    if (airspy_is_streaming(device) != AIRSPY_TRUE)
        return 0;
    // The ring hands over n in elements but memcpy wants bytes: 1000 CS16 elements copy 4000
    // bytes.
    return ring.read(buffs, numElems, flags, timeoutUs,
                     [&](void* to, const void* from, size_t n) { std::memcpy(to, from, n * static_cast<size_t>(elementBytes)); });
}

size_t AirspyDriver::getNumDirectAccessBuffers(SoapySDR::Stream*) { return ring.count(); }

int AirspyDriver::getDirectAccessBufferAddrs(SoapySDR::Stream*, size_t handle, void** buffs)
{
    // Valid handles run from 0 to count() - 1.
    if (handle >= ring.count())
        return SOAPY_SDR_NOT_SUPPORTED;
    buffs[0] = ring.address(handle);
    return 0;
}

int AirspyDriver::acquireReadBuffer(SoapySDR::Stream*, size_t& handle, const void** buffs, int& flags, long long&,
                                    long timeoutUs)
{
    flags = 0;
    return ring.acquire(handle, buffs, timeoutUs);
}

// The handle is ignored, so the ring itself settles which block is given back.
void AirspyDriver::releaseReadBuffer(SoapySDR::Stream*, size_t) { ring.release(); }
