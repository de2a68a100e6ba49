// The SoapySDR device of one opened Perseus, over the receiver core.
#pragma once

#include "perseus_core.h"

#include <SoapySDR/Device.hpp>

#include <optional>
#include <string>

// What the device arguments ask of the receiver core; throws for a number
// that does not convert or is out of range.
struct PerseusOpenArgs {
    // Without a value no particular receiver is asked for; the core takes a null serial as the
    // first free one.
    std::optional<std::string> serial;
    // Zero leaves the size to the core, which then uses 12288 bytes. Other values must be positive
    // multiples of 6144 within the core's limit: 6144 passes, 8192 is refused.
    int transfer_bytes = 0;
    // Zero selects the core's default of 16777216 bytes; the core refuses 2^63 bytes and more.
    uint64_t ring_bytes = 0;
};
PerseusOpenArgs parsePerseusArgs(const SoapySDR::Kwargs& args);
bool parseBool(const std::string& text);

class PerseusDriver : public SoapySDR::Device {
public:
    explicit PerseusDriver(const SoapySDR::Kwargs& args);
    ~PerseusDriver() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(int direction) const override;
    bool getFullDuplex(int direction, size_t channel) const override;
    std::vector<std::string> getStreamFormats(int direction, size_t channel) const override;
    std::string getNativeStreamFormat(int direction, size_t channel, double& fullScale) const override;
    SoapySDR::ArgInfoList getStreamArgsInfo(int direction, size_t channel) const override;
    SoapySDR::Stream* setupStream(int direction, const std::string& format, const std::vector<size_t>& channels,
                                  const SoapySDR::Kwargs& args) override;
    void closeStream(SoapySDR::Stream* stream) override;
    size_t getStreamMTU(SoapySDR::Stream* stream) const override;
    int activateStream(SoapySDR::Stream* stream, int flags, long long timeNs, size_t numElems) override;
    int deactivateStream(SoapySDR::Stream* stream, int flags, long long timeNs) override;
    // In the core a result of 0 has two meanings: with a nonzero report[0] samples were lost, with
    // report[0] at zero none arrived in time.
    int readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                   long timeoutUs) override;
    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    void setAntenna(int direction, size_t channel, const std::string& name) override;
    std::string getAntenna(int direction, size_t channel) const override;
    std::vector<std::string> listGains(int direction, size_t channel) const override;
    bool hasGainMode(int direction, size_t channel) const override;
    // The core knows attenuation only as 0, 10, 20 or 30 dB and the preamplifier only as on or
    // off, so a continuous gain value has no direct counterpart there.
    void setGain(int direction, size_t channel, const std::string& name, double value) override;
    double getGain(int direction, size_t channel, const std::string& name) const override;
    SoapySDR::Range getGainRange(int direction, size_t channel, const std::string& name) const override;
    void setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(int direction, size_t channel, const std::string& name) const override;
    std::vector<std::string> listFrequencies(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel, const std::string& name) const override;
    // The core accepts only the rates of its built-in FPGA images and answers PERSEUS_CORE_BUSY to
    // a call made while the stream runs.
    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;
    double getBandwidth(int direction, size_t channel) const override;
    SoapySDR::RangeList getBandwidthRange(int direction, size_t channel) const override;
    double getMasterClockRate() const override;
    SoapySDR::RangeList getMasterClockRates() const override;
    std::vector<std::string> listSensors() const override;
    SoapySDR::ArgInfo getSensorInfo(const std::string& key) const override;
    std::string readSensor(const std::string& key) const override;
    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

    // Hidden overloads of the base class stay reachable.
    using SoapySDR::Device::getFrequency;
    using SoapySDR::Device::getFrequencyRange;
    using SoapySDR::Device::getGain;
    using SoapySDR::Device::getGainRange;
    using SoapySDR::Device::getSensorInfo;
    using SoapySDR::Device::listSensors;
    using SoapySDR::Device::readSensor;
    using SoapySDR::Device::readSetting;
    using SoapySDR::Device::setFrequency;
    using SoapySDR::Device::setGain;
    using SoapySDR::Device::writeSetting;
    using SoapySDR::Device::getSettingInfo;

private:
    // Must leave by an exception or by ending the program, since returning from a [[noreturn]]
    // function is undefined behaviour.
    [[noreturn]] void fail() const;

    // The core's setters, start, stop and read answer a null handle with PERSEUS_CORE_NOT_OPEN.
    perseus_core_device* coreHandle = nullptr;
    // The core keeps no format of its own: perseus_core_read takes one with each call, so the
    // choice has to be remembered here.
    int streamFormat = PERSEUS_FORMAT_CF32;
    // Starts at 0, although the core already sets 1000000 S/s while it opens a receiver.
    int sampleRate = 0;
};

SoapySDR::KwargsList findPerseus(const SoapySDR::Kwargs& args);
// SoapySDR deletes the device when it is unmade, so the returned object has to come from new.
SoapySDR::Device* makePerseus(const SoapySDR::Kwargs& args);
