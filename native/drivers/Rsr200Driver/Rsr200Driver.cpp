/*
 * Adapts the rsr200_* C core, which owns the device handle, to the SoapySDR device interface for a
 * two-channel receiver. Discovery yields argument sets that the factory turns into a driver; the
 * constructor opens the core, sets a 2 MHz rate and then applies the remaining arguments as
 * settings. Tuning, gain, antenna and clock changes go to the core at once and are cached for the
 * getters. DSP mode, word length and decimation are only cached until activateStream sends them,
 * so they need a new activation to take effect. Status counters gather in members under
 * deviceMutex and are cleared when their sensor is read.
 */
#include "Rsr200Driver.h"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The position in this table is the mode number handed to the core, so reordering it changes what
// each name selects. Loops and option lists elsewhere count on seven entries.
const char* const kModes[] = {"ADC1", "ADC2", "SEPARATE", "PARALLEL", "SERIAL_U", "SERIAL_L", "DIVERSITY"};
// Kept in ascending order because applyRate lets a later match replace an earlier one, which makes
// the largest usable decimation win.
const int kDecimations[] = {2, 4, 8, 16, 32, 64};

// An unsigned decimal number; the standard conversion would wrap "-1".
unsigned long long parse_unsigned(const std::string& text, const char* what)
{
    // A minus sign anywhere in the text is refused. Text without leading digits makes stoull
    // throw, while trailing characters are ignored, so "12abc" gives 12.
    if (text.find('-') != std::string::npos)
        throw std::invalid_argument(std::string("RSR200: ") + what + " must not be negative");
    return std::stoull(text, nullptr, 10);
}

std::string fixed6(double v)
{
    // snprintf cuts a number too long for the buffer instead of writing past it.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

SoapySDR::ArgInfo arg(const std::string& key, const std::string& name, SoapySDR::ArgInfo::Type type,
                      const std::string& value, const std::string& description = "", const std::string& units = "")
{
    SoapySDR::ArgInfo a;
    a.key = key;
    a.name = name;
    a.type = type;
    a.value = value;
    a.description = description;
    a.units = units;
    return a;
}

}  // namespace

// Absent keys keep the defaults of Rsr200OpenArgs. A malformed number throws, which happens before
// the constructor opens the device, so there is nothing to release.
Rsr200OpenArgs parseRsr200Args(const SoapySDR::Kwargs& args)
{
    Rsr200OpenArgs open;
    if (auto it = args.find("serial"); it != args.end())
        open.serial = it->second;
    if (auto it = args.find("buffers"); it != args.end())
        open.transfers = std::stoi(it->second, nullptr, 10);
    if (auto it = args.find("ring_mb"); it != args.end()) {
        const unsigned long long mb = parse_unsigned(it->second, "ring_mb");
        // Below 2^40 the multiplication by 2^20 stays under 2^60 and cannot wrap 64 bits. A
        // ring_mb of 256 becomes 268435456 bytes.
        if (mb >= (1ull << 40))
            throw std::out_of_range("RSR200: ring_mb is too large");
        open.ring_bytes = mb * 1048576ull;
    }
    return open;
}

// The match is exact and case-sensitive. "SEPARATE" returns 2; "separate" throws.
int Rsr200Driver::parseMode(const std::string& text)
{
    for (int i = 0; i < 7; ++i)
        if (text == kModes[i])
            return i;
    throw std::runtime_error("RSR200: unknown dsp_mode " + text);
}

// Any other text, such as "TRUE" or "yes", counts as false without an error.
bool Rsr200Driver::parseBool(const std::string& text) { return text == "1" || text == "true" || text == "True"; }

Rsr200Driver::Rsr200Driver(const SoapySDR::Kwargs& args)
{
    const Rsr200OpenArgs open = parseRsr200Args(args);
    // The serial pointer borrows from the local open, which outlives the call.
    rsr200_open_options options{open.serial ? open.serial->c_str() : nullptr, open.transfers, 0, open.ring_bytes};
    if (rsr200_open(&options, &core) != 0)
        throw std::runtime_error(std::string("RSR200: ") + rsr200_last_open_error());
    // Holds two 16-byte fields, the serial and then the firmware version. Each is measured with
    // strnlen because a full field has no terminating zero.
    char version[32] = {};
    if (rsr200_get_version(core, version) == 0) {
        hardwareSerial = std::string(version, strnlen(version, 16));
        firmware = std::string(version + 16, strnlen(version + 16, 16));
    }
    // A throwing constructor never runs the destructor, so the core has to be closed here. For 2
    // MHz the one fit is a 128 MHz clock with decimation 64.
    try {
        applyRate(2e6);
    } catch (...) {
        rsr200_close(core);
        throw;
    }
    for (const auto& [key, value] : args) {
        // These keys were consumed by parseRsr200Args or merely identify the device, so passing
        // them to writeSetting would log a false warning.
        if (key == "driver" || key == "serial" || key == "buffers" || key == "ring_mb" || key == "label")
            continue;
        // A bad setting costs a warning, not the open device. Kwargs is a sorted map, so settings
        // apply in key order, not the order the user typed.
        try {
            writeSetting(key, value);
        } catch (const std::exception& e) {
            SoapySDR::logf(SOAPY_SDR_WARNING, "RSR200: ignoring device argument %s=%s: %s", key.c_str(), value.c_str(),
                           e.what());
        }
    }
}

Rsr200Driver::~Rsr200Driver() { rsr200_close(core); }

// Always throws, which lets callers update their caches on the lines after it. Call it straight
// after the failed core call, while the error text still belongs to that call.
void Rsr200Driver::fail() const { throw std::runtime_error(std::string("RSR200: ") + rsr200_last_error(core)); }

std::string Rsr200Driver::getDriverKey() const { return "rsr200"; }

std::string Rsr200Driver::getHardwareKey() const { return "RSR200"; }

SoapySDR::Kwargs Rsr200Driver::getHardwareInfo() const { return {{"serial", hardwareSerial}, {"firmware", firmware}}; }

// Reports both channels whatever the DSP mode; setupStream is where a mode with fewer channels
// limits a stream.
size_t Rsr200Driver::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 2 : 0; }

bool Rsr200Driver::getFullDuplex(int, size_t) const { return false; }

std::vector<std::string> Rsr200Driver::getStreamFormats(int, size_t) const
{
    return {SOAPY_SDR_CF32, SOAPY_SDR_CS32, SOAPY_SDR_CS16};
}

std::string Rsr200Driver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    // 24-bit samples are offered as CS32 with full scale 2^31, so clients must divide by
    // 2147483648 and not by 2^23.
    if (sampleWidth == 16) {
        fullScale = 32768.0;
        return SOAPY_SDR_CS16;
    }
    fullScale = 2147483648.0;
    return SOAPY_SDR_CS32;
}

// Records the format and channels without touching the hardware; activateStream uses them later.
// The driver has a single stream, so the handle is simply the driver pointer, and the other stream
// methods ignore it.
SoapySDR::Stream* Rsr200Driver::setupStream(int direction, const std::string& format,
                                            const std::vector<size_t>& channels, const SoapySDR::Kwargs&)
{
    if (direction != SOAPY_SDR_RX)
        throw std::runtime_error("RSR200 is receive only");
    // An empty channel list means channel 0.
    const std::vector<size_t> list = channels.empty() ? std::vector<size_t>{0} : channels;
    const int available = rsr200_mode_channel_count(dspMode);
    if (list.size() > static_cast<size_t>(available))
        throw std::runtime_error("RSR200: the current dsp_mode provides " + std::to_string(available) +
                                 " channel(s); set dsp_mode to SEPARATE for two");
    int code;
    if (format == SOAPY_SDR_CF32)
        code = RSR200_FORMAT_CF32;
    else if (format == SOAPY_SDR_CS32)
        code = RSR200_FORMAT_CS32;
    else if (format == SOAPY_SDR_CS16)
        code = RSR200_FORMAT_CS16;
    else
        throw std::runtime_error("RSR200: unsupported stream format " + format);
    // Stored only after every check has passed, so a refused setup leaves the previous stream
    // configuration in place.
    streamFormat = code;
    streamChannels = list;
    return reinterpret_cast<SoapySDR::Stream*>(this);
}

void Rsr200Driver::closeStream(SoapySDR::Stream* stream) { deactivateStream(stream, 0, 0); }

size_t Rsr200Driver::getStreamMTU(SoapySDR::Stream*) const
{
    // Divides 4080 bytes by the size of one I/Q sample across all channels of the mode. One 16-bit
    // channel needs 4 bytes and gives 1020; two 24-bit channels need 12 and give 340.
    return 4080u / static_cast<size_t>(rsr200_mode_channel_count(dspMode) * sampleWidth / 8 * 2);
}

int Rsr200Driver::activateStream(SoapySDR::Stream*, int flags, long long, size_t)
{
    // Timed and burst starts need flags, so every nonzero flag is refused.
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    int restart = 0;
    // This is where the cached mode, decimation and word length reach the core. The restart flag
    // it fills in is acted on only after the output map has been accepted.
    if (rsr200_set_operation_mode(core, dspMode, decimation, sampleWidth, &restart) != 0) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "RSR200: %s", rsr200_last_error(core));
        return SOAPY_SDR_STREAM_ERROR;
    }
    int map[2] = {0, 1};
    int outputs = 0;
    // Builds the list of source channels per output: {1} gives one output fed by channel 1, and
    // {1, 0} swaps the two. Larger indices become 2, because a plain cast to int could wrap one
    // onto a valid channel.
    for (size_t c : streamChannels) {
        if (outputs < 2)
            map[outputs] = c > 1 ? 2 : static_cast<int>(c);
        ++outputs;
    }
    // Without a prior setupStream the list may be empty; one output from channel 0 is then used.
    if (outputs == 0)
        outputs = 1;
    if (rsr200_set_output_map(core, map, outputs) != 0) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "RSR200: %s", rsr200_last_error(core));
        return SOAPY_SDR_STREAM_ERROR;
    }
    // Stopping first makes the following start a real restart with the new mode.
    if (restart)
        rsr200_stop(core);
    if (rsr200_start(core) != 0) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "RSR200: %s", rsr200_last_error(core));
        return SOAPY_SDR_STREAM_ERROR;
    }
    streamActive = true;
    return 0;
}

int Rsr200Driver::deactivateStream(SoapySDR::Stream*, int, long long)
{
    // The flag makes repeated calls harmless, which closeStream relies on when the stream was
    // already deactivated.
    if (streamActive) {
        rsr200_stop(core);
        streamActive = false;
    }
    return 0;
}

int Rsr200Driver::readStream(SoapySDR::Stream*, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                             long timeoutUs)
{
    flags = 0;
    timeNs = 0;
    rsr200_read_info info{};
    // The core takes an int, so larger requests are capped at 2147483647 instead of turning
    // negative.
    const int capacity = numElems > 0x7fffffff ? 0x7fffffff : static_cast<int>(numElems);
    const int n = rsr200_read(core, buffs, capacity, streamFormat, timeoutUs, &info);
    if (n < 0)
        return SOAPY_SDR_STREAM_ERROR;
    // A read with no loss returns its sample count, and zero samples become a timeout. Any loss or
    // overrun returns the overflow code instead, even when n is positive, so the caller learns of
    // the gap.
    if (info.lost_frames == 0 && info.overrun == 0)
        return n == 0 ? SOAPY_SDR_TIMEOUT : n;
    SoapySDR::logf(SOAPY_SDR_SSI, "RSR200: %llu frames lost", static_cast<unsigned long long>(info.lost_frames));
    return SOAPY_SDR_OVERFLOW;
}

std::vector<std::string> Rsr200Driver::listAntennas(int, size_t channel) const
{
    if (channel == 0)
        return {"HF1", "VHF"};
    return {"HF2", "ADC1"};
}

void Rsr200Driver::setAntenna(int, size_t channel, const std::string& name)
{
    int rc;
    // The input codes form one numbering across both converters: 0 for HF1, 1 for HF2, 2 for VHF
    // and 3 for ADC1. Each converter accepts only its two names here.
    if (channel == 0) {
        if (name == "HF1")
            rc = rsr200_set_input_adc1(core, 0);
        else if (name == "VHF")
            rc = rsr200_set_input_adc1(core, 2);
        else
            throw std::runtime_error("RSR200: channel 0 antenna must be HF1 or VHF");
    } else {
        if (name == "HF2")
            rc = rsr200_set_input_adc2(core, 1);
        else if (name == "ADC1")
            rc = rsr200_set_input_adc2(core, 3);
        else
            throw std::runtime_error("RSR200: channel 1 antenna must be HF2 or ADC1");
    }
    if (rc != 0)
        fail();
    antenna[channel > 1 ? 0 : channel] = name;
}

std::string Rsr200Driver::getAntenna(int, size_t channel) const { return antenna[channel > 1 ? 0 : channel]; }

std::vector<std::string> Rsr200Driver::listGains(int, size_t channel) const
{
    if (channel == 0)
        return {"ATT", "PREAMP"};
    return {"ATT"};
}

bool Rsr200Driver::hasGainMode(int, size_t) const { return true; }

void Rsr200Driver::setGainMode(int, size_t, bool automatic)
{
    // One flag serves both channels. It is stored first because applyAutoAttenuation reads it to
    // decide which threshold to send.
    autoAttenuation = automatic;
    applyAutoAttenuation();
}

bool Rsr200Driver::getGainMode(int, size_t) const { return autoAttenuation; }

void Rsr200Driver::setGain(int, size_t channel, const std::string& name, double value)
{
    if (name == "PREAMP") {
        if (channel != 0)
            throw std::runtime_error("RSR200: PREAMP exists on channel 0 only");
        if (rsr200_set_vhf_preamp(core, value > 0.5 ? 1 : 0) != 0)
            fail();
        vhfPreamp = value > 0.5;
    } else if (name == "ATT") {
        // Numbers are checked before the cast: far outside the attenuator's
        // range they land on its ends; the cache keeps what was asked.
        if (!std::isfinite(value))
            throw std::runtime_error("RSR200: ATT must be a number");
        const double clamped = value < -1e6 ? -1e6 : (value > 1e6 ? 1e6 : value);
        // Gain and attenuation have opposite signs: a gain of -12.4 dB becomes 12 dB of
        // attenuation, and +7 becomes -7.
        const int db = static_cast<int>(std::lround(-clamped));
        if (rsr200_set_attenuation(core, channel > 1 ? 2 : static_cast<int>(channel), db) != 0)
            fail();
        attenuation[channel] = db;
        // The automatic attenuator's compensation depends on the manual setting, so it has to be
        // worked out again after each change.
        applyAutoAttenuation();
    } else {
        throw std::runtime_error("RSR200: unknown gain element " + name);
    }
}

double Rsr200Driver::getGain(int, size_t channel, const std::string& name) const
{
    if (name == "PREAMP")
        return vhfPreamp ? 1.0 : 0.0;
    return -static_cast<double>(attenuation[channel > 1 ? 0 : channel]);
}

SoapySDR::Range Rsr200Driver::getGainRange(int, size_t, const std::string& name) const
{
    if (name == "PREAMP")
        return SoapySDR::Range(0.0, 1.0, 1.0);
    // Gains are negated attenuations, so this spans 28 dB of attenuation down to -7. The same 28
    // dB limit appears in applyAutoAttenuation.
    return SoapySDR::Range(-28.0, 7.0, 1.0);
}

void Rsr200Driver::setFrequency(int, size_t channel, const std::string& name, double value, const SoapySDR::Kwargs&)
{
    if (name != "RF" && !name.empty())
        throw std::runtime_error("RSR200: unknown tuning element " + name);
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(value >= 0.0 && value <= 2147483647.0))
        throw std::runtime_error("RSR200: " + fixed6(value) + " Hz is outside the tuning range 0 - 2147483647 Hz");
    const int channel_arg = channel > 1 ? 2 : static_cast<int>(channel);
    // The cast drops fractions of a hertz: 7100000.9 is sent as 7100000, while getFrequency
    // returns the value that was asked for.
    if (rsr200_set_lo(core, channel_arg, static_cast<uint32_t>(static_cast<int32_t>(value))) != 0)
        fail();
    frequency[channel] = value;
}

double Rsr200Driver::getFrequency(int, size_t channel, const std::string&) const
{
    return frequency[channel > 1 ? 0 : channel];
}

std::vector<std::string> Rsr200Driver::listFrequencies(int, size_t) const { return {"RF"}; }

SoapySDR::RangeList Rsr200Driver::getFrequencyRange(int, size_t, const std::string&) const
{
    return {SoapySDR::Range(0.0, 2147483647.0, 0.0)};
}

// Looks for a decimation whose ADC clock, rate times decimation, is a multiple of 0.1 MHz between
// 70 and 200 MHz. At 3 MHz both 32 (96 MHz) and 64 (192 MHz) fit, and the later 64 wins. Returns
// false without touching the device if nothing fits, and throws if the core refuses the clock.
bool Rsr200Driver::applyRate(double rate)
{
    double best_clock = 0.0;
    int best_d = 0;
    for (int d : kDecimations) {
        const double c = d * rate / 1e6;
        // The floor expression rounds to the nearest 0.1 MHz, and the 1e-9 tolerance absorbs
        // floating-point error. A rate of 2.05 MHz times 64 gives 131.2 and passes; 1.234567 MHz
        // gives 79.012288 and fails.
        if (c >= 70.0 && c <= 200.0 && std::fabs(std::floor(c * 10.0 + 0.5) / 10.0 - c) <= 1e-9) {
            best_clock = c;
            best_d = d;
        }
    }
    if (best_d == 0)
        return false;
    if (rsr200_set_adc_clock(core, gpsReference ? 0 : 1, best_clock) != 0)
        fail();
    adcClockMhz = best_clock;
    // The clock has already changed by now, but the decimation is only remembered until the next
    // activateStream.
    decimation = best_d;
    sampleRate = 1e6 * best_clock / best_d;
    return true;
}

void Rsr200Driver::setSampleRate(int, size_t, double rate)
{
    // Unreachable rates are refused, not rounded to a neighbour; getSampleRateRange lists what can
    // be reached.
    if (!applyRate(rate)) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", rate);
        throw std::runtime_error(std::string("RSR200: no ADC clock and decimation give ") + text + " Hz");
    }
}

double Rsr200Driver::getSampleRate(int, size_t) const { return sampleRate; }

SoapySDR::RangeList Rsr200Driver::getSampleRateRange(int, size_t) const
{
    SoapySDR::RangeList out;
    // Each decimation contributes its own range, with the 0.1 MHz clock step divided down. For 64
    // that is 1.09375 to 3.125 MHz in steps of 1562.5 Hz.
    for (int d : kDecimations)
        out.emplace_back(70e6 / d, 200e6 / d, 1e5 / d);
    return out;
}

void Rsr200Driver::setMasterClockRate(double rate)
{
    if (rsr200_set_adc_clock(core, gpsReference ? 0 : 1, rate / 1e6) != 0)
        fail();
    adcClockMhz = rate / 1e6;
    // The decimation stays as it was, so the sample rate follows the clock: going from 128 to 100
    // MHz at 64 turns 2 MHz into 1.5625 MHz.
    sampleRate = adcClockMhz * 1e6 / decimation;
}

double Rsr200Driver::getMasterClockRate() const { return adcClockMhz * 1e6; }

SoapySDR::RangeList Rsr200Driver::getMasterClockRates() const { return {SoapySDR::Range(70e6, 200e6, 1e5)}; }

std::vector<std::string> Rsr200Driver::listClockSources() const { return {"internal", "gpsdo"}; }

void Rsr200Driver::setClockSource(const std::string& source)
{
    // Any name but "gpsdo" selects the internal reference. The flag must be set first, because
    // resending the unchanged clock rate is what carries the new reference to the core.
    gpsReference = source == "gpsdo";
    setMasterClockRate(adcClockMhz * 1e6);
}

std::string Rsr200Driver::getClockSource() const { return gpsReference ? "gpsdo" : "internal"; }

// Sends the automatic attenuator's threshold, hold time and per-channel compensation gains.
// Firmware below 0x225, or a version that does not parse and so reads as 0, gets no command and
// the result is 0.
int Rsr200Driver::applyAutoAttenuation()
{
    // Firmware versions are hexadecimal version words, compared as numbers.
    if (std::strtoul(firmware.c_str(), nullptr, 16) < 0x225)
        return 0;
    uint16_t gains[2];
    for (int k = 0; k < 2; ++k) {
        // The compensation is the configured correction, limited to what remains up to 28 dB, as a
        // linear factor where 1024 is unity. With 20 dB already set and a correction of 16, x is 8
        // and the gain 2572; with nothing left it is 1024.
        const double x = std::min(28.0 - attenuation[k], autoCorrection);
        gains[k] = x > 0.0 ? static_cast<uint16_t>(std::lround(std::pow(10.0, x / 20.0) * 1024.0)) : 1024;
    }
    // Switching the automatic mode off is expressed as threshold 0; the stored threshold survives
    // for the next time it is enabled.
    return rsr200_set_auto_attenuation(core, autoAttenuation ? autoThreshold : 0, autoHold, gains[0], gains[1]);
}

// The caller must hold deviceMutex, since the totals are changed here without locking. Overflow
// and auto-attenuator counts are added up, so the core's figures are treated as new since the
// previous status.
void Rsr200Driver::readStatus() const
{
    rsr200_status status{};
    if (rsr200_get_status(core, &status) != 0)
        throw std::runtime_error("no status");
    adcOverflow[0] += status.adc1_overflow_packets;
    adcOverflow[1] += status.adc2_overflow_packets;
    autoAttPackets += status.auto_att_packets;
    peakRingUsage = std::max(peakRingUsage, status.ring_usage);
}

std::vector<std::string> Rsr200Driver::listSensors() const
{
    return {"temperature", "gps_locked", "packets_lost", "packets_overrun", "ring_usage", "auto_att"};
}

SoapySDR::ArgInfo Rsr200Driver::getSensorInfo(const std::string& key) const
{
    if (key == "temperature")
        return arg(key, "Device temperature", SoapySDR::ArgInfo::FLOAT, "", "", "C");
    if (key == "gps_locked")
        return arg(key, "GPS lock", SoapySDR::ArgInfo::BOOL, "");
    if (key == "ring_usage")
        return arg(key, "Peak host buffer usage since the last read", SoapySDR::ArgInfo::INT, "", "", "%");
    if (key == "auto_att")
        return arg(key, "Packets with the automatic attenuator engaged since the last read", SoapySDR::ArgInfo::INT, "");
    // The packet counters land here and use their key as the display name.
    return arg(key, key, SoapySDR::ArgInfo::INT, "");
}

// Every call folds the fresh status into all running totals, whichever key was asked for, so
// reading the temperature does not lose overflow counts. A failed status read gives an empty
// string.
std::string Rsr200Driver::readSensor(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    rsr200_status status{};
    if (rsr200_get_status(core, &status) != 0)
        return "";
    adcOverflow[0] += status.adc1_overflow_packets;
    adcOverflow[1] += status.adc2_overflow_packets;
    autoAttPackets += status.auto_att_packets;
    peakRingUsage = std::max(peakRingUsage, status.ring_usage);
    if (key == "temperature")
        return fixed6(status.temperature);
    if (key == "gps_locked")
        return status.gps_locked ? "true" : "false";
    if (key == "packets_lost")
        return std::to_string(status.packets_lost);
    if (key == "packets_overrun")
        return std::to_string(status.packets_overrun);
    // Reading clears the peak, so with two clients polling, each sees only what came after the
    // other's read. The auto_att count behaves the same way.
    if (key == "ring_usage") {
        const int v = peakRingUsage;
        peakRingUsage = 0;
        return std::to_string(v);
    }
    if (key == "auto_att") {
        const uint64_t v = autoAttPackets;
        autoAttPackets = 0;
        return std::to_string(v);
    }
    return "";
}

std::vector<std::string> Rsr200Driver::listSensors(int, size_t) const { return {"adc_overflow"}; }

std::string Rsr200Driver::readSensor(int, size_t channel, const std::string& key) const
{
    if (key != "adc_overflow")
        return "";
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Turns the exception from readStatus into an empty string, matching how the device-wide
    // sensors report failure.
    try {
        readStatus();
    } catch (const std::exception&) {
        return "";
    }
    const size_t c = channel > 1 ? 0 : channel;
    const uint64_t v = adcOverflow[c];
    // Clears only the channel that was read; the other keeps its count for its own reader.
    adcOverflow[c] = 0;
    return std::to_string(v);
}

// The default values are literal strings, not taken from the members, so a changed default has to
// be edited here too.
SoapySDR::ArgInfoList Rsr200Driver::getSettingInfo() const
{
    using T = SoapySDR::ArgInfo;
    SoapySDR::ArgInfoList out;
    T mode = arg("dsp_mode", "DSP channel mode", T::STRING, "ADC1",
                 "How the two ADCs are combined. SEPARATE gives two independent channels; every other mode gives one.");
    mode.options = {kModes, kModes + 7};
    out.push_back(mode);
    T bits = arg("iq_bits", "IQ word length", T::STRING, "16");
    bits.options = {"16", "24"};
    out.push_back(bits);
    T threshold = arg("autoatt_threshold", "Automatic attenuation threshold", T::INT, "0",
                      "Index 0-5, each step 6 dB below full scale. Needs firmware 225 or newer.");
    threshold.range = SoapySDR::Range(0, 5, 1);
    out.push_back(threshold);
    out.push_back(arg("autoatt_hold", "Automatic attenuation hold time", T::INT, "1048575", "", "ADC clocks"));
    T correction = arg("autoatt_correction", "Automatic attenuation correction", T::FLOAT, "16",
                       "How far the automatic attenuator actually swings. Nominally 16 dB, and per device not exactly "
                       "that, which is what this trims.",
                       "dB");
    correction.range = SoapySDR::Range(0, 36);
    out.push_back(correction);
    out.push_back(arg("adc_clock_correction_hz", "ADC clock trim", T::FLOAT, "0",
                      "Fine clock offset in Hz, 0.1 Hz resolution.", "Hz"));
    T phase = arg("phase_deg", "Channel 2 phase correction", T::FLOAT, "0",
                  "Inter-channel phase, not IQ balance - it rotates channel 2 against channel 1 for diversity work.",
                  "degrees");
    phase.range = SoapySDR::Range(-180, 180);
    out.push_back(phase);
    out.push_back(arg("phase_mag", "Channel 2 magnitude correction", T::INT, "8192", "Raw register value; 8192 is unity."));
    out.push_back(arg("adc2_clock_phase", "Invert the ADC2 sample clock", T::BOOL, "false"));
    // Setting names count channels from 1 while the core counts from 0; writeSetting does the
    // translation.
    for (int ch = 1; ch <= 2; ++ch) {
        const std::string n = std::to_string(ch);
        T power = arg("ant_power_ch" + n, "Antenna power, channel " + n, T::STRING, "OFF",
                      "OFF, 12V for a bias-fed antenna, or CONTROL for a UART-steered active antenna such as the RAP2.");
        power.options = {"OFF", "12V", "CONTROL"};
        out.push_back(power);
        out.push_back(arg("uart_ch" + n, "UART word, channel " + n, T::INT, "0",
                          "Sent to a CONTROL-mode antenna. The RAP2 expects the tuned frequency in units of 100 kHz."));
    }
    return out;
}

// Parses the text, then caches it, sends it or both. Core failures collect in rc and throw at the
// end, while malformed numbers throw directly from the standard conversions. The constructor turns
// either into a warning; other callers receive the exception.
void Rsr200Driver::writeSetting(const std::string& key, const std::string& value)
{
    int rc = 0;
    if (key == "dsp_mode") {
        // parseMode throws before the assignment, so an unknown name leaves the current mode
        // alone.
        dspMode = parseMode(value);
    } else if (key == "iq_bits") {
        sampleWidth = std::stoi(value, nullptr, 10);
        if (sampleWidth != 16 && sampleWidth != 24)
            throw std::runtime_error("RSR200: iq_bits must be 16 or 24");
    } else if (key == "autoatt_threshold") {
        autoThreshold = std::stoi(value, nullptr, 10);
        applyAutoAttenuation();
    } else if (key == "autoatt_hold") {
        const unsigned long long hold = parse_unsigned(value, "autoatt_hold");
        // Values beyond 32 bits saturate instead of wrapping: 5000000000 is stored as 4294967295.
        autoHold = hold > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(hold);
        applyAutoAttenuation();
    } else if (key == "autoatt_correction") {
        const double v = std::stod(value);
        // NaN falls back to 16. The upper bound of 36 dB also keeps the gain in
        // applyAutoAttenuation within 16 bits, as 36 dB gives 64610.
        autoCorrection = std::isnan(v) ? 16.0 : (v < 0.0 ? 0.0 : (v > 36.0 ? 36.0 : v));
        applyAutoAttenuation();
    } else if (key == "adc_clock_correction_hz") {
        rc = rsr200_set_clock_correction(core, std::stod(value));
    } else if (key == "phase_deg") {
        phaseDegrees = std::stod(value);
        // Phase and magnitude travel in one core call, so changing either resends the cached value
        // of the other.
        rc = rsr200_set_phase(core, static_cast<uint16_t>(phaseMagnitude), phaseDegrees);
    } else if (key == "phase_mag") {
        phaseMagnitude = std::stoi(value, nullptr, 10);
        rc = rsr200_set_phase(core, static_cast<uint16_t>(phaseMagnitude), phaseDegrees);
    } else if (key == "adc2_clock_phase") {
        rc = rsr200_set_adc2_clock_phase(core, parseBool(value) ? 1 : 0);
    } else if (key == "ant_power_ch1" || key == "ant_power_ch2") {
        int mode;
        if (value == "OFF")
            mode = 0;
        else if (value == "12V")
            mode = 1;
        else if (value == "CONTROL")
            mode = 2;
        else
            throw std::runtime_error("RSR200: antenna power must be OFF, 12V or CONTROL");
        const int channel = key == "ant_power_ch1" ? 0 : 1;
        rc = rsr200_set_antenna_power(core, channel, mode);
        antennaPower[channel] = value;
    } else if (key == "uart_ch1" || key == "uart_ch2") {
        const unsigned long long word = parse_unsigned(value, key.c_str());
        // Only the low 16 bits are sent, so 65537 goes out as 1.
        rc = rsr200_send_uart(core, key == "uart_ch1" ? 0 : 1, static_cast<uint16_t>(word % 65536));
    } else {
        throw std::runtime_error("RSR200: unknown setting " + key);
    }
    if (rc != 0)
        fail();
}

std::string Rsr200Driver::readSetting(const std::string& key) const
{
    if (key == "dsp_mode")
        return dspMode >= 1 && dspMode <= 6 ? kModes[dspMode] : "ADC1";
    if (key == "iq_bits")
        return std::to_string(sampleWidth);
    if (key == "autoatt_threshold")
        return std::to_string(autoThreshold);
    if (key == "phase_mag")
        return std::to_string(phaseMagnitude);
    if (key == "autoatt_hold")
        return std::to_string(autoHold);
    if (key == "autoatt_correction")
        return fixed6(autoCorrection);
    if (key == "phase_deg")
        return fixed6(phaseDegrees);
    if (key == "ant_power_ch1")
        return antennaPower[0];
    if (key == "ant_power_ch2")
        return antennaPower[1];
    // Can be read although getSettingInfo does not list it and writeSetting rejects it.
    if (key == "firmware")
        return firmware;
    return "";
}

SoapySDR::KwargsList findRSR200(const SoapySDR::Kwargs& args)
{
    rsr200_device_info infos[16];
    // At most 16 receivers are reported. A negative result skips the loop and yields an empty
    // list.
    const int n = rsr200_enumerate(infos, 16);
    SoapySDR::KwargsList out;
    const auto serial = args.find("serial");
    for (int i = 0; i < n; ++i) {
        // A given serial must match exactly. Receivers already in use are still listed, with a
        // note in their label.
        if (serial != args.end() && serial->second != infos[i].serial)
            continue;
        std::string label = std::string("RSR200 ") + infos[i].serial;
        if (infos[i].in_use)
            label += " (in use)";
        // This set can be passed back to makeRSR200 as it is: the serial picks the unit, and the
        // constructor skips driver and label.
        out.push_back({{"driver", "rsr200"}, {"label", label}, {"serial", infos[i].serial}});
    }
    return out;
}

// The caller owns the returned device. If the constructor throws, no object is left behind and the
// exception passes on.
SoapySDR::Device* makeRSR200(const SoapySDR::Kwargs& args) { return new Rsr200Driver(args); }
