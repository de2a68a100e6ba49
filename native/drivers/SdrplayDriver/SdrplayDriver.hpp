// The SoapySDR device of one SDRplay RSP, over SDRplay's API library:
// discovery and selection (Device.cpp), rates, tuning, gains and antennas
// (Tuning.cpp), settings (Settings.cpp) and the slot stream that keeps the
// two tuners of an RSPduo in step (Streaming.cpp).
#pragma once

#include "SdrplayApi.hpp"

#include <SoapySDR/Device.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// One stream's rings of sample slots, one ring per carried channel; slot k of
// every ring starts at the same sample number.
class SdrplayDriverStream {
public:
    SdrplayDriverStream(const std::vector<size_t>& channels, size_t numBuffers, size_t bufferSize);

    // A slot holds interleaved shorts, not samples: at the driver's defaults 20480 samples of two
    // components take 40960 shorts.
    struct Channel {
        Channel(size_t slotCount, size_t slotCapacity);
        std::vector<std::vector<short>> slots;
        std::vector<unsigned int> firstSample;
        bool awaitingBoundary = true;
        size_t writeIndex = 0;
        size_t filled = 0;
        // A bare pointer that owns nothing. If it points into a slot, resizing that slot's vector
        // leaves it dangling, and a copied Channel would still point into the original.
        short* readPos = nullptr;
        // The sample number the next block must start at; none after a drain.
        bool expecting = false;
        // Has meaning only while expecting is true; a separate flag is needed because 0 is a valid
        // sample number. It wraps like the API's counter: a block of 1000 samples starting at
        // 4294967000 is followed by sample 704.
        unsigned int nextSample = 0;
    };

    // A channel number is not a ring index: a stream that carries only channel 1 has its ring at
    // index 0.
    int indexOf(size_t channel) const;
    size_t readyCount() const;
    bool slotsAligned(size_t handle) const;
    void drain();

    std::vector<size_t> channels;
    std::vector<Channel> channelBuffers;
    // The mutexes and atomics make a stream impossible to copy or move, so the driver passes it
    // around by shared_ptr.
    std::mutex mutex;
    std::condition_variable cond;
    // One read position for all rings, while each ring has its own writeIndex. Channels are
    // therefore consumed together even when their blocks arrive at different times.
    size_t readIndex = 0;
    bool overflow = false;
    std::atomic<size_t> remainingElems{0};
    size_t currentHandle = 0;
    // Atomic, so it can be set or tested without a lock. The plain fields around it, such as
    // overflow and drainRequested, need one when threads share them.
    std::atomic<bool> resetPending{false};
    bool drainRequested = false;
    size_t callbackTurn = 0;
    std::mutex readMutex;
};

// Two sorts of thread enter this object: the application's, through the SoapySDR overrides, and
// the API's, through rx_callback and ev_callback. The setting calls serialise on deviceMutex, and
// state that the callbacks share without that lock has to be atomic.
class SdrplayDriver : public SoapySDR::Device {
public:
    explicit SdrplayDriver(const SoapySDR::Kwargs& args);
    ~SdrplayDriver() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(int direction) const override;

    std::vector<std::string> getStreamFormats(int direction, size_t channel) const override;
    std::string getNativeStreamFormat(int direction, size_t channel, double& fullScale) const override;
    SoapySDR::ArgInfoList getStreamArgsInfo(int direction, size_t channel) const override;
    // The Stream* returned is an opaque handle. handedOut holds the real object under its address
    // until closeStream, and streamOf() finds it again.
    SoapySDR::Stream* setupStream(int direction, const std::string& format, const std::vector<size_t>& channels,
                                  const SoapySDR::Kwargs& args) override;
    void closeStream(SoapySDR::Stream* stream) override;
    size_t getStreamMTU(SoapySDR::Stream* stream) const override;
    int activateStream(SoapySDR::Stream* stream, int flags, long long timeNs, size_t numElems) override;
    int deactivateStream(SoapySDR::Stream* stream, int flags, long long timeNs) override;
    // numElems counts samples per channel, and buffs has one pointer per channel of the stream. By
    // SoapySDR's convention the result is the number of samples read, or a negative error code.
    int readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags, long long& timeNs,
                   long timeoutUs) override;
    size_t getNumDirectAccessBuffers(SoapySDR::Stream* stream) override;
    int getDirectAccessBufferAddrs(SoapySDR::Stream* stream, size_t handle, void** buffs) override;
    // Each handle acquired here goes back through releaseReadBuffer; until then the caller may
    // still be reading that slot.
    int acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags, long long& timeNs,
                          long timeoutUs) override;
    void releaseReadBuffer(SoapySDR::Stream* stream, size_t handle) override;

    std::vector<std::string> listAntennas(int direction, size_t channel) const override;
    void setAntenna(int direction, size_t channel, const std::string& name) override;
    std::string getAntenna(int direction, size_t channel) const override;
    bool hasDCOffsetMode(int direction, size_t channel) const override;
    void setDCOffsetMode(int direction, size_t channel, bool automatic) override;
    bool getDCOffsetMode(int direction, size_t channel) const override;
    bool hasDCOffset(int direction, size_t channel) const override;
    bool hasFrequencyCorrection(int direction, size_t channel) const override;
    void setFrequencyCorrection(int direction, size_t channel, double value) override;
    double getFrequencyCorrection(int direction, size_t channel) const override;
    std::vector<std::string> listGains(int direction, size_t channel) const override;
    bool hasGainMode(int direction, size_t channel) const override;
    void setGainMode(int direction, size_t channel, bool automatic) override;
    bool getGainMode(int direction, size_t channel) const override;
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
    SoapySDR::ArgInfoList getFrequencyArgsInfo(int direction, size_t channel) const override;
    void setSampleRate(int direction, size_t channel, double rate) override;
    double getSampleRate(int direction, size_t channel) const override;
    std::vector<double> listSampleRates(int direction, size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(int direction, size_t channel) const override;
    void setBandwidth(int direction, size_t channel, double bw) override;
    double getBandwidth(int direction, size_t channel) const override;
    std::vector<double> listBandwidths(int direction, size_t channel) const override;
    SoapySDR::RangeList getBandwidthRange(int direction, size_t channel) const override;

    SoapySDR::ArgInfoList getSettingInfo() const override;
    SoapySDR::ArgInfoList getSettingInfo(int direction, size_t channel) const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    void writeSetting(int direction, size_t channel, const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;
    std::string readSetting(int direction, size_t channel, const std::string& key) const override;

    using SoapySDR::Device::getGain;
    using SoapySDR::Device::getGainRange;
    using SoapySDR::Device::setGain;

    // The process's one connection to the API library.
    class sdrplay_api {
    public:
        sdrplay_api();
        ~sdrplay_api();
        // The way to reach the connection. The constructor is public, so the compiler does not
        // stop a second object from being made.
        static sdrplay_api& get_instance();
        static float ver;
    };

    static unsigned char stringToHWVer(const std::string& name);
    static std::string HWVertoString(unsigned char code);
    static sdrplay::sdrplay_api_RspDuoModeT stringToRSPDuoMode(const std::string& text);
    static std::string RSPDuoModetoString(sdrplay::sdrplay_api_RspDuoModeT mode);
    // Converts between SoapySDR's Hz and an enumeration in kHz: 1,536,000 Hz corresponds to
    // BW_1_536, whose value is 1536.
    static sdrplay::sdrplay_api_Bw_MHzT getBwEnumForRate(double rate);
    static double getBwValueFromEnum(sdrplay::sdrplay_api_Bw_MHzT bwType);

    // Called by the API's callback thread.
    void rx_callback(short* xi, short* xq, sdrplay::sdrplay_api_StreamCbParamsT* params, unsigned int numSamples,
                     int channel);
    void ev_callback(sdrplay::sdrplay_api_EventT eventId, sdrplay::sdrplay_api_TunerSelectT tuner,
                     sdrplay::sdrplay_api_EventParamsT* params);

protected:
    int uninitRetryDelay = 10;
    // In polls of 1 ms, so an update that is not confirmed holds its caller for at least about
    // half a second.
    int updateTimeout = 500;

private:
    void selectDevice(const std::string& serial, const std::string& mode, const std::string& antenna);
    void selectDevice(sdrplay::sdrplay_api_TunerSelectT tuner, sdrplay::sdrplay_api_RspDuoModeT mode,
                      double freq, const sdrplay::sdrplay_api_DeviceParamsT* saved);
    // getSettingInfo() runs this overload before it reads device.hwVer, as the settings offered
    // depend on the model.
    void selectDevice();
    void releaseDevice();
    // Decides where a channel's parameters live: in dual-tuner mode in rxChannelA or rxChannelB by
    // channel number, otherwise in channelParams.
    bool isDualTuner() const;
    std::vector<size_t> getAllChannels() const;
    sdrplay::sdrplay_api_RxChannelParamsT* getChannelParams(size_t channel) const;
    sdrplay::sdrplay_api_TunerSelectT getChannelTuner(size_t channel) const;
    void restoreTunerB(const sdrplay::sdrplay_api_RxChannelParamsT& source);
    // Const, so it only computes: the input rate is the result, and the decimation, its enable
    // byte and the IF type come back through the references. They belong together, so a caller
    // should apply them as one set. The rate is a whole number of Hz; a fraction is lost on the
    // way in.
    double getInputSampleRateAndDecimation(uint32_t rate, unsigned char& decimation, unsigned char& decimationEnable,
                                           sdrplay::sdrplay_api_If_kHzT& ifType) const;
    // Sends `reason` and waits, at most updateTimeout polls of 1 ms, for the
    // receive callback to latch `flag`.
    void updateAndWait(sdrplay::sdrplay_api_TunerSelectT tuner, unsigned reason, std::atomic<int>& flag,
                       const char* errorFormat, const char* timeoutMessage);
    // Expects deviceMutex to be held by the caller and deviceParams to be set. It does not lock,
    // because deviceMutex is not recursive and the public setting calls already hold it.
    void writeChannelSetting(size_t channel, const std::string& key, const std::string& value);
    std::string readChannelSetting(size_t channel, const std::string& key) const;
    // Returns shared ownership, so a stream closed by another thread stays alive until the call
    // that looked it up has finished with it.
    std::shared_ptr<SdrplayDriverStream> streamOf(SoapySDR::Stream* stream) const;
    void stopStreaming();

    // A reference, so it is bound once in the constructor and must refer to a real table; calls()
    // can return null, which has to be ruled out first.
    const sdrplay::Calls& api;
    // Zeroed at the start: hwVer 0 is no known model, and kind_of() in Settings.cpp treats it as
    // an RSP1.
    sdrplay::sdrplay_api_DeviceT device{};
    sdrplay::sdrplay_api_DeviceParamsT* deviceParams = nullptr;
    sdrplay::sdrplay_api_RxChannelParamsT* channelParams = nullptr;
    int modeCode = 0;
    std::string serNo;
    std::string claimKey;
    std::string selectionKey;
    // Counted in shorts: bufferLength 20480 x componentsPerSample 2 x shortsPerComponent 1 =
    // 40960. A 32-bit float takes the room of two shorts, which would make it 81920. Change these
    // values together.
    std::atomic<size_t> bufferSize{40960};
    // 24 slots of 20480 samples are 491520 samples, or 0.24 s at 2,048,000 samples per second: the
    // time a reader may fall behind.
    size_t numBuffers = 24;
    uint32_t bufferLength = 20480;
    int componentsPerSample = 2;
    std::atomic<uint32_t> shortsPerComponent{1};
    // While this is false a setting is just stored in the parameter block and no Update is sent.
    std::atomic<bool> streamActive{false};
    std::atomic<bool> useShort{true};
    // Passed to updateAndWait(), which waits for the receive callback to set one. A flag left over
    // from an earlier change would end the wait at once, so it has to be cleared before the update
    // is sent.
    std::atomic<int> grChanged{0}, rfChanged{0}, fsChanged{0};
    std::atomic<bool> deviceUnavailable{false};
    // Mutable so that const readers can lock it. writeSetting holds it while updateAndWait waits
    // for the receive callback, so that callback must not take it, or the wait would run into its
    // timeout.
    mutable std::mutex deviceMutex;
    // Published atomically: the callback thread reads them without a lock.
    std::shared_ptr<SdrplayDriverStream> streams[2];
    int streamUseCount[2] = {0, 0};
    // The streams handed out and not yet closed, by handle.
    mutable std::mutex handedOutMutex;
    // The key is the address given to the caller, so a handle can be looked up before it is
    // dereferenced. It has its own mutex, so a lookup need not wait behind a slow update under
    // deviceMutex.
    std::map<SdrplayDriverStream*, std::shared_ptr<SdrplayDriverStream>> handedOut;
};

// Returns the shared set itself, not a copy. std::set has no locking of its own, so callers on
// different threads have to agree on a lock.
std::set<std::string>& SdrplayDriver_getClaimedSerials();
// SoapySDR's discovery half: each Kwargs it returns describes one device and can be passed on to
// makeSDRPlay to open it.
SoapySDR::KwargsList findSDRPlay(const SoapySDR::Kwargs& args);
SoapySDR::Device* makeSDRPlay(const SoapySDR::Kwargs& args);
