// The SoapySDR device of one WiNRADiO receiver, over the core: one driver
// name per model (g31ddc on Linux, g33ddc ... g69ddc), one receive channel,
// the attenuator and preamplifier as gains, the front end and DDC as tuning
// elements, the DDC types as rates, the switches as settings.
#pragma once

#include "wr_core.h"

#include <SoapySDR/Device.hpp>

#include <string>
#include <vector>

// What the device arguments ask of the core; throws for a number that does
// not convert, a ring_mb beyond 4096 and buffers of more than a quarter of
// the ring.
struct WinradioOpenArgs {
    std::string serial;
    uint64_t ring_bytes = 0;
    uint32_t samples_per_buffer = 8192;
    bool loopback = false;
};
WinradioOpenArgs parseWinradioArgs(const SoapySDR::Kwargs& args);

class WinradioDriver : public SoapySDR::Device {
public:
    WinradioDriver(const wr_model& model, const SoapySDR::Kwargs& args);
    ~WinradioDriver() override;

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
    int readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                   long timeoutUs) override;
    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    void setAntenna(int direction, size_t channel, const std::string& name) override;
    std::string getAntenna(int direction, size_t channel) const override;
    std::vector<std::string> listGains(int direction, size_t channel) const override;
    bool hasGainMode(int direction, size_t channel) const override;
    void setGain(int direction, size_t channel, const std::string& name, double value) override;
    double getGain(int direction, size_t channel, const std::string& name) const override;
    SoapySDR::Range getGainRange(int direction, size_t channel, const std::string& name) const override;
    void setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args) override;
    void setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(int direction, size_t channel) const override;
    double getFrequency(int direction, size_t channel, const std::string& name) const override;
    std::vector<std::string> listFrequencies(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel, const std::string& name) const override;
    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    std::vector<double> listSampleRates(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;
    double getBandwidth(int direction, size_t channel) const override;
    SoapySDR::RangeList getBandwidthRange(int direction, size_t channel) const override;
    std::vector<std::string> listClockSources() const override;
    void setClockSource(const std::string& source) override;
    std::string getClockSource() const override;
    std::vector<std::string> listSensors() const override;
    SoapySDR::ArgInfo getSensorInfo(const std::string& key) const override;
    std::string readSensor(const std::string& key) const override;
    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

    using SoapySDR::Device::getGain;
    using SoapySDR::Device::getGainRange;
    using SoapySDR::Device::getSensorInfo;
    using SoapySDR::Device::getSettingInfo;
    using SoapySDR::Device::listSensors;
    using SoapySDR::Device::readSensor;
    using SoapySDR::Device::readSetting;
    using SoapySDR::Device::setGain;
    using SoapySDR::Device::writeSetting;

    // The loopback input: half of full scale, I positive and Q negative.
    static int loopbackFill(void* buffer, uint32_t count, uint32_t bits, void* user);

private:
    const wr_model& model;
    wr_core* core = nullptr;
    uint32_t caps = 0;
    std::vector<wr_ddc_type> ddcTypes;
    uint32_t format = WR_FORMAT_CF32;
    uint32_t samplesPerBuffer = 8192;
    bool loopback = false;
};

// The core's text for `code` (the result of this thread's last call into the
// core); a refusal by the vendor's library adds the errno it gave, if any.
std::string wrErrorText(int32_t code);

SoapySDR::KwargsList findFor(const wr_model& model, const SoapySDR::Kwargs& args);

template <uint32_t N>
SoapySDR::KwargsList findModel(const SoapySDR::Kwargs& args)
{
    return findFor(*wr_model_by_id(N), args);
}

template <uint32_t N>
SoapySDR::Device* makeModel(const SoapySDR::Kwargs& args)
{
    return new WinradioDriver(*wr_model_by_id(N), args);
}
