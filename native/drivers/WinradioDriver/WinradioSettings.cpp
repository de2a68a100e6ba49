// WinradioDriver's device-wide settings (the switches and the preselector
// band), sensors (presence and the ring statistics), clock source and
// hardware information.
#include "WinradioDriver.h"

#include <SoapySDR/Logger.hpp>

#include <cstdio>
#include <stdexcept>

namespace {

struct Switch {
    const char* key;
    uint32_t cap;
    const char* name;
    const char* description;
    int32_t (*set)(wr_core*, int32_t);
    int32_t (*get)(wr_core*, int32_t*);
};

const Switch kSwitches[] = {
    {"dither", WR_CAP_DITHER, "ADC Dither",
     "Adds dither to the ADC to trade a little noise for better spurious performance.", wr_core_set_dithering,
     wr_core_get_dithering},
    {"adc_noise_blanker", WR_CAP_NOISE_BLANKER, "ADC Noise Blanker", "Impulse noise suppression ahead of the DDC.",
     wr_core_set_noise_blanker, wr_core_get_noise_blanker},
    {"mw_filter", WR_CAP_MW_FILTER, "MW Filter",
     "Rejects the medium wave band ahead of the ADC, against broadcast overload.", wr_core_set_mw_filter,
     wr_core_get_mw_filter},
    {"inverted", WR_CAP_INVERTED, "Spectrum Inversion", "Inverts the spectrum of the delivered I/Q.",
     wr_core_set_inverted, wr_core_get_inverted},
};

const Switch* switch_of(const std::string& key)
{
    for (const auto& s : kSwitches)
        if (key == s.key)
            return &s;
    return nullptr;
}

bool on_value(const std::string& v) { return v == "true" || v == "1" || v == "yes" || v == "TRUE" || v == "True"; }

SoapySDR::ArgInfo info(const char* key, const char* name, const char* description, SoapySDR::ArgInfo::Type type,
                       const char* value = nullptr, const char* units = nullptr)
{
    SoapySDR::ArgInfo a;
    a.key = key;
    a.name = name;
    if (description)
        a.description = description;
    a.type = type;
    if (value)
        a.value = value;
    if (units)
        a.units = units;
    return a;
}

std::string percent(uint64_t bytes, uint64_t capacity)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", capacity ? static_cast<double>(bytes) * 100.0 / static_cast<double>(capacity) : 0.0);
    return text;
}

}  // namespace

SoapySDR::ArgInfoList WinradioDriver::getSettingInfo() const
{
    SoapySDR::ArgInfoList out;
    for (const auto& s : kSwitches)
        if (caps & s.cap)
            out.push_back(info(s.key, s.name, s.description, SoapySDR::ArgInfo::BOOL, "false"));
    if (caps & WR_CAP_PRESELECTORS)
        out.push_back(info("preselectors", "Preselector band",
                           "Input bandpass as \"low,high\" in Hz, e.g. \"9000,50000000\". low must not exceed high. The "
                           "receiver widens the pair to the switched filter that contains it.",
                           SoapySDR::ArgInfo::STRING, ""));
    return out;
}

void WinradioDriver::writeSetting(const std::string& key, const std::string& value)
{
    int32_t rc = WR_OK;
    if (const Switch* s = switch_of(key)) {
        rc = s->set(core, on_value(value) ? 1 : 0);
    } else if (key == "preselectors") {
        const auto comma = value.find(',');
        if (comma == std::string::npos)
            throw std::runtime_error("WinradioDriver: preselectors takes \"low,high\" in Hz");
        const auto low = static_cast<uint32_t>(std::stoul(value.substr(0, comma)));
        const auto high = static_cast<uint32_t>(std::stoul(value.substr(comma + 1)));
        rc = wr_core_set_preselectors(core, low, high);
        if (rc == WR_ERR_INVALID)
            throw std::runtime_error("WinradioDriver: preselector low must not exceed high");
    } else {
        SoapySDR::logf(SOAPY_SDR_WARNING, "WinradioDriver: ignoring unknown setting \"%s\"", key.c_str());
        return;
    }
    if (rc == WR_ERR_NO_CONTROL)
        throw std::runtime_error(std::string("WinradioDriver: the ") + model.hardware_key + " has no \"" + key +
                                 "\" control");
    if (rc != WR_OK)
        throw std::runtime_error("WinradioDriver: cannot write setting \"" + key + "\": " + wrErrorText(rc));
}

std::string WinradioDriver::readSetting(const std::string& key) const
{
    if (const Switch* s = switch_of(key)) {
        int32_t on = 0;
        if (s->get(core, &on) != WR_OK)
            return "";
        return on ? "true" : "false";
    }
    if (key == "preselectors") {
        uint32_t low = 0, high = 0;
        if (wr_core_get_preselectors(core, &low, &high) != WR_OK)
            return "";
        return std::to_string(low) + "," + std::to_string(high);
    }
    if (key == "native_bits")
        return std::to_string(wr_core_native_bits(core));
    return "";
}

std::vector<std::string> WinradioDriver::listSensors() const
{
    return {"connected", "samples_dropped", "buffers_dropped", "ring_fill", "ring_peak"};
}

SoapySDR::ArgInfo WinradioDriver::getSensorInfo(const std::string& key) const
{
    using T = SoapySDR::ArgInfo;
    if (key == "connected")
        return info("connected", "Receiver present", nullptr, T::BOOL);
    if (key == "samples_dropped")
        return info("samples_dropped", "Samples dropped", "I/Q sample sets lost to a full host buffer.", T::INT);
    if (key == "buffers_dropped")
        return info("buffers_dropped", "Buffers dropped", nullptr, T::INT);
    if (key == "ring_fill")
        return info("ring_fill", "Host buffer fill", nullptr, T::FLOAT, nullptr, "%");
    if (key == "ring_peak")
        return info("ring_peak", "Host buffer peak", nullptr, T::FLOAT, nullptr, "%");
    // SoapySDR's own constructor leaves the type unset
    SoapySDR::ArgInfo unknown;
    unknown.key = key;
    unknown.type = T::STRING;
    return unknown;
}

std::string WinradioDriver::readSensor(const std::string& key) const
{
    if (key == "connected")
        return wr_core_is_connected(core) ? "true" : "false";
    wr_core_stats stats{};
    wr_core_get_stats(core, &stats);
    if (key == "samples_dropped")
        return std::to_string(stats.samples_dropped);
    if (key == "buffers_dropped")
        return std::to_string(stats.buffers_dropped);
    if (key == "ring_fill")
        return percent(stats.ring_fill, stats.ring_capacity);
    if (key == "ring_peak")
        return percent(stats.ring_peak, stats.ring_capacity);
    return "";
}

std::vector<std::string> WinradioDriver::listClockSources() const
{
    int32_t has = 0;
    if (wr_core_has_external_reference(core, &has) == WR_OK && has)
        return {"internal", "external"};
    return {"internal"};
}

void WinradioDriver::setClockSource(const std::string& source)
{
    int32_t on = 0;
    if (source == "external") {
        int32_t has = 0;
        if (wr_core_has_external_reference(core, &has) != WR_OK || !has)
            throw std::runtime_error("WinradioDriver: this receiver has no external reference input");
        on = 1;
    } else if (source != "internal") {
        throw std::runtime_error("WinradioDriver: unknown clock source \"" + source +
                                 "\"; use \"internal\" or \"external\"");
    }
    const int32_t rc = wr_core_set_external_reference(core, on);
    if (rc != WR_OK)
        throw std::runtime_error("WinradioDriver: cannot set clock source: " + wrErrorText(rc));
}

std::string WinradioDriver::getClockSource() const
{
    int32_t on = 0;
    return wr_core_get_external_reference(core, &on) == WR_OK && on ? "external" : "internal";
}

SoapySDR::Kwargs WinradioDriver::getHardwareInfo() const
{
    const wr_device_info& i = *wr_core_info(core);
    SoapySDR::Kwargs out;
    out["product"] = model.hardware_key;
    out["nickname"] = model.product_name;
    out["serial"] = i.serial;
    out["interface"] = i.interface ? "USB" : "PCIe";
    out["channels"] = std::to_string(i.channels);
    out["ddc_types"] = std::to_string(ddcTypes.size());
    out["native_bits"] = std::to_string(wr_core_native_bits(core));
    out["connected"] = wr_core_is_connected(core) ? "true" : "false";
    if (caps & WR_CAP_FRONT_END) {
        out["front_end_min"] = std::to_string(i.front_end_min);
        out["front_end_max"] = std::to_string(i.front_end_max);
        out["front_end_window"] = std::to_string(i.front_end_window);
    }
    return out;
}
