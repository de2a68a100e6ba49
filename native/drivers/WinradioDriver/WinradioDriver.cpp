/*
 * Presents one receiver, reached through the wr_core C interface, as a SoapySDR device with a
 * single receive channel. Device arguments are parsed and checked first, then the constructor
 * opens the core handle and takes copies of the capability bits and the DDC table that later gain,
 * tuning and rate calls consult. Setting up a stream just records the sample format and buffer
 * size; activation hands the size to the core, and reads pull converted samples from it. Failed
 * settings throw with the core's error text, while failures in stream activation and reading are
 * logged and returned as SoapySDR codes.
 */
#include "WinradioDriver.h"

#include "SampleRing.hpp"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint64_t kRingMbMax = 4096;
// Stands in for a ring request of 0 when the buffer limit is worked out.
constexpr uint64_t kDefaultRingRequest = 16777216;
// Bytes in one I/Q pair of 32-bit values, the widest format offered here.
constexpr uint64_t kLargestSampleSet = 8;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string hz_text(double value)
{
    // Very large doubles print more than 63 characters with %f; snprintf then cuts the text short
    // instead of overrunning the array.
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// A double as unsigned or signed whole Hz, the fraction dropped; false for a
// value the type cannot hold.
bool to_unsigned(double value, uint64_t& out)
{
    // Written as a negated >= so that NaN is rejected too. The upper bound is 2^64, the first
    // double that does not fit; converting it would be undefined. On false, out keeps its old
    // value, which setFrequency relies on.
    if (!(value >= 0.0) || value >= 18446744073709551616.0)
        return false;
    out = static_cast<uint64_t>(value);
    return true;
}
bool to_signed(double value, int64_t& out)
{
    // The bounds are lopsided because -2^63 fits an int64_t and 2^63 does not. NaN fails the first
    // test.
    if (!(value >= -9223372036854775808.0) || value >= 9223372036854775808.0)
        return false;
    out = static_cast<int64_t>(value);
    return true;
}

// The ring the core makes for a request, and the largest buffer it takes:
// a quarter of it in the widest sample sets.
uint64_t buffer_limit(uint64_t ring_request)
{
    // With 16777216 bytes of storage the limit is 16777216 / 4 / 8 = 524288 sample sets.
    return SampleRing::storage_for(ring_request ? ring_request : kDefaultRingRequest) / 4 / kLargestSampleSet;
}

uint32_t check_samples_per_buffer(uint64_t asked, uint64_t ring_request)
{
    // The limit is tested against the size after rounding up to a multiple of 64: 100 becomes 163
    // / 64 * 64 = 128, and 128 stays 128. A request of 0 is tested as 8192.
    const uint64_t effective = asked == 0 ? 8192 : (asked + 63) / 64 * 64;
    const uint64_t limit = buffer_limit(ring_request);
    if (effective > limit)
        fail("WinradioDriver: samples_per_buffer " + std::to_string(asked) + " is more than a quarter of the sample ring (" +
             std::to_string(limit) + " sample sets); raise ring_mb or lower samples_per_buffer");
    // The caller gets the number as asked, not the rounded one, so 100 comes back as 100.
    return static_cast<uint32_t>(asked);
}

}  // namespace

// Adds operating system detail for just two codes, since the stored OS error is read separately
// from the code. Call it right after the failing core call, before another call on the same thread
// can replace that error.
std::string wrErrorText(int32_t code)
{
    std::string text = wr_core_strerror(code);
    if (code != WR_ERR_REFUSED && code != WR_ERR_NO_DEVICE)
        return text;
    const int64_t os = wr_core_last_os_error();
    if (os != 0)
        text += std::string(" (") + wr_core_os_error_name() + " " + std::to_string(os) + ")";
    return text;
}

// Builds the discovery list for one model. A failed enumeration gives an empty list instead of an
// exception, so one model's failure does not disturb a search across the others.
SoapySDR::KwargsList findFor(const wr_model& model, const SoapySDR::Kwargs& args)
{
    SoapySDR::KwargsList result;
    wr_device_info records[16];
    const int32_t count = wr_core_enumerate(&model, records, 16);
    if (count < 0)
        return result;
    const auto wanted = args.find("serial");
    // The cap keeps the index inside records should the count exceed 16.
    for (int32_t i = 0; i < std::min<int32_t>(count, 16); ++i) {
        const std::string serial = records[i].serial;
        if (wanted != args.end() && wanted->second != serial)
            continue;
        SoapySDR::Kwargs entry;
        entry["driver"] = model.key;
        entry["serial"] = serial;
        entry["label"] = std::string("WiNRADiO ") + model.hardware_key + " " + serial;
        entry["interface"] = records[i].interface ? "USB" : "PCIe";
        result.push_back(entry);
    }
    // The demo entry is listed only when the caller names serial "demo", so an ordinary search
    // never offers a receiver without hardware.
    if (wanted != args.end() && wanted->second == "demo") {
        SoapySDR::Kwargs entry;
        entry["driver"] = model.key;
        entry["serial"] = "demo";
        entry["label"] = std::string("WiNRADiO ") + model.hardware_key + " (demo, no hardware)";
        result.push_back(entry);
    }
    return result;
}

// Turns string arguments into typed options, leaving the struct's defaults for absent keys.
// ring_mb has to be handled before samples_per_buffer, because the buffer check needs the final
// ring_bytes.
WinradioOpenArgs parseWinradioArgs(const SoapySDR::Kwargs& args)
{
    const auto arg = [&](const char* key) {
        const auto it = args.find(key);
        return it == args.end() ? nullptr : &it->second;
    };
    WinradioOpenArgs out;
    if (const std::string* text = arg("serial"))
        out.serial = *text;
    if (const std::string* text = arg("ring_mb")) {
        const uint64_t mb = std::stoul(*text);
        if (mb > kRingMbMax)
            fail("WinradioDriver: ring_mb must be from 0 to 4096, not " + *text);
        // Megabytes to bytes: 16 becomes 16777216. The largest value, 4096, becomes 4294967296,
        // which needs the 64-bit type. 0 stays 0 and counts as the default ring in the buffer
        // check.
        out.ring_bytes = mb << 20;
    }
    if (const std::string* text = arg("samples_per_buffer"))
        out.samples_per_buffer = check_samples_per_buffer(std::stoul(*text), out.ring_bytes);
    // The match is exact and case-sensitive: "True" or "yes" leaves loopback off.
    if (const std::string* text = arg("loopback"))
        out.loopback = *text == "true" || *text == "1";
    return out;
}

// Arguments are parsed before the core is opened, so a bad one throws while there is no handle to
// release. The model is kept by reference and must outlive the device.
WinradioDriver::WinradioDriver(const wr_model& m, const SoapySDR::Kwargs& args) : model(m)
{
    const WinradioOpenArgs open = parseWinradioArgs(args);
    samplesPerBuffer = open.samples_per_buffer;
    loopback = open.loopback;
    const std::string& serial = open.serial;
    const uint64_t ringBytes = open.ring_bytes;
    // An empty serial is passed as null, not as an empty string.
    const int32_t rc = wr_core_open(&model, serial.empty() ? nullptr : serial.c_str(), ringBytes, &core);
    if (rc != WR_OK)
        fail(std::string("WinradioDriver: cannot open ") + model.hardware_key + ": " + wrErrorText(rc));
    caps = wr_core_caps(core);
    uint64_t count = 0;
    const wr_ddc_type* types = wr_core_ddc_types(core, &count);
    // Keep this copy in the core's order: the rate and bandwidth methods index it directly with
    // the DDC index the core returns.
    ddcTypes.assign(types, types + count);
}

WinradioDriver::~WinradioDriver()
{
    if (core)
        wr_core_close(core);
}

std::string WinradioDriver::getDriverKey() const { return model.key; }
std::string WinradioDriver::getHardwareKey() const { return model.hardware_key; }
size_t WinradioDriver::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }
bool WinradioDriver::getFullDuplex(int, size_t) const { return false; }

std::vector<std::string> WinradioDriver::listAntennas(int direction, size_t) const
{
    return direction == SOAPY_SDR_RX ? std::vector<std::string>{"RX"} : std::vector<std::string>{};
}

void WinradioDriver::setAntenna(int direction, size_t, const std::string& name)
{
    // A name other than "RX" is refused for receive; calls for the transmit direction are ignored.
    if (direction == SOAPY_SDR_RX && name != "RX")
        fail("WinradioDriver: the only antenna is \"RX\"");
}

std::string WinradioDriver::getAntenna(int, size_t) const { return "RX"; }

std::vector<std::string> WinradioDriver::listGains(int, size_t) const
{
    std::vector<std::string> out{"ATT"};
    if (caps & WR_CAP_PREAMP)
        out.push_back("PREAMP");
    return out;
}

bool WinradioDriver::hasGainMode(int, size_t) const { return false; }

// Attenuation is expressed as negative gain, so the range runs from minus the last table step up
// to 0. Steps of 0, 3, 6 and 9 give -9 to 0 in steps of 3. The step is the gap between the first
// two entries, or 1 when there are fewer than two; an empty table gives 0 to 0.
SoapySDR::Range WinradioDriver::getGainRange(int, size_t, const std::string& name) const
{
    if (name == "ATT") {
        const uint32_t n = model.atten_step_count;
        const double top = n ? model.atten_steps[n - 1] : 0.0;
        const double step = n >= 2 ? double(model.atten_steps[1]) - double(model.atten_steps[0]) : 1.0;
        return SoapySDR::Range(-top, 0.0, step);
    }
    if (name == "PREAMP")
        return SoapySDR::Range(0.0, 1.0, 1.0);
    return SoapySDR::Range(0.0, 0.0, 0.0);
}

void WinradioDriver::setGain(int direction, size_t channel, const std::string& name, double value)
{
    if (name == "ATT") {
        // A gain of -10.4 asks for 10 dB of attenuation; positive values and NaN ask for 0. The
        // cap on the next line keeps the cast to uint32_t defined even for minus infinity.
        double asked = value <= 0.0 ? std::round(-value) : 0.0;
        asked = std::min(asked, 4294967295.0);
        const int32_t rc = wr_core_set_attenuator(core, static_cast<uint32_t>(asked));
        if (rc != WR_OK)
            fail("WinradioDriver: cannot set attenuator: " + wrErrorText(rc));
    } else if (name == "PREAMP") {
        // The preamplifier is a switch, so the gain is split at 0.5: 0.4 turns it off, 0.5 turns
        // it on.
        const int32_t rc = wr_core_set_preamp(core, value >= 0.5 ? 1 : 0);
        if (rc != WR_OK)
            fail("WinradioDriver: cannot set preamp: " + wrErrorText(rc));
    } else {
        SoapySDR::Device::setGain(direction, channel, name, value);
    }
}

double WinradioDriver::getGain(int, size_t, const std::string& name) const
{
    // Mirrors setGain by negating the attenuation. A failed read reports 0.0 and does not throw.
    if (name == "ATT") {
        uint32_t db = 0;
        return wr_core_get_attenuator(core, &db) == WR_OK ? -double(db) : 0.0;
    }
    if (name == "PREAMP") {
        int32_t on = 0;
        return wr_core_get_preamp(core, &on) == WR_OK && on ? 1.0 : 0.0;
    }
    return 0.0;
}

std::vector<std::string> WinradioDriver::listFrequencies(int, size_t) const
{
    // The meaning of "RF" depends on this capability: with a front end it tunes that and "BB" sets
    // the DDC offset; without one, "RF" sets the DDC offset itself.
    if (caps & WR_CAP_FRONT_END)
        return {"RF", "BB"};
    return {"RF"};
}

void WinradioDriver::setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args)
{
    if (direction != SOAPY_SDR_RX) {
        SoapySDR::Device::setFrequency(direction, channel, frequency, args);
        return;
    }
    if (frequency < 0.0)
        fail("WinradioDriver: frequency must not be negative");
    uint64_t hz = UINT64_MAX;  // beyond every receiver: refused by the core
    // NaN passes the negative test above, but to_unsigned refuses it and leaves hz at its maximum,
    // as it does for values of 2^64 or more.
    to_unsigned(frequency, hz);
    const int32_t rc = wr_core_set_frequency(core, hz);
    if (rc != WR_OK)
        fail("WinradioDriver: cannot tune to " + hz_text(frequency) + " Hz: " + wrErrorText(rc));
}

// Tunes one element by name, dropping fractions of a hertz. A value that cannot be converted
// becomes WR_ERR_INVALID without a core call, so both kinds of failure share the error message at
// the end.
void WinradioDriver::setFrequency(int, size_t, const std::string& name, double value, const SoapySDR::Kwargs&)
{
    const bool frontEnd = (caps & WR_CAP_FRONT_END) != 0;
    int32_t rc = WR_OK;
    if (name == "RF" && frontEnd) {
        uint64_t hz = 0;
        rc = to_unsigned(value, hz) ? wr_core_set_front_end(core, hz) : WR_ERR_INVALID;
    } else if (name == "RF" || (name == "BB" && frontEnd)) {
        // The DDC offset is signed because it may lie below the front end's centre.
        int64_t hz = 0;
        rc = to_signed(value, hz) ? wr_core_set_ddc_offset(core, hz) : WR_ERR_INVALID;
    } else {
        fail("WinradioDriver: no tuning element " + quoted(name) + " on this receiver");
    }
    if (rc != WR_OK)
        fail("WinradioDriver: cannot set " + quoted(name) + " to " + hz_text(value) + " Hz: " + wrErrorText(rc));
}

double WinradioDriver::getFrequency(int direction, size_t channel) const
{
    if (direction != SOAPY_SDR_RX)
        return SoapySDR::Device::getFrequency(direction, channel);
    uint64_t hz = 0;
    return wr_core_get_frequency(core, &hz) == WR_OK ? double(hz) : 0.0;
}

double WinradioDriver::getFrequency(int, size_t, const std::string& name) const
{
    const bool frontEnd = (caps & WR_CAP_FRONT_END) != 0;
    if (name == "RF" && frontEnd) {
        uint64_t hz = 0;
        return wr_core_get_front_end(core, &hz) == WR_OK ? double(hz) : 0.0;
    }
    if (name == "RF" || (name == "BB" && frontEnd)) {
        int64_t hz = 0;
        return wr_core_get_ddc_offset(core, &hz) == WR_OK ? double(hz) : 0.0;
    }
    return 0.0;
}

SoapySDR::RangeList WinradioDriver::getFrequencyRange(int, size_t) const
{
    uint64_t low = 0, high = 0;
    wr_core_tuning_range(core, &low, &high);
    return {SoapySDR::Range(double(low), double(high), 0.0)};
}

SoapySDR::RangeList WinradioDriver::getFrequencyRange(int direction, size_t channel, const std::string& name) const
{
    const bool frontEnd = (caps & WR_CAP_FRONT_END) != 0;
    const wr_device_info& info = *wr_core_info(core);
    if (name == "RF") {
        // A front_end_max of 0 counts as no stated limit, and the receiver's overall tuning range
        // is reported instead.
        if (frontEnd && info.front_end_max != 0)
            return {SoapySDR::Range(double(info.front_end_min), double(info.front_end_max), 0.0)};
        return getFrequencyRange(direction, channel);
    }
    if (name == "BB" && frontEnd) {
        // The offset range is centred on zero: a window of 1000 Hz gives -500 to 500. Dividing by
        // 2.0 keeps the half of an odd width.
        const double half = info.front_end_window / 2.0;
        return {SoapySDR::Range(-half, half, 0.0)};
    }
    return {};
}

void WinradioDriver::setSampleRate(int, size_t, double rate)
{
    // Gives the core a whole number that fits uint32_t. NaN needs its own test because std::max
    // and std::min would pass it through to the cast, where the result is undefined.
    const double whole = std::isnan(rate) ? 0.0 : std::min(std::max(std::trunc(rate), 0.0), 4294967295.0);
    const uint64_t picked = wr_core_nearest_ddc_index(core, static_cast<uint32_t>(whole));
    const double pickedRate = ddcTypes[picked].sample_rate;
    // Compared with the rate as asked, before truncation, so 48000.7 served by 48000 is logged
    // too.
    if (pickedRate != rate)
        SoapySDR::logf(SOAPY_SDR_INFO, "WinradioDriver: sample rate %g not available, using %g", rate, pickedRate);
    // Asking again for the current rate ends here, so it succeeds even during streaming, when the
    // core refuses a change.
    if (picked == wr_core_ddc_index(core))
        return;
    const int32_t rc = wr_core_set_ddc_index(core, picked);
    if (rc == WR_ERR_STREAMING)
        fail("WinradioDriver: the sample rate cannot be changed while streaming - the API requires the DDC stopped");
    if (rc != WR_OK)
        fail("WinradioDriver: cannot set sample rate: " + wrErrorText(rc));
}

double WinradioDriver::getSampleRate(int, size_t) const { return ddcTypes[wr_core_ddc_index(core)].sample_rate; }

std::vector<double> WinradioDriver::listSampleRates(int, size_t) const
{
    std::vector<double> rates;
    for (const auto& t : ddcTypes)
        rates.push_back(t.sample_rate);
    // Sorts a separate list of rates; ddcTypes itself must stay in the core's index order.
    std::sort(rates.begin(), rates.end());
    return rates;
}

SoapySDR::RangeList WinradioDriver::getSampleRateRange(int, size_t) const
{
    SoapySDR::RangeList out;
    // The rates are discrete, so each becomes a range whose minimum equals its maximum.
    for (const auto& t : ddcTypes)
        out.emplace_back(t.sample_rate, t.sample_rate, 0.0);
    return out;
}

double WinradioDriver::getBandwidth(int, size_t) const { return ddcTypes[wr_core_ddc_index(core)].bandwidth; }

SoapySDR::RangeList WinradioDriver::getBandwidthRange(int, size_t) const
{
    SoapySDR::RangeList out;
    for (const auto& t : ddcTypes)
        out.emplace_back(t.bandwidth, t.bandwidth, 0.0);
    return out;
}

std::vector<std::string> WinradioDriver::getStreamFormats(int, size_t) const
{
    return {SOAPY_SDR_CS16, SOAPY_SDR_CS32, SOAPY_SDR_CF32};
}

std::string WinradioDriver::getNativeStreamFormat(int, size_t, double& fullScale) const
{
    // 2^31, the magnitude at which a signed 32-bit sample reaches full scale.
    fullScale = 2147483648.0;
    return SOAPY_SDR_CS32;
}

SoapySDR::ArgInfoList WinradioDriver::getStreamArgsInfo(int, size_t) const
{
    SoapySDR::ArgInfo info;
    info.key = "samples_per_buffer";
    info.value = std::to_string(samplesPerBuffer);
    info.name = "Samples per buffer";
    info.description = "I/Q sample sets in each buffer the receiver delivers. Must be a multiple of 64; the API rounds "
                       "up. Smaller means lower latency and more CPU.";
    info.units = "samples";
    info.type = SoapySDR::ArgInfo::INT;
    return {info};
}

// Records the format for readStream and the buffer size for activateStream; the core is not
// started here. An empty channel list means channel 0.
SoapySDR::Stream* WinradioDriver::setupStream(int direction, const std::string& fmt,
                                              const std::vector<size_t>& channels, const SoapySDR::Kwargs& args)
{
    if (direction != SOAPY_SDR_RX)
        fail("WinradioDriver: the receiver has no transmit path");
    if (!(channels.empty() || (channels.size() == 1 && channels[0] == 0)))
        fail("WinradioDriver: the only channel is 0");
    if (fmt == SOAPY_SDR_CS16)
        format = WR_FORMAT_CS16;
    else if (fmt == SOAPY_SDR_CS32)
        format = WR_FORMAT_CS32;
    else if (fmt == SOAPY_SDR_CF32)
        format = WR_FORMAT_CF32;
    else
        fail("WinradioDriver: unsupported format " + fmt + "; use CS16, CS32 or CF32");
    const auto it = args.find("samples_per_buffer");
    if (it != args.end()) {
        // The ring already exists by now, so the new buffer size is checked against its actual
        // capacity and not the original ring_mb argument.
        wr_core_stats stats{};
        wr_core_get_stats(core, &stats);
        samplesPerBuffer = check_samples_per_buffer(std::stoul(it->second), stats.ring_capacity);
    }
    // The device doubles as its own stream handle. The stream methods here ignore the handle they
    // are given, and closeStream has nothing to free.
    return reinterpret_cast<SoapySDR::Stream*>(this);
}

void WinradioDriver::closeStream(SoapySDR::Stream*) { wr_core_stop(core); }

size_t WinradioDriver::getStreamMTU(SoapySDR::Stream*) const { return samplesPerBuffer; }

int WinradioDriver::activateStream(SoapySDR::Stream*, int flags, long long, size_t numElems)
{
    // Timed starts and finite bursts are refused; only plain continuous streaming is supported.
    if (flags != 0 || numElems != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    // In loopback mode loopbackFill supplies the samples. It keeps no state, hence the null user
    // pointer. Both paths use the buffer size in force at this moment.
    const int32_t rc = loopback ? wr_core_start_playback(core, samplesPerBuffer, &WinradioDriver::loopbackFill, nullptr)
                                : wr_core_start(core, samplesPerBuffer);
    if (rc != WR_OK) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "WinradioDriver: start failed: %s", wrErrorText(rc).c_str());
        return SOAPY_SDR_STREAM_ERROR;
    }
    return 0;
}

int WinradioDriver::deactivateStream(SoapySDR::Stream*, int flags, long long)
{
    if (flags != 0)
        return SOAPY_SDR_NOT_SUPPORTED;
    return wr_core_stop(core) == WR_OK ? 0 : SOAPY_SDR_STREAM_ERROR;
}

int WinradioDriver::readStream(SoapySDR::Stream*, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                               long timeoutUs)
{
    // Both outputs are cleared on each call, and timeNs stays 0 because no timestamps are
    // supplied.
    flags = 0;
    timeNs = 0;
    int32_t lost = 0;
    const int32_t r = wr_core_read(core, buffs[0], numElems, format, timeoutUs, &lost);
    // Set before the result is examined, so the flag reaches the caller with a timeout or an error
    // as well.
    if (lost)
        flags = SOAPY_SDR_END_ABRUPT;
    if (r == WR_ERR_TIMEOUT)
        return SOAPY_SDR_TIMEOUT;
    if (r < 0) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "WinradioDriver: read failed: %s", wrErrorText(r).c_str());
        return SOAPY_SDR_STREAM_ERROR;
    }
    return lost && r > 0 ? SOAPY_SDR_OVERFLOW : r;
}

int WinradioDriver::loopbackFill(void* buffer, uint32_t count, uint32_t bits, void*)
{
    if (bits == 16) {
        auto* out = static_cast<int16_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            out[2 * i] = 16383;
            out[2 * i + 1] = -16383;
        }
    } else {
        auto* out = static_cast<int32_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            out[2 * i] = 1073741823;
            out[2 * i + 1] = -1073741823;
        }
    }
    return 1;
}
