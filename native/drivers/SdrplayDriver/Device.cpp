// SdrplayDriver's discovery, the process's API connection and bookkeeping of
// claimed and selected receivers, construction, selection and release of a
// receiver (and of an RSPduo's tuner and mode), identification, and the
// channel helpers.
#include "SdrplayDriver.hpp"

#include <SoapySDR/Logger.hpp>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <strings.h>

using namespace sdrplay;

namespace {

// Receivers are listed, selected and given back here through the SDRplay function table.
// findSDRPlay() remembers what it lists, so that a receiver claimed by a living SdrplayDriver can
// still be reported from memory. A constructor selects its receiver, applies the remaining
// arguments and only then claims it; the destructor undoes this in reverse need, ending callbacks
// before release. selectedRSPDevices points at the `device` member of the object that holds each
// selection, which lets one object take a receiver over and the displaced one notice and select it
// again.
std::map<std::string, SoapySDR::Kwargs> _cachedResults;
// The key is the serial, with "/S" added for a slave. The pointers are not owned; each leads into
// a SdrplayDriver and has to be removed before that object ends.
std::unordered_map<std::string, sdrplay_api_DeviceT*> selectedRSPDevices;

struct ModelName {
    unsigned char code;
    const char* name;
};
const ModelName kModels[] = {{SDRPLAY_RSP1_ID, "RSP1"},     {SDRPLAY_RSP2_ID, "RSP2"},
                             {SDRPLAY_RSPduo_ID, "RSPduo"}, {SDRPLAY_RSPdx_ID, "RSPdx"},
                             {SDRPLAY_RSP1B_ID, "RSP1B"},   {SDRPLAY_RSPdxR2_ID, "RSPdx-R2"},
                             {SDRPLAY_RSP1A_ID, "RSP1A"}};

// HWVertoString() answers an unknown code with an empty string; listings and the hardware key show
// "UNKNOWN" instead.
std::string model_name(unsigned char code)
{
    const std::string name = SdrplayDriver::HWVertoString(code);
    return name.empty() ? "UNKNOWN" : name;
}

// The mode words of the `mode` argument and of the listing.
struct ModeWord {
    const char* word;
    sdrplay_api_RspDuoModeT mode;
    sdrplay_api_TunerSelectT tuner;
    double frequency;
    const char* suffix;
};
// MA and MA8 share one mode bit and differ in frequency, so a receiver offering Master is listed
// under both. A frequency of 0 leaves the device's own value alone, and Tuner_Neither for SL
// accepts whichever tuner the API offers.
const ModeWord kModeWords[] = {
    {"ST", sdrplay_api_RspDuoMode_Single_Tuner, sdrplay_api_Tuner_A, 0, " - Single Tuner"},
    {"DT", sdrplay_api_RspDuoMode_Dual_Tuner, sdrplay_api_Tuner_Both, 6000000, " - Dual Tuner"},
    {"MA", sdrplay_api_RspDuoMode_Master, sdrplay_api_Tuner_A, 6000000, " - Master"},
    {"MA8", sdrplay_api_RspDuoMode_Master, sdrplay_api_Tuner_A, 8000000, " - Master (RSPduo sample rate=8Mhz)"},
    {"SL", sdrplay_api_RspDuoMode_Slave, sdrplay_api_Tuner_Neither, 0, " - Slave"},
};

std::string label(size_t index, const std::string& model, const std::string& serial)
{
    char text[160];
    std::snprintf(text, sizeof text, "SDRplay Dev%ld %s %s", static_cast<long>(index), model.c_str(), serial.c_str());
    return text;
}

// Turns a missing library into an exception that carries the loader's reason, so callers can use
// the table without a null check.
const Calls& bound()
{
    const Calls* c = calls();
    if (!c)
        throw std::runtime_error("the SDRplay API is not installed: " + load_error());
    return *c;
}

std::mutex& instance_lock()
{
    static std::mutex m;
    return m;
}

}  // namespace

float SdrplayDriver::sdrplay_api::ver = 0.0f;

// Opens the API and reads its version. A version other than the build's is only logged, and work
// goes on.
SdrplayDriver::sdrplay_api::sdrplay_api()
{
    const Calls& c = bound();
    sdrplay_api_ErrT err = c.Open();
    if (err != sdrplay_api_Success) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "sdrplay_api_Open() Error: %s", c.GetErrorString(err));
        SoapySDR::log(SOAPY_SDR_ERROR,
                      "Please check the sdrplay_api service to make sure it is up. If it is up, please restart it.");
        throw std::runtime_error("sdrplay_api_Open() failed");
    }
    err = c.ApiVersion(&ver);
    if (err != sdrplay_api_Success) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "ApiVersion Error: %s", c.GetErrorString(err));
        // The destructor does not run for an object whose constructor throws, so the opened API
        // has to be closed by hand.
        c.Close();
        throw std::runtime_error("ApiVersion() failed");
    }
    if (ver != SDRPLAY_API_VERSION)
        SoapySDR::logf(SOAPY_SDR_WARNING, "sdrplay_api version: '%.3f' does not equal build version: '%.3f'", ver,
                       SDRPLAY_API_VERSION);
}

// Runs when the static pointer in get_instance() is destroyed at process exit. The callers in this
// file bind the function table before that pointer is created, so the table is still there at this
// point.
SdrplayDriver::sdrplay_api::~sdrplay_api()
{
    const Calls& c = bound();
    const sdrplay_api_ErrT err = c.Close();
    if (err != sdrplay_api_Success)
        SoapySDR::logf(SOAPY_SDR_ERROR, "sdrplay_api_Close() failed: %s", c.GetErrorString(err));
}

// One connection serves the whole process. If opening throws, the pointer stays empty and the next
// call tries again.
SdrplayDriver::sdrplay_api& SdrplayDriver::sdrplay_api::get_instance()
{
    static std::unique_ptr<sdrplay_api> instance;
    std::lock_guard<std::mutex> lock(instance_lock());
    if (!instance)
        instance = std::make_unique<sdrplay_api>();
    return *instance;
}

// Holds the keys of constructed receivers in the form _cachedResults uses: the serial, or
// serial@mode for an RSPduo, such as "1234@MA".
std::set<std::string>& SdrplayDriver_getClaimedSerials()
{
    static std::set<std::string> claimed;
    return claimed;
}

// Lists what the API reports now, then adds claimed receivers from the cache. Without the library
// the list is empty and nothing is thrown, but a failure to open the API does throw.
SoapySDR::KwargsList findSDRPlay(const SoapySDR::Kwargs& args)
{
    SoapySDR::KwargsList results;
    const Calls* c = calls();
    if (!c) {
        SoapySDR::logf(SOAPY_SDR_DEBUG, "SDRplay API not available: %s", load_error().c_str());
        return results;
    }
    SdrplayDriver::sdrplay_api::get_instance();
    const auto serial = args.find("serial");
    const auto mode = args.find("mode");
    c->LockDeviceApi();
    sdrplay_api_DeviceT devs[SDRPLAY_MAX_DEVICES];
    unsigned int count = 0;
    // A failed query counts as no devices; the claimed receivers below are still listed.
    if (c->GetDevices(devs, &count, SDRPLAY_MAX_DEVICES) != sdrplay_api_Success)
        count = 0;
    for (unsigned int i = 0; i < count && i < SDRPLAY_MAX_DEVICES; ++i) {
        if (!devs[i].valid)
            continue;
        SoapySDR::Kwargs dev;
        // The length is bounded because the serial is a fixed-size field that need not end in a
        // zero byte.
        const std::string serNo(devs[i].SerNo, strnlen(devs[i].SerNo, SDRPLAY_MAX_SER_NO_LEN));
        dev["serial"] = serNo;
        if (serial != args.end() && serial->second != serNo)
            continue;
        const std::string model = model_name(devs[i].hwVer);
        if (devs[i].hwVer != SDRPLAY_RSPduo_ID) {
            // The number is the position in the result list, not the API's index. Entries filtered
            // out by serial or mode use up no number.
            dev["label"] = label(results.size(), model, serNo);
            results.push_back(dev);
            _cachedResults[serNo] = dev;
            continue;
        }
        // An RSPduo gives one entry for each mode word it offers, and rspDuoMode is a bit mask
        // here. If Single Tuner and Master are offered, the words ST, MA and MA8 yield three
        // entries with the same serial.
        for (const auto& word : kModeWords) {
            if (!(devs[i].rspDuoMode & word.mode))
                continue;
            dev["mode"] = word.word;
            if (mode != args.end() && mode->second != word.word)
                continue;
            dev["label"] = label(results.size(), model, serNo) + word.suffix;
            results.push_back(dev);
            _cachedResults[serNo + "@" + word.word] = dev;
        }
    }
    c->UnlockDeviceApi();
    for (const auto& key : SdrplayDriver_getClaimedSerials()) {
        if (_cachedResults.empty())
            break;
        const auto cached = _cachedResults.find(key);
        if (cached == _cachedResults.end())
            continue;
        if (serial != args.end()) {
            // The wanted key is built like the cache key: serial "1234" with mode "SL" gives
            // "1234@SL". A serial given without a mode matches only a key that has none.
            const std::string wanted = serial->second + (mode != args.end() ? "@" + mode->second : "");
            if (key != wanted)
                continue;
        }
        results.push_back(cached->second);
    }
    return results;
}

SoapySDR::Device* makeSDRPlay(const SoapySDR::Kwargs& args) { return new SdrplayDriver(args); }

// The API has to be open before a receiver is selected, and selectDevice() has to succeed before
// any setting is written, because it is what sets channelParams and deviceParams.
SdrplayDriver::SdrplayDriver(const SoapySDR::Kwargs& args) : api(bound())
{
    const auto serial = args.find("serial");
    if (serial == args.end())
        throw std::runtime_error("no available RSP devices found");
    sdrplay_api::get_instance();
    const auto antenna = args.find("antenna");
    const auto mode = args.find("mode");
    const std::string modeWord = mode == args.end() ? "" : mode->second;
    // A failed construction leaves no selection behind: the entry would point
    // into this object.
    try {
        selectDevice(serial->second, modeWord, antenna == args.end() ? "" : antenna->second);
        channelParams->ctrlParams.agc.setPoint_dBfs = -30;
        for (const auto& [key, value] : args)
            if (key != "driver" && key != "label" && key != "mode" && key != "serial" && key != "soapy")
                writeSetting(key, value);
    } catch (...) {
        // An error during this release is swallowed so that the caller sees the one that made
        // construction fail. If nothing had been selected yet, releaseDevice() does nothing.
        try {
            releaseDevice();
        } catch (const std::exception&) {
        }
        throw;
    }
    shortsPerComponent.store(1);
    bufferSize.store(bufferLength * componentsPerSample * shortsPerComponent.load());
    useShort.store(true);
    streamActive.store(false);
    deviceUnavailable.store(false);
    // The claim comes last, so a failed construction never leaves one. An RSPduo adds its mode
    // word to match the key findSDRPlay() caches.
    claimKey = serNo;
    if (modeCode == SDRPLAY_RSPduo_ID)
        claimKey += "@" + modeWord;
    SdrplayDriver_getClaimedSerials().insert(claimKey);
}

SdrplayDriver::~SdrplayDriver()
{
    SdrplayDriver_getClaimedSerials().erase(claimKey);
    std::lock_guard<std::mutex> lock(deviceMutex);
    // A client that never closed its stream: the callbacks must end before
    // this object does.
    if (streamActive.load()) {
        api.Uninit(device.dev);
        streamActive.store(false);
    }
    // An exception leaving a destructor would end the process; releaseDevice() has already logged
    // the failure.
    try {
        releaseDevice();
    } catch (const std::exception&) {
    }
    // Only this object's reference is dropped; a stream that is still held elsewhere lives until
    // that holder lets go.
    for (auto& s : streams)
        std::atomic_store(&s, std::shared_ptr<SdrplayDriverStream>());
    streamUseCount[0] = streamUseCount[1] = 0;
}

// Translates the mode word and antenna into API values. serNo and selectionKey must be set first,
// since the other overload finds the device and any earlier holder by them. Because a slave's key
// differs, "1234/S" against "1234", selecting a slave does not release the master of the same
// receiver.
void SdrplayDriver::selectDevice(const std::string& serial, const std::string& mode, const std::string& antenna)
{
    serNo = serial;
    selectionKey = serial + (mode == "SL" ? "/S" : "");
    if (mode.empty()) {
        selectDevice(sdrplay_api_Tuner_Neither, sdrplay_api_RspDuoMode_Unknown, 0, nullptr);
        return;
    }
    for (const auto& word : kModeWords) {
        if (mode != word.word)
            continue;
        sdrplay_api_TunerSelectT tuner = word.tuner;
        // The antenna overrides the table's tuner, except in Dual Tuner mode, which uses both.
        // With "ST" and "Tuner 2 50 ohm", Tuner_A from the table becomes Tuner_B.
        if (word.mode != sdrplay_api_RspDuoMode_Dual_Tuner && !antenna.empty()) {
            if (antenna == "Tuner 1 50 ohm" || antenna == "Tuner 1 Hi-Z")
                tuner = sdrplay_api_Tuner_A;
            else if (antenna == "Tuner 2 50 ohm")
                tuner = sdrplay_api_Tuner_B;
            else
                throw std::runtime_error("invalid RSPduo antenna selected");
        }
        selectDevice(tuner, word.mode, word.frequency, nullptr);
        return;
    }
    throw std::runtime_error("sdrplay RSPduo mode is invalid");
}

// Does the actual selection: release whoever holds the key, find the serial among the current
// devices, narrow an RSPduo entry to the requested mode and tuner, select it and fetch its
// parameters. With `saved`, the earlier parameters are written back at the end.
void SdrplayDriver::selectDevice(sdrplay_api_TunerSelectT tuner, sdrplay_api_RspDuoModeT mode, double freq,
                                 const sdrplay_api_DeviceParamsT* saved)
{
    // Copies are taken by value before anything is released, because selectDevice() passes
    // deviceParams itself, which is fetched anew below.
    std::optional<sdrplay_api_DevParamsT> devCopy;
    std::optional<sdrplay_api_RxChannelParamsT> aCopy, bCopy;
    if (saved) {
        if (saved->devParams)
            devCopy = *saved->devParams;
        if (saved->rxChannelA)
            aCopy = *saved->rxChannelA;
        if (saved->rxChannelB)
            bCopy = *saved->rxChannelB;
    }
    const auto held = selectedRSPDevices.find(selectionKey);
    if (held != selectedRSPDevices.end()) {
        sdrplay_api_DeviceT* entry = held->second;
        // The entry goes before the release is tried, so the previous holder no longer counts as
        // selected whatever the result. Its own releaseDevice() will then find no entry of its own
        // and do nothing.
        selectedRSPDevices.erase(held);
        const sdrplay_api_ErrT err = api.ReleaseDevice(entry);
        if (err != sdrplay_api_Success) {
            SoapySDR::logf(SOAPY_SDR_ERROR, "ReleaseDevice Error: %s", api.GetErrorString(err));
            throw std::runtime_error("ReleaseDevice() failed");
        }
    }
    api.LockDeviceApi();
    // Throwing does not unlock the device API, so errors between LockDeviceApi() and
    // UnlockDeviceApi() must leave through here or unlock first.
    auto fail = [this](const char* message) {
        api.UnlockDeviceApi();
        throw std::runtime_error(message);
    };
    sdrplay_api_DeviceT devs[SDRPLAY_MAX_DEVICES];
    unsigned int count = 0;
    if (api.GetDevices(devs, &count, SDRPLAY_MAX_DEVICES) != sdrplay_api_Success)
        count = 0;
    // There is no early exit from the search: if a serial appears twice, the last valid entry is
    // taken.
    int chosen = -1;
    for (unsigned int i = 0; i < count && i < SDRPLAY_MAX_DEVICES; ++i)
        if (devs[i].valid && serNo == std::string(devs[i].SerNo, strnlen(devs[i].SerNo, SDRPLAY_MAX_SER_NO_LEN)))
            chosen = static_cast<int>(i);
    if (chosen < 0) {
        SoapySDR::log(SOAPY_SDR_ERROR, "no sdrplay device matches");
        fail("no sdrplay device matches");
    }
    // The copy lives in the object, not on the stack, because its address is handed to
    // SelectDevice() and kept in selectedRSPDevices.
    device = devs[chosen];
    modeCode = device.hwVer;
    SoapySDR::logf(SOAPY_SDR_INFO, "devIdx: %d", chosen);
    SoapySDR::logf(SOAPY_SDR_INFO, "SerNo: %s", serNo.c_str());
    SoapySDR::logf(SOAPY_SDR_INFO, "hwVer: %d", device.hwVer);
    if (device.hwVer == SDRPLAY_RSPduo_ID) {
        if (mode == sdrplay_api_RspDuoMode_Unknown)
            fail("sdrplay RSPduo needs a mode: ST, DT, MA, MA8 or SL");
        // A slave cannot choose: the entry must offer exactly Slave, and its tuner and sample
        // frequency are kept. Requested values are only compared with them, where Tuner_Neither
        // and 0 mean no preference.
        if (mode == sdrplay_api_RspDuoMode_Slave) {
            if (device.rspDuoMode != sdrplay_api_RspDuoMode_Slave)
                fail("sdrplay RSPduo slave mode not available");
            if (tuner != sdrplay_api_Tuner_Neither && tuner != device.tuner)
                fail("sdrplay RSPduo tuner not available in slave mode");
            if (freq != 0 && freq != device.rspDuoSampleFreq)
                fail("sdrplay RSPduo sample rate not available in slace mode");
        } else {
            // Every requested bit must be among those offered; then the mask is replaced by the
            // single choice. If Single Tuner and Master are offered and Master is asked for, the
            // test passes and rspDuoMode becomes Master alone. The tuner is treated the same way.
            if ((mode & device.rspDuoMode) != mode)
                fail("sdrplay RSPduo mode not available");
            device.rspDuoMode = mode;
            if ((tuner & device.tuner) != tuner)
                fail("sdrplay RSPduo tuner not available");
            device.tuner = tuner;
            if (freq != 0)
                device.rspDuoSampleFreq = freq;
        }
    } else if (tuner != sdrplay_api_Tuner_Neither || mode != sdrplay_api_RspDuoMode_Unknown) {
        fail("sdrplay RSP does not support RSPduo mode or tuner");
    }
    SoapySDR::logf(SOAPY_SDR_INFO, "rspDuoMode: %d", device.rspDuoMode);
    SoapySDR::logf(SOAPY_SDR_INFO, "tuner: %d", device.tuner);
    SoapySDR::logf(SOAPY_SDR_INFO, "rspDuoSampleFreq: %lf", device.rspDuoSampleFreq);
    const sdrplay_api_ErrT selected = api.SelectDevice(&device);
    if (selected != sdrplay_api_Success) {
        api.UnlockDeviceApi();
        SoapySDR::logf(SOAPY_SDR_ERROR, "SelectDevice Error: %s", api.GetErrorString(selected));
        throw std::runtime_error("SelectDevice() failed");
    }
    // Registered only after SelectDevice() succeeded, and still under the API lock.
    selectedRSPDevices[selectionKey] = &device;
    api.UnlockDeviceApi();
    api.DebugEnable(device.dev, sdrplay_api_DbgLvl_Disable);
    // From here on the lock is released, so errors throw directly. The selection stays registered,
    // and the constructor's handler gives it back through releaseDevice().
    const sdrplay_api_ErrT got = api.GetDeviceParams(device.dev, &deviceParams);
    if (got != sdrplay_api_Success || !deviceParams) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "GetDeviceParams Error: %s", api.GetErrorString(got));
        throw std::runtime_error("GetDeviceParams() failed");
    }
    // The saved values go into the structures the API has just returned; no Update() is sent for
    // them here.
    if (devCopy && deviceParams->devParams)
        *deviceParams->devParams = *devCopy;
    if (aCopy && deviceParams->rxChannelA)
        *deviceParams->rxChannelA = *aCopy;
    if (bCopy && deviceParams->rxChannelB)
        *deviceParams->rxChannelB = *bCopy;
    // With both tuners selected this is channel A; getChannelParams() tells the two apart.
    channelParams = device.tuner == sdrplay_api_Tuner_B ? deviceParams->rxChannelB : deviceParams->rxChannelA;
}

// Takes the receiver back, with its present mode and parameters, when another object has selected
// it under the same key. It does nothing if this object still holds it or if there is no entry at
// all.
void SdrplayDriver::selectDevice()
{
    const auto held = selectedRSPDevices.find(selectionKey);
    if (held != selectedRSPDevices.end() && held->second != &device)
        selectDevice(device.tuner, device.rspDuoMode, device.rspDuoSampleFreq, deviceParams);
}

// Releases only a selection that is this object's own; one taken over was already released by the
// object that took it. As the entry is erased first, a second call does nothing, even after a
// failed release.
void SdrplayDriver::releaseDevice()
{
    const auto held = selectedRSPDevices.find(selectionKey);
    if (held == selectedRSPDevices.end() || held->second != &device)
        return;
    selectedRSPDevices.erase(held);
    const sdrplay_api_ErrT err = api.ReleaseDevice(&device);
    if (err != sdrplay_api_Success) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "ReleaseDevice Error: %s", api.GetErrorString(err));
        throw std::runtime_error("ReleaseDevice() failed");
    }
}

std::string SdrplayDriver::getDriverKey() const { return "SDRplay"; }
std::string SdrplayDriver::getHardwareKey() const { return model_name(static_cast<unsigned char>(modeCode)); }

// The version is printed with six decimals, so 3.15 reads "3.150000".
SoapySDR::Kwargs SdrplayDriver::getHardwareInfo() const
{
    char version[32];
    std::snprintf(version, sizeof version, "%f", sdrplay_api::ver);
    return {{"sdrplay_api_api_version", version}, {"sdrplay_api_hw_version", std::to_string(device.hwVer)}};
}

// Equality is enough because selectDevice() has reduced rspDuoMode from a mask of offers to the
// one selected mode.
bool SdrplayDriver::isDualTuner() const
{
    return device.hwVer == SDRPLAY_RSPduo_ID && device.rspDuoMode == sdrplay_api_RspDuoMode_Dual_Tuner;
}

std::vector<size_t> SdrplayDriver::getAllChannels() const
{
    return isDualTuner() ? std::vector<size_t>{0, 1} : std::vector<size_t>{0};
}

size_t SdrplayDriver::getNumChannels(int direction) const
{
    if (direction != SOAPY_SDR_RX)
        return 0;
    return isDualTuner() ? 2 : 1;
}

// The channel number matters only with two tuners, where 1 means tuner B and any other value tuner
// A. Otherwise it is ignored and the selected tuner's parameters are returned.
sdrplay_api_RxChannelParamsT* SdrplayDriver::getChannelParams(size_t channel) const
{
    if (isDualTuner())
        return channel == 1 ? deviceParams->rxChannelB : deviceParams->rxChannelA;
    return channelParams;
}

sdrplay_api_TunerSelectT SdrplayDriver::getChannelTuner(size_t channel) const
{
    if (isDualTuner())
        return channel == 1 ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A;
    return device.tuner;
}

// Brings tuner B's parameters in line with `source`, collecting one reason bit for each group that
// differs and sending them in a single Update(). If only gRdB differs, just the gain reason is
// sent; if nothing differs, no call is made. rxChannelB must not be null, as it is used at once.
void SdrplayDriver::restoreTunerB(const sdrplay_api_RxChannelParamsT& source)
{
    sdrplay_api_RxChannelParamsT& b = *deviceParams->rxChannelB;
    unsigned reasons = 0;
    // Only enable and set point are compared, but a difference in either copies the whole agc
    // group. dcOffset below works the same way with its two flags.
    if (b.ctrlParams.agc.enable != source.ctrlParams.agc.enable ||
        b.ctrlParams.agc.setPoint_dBfs != source.ctrlParams.agc.setPoint_dBfs) {
        b.ctrlParams.agc = source.ctrlParams.agc;
        reasons |= sdrplay_api_Update_Ctrl_Agc;
    }
    if (b.tunerParams.gain.gRdB != source.tunerParams.gain.gRdB ||
        b.tunerParams.gain.LNAstate != source.tunerParams.gain.LNAstate) {
        // The gain group is copied field by field, leaving its other members as they are.
        b.tunerParams.gain.gRdB = source.tunerParams.gain.gRdB;
        b.tunerParams.gain.LNAstate = source.tunerParams.gain.LNAstate;
        reasons |= sdrplay_api_Update_Tuner_Gr;
    }
    if (b.tunerParams.rfFreq.rfHz != source.tunerParams.rfFreq.rfHz) {
        b.tunerParams.rfFreq = source.tunerParams.rfFreq;
        reasons |= sdrplay_api_Update_Tuner_Frf;
    }
    if (b.tunerParams.bwType != source.tunerParams.bwType) {
        b.tunerParams.bwType = source.tunerParams.bwType;
        reasons |= sdrplay_api_Update_Tuner_BwType;
    }
    if (b.ctrlParams.dcOffset.DCenable != source.ctrlParams.dcOffset.DCenable ||
        b.ctrlParams.dcOffset.IQenable != source.ctrlParams.dcOffset.IQenable) {
        b.ctrlParams.dcOffset = source.ctrlParams.dcOffset;
        reasons |= sdrplay_api_Update_Ctrl_DCoffsetIQimbalance;
    }
    if (b.rspDuoTunerParams.biasTEnable != source.rspDuoTunerParams.biasTEnable) {
        b.rspDuoTunerParams.biasTEnable = source.rspDuoTunerParams.biasTEnable;
        reasons |= sdrplay_api_Update_RspDuo_BiasTControl;
    }
    if (b.rspDuoTunerParams.rfNotchEnable != source.rspDuoTunerParams.rfNotchEnable) {
        b.rspDuoTunerParams.rfNotchEnable = source.rspDuoTunerParams.rfNotchEnable;
        reasons |= sdrplay_api_Update_RspDuo_RfNotchControl;
    }
    if (b.rspDuoTunerParams.rfDabNotchEnable != source.rspDuoTunerParams.rfDabNotchEnable) {
        b.rspDuoTunerParams.rfDabNotchEnable = source.rspDuoTunerParams.rfDabNotchEnable;
        reasons |= sdrplay_api_Update_RspDuo_RfDabNotchControl;
    }
    if (reasons == 0)
        return;
    const sdrplay_api_ErrT err = api.Update(device.dev, sdrplay_api_Tuner_B,
                                            static_cast<sdrplay_api_ReasonForUpdateT>(reasons), sdrplay_api_Update_Ext1_None);
    // A failure is only logged; the parameter structure keeps the new values already written to
    // it.
    if (err != sdrplay_api_Success)
        SoapySDR::logf(SOAPY_SDR_WARNING, "sdrplay_api_Update(Tuner_B, %08x) Error: %s", reasons, api.GetErrorString(err));
}

// Ignores letter case and returns 0 for an unknown name.
unsigned char SdrplayDriver::stringToHWVer(const std::string& name)
{
    for (const auto& m : kModels)
        if (strcasecmp(name.c_str(), m.name) == 0)
            return m.code;
    return 0;
}

std::string SdrplayDriver::HWVertoString(unsigned char code)
{
    for (const auto& m : kModels)
        if (m.code == code)
            return m.name;
    return "";
}

// Expects the long names, not the mode words: "master" gives Master, while "MA" gives Unknown.
sdrplay_api_RspDuoModeT SdrplayDriver::stringToRSPDuoMode(const std::string& text)
{
    const std::pair<const char*, sdrplay_api_RspDuoModeT> names[] = {{"Single Tuner", sdrplay_api_RspDuoMode_Single_Tuner},
                                                                     {"Dual Tuner", sdrplay_api_RspDuoMode_Dual_Tuner},
                                                                     {"Master", sdrplay_api_RspDuoMode_Master},
                                                                     {"Slave", sdrplay_api_RspDuoMode_Slave}};
    for (const auto& [name, mode] : names)
        if (strcasecmp(text.c_str(), name) == 0)
            return mode;
    return sdrplay_api_RspDuoMode_Unknown;
}

// A value that is not exactly one mode, such as a mask of several, gives an empty string.
std::string SdrplayDriver::RSPDuoModetoString(sdrplay_api_RspDuoModeT mode)
{
    switch (mode) {
    case sdrplay_api_RspDuoMode_Single_Tuner: return "Single Tuner";
    case sdrplay_api_RspDuoMode_Dual_Tuner: return "Dual Tuner";
    case sdrplay_api_RspDuoMode_Master: return "Master";
    case sdrplay_api_RspDuoMode_Slave: return "Slave";
    default: return "";
    }
}
