// The SoapySDR device of one opened Airspy R2 or Mini, over libairspy.
#pragma once

#include "AirspyCommon.hpp"

#include <SoapySDR/Device.hpp>
#include <libairspy/airspy.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// Control calls go to the library first and are then remembered in the fields below, from which
// most getters answer without touching the hardware. Samples take another path: the library's
// thread fills the ring and the reader empties it. Retuning and rate changes meet that path
// through the ring's drain flag.
class AirspyDriver : public SoapySDR::Device {
public:
    // Throws when the serial is malformed, the device can't be opened or a setting is refused; no
    // device is left open then.
    explicit AirspyDriver(const SoapySDR::Kwargs& args);
    ~AirspyDriver() override;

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
    void setGain(int direction, size_t channel, double value) override;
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

    // Belongs to the library's streaming thread, so it must not touch fields that the control
    // methods change without synchronisation.
    int rx_callback(airspy_transfer* transfer);

private:
    // Throws "Airspy: <what> failed: <library error name>" for a refused call.
    static void check(int result, const char* what);
    // The destructor calls this with controlMutex held. It must not lock that mutex itself, since
    // std::mutex isn't recursive.
    void stopReception();

    // Set when the caller asked for a certain serial, and empty otherwise; no number has to stand
    // for "unknown".
    std::optional<uint64_t> serialNumber;
    // Owned by this object: opened in the constructor and closed once, by the destructor or by the
    // constructor's own error path.
    airspy_device* device = nullptr;
    // Also the model name that opens a rate refusal, so users see it in error messages.
    std::string hardwareKey = "Airspy R2";
    // Samples per second. Changed after the library accepts a rate on a running stream, or at once
    // when no stream runs.
    uint32_t sampleRateHz = 3000000;
    // In Hz, and 0 until the first successful tuning.
    uint32_t centreFrequencyHz = 0;
    uint32_t ringBufferLength = 65536;
    size_t ringBufferCount = 8;
    bool agcEnabled = false;
    // This and bitPackingOn start out equal to the defaults getSettingInfo advertises; keep the
    // two places in step.
    bool biasTeeOn = false;
    bool bitPackingOn = false;
    // Raised by setSampleRate when no stream is running. Being atomic, it can be tested without
    // controlMutex.
    std::atomic<bool> ratePending{false};
    int elementBytes = 4;
    // Last accepted steps, each 0 to 15. They start at 0 without being read from the device, and
    // automatic gain doesn't update them.
    uint8_t lnaStep = 0, mixerStep = 0, vgaStep = 0;
    // A plain bool, so access needs controlMutex. setSampleRate clears it when a restart fails.
    bool streamActive = false;
    // Held across the whole stop, set and start of a rate change, so that streamActive and the
    // device agree for the next holder.
    std::mutex controlMutex;
    // Shared by the streaming thread and the reader. Control methods may call drain at any time,
    // but clear frees the buffers and has to wait until reception has stopped.
    AirspyRing ring;
};

// A plain function, because the C library can't call a member function; airspy_start_rx receives
// it along with the driver's pointer as context.
int _rx_callback(airspy_transfer* transfer);
// The "serial" in each result can be handed back to makeAirspy to open that same receiver.
SoapySDR::KwargsList findAirspy(const SoapySDR::Kwargs& args);
// Returns a new object that the caller owns; exceptions from the constructor pass through.
SoapySDR::Device* makeAirspy(const SoapySDR::Kwargs& args);
