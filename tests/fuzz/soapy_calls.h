// The calls of the driver harnesses on a SoapySDR device, one line each:
// "@gain:NAME", "@freq", "@freq:NAME" and "@rate" take the value as a
// number, "@clock" as a clock source; any other key is written and read back
// as a setting. Refusals are exceptions, which the harness catches.
#pragma once

#include <SoapySDR/Device.hpp>

#include <cstdlib>
#include <string>

inline void apply_soapy_call(SoapySDR::Device& dev, const std::string& key, const std::string& value)
{
    const double number = std::strtod(value.c_str(), nullptr);
    if (key.rfind("@gain:", 0) == 0) {
        dev.setGain(SOAPY_SDR_RX, 0, key.substr(6), number);
        dev.getGain(SOAPY_SDR_RX, 0, key.substr(6));
    } else if (key == "@freq") {
        dev.setFrequency(SOAPY_SDR_RX, 0, number);
        dev.getFrequency(SOAPY_SDR_RX, 0);
    } else if (key.rfind("@freq:", 0) == 0) {
        dev.setFrequency(SOAPY_SDR_RX, 0, key.substr(6), number);
        dev.getFrequency(SOAPY_SDR_RX, 0, key.substr(6));
    } else if (key == "@rate") {
        dev.setSampleRate(SOAPY_SDR_RX, 0, number);
        dev.getSampleRate(SOAPY_SDR_RX, 0);
    } else if (key == "@clock") {
        dev.setClockSource(value);
        dev.getClockSource();
    } else {
        dev.writeSetting(key, value);
        dev.readSetting(key);
    }
}
