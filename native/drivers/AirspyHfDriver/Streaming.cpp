// The receive stream of an Airspy HF+: CF32 blocks through the ring, turned
// into the client's format by SoapySDR's converter as they are read.
#include "SoapyAirspyHF.hpp"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>

// Gets the driver back from ctx, where the library puts the last argument of airspyhf_start;
// activateStream and setSampleRate both pass `this` there.
int _rx_callback(airspyhf_transfer_t* transfer)
{
    return static_cast<AirspyHfDriver*>(transfer->ctx)->rx_callback(transfer);
}

// Runs on the library's thread and only stores the block; conversion waits for readStream, which
// keeps this short. Returning 0 asks for more blocks.
int AirspyHfDriver::rx_callback(airspyhf_transfer_t* transfer)
{
    ring.store(transfer->samples, static_cast<size_t>(transfer->sample_count));
    return 0;
}

// Needs deviceMutex held by the caller. Either sign of a running stream is enough, so one that
// ended by itself still gets its stop call.
void AirspyHfDriver::stopReception()
{
    if (streamActive || airspyhf_is_streaming(device))
        airspyhf_stop(device);
    streamActive = false;
}

std::vector<std::string> AirspyHfDriver::getStreamFormats(int, size_t) const
{
    // The list follows the converters registered with SoapySDR, so whatever CF32 can be turned
    // into is offered.
    return SoapySDR::ConverterRegistry::listTargetFormats(SOAPY_SDR_CF32);
}

std::string AirspyHfDriver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    fullScale = 1.0;
    return SOAPY_SDR_CF32;
}

SoapySDR::ArgInfoList AirspyHfDriver::getStreamArgsInfo(int, size_t) const { return {}; }

SoapySDR::Stream* AirspyHfDriver::setupStream(int, const std::string& format, const std::vector<size_t>& channels,
                                              const SoapySDR::Kwargs&)
{
    // No channels or {0} are accepted; another number or a second channel is refused.
    if (channels.size() > 1 || (channels.size() == 1 && channels[0] != 0))
        throw std::runtime_error("setupStream invalid channel selection");
    // Asks which formats can be turned into the wanted one. If CF32 isn't among them the format is
    // refused here, before any stream state changes.
    const auto sources = SoapySDR::ConverterRegistry::listSourceFormats(format);
    if (std::find(sources.begin(), sources.end(), SOAPY_SDR_CF32) == sources.end())
        throw std::runtime_error("setupStream invalid format '" + format + "'.");
    converter = SoapySDR::ConverterRegistry::getFunction(SOAPY_SDR_CF32, format, SoapySDR::ConverterRegistry::GENERIC);
    ratePending.store(true);
    // The ring holds CF32 for each client format, so the size is 8 bytes even when the reader
    // wants CS16, for instance.
    elementBytes = static_cast<int>(SoapySDR::formatToSize(SOAPY_SDR_CF32));
    ringBufferLength = 65536;
    ring.setup(ringBufferCount, ringBufferLength, static_cast<size_t>(elementBytes));
    return reinterpret_cast<SoapySDR::Stream*>(this);
}

void AirspyHfDriver::closeStream(SoapySDR::Stream*)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Reception stops first, since the callback writes into the ring that is cleared next.
    stopReception();
    ring.clear();
}

size_t AirspyHfDriver::getStreamMTU(SoapySDR::Stream*) const { return ringBufferLength; }

int AirspyHfDriver::activateStream(SoapySDR::Stream*, int flags, long long, size_t)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    // Old blocks are dealt with before airspyhf_start, after which the callback may store new
    // ones.
    ring.drain();
    ring.abandon();
    std::lock_guard<std::mutex> lock(deviceMutex);
    // The mark is read and cleared in one step. It is set after setupStream or a rate change made
    // while stopped, so a plain restart doesn't send the rate again.
    if (ratePending.exchange(false) && airspyhf_set_samplerate(device, sampleRateHz) != AIRSPYHF_SUCCESS) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "AirspyHF: the sample rate %u S/s was refused", sampleRateHz);
        return SOAPY_SDR_STREAM_ERROR;
    }
    if (airspyhf_start(device, _rx_callback, this) != AIRSPYHF_SUCCESS)
        return SOAPY_SDR_STREAM_ERROR;
    streamActive = true;
    return 0;
}

int AirspyHfDriver::deactivateStream(SoapySDR::Stream*, int flags, long long)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Leaves the ring's storage alone, so the stream can be activated again without a new
    // setupStream.
    airspyhf_stop(device);
    streamActive = false;
    return 0;
}

int AirspyHfDriver::readStream(SoapySDR::Stream*, void* const* buffs, size_t numElems, int& flags, long long&,
                               long timeoutUs)
{
    if (!converter)
        return SOAPY_SDR_STREAM_ERROR;
    // The converter takes its source first, the reverse of the ring's order, and counts n in
    // elements. The factor 1.0 leaves the level unchanged.
    return ring.read(buffs, numElems, flags, timeoutUs,
                     [&](void* to, const void* from, size_t n) { converter(from, to, n, 1.0); });
}

size_t AirspyHfDriver::getNumDirectAccessBuffers(SoapySDR::Stream*) { return ring.count(); }

int AirspyHfDriver::getDirectAccessBufferAddrs(SoapySDR::Stream*, size_t handle, void** buffs)
{
    // Guards the ring against handles outside 0 to count() - 1.
    if (handle >= ring.count())
        return SOAPY_SDR_NOT_SUPPORTED;
    buffs[0] = ring.address(handle);
    return 0;
}

int AirspyHfDriver::acquireReadBuffer(SoapySDR::Stream*, size_t& handle, const void** buffs, int& flags, long long&,
                                      long timeoutUs)
{
    flags = 0;
    return ring.acquire(handle, buffs, timeoutUs);
}

void AirspyHfDriver::releaseReadBuffer(SoapySDR::Stream*, size_t) { ring.release(); }
