// The SoapySDR device of one opened Airspy HF+, over libairspyhf.
#pragma once

#include "AirspyCommon.hpp"

#include <SoapySDR/ConverterRegistry.hpp>
#include <SoapySDR/Device.hpp>
#include <libairspyhf/airspyhf.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// Control calls, the library's receive thread and the client's reader meet in this object. Control
// calls take deviceMutex around their work on the device, while samples pass from rx_callback
// through the ring to readStream. A client calls setupStream first, since that gives the ring its
// storage and picks the converter, then activateStream, and closeStream at the end.
class AirspyHfDriver : public SoapySDR::Device {
public:
    // Opens the receiver at once and throws std::runtime_error if that fails, so a constructed
    // object holds an open device.
    explicit AirspyHfDriver(const SoapySDR::Kwargs& args);
    ~AirspyHfDriver() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(int direction) const override;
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
    size_t getNumDirectAccessBuffers(SoapySDR::Stream* stream) override;
    int getDirectAccessBufferAddrs(SoapySDR::Stream* stream, size_t handle, void** buffs) override;
    int acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags, long long& timeNs,
                          long timeoutUs) override;
    void releaseReadBuffer(SoapySDR::Stream* stream, size_t handle) override;
    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    void setAntenna(int direction, size_t channel, const std::string& name) override;
    std::string getAntenna(int direction, size_t channel) const override;
    bool hasDCOffsetMode(int direction, size_t channel) const override;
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
    SoapySDR::ArgInfoList getFrequencyArgsInfo(int direction, size_t channel) const override;
    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    std::vector<double> listSampleRates(int direction, size_t channel) const override;
    void setBandwidth(int direction, size_t channel, double bw) override;
    double getBandwidth(int direction, size_t channel) const override;
    std::vector<double> listBandwidths(int direction, size_t channel) const override;
    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

    using SoapySDR::Device::getFrequency;
    using SoapySDR::Device::getFrequencyRange;
    using SoapySDR::Device::getGain;
    using SoapySDR::Device::getGainRange;
    using SoapySDR::Device::getSettingInfo;
    using SoapySDR::Device::readSetting;
    using SoapySDR::Device::setFrequency;
    using SoapySDR::Device::setGain;
    using SoapySDR::Device::writeSetting;

    // Public because the free function _rx_callback calls it; it isn't meant for clients.
    int rx_callback(airspyhf_transfer_t* transfer);

private:
    // Throws std::runtime_error unless result is AIRSPYHF_SUCCESS.
    static void check(int result, const char* what);
    // Call with deviceMutex held; it doesn't lock by itself.
    void stopReception();

    // Set only when the receiver was opened by serial.
    std::optional<uint64_t> serialNumber;
    // Owned by this object: opened in the constructor, closed in the destructor.
    airspyhf_device_t* device = nullptr;
    // True once the attenuator call in the constructor has succeeded; the gain methods do nothing
    // or report nothing without it.
    bool frontEndControls = false;
    // The rate reported to clients and sent at activation, which may be ahead of the device while
    // ratePending is set.
    uint32_t sampleRateHz = 768000;
    // Stays 0 until the first successful setFrequency.
    uint32_t centreFrequencyHz = 0;
    // Elements in one ring block, also given to clients as the stream MTU.
    uint32_t ringBufferLength = 65536;
    // Eight blocks of 65536 elements at 8 bytes take 4 MiB and hold 524288 samples, about 0.68
    // seconds at 768000 S/s.
    size_t ringBufferCount = 8;
    uint8_t lnaOn = 0;
    // Attenuation in steps of 6 dB, from 0 to 8; 4 means -24 dB.
    uint8_t attenuationStep = 4;
    uint8_t agcEnabled = 1;
    // Set by setupStream, and by setSampleRate when no stream runs; activateStream clears it as it
    // sends the rate.
    std::atomic<bool> ratePending{false};
    // Size of an element in the ring, which is CF32 whatever format the client asked for.
    int elementBytes = 8;
    // Turns CF32 into the client's format. Null until setupStream succeeds, and readStream fails
    // while it is.
    SoapySDR::ConverterRegistry::ConverterFunction converter = nullptr;
    // What the driver last asked for. The library can stop by itself, so stopReception asks it as
    // well.
    bool streamActive = false;
    // Mutable so that the const listSampleRates can lock it.
    mutable std::mutex deviceMutex;
    // Filled by the library's thread and emptied by the client's.
    AirspyRing ring;
};

// The Airspy R2 driver has a function of the same name; the parameter type keeps the two apart.
int _rx_callback(airspyhf_transfer_t* transfer);
SoapySDR::KwargsList findAirspyHF(const SoapySDR::Kwargs& args);
// The caller owns the new device. Exceptions from the constructor pass through.
SoapySDR::Device* makeAirspyHF(const SoapySDR::Kwargs& args);
