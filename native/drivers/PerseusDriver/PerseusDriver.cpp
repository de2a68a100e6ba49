/*
 * Presents a Perseus receiver as a SoapySDR device by passing calls on to the perseus_core C
 * functions. findPerseus lists receivers, makePerseus opens one from such a result, and the
 * constructor applies leftover arguments as settings. The core handle is opened there, used by
 * nearly all the methods and closed in the destructor. Samples are pulled: setupStream only
 * records the format, activateStream starts the core, and each readStream has the core deliver
 * into the client's buffer. Core errors in control calls become exceptions through fail(), while
 * readStream returns SoapySDR codes.
 */
#include "PerseusDriver.h"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// Arguments that describe the device or its opening. The constructor treats other keys as
// settings, so a new opening argument belongs here too, or it will be logged as an ignored
// setting.
const char* const kDeviceKeys[] = {"driver", "serial", "label", "transfer_bytes", "ring_mb"};

bool is_device_key(const std::string& key)
{
    for (const char* k : kDeviceKeys)
        if (key == k)
            return true;
    return false;
}

// Asks the core twice: a null buffer gives the number of rates, then a vector of that size is
// filled. With no images the result is empty, which setSampleRate checks before using front().
std::vector<int> image_rates()
{
    std::vector<int> rates(static_cast<size_t>(perseus_core_sample_rates(nullptr, 0)));
    if (!rates.empty())
        perseus_core_sample_rates(rates.data(), static_cast<int>(rates.size()));
    return rates;
}

SoapySDR::ArgInfo sensor_info(const std::string& key, const std::string& name, const std::string& units)
{
    SoapySDR::ArgInfo info;
    info.key = key;
    info.name = name;
    info.type = SoapySDR::ArgInfo::INT;
    info.units = units;
    return info;
}

}  // namespace

// Other spellings count as false, among them "TRUE", "yes" and "on".
bool parseBool(const std::string& text) { return text == "1" || text == "true" || text == "True"; }

// Absent keys keep the defaults of PerseusOpenArgs. Text that isn't a number makes std::stoi or
// std::stoull throw, and since the constructor parses first, that happens before a device is
// opened.
PerseusOpenArgs parsePerseusArgs(const SoapySDR::Kwargs& args)
{
    PerseusOpenArgs open;
    if (auto it = args.find("serial"); it != args.end())
        open.serial = it->second;
    if (auto it = args.find("transfer_bytes"); it != args.end())
        open.transfer_bytes = std::stoi(it->second, nullptr, 10);
    if (auto it = args.find("ring_mb"); it != args.end()) {
        // The unsigned conversion would take "-1" as a huge number.
        if (it->second.find('-') != std::string::npos)
            throw std::invalid_argument("Perseus: ring_mb must not be negative");
        const unsigned long long mb = std::stoull(it->second, nullptr, 10);
        // Keeps the product below 2^63: 2^43 MiB times 2^20 would reach it. A ring_mb of 16 gives
        // 16777216 bytes.
        if (mb >= (1ull << 43))
            throw std::out_of_range("Perseus: ring_mb is too large");
        open.ring_bytes = mb * 1048576ull;
    }
    return open;
}

PerseusDriver::PerseusDriver(const SoapySDR::Kwargs& args)
{
    const PerseusOpenArgs open = parsePerseusArgs(args);
    // options.serial points into the string held by `open`, so `open` has to live until
    // perseus_core_open returns. Null means no particular serial was asked for.
    perseus_core_options options{open.serial ? open.serial->c_str() : nullptr, open.transfer_bytes, open.ring_bytes};
    // No handle exists after a failed open, so the text comes from perseus_core_last_open_error
    // and not from fail().
    if (perseus_core_open(&options, &coreHandle) != 0)
        throw std::runtime_error(std::string("Perseus: ") + perseus_core_last_open_error());
    // Taken from the core so that getSampleRate and getBandwidth are right before the first
    // setSampleRate.
    sampleRate = perseus_core_get_sample_rate(coreHandle);
    for (const auto& [key, value] : args) {
        if (is_device_key(key))
            continue;
        // A bad setting costs only a warning. Were the exception to leave the constructor, the
        // destructor wouldn't run and the open handle would never be closed.
        try {
            writeSetting(key, value);
        } catch (const std::exception& e) {
            SoapySDR::logf(SOAPY_SDR_WARNING, "Perseus: ignoring device argument %s=%s: %s", key.c_str(), value.c_str(),
                           e.what());
        }
    }
}

PerseusDriver::~PerseusDriver()
{
    if (coreHandle)
        perseus_core_close(coreHandle);
    coreHandle = nullptr;
}

// Always throws, so callers need no return after it. Call it straight after the failed core call,
// while the last error is still that one.
void PerseusDriver::fail() const
{
    throw std::runtime_error(std::string("Perseus: ") + perseus_core_last_error(coreHandle));
}

std::string PerseusDriver::getDriverKey() const { return "perseus"; }

std::string PerseusDriver::getHardwareKey() const { return "Perseus"; }

SoapySDR::Kwargs PerseusDriver::getHardwareInfo() const
{
    const perseus_core_info* info = perseus_core_get_info(coreHandle);
    SoapySDR::Kwargs out;
    out["serial"] = info->serial;
    out["label"] = info->label;
    out["hardware_release"] = std::to_string(info->hardware_release);
    out["hardware_version"] = std::to_string(info->hardware_version);
    // The key is present only for such units; clients should test for it and not expect "false".
    if (info->preproduction)
        out["preserie"] = "true";
    out["origin"] = "https://github.com/Microtelecom/libperseus-sdr";
    return out;
}

size_t PerseusDriver::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }

bool PerseusDriver::getFullDuplex(int, size_t) const { return false; }

std::vector<std::string> PerseusDriver::getStreamFormats(int, size_t) const
{
    return {SOAPY_SDR_CF32, SOAPY_SDR_CS32, SOAPY_SDR_CS16};
}

std::string PerseusDriver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    // Full scale of CS32 is 2^31.
    fullScale = 2147483648.0;
    return SOAPY_SDR_CS32;
}

SoapySDR::ArgInfoList PerseusDriver::getStreamArgsInfo(int, size_t) const
{
    SoapySDR::ArgInfo ring;
    ring.key = "ring_mb";
    ring.name = "Host buffer size";
    ring.description = "Sample ring capacity. The default holds about 1.4 seconds at the top rate.";
    ring.units = "MiB";
    ring.type = SoapySDR::ArgInfo::INT;
    ring.value = "16";
    return {ring};
}

SoapySDR::Stream* PerseusDriver::setupStream(int direction, const std::string& format,
                                             const std::vector<size_t>& channels, const SoapySDR::Kwargs&)
{
    if (direction != SOAPY_SDR_RX)
        throw std::runtime_error("Perseus is receive only");
    // An empty channel list passes and means channel 0.
    if (channels.size() > 1)
        throw std::runtime_error("Perseus has one channel");
    if (channels.size() == 1 && channels[0] != 0)
        throw std::runtime_error("Perseus: the only channel is 0");
    // Only remembered here: perseus_core_read gets the format with each call and delivers in it,
    // so this driver needs no converter.
    if (format == SOAPY_SDR_CF32)
        streamFormat = PERSEUS_FORMAT_CF32;
    else if (format == SOAPY_SDR_CS32)
        streamFormat = PERSEUS_FORMAT_CS32;
    else if (format == SOAPY_SDR_CS16)
        streamFormat = PERSEUS_FORMAT_CS16;
    else
        throw std::runtime_error("Perseus: unsupported stream format " + format);
    // The driver itself serves as the handle, and the stream methods ignore the one they are
    // given.
    return reinterpret_cast<SoapySDR::Stream*>(this);
}

// Stops the stream but keeps the core handle, so the device can still be tuned or set up again.
void PerseusDriver::closeStream(SoapySDR::Stream*) { perseus_core_stop(coreHandle); }

size_t PerseusDriver::getStreamMTU(SoapySDR::Stream*) const { return 2048; }

int PerseusDriver::activateStream(SoapySDR::Stream*, int flags, long long, size_t)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    // A failed start throws with the core's message, whereas unsupported flags are answered with a
    // return code.
    if (perseus_core_start(coreHandle) != 0)
        fail();
    return 0;
}

int PerseusDriver::deactivateStream(SoapySDR::Stream*, int, long long)
{
    perseus_core_stop(coreHandle);
    return 0;
}

int PerseusDriver::readStream(SoapySDR::Stream*, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                              long timeoutUs)
{
    flags = 0;
    timeNs = 0;
    // The core counts in int, so larger requests are cut to 2^31 - 1; a caller has to accept fewer
    // elements than it asked for in any case.
    const int count = numElems > 0x7fffffff ? 0x7fffffff : static_cast<int>(numElems);
    uint64_t report[2] = {0, 0};
    const int n = perseus_core_read(coreHandle, buffs[0], count, streamFormat, timeoutUs, report);
    if (n < 0)
        return SOAPY_SDR_STREAM_ERROR;
    // The first slot of the report counts dropped samples. It is looked at before n, so a gap is
    // announced as an overflow.
    if (report[0] > 0) {
        SoapySDR::logf(SOAPY_SDR_SSI, "Perseus: %llu samples dropped", static_cast<unsigned long long>(report[0]));
        return SOAPY_SDR_OVERFLOW;
    }
    // An empty read is reported as a timeout, so a positive result always means samples.
    return n == 0 ? SOAPY_SDR_TIMEOUT : n;
}

std::vector<std::string> PerseusDriver::listAntennas(int, size_t) const { return {"RX"}; }

void PerseusDriver::setAntenna(int, size_t, const std::string& name)
{
    if (name != "RX")
        throw std::runtime_error("Perseus has one antenna input, RX");
}

std::string PerseusDriver::getAntenna(int, size_t) const { return "RX"; }

std::vector<std::string> PerseusDriver::listGains(int, size_t) const { return {"ATT", "PREAMP"}; }

bool PerseusDriver::hasGainMode(int, size_t) const { return false; }

void PerseusDriver::setGain(int, size_t, const std::string& name, double value)
{
    // Gain is negative attenuation in 10 dB steps, rounded to the nearest: -14 gives 1.4 and so 10
    // dB, -15 gives 1.5 and so 20 dB.
    if (name == "ATT") {
        // Checked before the cast: NaN and huge values land on the ends.
        double steps = std::round(value / -10.0);
        // Negated so that NaN ends at 0 along with positive gains: +20 gives -2 steps, which
        // becomes 0.
        if (!(steps >= 0.0))
            steps = 0.0;
        // More than three steps are held to 30 dB, so -45 sets 30 and the cast never sees a value
        // out of range.
        const unsigned db = static_cast<unsigned>(steps > 3.0 ? 30.0 : steps * 10.0);
        if (perseus_core_set_attenuation(coreHandle, db) != 0)
            fail();
    } else if (name == "PREAMP") {
        // The preamplifier is a switch shown as a gain of 0 or 1; anything above 0.5 turns it on.
        if (perseus_core_set_preamp(coreHandle, value > 0.5 ? 1 : 0) != 0)
            fail();
    } else {
        throw std::runtime_error("Perseus: unknown gain element " + name);
    }
}

double PerseusDriver::getGain(int, size_t, const std::string& name) const
{
    // A name other than "PREAMP" is read as the attenuator. The core keeps attenuation as a
    // positive number, so 20 dB is returned as -20.
    if (name == "PREAMP")
        return perseus_core_get_preamp(coreHandle) ? 1.0 : 0.0;
    return -static_cast<double>(perseus_core_get_attenuation(coreHandle));
}

SoapySDR::Range PerseusDriver::getGainRange(int, size_t, const std::string& name) const
{
    if (name == "PREAMP")
        return SoapySDR::Range(0.0, 1.0, 1.0);
    return SoapySDR::Range(-30.0, 0.0, 10.0);
}

void PerseusDriver::setFrequency(int, size_t, const std::string& name, double frequency, const SoapySDR::Kwargs&)
{
    // An empty name is accepted as "RF", here and in getFrequency.
    if (name != "RF" && !name.empty())
        throw std::runtime_error("Perseus: unknown tuning element " + name);
    if (perseus_core_set_frequency(coreHandle, frequency) != 0)
        fail();
}

double PerseusDriver::getFrequency(int, size_t, const std::string& name) const
{
    return name == "RF" || name.empty() ? perseus_core_get_frequency(coreHandle) : 0.0;
}

std::vector<std::string> PerseusDriver::listFrequencies(int, size_t) const { return {"RF"}; }

SoapySDR::RangeList PerseusDriver::getFrequencyRange(int, size_t, const std::string&) const
{
    return {SoapySDR::Range(0.0, 40000000.0, 0.0)};
}

void PerseusDriver::setSampleRate(int, size_t, double rate)
{
    const std::vector<int> rates = image_rates();
    if (rates.empty())
        throw std::runtime_error("Perseus: no FPGA images are built in");
    // Picks the nearest rate on offer. The comparison is strict, so a tie keeps the earlier entry:
    // if 48000 came before 96000, a request for 72000 would stay at 48000.
    int chosen = rates.front();
    for (int r : rates)
        if (std::fabs(r - rate) < std::fabs(chosen - rate))
            chosen = r;
    // Differences up to half a hertz pass silently; a larger one is logged, but the nearest rate
    // is still used.
    if (std::fabs(chosen - rate) > 0.5)
        SoapySDR::logf(SOAPY_SDR_INFO, "Perseus: %.0f S/s is not one of the ten FPGA images; using %d S/s", rate,
                       chosen);
    if (perseus_core_set_sample_rate(coreHandle, chosen) != 0)
        fail();
    // Stored only after the core has accepted it, and it is the chosen rate, not the requested
    // one.
    sampleRate = chosen;
}

double PerseusDriver::getSampleRate(int, size_t) const { return sampleRate; }

SoapySDR::RangeList PerseusDriver::getSampleRateRange(int, size_t) const
{
    SoapySDR::RangeList out;
    // Each rate becomes a range whose ends are equal, which shows clients a list of fixed values
    // and not a span.
    for (int r : image_rates())
        out.emplace_back(r, r, 0.0);
    return out;
}

// Taken as 80 percent of the sample rate and not asked from the core: 96000 S/s gives 76800 Hz.
double PerseusDriver::getBandwidth(int, size_t) const { return 0.8 * sampleRate; }

SoapySDR::RangeList PerseusDriver::getBandwidthRange(int, size_t) const
{
    SoapySDR::RangeList out;
    for (int r : image_rates())
        out.emplace_back(0.8 * r, 0.8 * r, 0.0);
    return out;
}

double PerseusDriver::getMasterClockRate() const { return PERSEUS_ADC_CLOCK_HZ; }

SoapySDR::RangeList PerseusDriver::getMasterClockRates() const
{
    return {SoapySDR::Range(PERSEUS_ADC_CLOCK_HZ, PERSEUS_ADC_CLOCK_HZ, 0.0)};
}

std::vector<std::string> PerseusDriver::listSensors() const
{
    return {"samples_received", "samples_dropped", "ring_usage"};
}

SoapySDR::ArgInfo PerseusDriver::getSensorInfo(const std::string& key) const
{
    if (key == "samples_dropped")
        return sensor_info(key, "Samples dropped because the host fell behind", "");
    if (key == "ring_usage")
        return sensor_info(key, "Peak host buffer usage since the last read", "%");
    // Keys not matched above also end here, so add a test for each new sensor.
    return sensor_info(key, "Samples received since the stream was activated", "");
}

std::string PerseusDriver::readSensor(const std::string& key) const
{
    // A failed query and an unknown key both give an empty string, so reading a sensor doesn't
    // throw on a core error.
    perseus_core_stats stats{};
    if (perseus_core_get_stats(coreHandle, &stats) != 0)
        return "";
    if (key == "samples_received")
        return std::to_string(stats.samples_received);
    if (key == "samples_dropped")
        return std::to_string(stats.samples_dropped);
    if (key == "ring_usage")
        return std::to_string(stats.ring_usage_percent);
    return "";
}

SoapySDR::ArgInfoList PerseusDriver::getSettingInfo() const
{
    // Only describes the settings to clients; nothing is sent to the device. The keys have to
    // match those in writeSetting and readSetting.
    SoapySDR::ArgInfo preselector;
    preselector.key = "preselector";
    preselector.name = "Analog preselector";
    preselector.description =
        "Ten switched input filters, chosen from the tuned frequency. Off selects the wideband path, which is also "
        "what tuning above 32 MHz gets.";
    preselector.type = SoapySDR::ArgInfo::BOOL;
    preselector.value = "true";
    SoapySDR::ArgInfo dither;
    dither.key = "dither";
    dither.name = "ADC dither";
    dither.description =
        "Adds a dither signal ahead of the ADC, which trades a little noise floor for fewer spurious products.";
    dither.type = SoapySDR::ArgInfo::BOOL;
    dither.value = "false";
    return {preselector, dither};
}

void PerseusDriver::writeSetting(const std::string& key, const std::string& value)
{
    // Both settings share the error check at the end. An unknown key throws, which the constructor
    // relies on to warn about stray device arguments.
    int rc = 0;
    if (key == "preselector")
        rc = perseus_core_set_preselector(coreHandle, parseBool(value) ? 1 : 0);
    else if (key == "dither")
        rc = perseus_core_set_dither(coreHandle, parseBool(value) ? 1 : 0);
    else
        throw std::runtime_error("Perseus: unknown setting " + key);
    if (rc != 0)
        fail();
}

std::string PerseusDriver::readSetting(const std::string& key) const
{
    // Asks the core for the present state and answers in words that parseBool understands, so a
    // value read can be written back.
    if (key == "preselector")
        return perseus_core_get_preselector(coreHandle) ? "true" : "false";
    if (key == "dither")
        return perseus_core_get_dither(coreHandle) ? "true" : "false";
    return "";
}

SoapySDR::KwargsList findPerseus(const SoapySDR::Kwargs& args)
{
    perseus_core_info infos[PERSEUS_MAX_DEVICES];
    const int n = perseus_core_enumerate(infos, PERSEUS_MAX_DEVICES);
    SoapySDR::KwargsList out;
    const auto serial = args.find("serial");
    // A negative n gives no passes and so an empty list; the second bound keeps the index inside
    // infos.
    for (int i = 0; i < n && i < PERSEUS_MAX_DEVICES; ++i) {
        if (serial != args.end() && serial->second != infos[i].serial)
            continue;
        // "driver" and "label" are in kDeviceKeys, so the constructor doesn't try them as settings
        // when this result is used to open the device.
        out.push_back({{"driver", "perseus"}, {"label", infos[i].label}, {"serial", infos[i].serial}});
    }
    return out;
}

// The caller owns the device. A failed open or a malformed argument leaves as an exception, not as
// a null pointer.
SoapySDR::Device* makePerseus(const SoapySDR::Kwargs& args) { return new PerseusDriver(args); }
