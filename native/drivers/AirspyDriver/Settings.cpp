// Finding and opening Airspy R2 and Mini receivers; identity, tuning, gains,
// rates and settings.
#include "SoapyAirspy.hpp"

#include <SoapySDR/Logger.hpp>

#include <cmath>
#include <cstring>

namespace {

// A gain step: the value's whole part, held to the advertised 0 to 15.
uint8_t gain_step(double value)
{
    // Written as a negated test so that NaN, which fails every ordered comparison, also gives 0;
    // converting NaN to an integer would be undefined.
    if (!(value >= 0.0))
        return 0;
    // The limit is applied before the cast, so the result fits a byte: 7.9 gives 7, and 22 gives
    // 15.
    return static_cast<uint8_t>(value > 15.0 ? 15.0 : std::trunc(value));
}

}  // namespace

// Lists the connected receivers, or just the one whose serial is asked for. The serial is matched
// as text, so it has to be spelt as hexSerial writes it: for the number 0xAB that is "ab", lower
// case, without prefix or leading zeros.
SoapySDR::KwargsList findAirspy(const SoapySDR::Kwargs& args)
{
    airspy_lib_version_t version{};
    airspy_lib_version(&version);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "AirSpy Lib v%d.%d rev %d", version.major_version, version.minor_version,
                   version.revision);
    uint64_t serials[32];
    const int count = airspy_list_devices(serials, 32);
    // A library error is logged and gives an empty list, so a failed search doesn't throw into the
    // caller's enumeration.
    if (count < 0) {
        SoapySDR::log(SOAPY_SDR_ERROR, "libairspy error listing devices");
        return {};
    }
    SoapySDR::logf(SOAPY_SDR_DEBUG, "%d AirSpy boards found.", count);
    SoapySDR::KwargsList out;
    // The second bound keeps the loop inside the array, whatever count the library reports.
    for (int i = 0; i < count && i < 32; ++i) {
        const std::string serial = hexSerial(serials[i]);
        SoapySDR::logf(SOAPY_SDR_DEBUG, "Serial %s", serial.c_str());
        const auto wanted = args.find("serial");
        if (wanted != args.end()) {
            if (wanted->second != serial)
                continue;
            SoapySDR::logf(SOAPY_SDR_DEBUG, "Found device by serial %s", serial.c_str());
        }
        out.push_back({{"label", "AirSpy One [" + serial + "]"}, {"serial", serial}});
    }
    return out;
}

// Opens the receiver named by "serial", or whichever one the library picks when there is none. In
// the second case serialNumber stays empty and getHardwareInfo reports no serial. A malformed
// serial throws from parseAirspySerial before anything is opened, so there is nothing to close at
// that point.
AirspyDriver::AirspyDriver(const SoapySDR::Kwargs& args)
{
    if (auto it = args.find("serial"); it != args.end()) {
        serialNumber = parseAirspySerial(it->second);
        if (airspy_open_sn(&device, *serialNumber) != AIRSPY_SUCCESS)
            throw std::runtime_error("Unable to open AirSpy device with serial " + hexSerial(*serialNumber));
        SoapySDR::logf(SOAPY_SDR_DEBUG, "Found AirSpy device: serial = %lx", static_cast<unsigned long>(*serialNumber));
    } else if (airspy_open(&device) != AIRSPY_SUCCESS) {
        throw std::runtime_error("Unable to open AirSpy device");
    }
    // Zero-filled, and one byte longer than the length passed on, so strstr finds a terminator.
    // When the read fails or the text lacks "MINI", hardwareKey keeps its default.
    char version[256] = {};
    if (airspy_version_string_read(device, version, 255) == AIRSPY_SUCCESS && std::strstr(version, "MINI"))
        hardwareKey = "Airspy Mini";
    // Applies the arguments whose keys getSettingInfo lists and ignores the others. The destructor
    // doesn't run for an object whose constructor throws, so a refused setting has to close the
    // device here before the exception goes on.
    try {
        for (const auto& info : getSettingInfo())
            if (auto it = args.find(info.key); it != args.end())
                writeSetting(info.key, it->second);
    } catch (...) {
        airspy_close(device);
        throw;
    }
}

// The order matters: the library's streaming thread works with this object, so reception ends
// before the device handle and the ring's buffers go.
AirspyDriver::~AirspyDriver()
{
    std::lock_guard<std::mutex> lock(controlMutex);
    stopReception();
    airspy_close(device);
    ring.clear();
}

// Callers store a new value after this returns. A refused call therefore throws first and leaves
// the getters on the last accepted value.
void AirspyDriver::check(int result, const char* what)
{
    if (result != AIRSPY_SUCCESS)
        throw std::runtime_error(std::string("Airspy: ") + what + " failed: " +
                                 airspy_error_name(static_cast<airspy_error>(result)));
}

std::string AirspyDriver::getDriverKey() const { return "Airspy"; }

std::string AirspyDriver::getHardwareKey() const { return hardwareKey; }

SoapySDR::Kwargs AirspyDriver::getHardwareInfo() const
{
    SoapySDR::Kwargs info;
    if (serialNumber)
        info["serial"] = hexSerial(*serialNumber);
    return info;
}

size_t AirspyDriver::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }

std::vector<std::string> AirspyDriver::listAntennas(int, size_t) const { return {"RX"}; }

void AirspyDriver::setAntenna(int, size_t, const std::string&) {}

std::string AirspyDriver::getAntenna(int, size_t) const { return "RX"; }

bool AirspyDriver::hasDCOffsetMode(int, size_t) const { return false; }

std::vector<std::string> AirspyDriver::listGains(int, size_t) const { return {"LNA", "MIX", "VGA"}; }

bool AirspyDriver::hasGainMode(int, size_t) const { return true; }

// Switches the LNA and mixer together; VGA has no automatic mode here and keeps its step. The
// stored manual steps are left as they are.
void AirspyDriver::setGainMode(int, size_t, bool automatic)
{
    check(airspy_set_lna_agc(device, automatic ? 1 : 0), "LNA AGC");
    check(airspy_set_mixer_agc(device, automatic ? 1 : 0), "mixer AGC");
    agcEnabled = automatic;
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Setting AGC: %s", automatic ? "Automatic" : "Manual");
}

bool AirspyDriver::getGainMode(int, size_t) const { return agcEnabled; }

// The base class spreads a total over the stages in listGains order, calling the named overload
// for each. With 0 to 15 per stage, 20 becomes LNA 15, MIX 5, VGA 0.
void AirspyDriver::setGain(int direction, size_t channel, double value)
{
    SoapySDR::Device::setGain(direction, channel, value);
}

// Stores the step really sent, not the value asked for, so getGain returns 7 after a request for
// 7.9. An unknown stage name is ignored without an error.
void AirspyDriver::setGain(int, size_t, const std::string& name, double value)
{
    const uint8_t step = gain_step(value);
    if (name == "LNA") {
        check(airspy_set_lna_gain(device, step), "LNA gain");
        lnaStep = step;
    } else if (name == "MIX") {
        check(airspy_set_mixer_gain(device, step), "mixer gain");
        mixerStep = step;
    } else if (name == "VGA") {
        check(airspy_set_vga_gain(device, step), "VGA gain");
        vgaStep = step;
    }
}

double AirspyDriver::getGain(int, size_t, const std::string& name) const
{
    if (name == "LNA")
        return lnaStep;
    if (name == "MIX")
        return mixerStep;
    if (name == "VGA")
        return vgaStep;
    return 0.0;
}

// These are step numbers, not decibels. The limits must agree with those in gain_step.
SoapySDR::Range AirspyDriver::getGainRange(int, size_t, const std::string&) const { return SoapySDR::Range(0, 15); }

void AirspyDriver::setFrequency(int, size_t, const std::string& name, double frequency, const SoapySDR::Kwargs&)
{
    if (name != "RF")
        return;
    // The upper bound is 2 to the power 32, so the cast below can't overflow; NaN fails the test
    // as well. This is wider than the range getFrequencyRange advertises, and what lies between is
    // left to the library to accept or refuse.
    if (!(frequency >= 0.0 && frequency < 4294967296.0))
        throw std::runtime_error("Airspy: " + std::to_string(frequency) + " Hz is outside the tuning range");
    const uint32_t hz = static_cast<uint32_t>(frequency);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Setting center freq: %u", hz);
    check(airspy_set_freq(device, hz), "tuning");
    centreFrequencyHz = hz;
    // Comes after the check, so a refused tuning keeps the queued samples. It merely sets a flag:
    // the reader drops the old samples at its next acquire, because the read index belongs to the
    // reader.
    ring.drain();
}

double AirspyDriver::getFrequency(int, size_t, const std::string& name) const
{
    return name == "RF" ? centreFrequencyHz : 0.0;
}

// The base class tunes through the components named here, so the name must be the one setFrequency
// and getFrequency test for.
std::vector<std::string> AirspyDriver::listFrequencies(int, size_t) const { return {"RF"}; }

SoapySDR::RangeList AirspyDriver::getFrequencyRange(int, size_t, const std::string& name) const
{
    if (name == "RF")
        return {SoapySDR::Range(24000000, 1800000000)};
    return {};
}

SoapySDR::ArgInfoList AirspyDriver::getFrequencyArgsInfo(int, size_t) const { return {}; }

std::vector<double> AirspyDriver::listSampleRates(int, size_t) const
{
    // A length of 0 asks the library for the number of rates, and the second call fills them in.
    // If nothing is written the list stays empty, and setSampleRate then refuses every rate.
    uint32_t count = 0;
    airspy_get_samplerates(device, &count, 0);
    std::vector<uint32_t> rates(count);
    if (count > 0)
        airspy_get_samplerates(device, rates.data(), count);
    return {rates.begin(), rates.end()};
}

void AirspyDriver::setSampleRate(int direction, size_t channel, double rate)
{
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Setting sample rate: %.0f", rate);  // any double, whole
    // Checked before the lock and before any device call, so an unsupported rate leaves a running
    // stream undisturbed.
    const std::string refusal = rateRefusal(hardwareKey, rate, listSampleRates(direction, channel));
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    if (rate == sampleRateHz)
        return;
    const uint32_t hz = static_cast<uint32_t>(rate);
    std::lock_guard<std::mutex> lock(controlMutex);
    if (streamActive) {
        // A running stream takes the rate at once: stop, set, start again.
        airspy_stop_rx(device);
        // The result is kept rather than checked at once, so that the stream is started again even
        // when the rate was refused; the exception follows after that.
        const int result = airspy_set_samplerate(device, hz);
        if (airspy_start_rx(device, _rx_callback, this) != AIRSPY_SUCCESS)
            streamActive = false;
        check(result, "sample rate");
    }
    // Reached once the rate is accepted or, without a stream, merely noted. Samples queued at the
    // old rate are then discarded by the reader.
    sampleRateHz = hz;
    ring.drain();
    // Without a running stream the flag records that the rate is still to be applied.
    if (!streamActive)
        ratePending.store(true);
}

double AirspyDriver::getSampleRate(int, size_t) const { return sampleRateHz; }

// Bandwidth can't be set on its own: the base class ignores the request and reports 0, in line
// with the empty listBandwidths.
void AirspyDriver::setBandwidth(int direction, size_t channel, double bw)
{
    SoapySDR::Device::setBandwidth(direction, channel, bw);
}

double AirspyDriver::getBandwidth(int direction, size_t channel) const
{
    return SoapySDR::Device::getBandwidth(direction, channel);
}

std::vector<double> AirspyDriver::listBandwidths(int, size_t) const { return {}; }

// The constructor also uses this list to choose which arguments to apply. A new setting needs an
// entry here and a branch under the same key in both writeSetting and readSetting.
SoapySDR::ArgInfoList AirspyDriver::getSettingInfo() const
{
    SoapySDR::ArgInfo bias;
    bias.key = "biastee";
    bias.value = "false";
    bias.name = "Bias tee";
    bias.description = "Enable the 4.5v DC Bias tee to power SpyVerter / LNA / etc. via antenna connection.";
    bias.type = SoapySDR::ArgInfo::BOOL;
    SoapySDR::ArgInfo pack;
    pack.key = "bitpack";
    pack.value = "false";
    pack.name = "Bit Pack";
    pack.description = "Enable packing 4 12-bit samples into 3 16-bit words for 25% less USB trafic.";
    pack.type = SoapySDR::ArgInfo::BOOL;
    return {bias, pack};
}

void AirspyDriver::writeSetting(const std::string& key, const std::string& value)
{
    // Just the exact text "true" switches on; "1" or "True" switches off.
    const bool on = value == "true";
    if (key == "biastee") {
        check(airspy_set_rf_bias(device, on ? 1 : 0), "bias tee");
        biasTeeOn = on;
    } else if (key == "bitpack") {
        check(airspy_set_packing(device, on ? 1 : 0), "bit packing");
        bitPackingOn = on;
    }
}

// Answers from the stored flags without asking the device; an unknown key gives an empty string.
std::string AirspyDriver::readSetting(const std::string& key) const
{
    if (key == "biastee")
        return biasTeeOn ? "true" : "false";
    if (key == "bitpack")
        return bitPackingOn ? "true" : "false";
    return "";
}
