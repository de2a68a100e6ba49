// The SoapySDR device of one opened RSR200, over the receiver core.
#pragma once

#include "rsr200_core.h"

#include <SoapySDR/Device.hpp>

#include <mutex>
#include <optional>
#include <string>

// What the device arguments ask of the receiver core; throws for a number
// that does not convert or is out of range.
struct Rsr200OpenArgs {
    // rsr200_open takes the first listed receiver when it is given no serial or an empty one.
    std::optional<std::string> serial;
    // Zero or less makes rsr200_open fall back to 256 reads in flight.
    int transfers = 0;
    // Zero makes rsr200_open allocate its default ring of 67108864 bytes.
    uint64_t ring_bytes = 0;
};
Rsr200OpenArgs parseRsr200Args(const SoapySDR::Kwargs& args);

// SoapySDR device that wraps one rsr200_device and keeps a host-side copy of its settings.
// Overriding one overload of a name hides the base class's other overloads, so the using
// declarations below bring those back for callers that hold this type directly.
class Rsr200Driver : public SoapySDR::Device {
public:
    explicit Rsr200Driver(const SoapySDR::Kwargs& args);
    ~Rsr200Driver() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(int direction) const override;
    bool getFullDuplex(int direction, size_t channel) const override;
    std::vector<std::string> getStreamFormats(int direction, size_t channel) const override;
    // fullScale is an output: it receives the sample value that stands for full scale in the
    // returned format.
    std::string getNativeStreamFormat(int direction, size_t channel, double& fullScale) const override;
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
    void setGainMode(int direction, size_t channel, bool automatic) override;
    bool getGainMode(int direction, size_t channel) const override;
    void setGain(int direction, size_t channel, const std::string& name, double value) override;
    double getGain(int direction, size_t channel, const std::string& name) const override;
    SoapySDR::Range getGainRange(int direction, size_t channel, const std::string& name) const override;
    void setFrequency(int direction, size_t channel, const std::string& name, double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(int direction, size_t channel, const std::string& name) const override;
    std::vector<std::string> listFrequencies(int direction, size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(int direction, size_t channel, const std::string& name) const override;
    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;
    void setMasterClockRate(double rate) override;
    double getMasterClockRate() const override;
    SoapySDR::RangeList getMasterClockRates() const override;
    std::vector<std::string> listClockSources() const override;
    void setClockSource(const std::string& source) override;
    std::string getClockSource() const override;
    std::vector<std::string> listSensors() const override;
    SoapySDR::ArgInfo getSensorInfo(const std::string& key) const override;
    std::string readSensor(const std::string& key) const override;
    std::vector<std::string> listSensors(int direction, size_t channel) const override;
    std::string readSensor(int direction, size_t channel, const std::string& key) const override;
    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

    using SoapySDR::Device::getFrequency;
    using SoapySDR::Device::getFrequencyRange;
    using SoapySDR::Device::getGain;
    using SoapySDR::Device::getGainRange;
    using SoapySDR::Device::getSensorInfo;
    using SoapySDR::Device::getSettingInfo;
    using SoapySDR::Device::readSetting;
    using SoapySDR::Device::setFrequency;
    using SoapySDR::Device::setGain;
    using SoapySDR::Device::writeSetting;

    bool applyRate(double rate);
    int applyAutoAttenuation();
    static int parseMode(const std::string& text);
    static bool parseBool(const std::string& text);

private:
    // The noreturn mark lets a function with a result end in fail() without a return statement
    // after it.
    [[noreturn]] void fail() const;
    // Being const, it can change only the mutable members below.
    void readStatus() const;

    // Null until a receiver is open. rsr200_close accepts null, and the core's control calls
    // answer null with an error code.
    rsr200_device* core = nullptr;
    std::string hardwareSerial;
    std::string firmware;
    std::vector<size_t> streamChannels;
    int streamFormat = RSR200_FORMAT_CF32;
    bool streamActive = false;
    int dspMode = 0;
    // The core accepts only 16 or 24 bits.
    int sampleWidth = 16;
    // The core accepts only powers of two from 2 to 64.
    int decimation = 8;
    double adcClockMhz = 160.0;
    // The three starting values agree: 160 MHz divided by 8 gives 20e6 samples per second.
    double sampleRate = 20e6;
    bool gpsReference = true;
    double frequency[2] = {0.0, 0.0};
    std::string antenna[2] = {"HF1", "HF2"};
    std::string antennaPower[2] = {"OFF", "OFF"};
    // In dB. The core clamps what it is sent to -7 to 28.
    int attenuation[2] = {0, 0};
    bool vhfPreamp = false;
    bool autoAttenuation = false;
    int autoThreshold = 0;
    // 1048575 is 0xFFFFF, below the core's 24-bit limit of 0xFFFFFF for the hold value.
    uint32_t autoHold = 1048575;
    double autoCorrection = 16.0;
    double phaseDegrees = 0.0;
    // 8192 and 0 degrees are the values rsr200_open sends to a new receiver, so these two fields
    // match it from the start.
    int phaseMagnitude = 8192;
    // Mutable so that const getters can lock it too.
    mutable std::mutex deviceMutex;
    // rsr200_get_status clears its overflow and attenuation counts on each call, so a total over
    // several calls has to be kept on this side.
    mutable uint64_t adcOverflow[2] = {0, 0};
    mutable uint64_t autoAttPackets = 0;
    // In percent of the ring. The core restarts its own peak at each status call, so a
    // longer-lived maximum must live here.
    mutable int peakRingUsage = 0;
};

// These two have the shapes SoapySDR's registry expects for a driver's find and make functions.
// The made device is handed out as a base pointer, which works because the base destructor is
// virtual.
SoapySDR::KwargsList findRSR200(const SoapySDR::Kwargs& args);
SoapySDR::Device* makeRSR200(const SoapySDR::Kwargs& args);
