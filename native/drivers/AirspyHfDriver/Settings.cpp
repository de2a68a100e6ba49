// Finding and opening Airspy HF+ receivers; identity, tuning, front end and rates.
#include "SoapyAirspyHF.hpp"

#include <SoapySDR/Logger.hpp>

#include <cmath>

// Each result holds the "serial" that the AirspyHfDriver constructor takes to open that receiver.
// Without a "serial" argument all listed receivers are returned; a listing error gives an empty
// list and no exception.
SoapySDR::KwargsList findAirspyHF(const SoapySDR::Kwargs& args)
{
    airspyhf_lib_version_t version{};
    airspyhf_lib_version(&version);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "AirSpyHF Lib v%d.%d rev %d", version.major_version, version.minor_version,
                   version.revision);
    uint64_t serials[32];
    const int count = airspyhf_list_devices(serials, 32);
    if (count == -1) {
        SoapySDR::log(SOAPY_SDR_ERROR, "libairspyhf error listing devices");
        return {};
    }
    SoapySDR::logf(SOAPY_SDR_DEBUG, "%d AirSpy boards found.", count);
    SoapySDR::KwargsList out;
    // Bounded by the array as well as by count, so a count above 32 can't read past serials.
    for (int i = 0; i < count && i < 32; ++i) {
        const std::string serial = hexSerial(serials[i]);
        SoapySDR::logf(SOAPY_SDR_DEBUG, "Serial %s", serial.c_str());
        const auto wanted = args.find("serial");
        if (wanted != args.end()) {
            // The match is on text, so the argument has to be spelled just as hexSerial writes it.
            if (wanted->second != serial)
                continue;
            SoapySDR::logf(SOAPY_SDR_DEBUG, "Found device by serial %s", serial.c_str());
        }
        out.push_back({{"label", "AirSpy HF+ [" + serial + "]"}, {"serial", serial}});
    }
    return out;
}

// Opens the receiver with the given serial, or whichever one the library picks when there is none.
// In the second case serialNumber stays empty and getHardwareInfo reports no serial. A failed open
// throws, and then the destructor doesn't run.
AirspyHfDriver::AirspyHfDriver(const SoapySDR::Kwargs& args)
{
    if (auto it = args.find("serial"); it != args.end()) {
        serialNumber = parseAirspySerial(it->second);
        if (airspyhf_open_sn(&device, *serialNumber) != AIRSPYHF_SUCCESS)
            throw std::runtime_error("Unable to open AirspyHF device with S/N " + hexSerial(*serialNumber));
        SoapySDR::logf(SOAPY_SDR_DEBUG, "Found AirspyHF+ device: serial = %16Lx",
                       static_cast<unsigned long long>(*serialNumber));
    } else if (airspyhf_open(&device) != AIRSPYHF_SUCCESS) {
        throw std::runtime_error("Unable to open AirspyHF device");
    }
    // The first attenuator call doubles as a probe: only if it succeeds are the front end controls
    // offered. The defaults then go to the device, so the cached values the getters return match
    // it: step 4 (-24 dB), preamplifier off, AGC on.
    if (airspyhf_set_hf_att(device, attenuationStep) == AIRSPYHF_SUCCESS) {
        frontEndControls = true;
        airspyhf_set_hf_lna(device, lnaOn);
        airspyhf_set_hf_agc(device, agcEnabled);
    }
}

AirspyHfDriver::~AirspyHfDriver()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // The order matters: the callback uses the ring until reception stops, and the handle must
    // still be open for the stop call.
    stopReception();
    airspyhf_close(device);
    ring.clear();
}

// Turns a library result into an exception that names the step, such as "AirspyHF: tuning failed:
// AIRSPYHF_ERROR"; other codes appear as numbers.
void AirspyHfDriver::check(int result, const char* what)
{
    if (result != AIRSPYHF_SUCCESS)
        throw std::runtime_error(std::string("AirspyHF: ") + what + " failed: " +
                                 (result == AIRSPYHF_ERROR ? "AIRSPYHF_ERROR" : std::to_string(result)));
}

std::string AirspyHfDriver::getDriverKey() const { return "AirspyHF"; }

std::string AirspyHfDriver::getHardwareKey() const { return getDriverKey(); }

SoapySDR::Kwargs AirspyHfDriver::getHardwareInfo() const
{
    SoapySDR::Kwargs info;
    if (serialNumber)
        info["serial"] = hexSerial(*serialNumber);
    return info;
}

size_t AirspyHfDriver::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }

std::vector<std::string> AirspyHfDriver::listAntennas(int, size_t) const { return {"RX"}; }

void AirspyHfDriver::setAntenna(int, size_t, const std::string&) {}

std::string AirspyHfDriver::getAntenna(int, size_t) const { return "RX"; }

bool AirspyHfDriver::hasDCOffsetMode(int, size_t) const { return false; }

std::vector<std::string> AirspyHfDriver::listGains(int, size_t) const
{
    // An empty list tells clients that this receiver has no gain elements; setGain and setGainMode
    // then do nothing.
    if (!frontEndControls)
        return {};
    return {"LNA", "RF"};
}

bool AirspyHfDriver::hasGainMode(int, size_t) const { return true; }

void AirspyHfDriver::setGainMode(int, size_t, bool automatic)
{
    if (!frontEndControls)
        return;
    std::lock_guard<std::mutex> lock(deviceMutex);
    // check throws on refusal, so agcEnabled changes only once the device has taken the mode.
    // setGain keeps its cached values the same way.
    check(airspyhf_set_hf_agc(device, automatic ? 1 : 0), "HF AGC");
    agcEnabled = automatic ? 1 : 0;
}

bool AirspyHfDriver::getGainMode(int, size_t) const { return agcEnabled != 0; }

void AirspyHfDriver::setGain(int, size_t, const std::string& name, double value)
{
    if (!frontEndControls)
        return;
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (name == "LNA") {
        // The preamplifier is on or off, advertised as 0 or 6 dB, and the switch point lies
        // halfway: 2.9 turns it off, 3.0 turns it on.
        const uint8_t on = value >= 3.0 ? 1 : 0;
        check(airspyhf_set_hf_lna(device, on), "preamplifier");
        lnaOn = on;
        return;
    }
    // Held to the advertised -48 to 0 dB before the cast (NaN counts as 0 dB).
    uint8_t step;
    // The test is negated because comparisons with NaN are false; `value > 0.0` would let NaN
    // through to the cast. In range, 6 dB makes one step, rounded to the nearest: -10 gives 1.67 +
    // 0.499, cut to step 2 (-12 dB). A tie goes to less attenuation: -9 gives 1.999, so step 1.
    if (!(value <= 0.0))
        step = 0;
    else if (value < -48.0)
        step = 8;
    else
        step = static_cast<uint8_t>(-value / 6.0 + 0.499);
    check(airspyhf_set_hf_att(device, step), "attenuator");
    attenuationStep = step;
}

// Answers from the cached values without asking the device. A name other than "LNA" is taken as
// the attenuator, so step 4 reads as -24 dB.
double AirspyHfDriver::getGain(int, size_t, const std::string& name) const
{
    if (!frontEndControls)
        return 0.0;
    if (name == "LNA")
        return lnaOn * 6.0;
    return -6.0 * attenuationStep;
}

SoapySDR::Range AirspyHfDriver::getGainRange(int, size_t, const std::string& name) const
{
    if (!frontEndControls)
        return SoapySDR::Range(0, 0, 0);
    if (name == "LNA")
        return SoapySDR::Range(0, 6, 6);
    return SoapySDR::Range(-48, 0, 6);
}

void AirspyHfDriver::setFrequency(int, size_t, const std::string& name, double frequency, const SoapySDR::Kwargs&)
{
    if (name != "RF")
        return;
    // The upper bound is 2^32, so the cast below always fits in uint32_t. Written this way the
    // test also refuses NaN. Whether the receiver can tune there is left to the library call.
    if (!(frequency >= 0.0 && frequency < 4294967296.0))
        throw std::runtime_error("AirspyHF: " + std::to_string(frequency) + " Hz is outside the tuning range");
    // The cast cuts the fraction: 7100000.9 becomes 7100000 Hz.
    const uint32_t hz = static_cast<uint32_t>(frequency);
    std::lock_guard<std::mutex> lock(deviceMutex);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Setting center freq: %u", hz);
    check(airspyhf_set_freq(device, hz), "tuning");
    centreFrequencyHz = hz;
    // Blocks still waiting were received at the old frequency, so the ring is drained once the
    // device has accepted the new one.
    ring.drain();
}

double AirspyHfDriver::getFrequency(int, size_t, const std::string& name) const
{
    return name == "RF" ? centreFrequencyHz : 0.0;
}

std::vector<std::string> AirspyHfDriver::listFrequencies(int, size_t) const { return {"RF"}; }

SoapySDR::RangeList AirspyHfDriver::getFrequencyRange(int, size_t, const std::string& name) const
{
    // Two separate ranges: nothing between 31 and 60 MHz is advertised.
    if (name == "RF")
        return {SoapySDR::Range(9000, 31000000), SoapySDR::Range(60000000, 260000000)};
    return {};
}

SoapySDR::ArgInfoList AirspyHfDriver::getFrequencyArgsInfo(int, size_t) const { return {}; }

std::vector<double> AirspyHfDriver::listSampleRates(int, size_t) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    uint32_t count = 0;
    // With a length of 0 the library writes the number of rates, not the rates, into count; the
    // second call then fills a vector of that size.
    airspyhf_get_samplerates(device, &count, 0);
    std::vector<uint32_t> rates(count);
    if (count > 0)
        airspyhf_get_samplerates(device, rates.data(), count);
    return {rates.begin(), rates.end()};
}

void AirspyHfDriver::setSampleRate(int direction, size_t channel, double rate)
{
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Setting sample rate: %.0f", rate);  // any double, whole
    // Done before deviceMutex is taken, because listSampleRates locks it too and a std::mutex
    // can't be locked twice by one thread. An empty string means the rate is accepted.
    const std::string refusal = rateRefusal("Airspy HF+", rate, listSampleRates(direction, channel));
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    // Setting the present rate again leaves the stream running and the ring undisturbed.
    if (rate == sampleRateHz)
        return;
    const uint32_t hz = static_cast<uint32_t>(rate);
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (streamActive) {
        // A running stream takes the rate at once: stop, set, start again.
        airspyhf_stop(device);
        // The result is kept and checked only after the restart, so a refused rate doesn't leave
        // the stream stopped. The exception then comes before sampleRateHz changes.
        const int result = airspyhf_set_samplerate(device, hz);
        if (airspyhf_start(device, _rx_callback, this) != AIRSPYHF_SUCCESS)
            streamActive = false;
        check(result, "sample rate");
    }
    sampleRateHz = hz;
    ring.drain();
    // Reached when no stream runs or the restart failed. The rate is only remembered here, and
    // activateStream sends it to the device.
    if (!streamActive)
        ratePending.store(true);
}

double AirspyHfDriver::getSampleRate(int, size_t) const { return sampleRateHz; }

void AirspyHfDriver::setBandwidth(int direction, size_t channel, double bw)
{
    SoapySDR::Device::setBandwidth(direction, channel, bw);
}

double AirspyHfDriver::getBandwidth(int direction, size_t channel) const
{
    return SoapySDR::Device::getBandwidth(direction, channel);
}

std::vector<double> AirspyHfDriver::listBandwidths(int, size_t) const { return {}; }

SoapySDR::ArgInfoList AirspyHfDriver::getSettingInfo() const { return {}; }

// getSettingInfo offers no settings, so writes are ignored without an error; readSetting logs a
// warning and returns an empty string.
void AirspyHfDriver::writeSetting(const std::string&, const std::string&) {}

std::string AirspyHfDriver::readSetting(const std::string& key) const
{
    SoapySDR::logf(SOAPY_SDR_WARNING, "Unknown setting '%s'", key.c_str());
    return "";
}
