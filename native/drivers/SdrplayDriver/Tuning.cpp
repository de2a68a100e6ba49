// SdrplayDriver's output rates (the converter rate, IF and decimation behind
// each), IF bandwidths, RF frequency and correction, the two gain elements
// and the AGC, DC offset and IQ correction, and the antennas, including the
// change of an RSPduo's tuner.
#include "SdrplayDriver.hpp"

#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <optional>
#include <thread>

using namespace sdrplay;

namespace {

constexpr sdrplay_api_ReasonForUpdateT reason(unsigned bits) { return static_cast<sdrplay_api_ReasonForUpdateT>(bits); }

// A value cut towards zero, NaN as 0 and the ends of the range held.
int64_t cut(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

uint32_t cut_unsigned(double value)
{
    const int64_t v = cut(value);
    return v < 0 ? 0 : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int cut_int(double value)
{
    const int64_t v = cut(value);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// One output rate and the decimation that yields it. In both tables rate times factor is constant:
// 2000000 in kLowIf (62500 * 32) and 3072000 in kZeroIf (96000 * 32). A new row has to keep that
// product, since getSampleRate divides by the factor to get the rate back.
struct LowIf {
    uint32_t rate;
    unsigned char factor;
};
const LowIf kLowIf[] = {{62500, 32}, {125000, 16}, {250000, 8}, {500000, 4}, {1000000, 2}, {2000000, 1}};
const LowIf kZeroIf[] = {{96000, 32}, {192000, 16}, {384000, 8}, {768000, 4}};

// Each rate here must be one that getInputSampleRateAndDecimation accepts: the rows of the two
// tables, and above 2000000 any rate as it stands.
const double kAllRates[] = {62500,   96000,   125000,  192000,  250000,  384000,  500000,
                            768000,  1000000, 2000000, 2048000, 3000000, 4000000, 5000000,
                            6000000, 7000000, 8000000, 9000000, 10000000};
// The rates of kLowIf alone, as the zero-IF ways are closed to an RSPduo outside Single Tuner
// mode.
const double kDuoRates[] = {62500, 125000, 250000, 500000, 1000000, 2000000};
// Kept in ascending order, because listBandwidths offers the first four entries or all eight by
// position.
const double kBandwidths[] = {200000, 300000, 600000, 1536000, 5000000, 6000000, 7000000, 8000000};

}  // namespace

// Sends an update and waits until rx_callback reports it through `flag`. That takes running
// callbacks, so the setters call this just while streamActive is set. They hold deviceMutex
// throughout, so other settings wait as well.
void SdrplayDriver::updateAndWait(sdrplay_api_TunerSelectT tuner, unsigned reasons, std::atomic<int>& flag,
                                  const char* errorLabel, const char* timeoutMessage)
{
    // Cleared before the update goes out: a value left from an earlier change would end the wait
    // at once, and clearing it afterwards could wipe out the new report.
    flag.store(0);
    const sdrplay_api_ErrT err = api.Update(device.dev, tuner, reason(reasons), sdrplay_api_Update_Ext1_None);
    if (err != sdrplay_api_Success) {
        SoapySDR::logf(SOAPY_SDR_WARNING, "sdrplay_api_Update(%s) Error: %s", errorLabel, api.GetErrorString(err));
        // A refused update brings no report from the callback, so there is nothing to wait for.
        return;
    }
    // Polls once a millisecond, up to updateTimeout times. Running out gives a warning and no
    // more: the new value stays in the parameter structure.
    for (int i = 0; i < updateTimeout; ++i) {
        if (flag.load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!flag.load())
        SoapySDR::log(SOAPY_SDR_WARNING, timeoutMessage);
}

// Returns the converter rate for an output rate, or -1 with the output arguments untouched. The
// low-IF table comes first, so 250000 gives 6000000 with factor 8 and IF 1.620, or 8000000 with IF
// 2.048 on an RSPduo whose sample frequency is 8 MHz.
double SdrplayDriver::getInputSampleRateAndDecimation(uint32_t rate, unsigned char& decimation,
                                                      unsigned char& decimationEnable, sdrplay_api_If_kHzT& ifType) const
{
    const bool duo = device.hwVer == SDRPLAY_RSPduo_ID;
    const bool eight = duo && device.rspDuoSampleFreq == 8000000;
    for (const auto& row : kLowIf)
        if (row.rate == rate) {
            decimation = row.factor;
            decimationEnable = row.factor > 1;
            ifType = eight ? sdrplay_api_IF_2_048 : sdrplay_api_IF_1_620;
            return eight ? 8000000 : 6000000;
        }
    // Past this point every way uses zero IF, which an RSPduo offers in Single Tuner mode alone,
    // so 96000 is refused in the other modes.
    if (duo && device.rspDuoMode != sdrplay_api_RspDuoMode_Single_Tuner)
        return -1;
    for (const auto& row : kZeroIf)
        if (row.rate == rate) {
            decimation = row.factor;
            decimationEnable = 1;
            ifType = sdrplay_api_IF_Zero;
            return 3072000;
        }
    // Above 2 MHz the converter runs at the output rate itself, without decimation. Exactly
    // 2000000 has been caught by the low-IF table.
    if (rate > 2000000) {
        decimation = 1;
        decimationEnable = 0;
        ifType = sdrplay_api_IF_Zero;
        return rate;
    }
    return -1;
}

void SdrplayDriver::setSampleRate(int direction, size_t, double rate)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "Requested output sample rate: %lf", rate);
    if (direction != SOAPY_SDR_RX)
        return;
    unsigned char factor = 1, enable = 0;
    sdrplay_api_If_kHzT ifType = sdrplay_api_IF_Zero;
    // The rate is cut to whole hertz before the lookup, so 250000.4 still finds its row while
    // 249999.9 becomes 249999 and is refused.
    const double fs = getInputSampleRateAndDecimation(cut_unsigned(rate), factor, enable, ifType);
    if (fs < 0) {
        SoapySDR::log(SOAPY_SDR_WARNING, "invalid sample rate. Sample rate unchanged.");
        return;
    }
    const sdrplay_api_Bw_MHzT bw = getBwEnumForRate(rate);
    // Each setting that differs is written and adds its bit, so the API gets one update for the
    // whole change instead of passing through half-changed states.
    unsigned reasons = 0;
    // devParams may be null; getSampleRate then takes the converter rate from rspDuoSampleFreq.
    if (deviceParams->devParams && deviceParams->devParams->fsFreq.fsHz != fs) {
        deviceParams->devParams->fsFreq.fsHz = fs;
        reasons |= sdrplay_api_Update_Dev_Fs;
    }
    // Both tuners of a dual-tuner RSPduo get the same rate, whichever channel was named: the
    // reader pairs slots by sample number, and that needs equal slot lengths.
    for (const size_t ch : getAllChannels()) {
        sdrplay_api_RxChannelParamsT& p = *getChannelParams(ch);
        if (p.tunerParams.ifType != ifType) {
            p.tunerParams.ifType = ifType;
            reasons |= sdrplay_api_Update_Tuner_IfType;
        }
        if (p.ctrlParams.decimation.decimationFactor != factor) {
            p.ctrlParams.decimation.enable = enable;
            p.ctrlParams.decimation.decimationFactor = factor;
            p.ctrlParams.decimation.wideBandSignal = ifType == sdrplay_api_IF_Zero;
            reasons |= sdrplay_api_Update_Ctrl_Decimation;
        }
        if (p.tunerParams.bwType != bw) {
            p.tunerParams.bwType = bw;
            reasons |= sdrplay_api_Update_Tuner_BwType;
        }
    }
    if (reasons == 0)
        return;
    // Slots hold samples at the old rate and length, so every attached stream is marked for a
    // reset. This comes before the update, and it also happens when the device is idle.
    for (auto& s : streams)
        if (auto stream = std::atomic_load(&s))
            stream->resetPending.store(true);
    if (!streamActive.load())
        return;
    char label[16];
    std::snprintf(label, sizeof label, "%08x", reasons);
    // A converter rate change is the one that callbacks report through fsChanged. Waiting for it
    // after a mere IF, bandwidth or decimation change could run into the timeout, so those are
    // sent without a wait.
    if (reasons & sdrplay_api_Update_Dev_Fs) {
        updateAndWait(device.tuner, reasons, fsChanged, label, "Sample rate update timeout.");
        return;
    }
    const sdrplay_api_ErrT err = api.Update(device.dev, device.tuner, reason(reasons), sdrplay_api_Update_Ext1_None);
    if (err != sdrplay_api_Success)
        SoapySDR::logf(SOAPY_SDR_WARNING, "sdrplay_api_Update(%s) Error: %s", label, api.GetErrorString(err));
}

// Works the rate out from the settings, undoing getInputSampleRateAndDecimation: 6000000 with IF
// 1.620 means 2000000 before decimation, and factor 8 makes it 250000. The same 6000000 with zero
// IF is a true 6 MHz. Takes no lock; setBandwidth calls it with deviceMutex held.
double SdrplayDriver::getSampleRate(int, size_t channel) const
{
    const sdrplay_api_RxChannelParamsT& p = *getChannelParams(channel);
    const double fs = deviceParams->devParams ? deviceParams->devParams->fsFreq.fsHz : device.rspDuoSampleFreq;
    const sdrplay_api_If_kHzT ifType = p.tunerParams.ifType;
    double before = 0;
    if ((fs == 6000000 && ifType == sdrplay_api_IF_1_620) || (fs == 8000000 && ifType == sdrplay_api_IF_2_048)) {
        before = 2000000;
    } else if (ifType == sdrplay_api_IF_Zero && fs >= 2000000 &&
               (device.hwVer != SDRPLAY_RSPduo_ID || device.rspDuoMode == sdrplay_api_RspDuoMode_Single_Tuner)) {
        before = fs;
    } else {
        SoapySDR::logf(SOAPY_SDR_ERROR,
                       "Invalid sample rate and/or IF setting - fsHz=%lf ifType=%d hwVer=%d rspDuoMode=%d "
                       "rspDuoSampleFreq=%lf",
                       fs, ifType, device.hwVer, device.rspDuoMode, device.rspDuoSampleFreq);
        // Combinations that setSampleRate does not produce have no defined output rate, so the
        // caller gets an exception instead of a made-up number.
        throw std::runtime_error("Invalid sample rate and/or IF setting");
    }
    const unsigned factor = p.ctrlParams.decimation.decimationFactor;
    return p.ctrlParams.decimation.enable && factor > 0 ? before / factor : before;
}

// An RSPduo in Dual Tuner, Master or Slave mode gets the short list, matching the refusal in
// getInputSampleRateAndDecimation.
std::vector<double> SdrplayDriver::listSampleRates(int, size_t) const
{
    if (device.hwVer == SDRPLAY_RSPduo_ID && device.rspDuoMode != sdrplay_api_RspDuoMode_Single_Tuner)
        return {std::begin(kDuoRates), std::end(kDuoRates)};
    return {std::begin(kAllRates), std::end(kAllRates)};
}

SoapySDR::RangeList SdrplayDriver::getSampleRateRange(int, size_t) const
{
    SoapySDR::RangeList out;
    if (device.hwVer == SDRPLAY_RSPduo_ID && device.rspDuoMode != sdrplay_api_RspDuoMode_Single_Tuner) {
        for (const double r : kDuoRates)
            out.emplace_back(r, r);
        return out;
    }
    // Below 2 MHz only single rates exist, given as ranges of zero width. From 2 MHz upwards one
    // continuous range stands for them all.
    for (const double r : kAllRates)
        if (r < 2000000)
            out.emplace_back(r, r);
    out.emplace_back(2000000, 10660000);
    return out;
}

// Picks the widest filter that does not exceed the rate, so that less from outside the sampled
// band folds in: 2000000 gives 1.536 MHz and 1000000 gives 600 kHz. Rates under 200000 still get
// the narrowest, 200 kHz. A rate equal to a limit takes the wider filter.
sdrplay_api_Bw_MHzT SdrplayDriver::getBwEnumForRate(double rate)
{
    if (rate < 300000)
        return sdrplay_api_BW_0_200;
    if (rate < 600000)
        return sdrplay_api_BW_0_300;
    if (rate < 1536000)
        return sdrplay_api_BW_0_600;
    if (rate < 5000000)
        return sdrplay_api_BW_1_536;
    if (rate < 6000000)
        return sdrplay_api_BW_5_000;
    if (rate < 7000000)
        return sdrplay_api_BW_6_000;
    if (rate < 8000000)
        return sdrplay_api_BW_7_000;
    return sdrplay_api_BW_8_000;
}

// The enum's values are bandwidths in kHz, so 1536 becomes 1536000. A value outside the table,
// such as an undefined bandwidth, gives 0.
double SdrplayDriver::getBwValueFromEnum(sdrplay_api_Bw_MHzT bwType)
{
    for (const double bw : kBandwidths)
        if (bw == bwType * 1000.0)
            return bw;
    return 0;
}

void SdrplayDriver::setBandwidth(int direction, size_t channel, double bw)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (direction != SOAPY_SDR_RX)
        return;
    // Written as a negation so that NaN is caught along with 0 and negative values; all of them
    // mean a bandwidth fitting the current sample rate.
    if (!(bw > 0))
        bw = getSampleRate(direction, channel);
    sdrplay_api_RxChannelParamsT& p = *getChannelParams(channel);
    // The request is rounded to a filter first, so two widths that share a filter, such as 700000
    // and 1000000, cause no second update.
    const sdrplay_api_Bw_MHzT type = getBwEnumForRate(bw);
    if (p.tunerParams.bwType == type)
        return;
    p.tunerParams.bwType = type;
    if (streamActive.load())
        api.Update(device.dev, getChannelTuner(channel), sdrplay_api_Update_Tuner_BwType, sdrplay_api_Update_Ext1_None);
}

double SdrplayDriver::getBandwidth(int direction, size_t channel) const
{
    if (direction != SOAPY_SDR_RX)
        return 0;
    std::lock_guard<std::mutex> lock(deviceMutex);
    return getBwValueFromEnum(getChannelParams(channel)->tunerParams.bwType);
}

// An RSPduo in these three modes delivers at most 2 MHz, so the widths stop at 1.536 MHz, the
// fourth entry.
std::vector<double> SdrplayDriver::listBandwidths(int, size_t) const
{
    const bool narrow = device.hwVer == SDRPLAY_RSPduo_ID && (device.rspDuoMode == sdrplay_api_RspDuoMode_Dual_Tuner ||
                                                              device.rspDuoMode == sdrplay_api_RspDuoMode_Master ||
                                                              device.rspDuoMode == sdrplay_api_RspDuoMode_Slave);
    return {std::begin(kBandwidths), std::begin(kBandwidths) + (narrow ? 4 : 8)};
}

SoapySDR::RangeList SdrplayDriver::getBandwidthRange(int direction, size_t channel) const
{
    SoapySDR::RangeList out;
    for (const double bw : listBandwidths(direction, channel))
        out.emplace_back(bw, bw);
    return out;
}

SoapySDR::RangeList SdrplayDriver::getFrequencyRange(int direction, size_t channel) const
{
    return getFrequencyRange(direction, channel, "RF");
}

// Just "RF" has a range; "CORR" and unknown names give an empty list. setFrequency reads front()
// and back() of the result, so for "RF" it must not be empty. Takes no lock, as that call is made
// with deviceMutex held.
SoapySDR::RangeList SdrplayDriver::getFrequencyRange(int, size_t, const std::string& name) const
{
    if (name != "RF")
        return {};
    return {SoapySDR::Range(device.hwVer == SDRPLAY_RSP1_ID ? 10000 : 1000, 2000000000)};
}

std::vector<std::string> SdrplayDriver::listFrequencies(int, size_t) const { return {"RF", "CORR"}; }
SoapySDR::ArgInfoList SdrplayDriver::getFrequencyArgsInfo(int, size_t) const { return {}; }

void SdrplayDriver::setFrequency(int direction, size_t channel, double frequency, const SoapySDR::Kwargs& args)
{
    setFrequency(direction, channel, "RF", frequency, args);
}

void SdrplayDriver::setFrequency(int direction, size_t channel, const std::string& name, double value,
                                 const SoapySDR::Kwargs&)
{
    if (direction != SOAPY_SDR_RX)
        return;
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (name == "RF") {
        const SoapySDR::RangeList ranges = getFrequencyRange(direction, channel, "RF");
        // The negated test also turns NaN away, which would pass a plain comparison with both
        // limits.
        if (!(value >= ranges.front().minimum() && value <= ranges.back().maximum())) {
            SoapySDR::logf(SOAPY_SDR_WARNING, "RF center frequency out of range - frequency=%lg", value);
            return;
        }
        // Whole hertz are stored and compared, so going from 100000000.2 to 100000000.7 sends no
        // update.
        const double hz = cut_unsigned(value);
        sdrplay_api_RxChannelParamsT& p = *getChannelParams(channel);
        if (p.tunerParams.rfFreq.rfHz == hz)
            return;
        p.tunerParams.rfFreq.rfHz = hz;
        if (streamActive.load())
            updateAndWait(getChannelTuner(channel), sdrplay_api_Update_Tuner_Frf, rfChanged, "Tuner_FrF",
                          "RF center frequency update timeout.");
    } else if (name == "CORR") {
        // The correction belongs to the device, not to a channel, so it sits in devParams and
        // applies to both tuners. Without devParams the request is ignored, and getFrequency
        // reports 0.
        sdrplay_api_DevParamsT* dev = deviceParams->devParams;
        if (!dev || dev->ppm == value)
            return;
        dev->ppm = value;
        if (streamActive.load())
            api.Update(device.dev, device.tuner, sdrplay_api_Update_Dev_Ppm, sdrplay_api_Update_Ext1_None);
    }
}

double SdrplayDriver::getFrequency(int direction, size_t channel) const { return getFrequency(direction, channel, "RF"); }

double SdrplayDriver::getFrequency(int, size_t channel, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    if (name == "RF")
        return getChannelParams(channel)->tunerParams.rfFreq.rfHz;
    if (name == "CORR")
        return deviceParams->devParams ? deviceParams->devParams->ppm : 0;
    return 0;
}

bool SdrplayDriver::hasFrequencyCorrection(int, size_t) const { return true; }

void SdrplayDriver::setFrequencyCorrection(int direction, size_t channel, double value)
{
    setFrequency(direction, channel, "CORR", value, {});
}

double SdrplayDriver::getFrequencyCorrection(int direction, size_t channel) const
{
    return getFrequency(direction, channel, "CORR");
}

// Both elements are reductions: a higher number means less gain, for IFGR in dB and for RFGR as
// the index of an LNA state.
std::vector<std::string> SdrplayDriver::listGains(int, size_t) const { return {"IFGR", "RFGR"}; }

SoapySDR::Range SdrplayDriver::getGainRange(int, size_t, const std::string& name) const
{
    // The upper ends are the last LNA state of each model, counted from 0, so 0 to 9 means ten
    // states. An unknown model falls through to the range of IFGR, which other names get as well.
    if (name == "RFGR") {
        switch (device.hwVer) {
        case SDRPLAY_RSP1_ID: return SoapySDR::Range(0, 3);
        case SDRPLAY_RSP2_ID: return SoapySDR::Range(0, 8);
        case SDRPLAY_RSPduo_ID:
        case SDRPLAY_RSP1A_ID:
        case SDRPLAY_RSP1B_ID: return SoapySDR::Range(0, 9);
        case SDRPLAY_RSPdx_ID:
        case SDRPLAY_RSPdxR2_ID: return SoapySDR::Range(0, 27);
        default: break;
        }
    }
    return SoapySDR::Range(20, 59);
}

void SdrplayDriver::setGain(int, size_t channel, const std::string& name, double value)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    sdrplay_api_GainT& gain = getChannelParams(channel)->tunerParams.gain;
    if (name == "IFGR") {
        // While the AGC runs it controls the IF gain reduction, so a manual value is refused and
        // the stored one kept. RFGR stays free to change.
        if (getChannelParams(channel)->ctrlParams.agc.enable != sdrplay_api_AGC_DISABLE) {
            SoapySDR::log(SOAPY_SDR_WARNING, "Not updating IFGR gain because AGC is enabled");
            return;
        }
        const int gr = cut_int(value);
        if (gain.gRdB == gr)
            return;
        gain.gRdB = gr;
    } else if (name == "RFGR") {
        // The value is cut and its low eight bits kept, as LNAstate is a byte: 4.9 gives 4, but
        // 256 gives 0. It is not held to getGainRange, so callers have to stay within that range.
        const auto state = static_cast<unsigned char>(cut(value) & 0xFF);
        if (gain.LNAstate == state)
            return;
        gain.LNAstate = state;
    } else {
        return;
    }
    // Reached only when a value really changed. Otherwise the callbacks might have no gain change
    // to report, and the wait would last its full time.
    if (streamActive.load())
        updateAndWait(getChannelTuner(channel), sdrplay_api_Update_Tuner_Gr, grChanged, "Tuner_Gr",
                      "Gain reduction update timeout.");
}

double SdrplayDriver::getGain(int, size_t channel, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    const sdrplay_api_GainT& gain = getChannelParams(channel)->tunerParams.gain;
    if (name == "IFGR")
        return gain.gRdB;
    if (name == "RFGR")
        return gain.LNAstate;
    return 0;
}

bool SdrplayDriver::hasGainMode(int, size_t) const { return true; }

void SdrplayDriver::setGainMode(int, size_t channel, bool automatic)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    sdrplay_api_AgcT& agc = getChannelParams(channel)->ctrlParams.agc;
    // Switching on always selects the CTRL_EN mode, also when another AGC mode was set;
    // getGainMode counts every mode but DISABLE as on.
    const sdrplay_api_AgcControlT wanted = automatic ? sdrplay_api_AGC_CTRL_EN : sdrplay_api_AGC_DISABLE;
    if (agc.enable == wanted)
        return;
    agc.enable = wanted;
    if (streamActive.load())
        api.Update(device.dev, getChannelTuner(channel), sdrplay_api_Update_Ctrl_Agc, sdrplay_api_Update_Ext1_None);
}

bool SdrplayDriver::getGainMode(int, size_t channel) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    return getChannelParams(channel)->ctrlParams.agc.enable != sdrplay_api_AGC_DISABLE;
}

bool SdrplayDriver::hasDCOffsetMode(int, size_t) const { return true; }

void SdrplayDriver::setDCOffsetMode(int, size_t channel, bool on)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    sdrplay_api_DcOffsetT& dc = getChannelParams(channel)->ctrlParams.dcOffset;
    dc.DCenable = on;
    dc.IQenable = on;
}

bool SdrplayDriver::getDCOffsetMode(int, size_t channel) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // DCenable speaks for IQenable too, since setDCOffsetMode writes the two together.
    return getChannelParams(channel)->ctrlParams.dcOffset.DCenable != 0;
}

bool SdrplayDriver::hasDCOffset(int, size_t) const { return false; }

std::vector<std::string> SdrplayDriver::listAntennas(int direction, size_t channel) const
{
    if (direction != SOAPY_SDR_RX)
        return {};
    switch (device.hwVer) {
    case SDRPLAY_RSP1_ID:
    case SDRPLAY_RSP1A_ID:
    case SDRPLAY_RSP1B_ID: return {"RX"};
    case SDRPLAY_RSP2_ID: return {"Antenna A", "Antenna B", "Hi-Z"};
    case SDRPLAY_RSPdx_ID:
    case SDRPLAY_RSPdxR2_ID: return {"Antenna A", "Antenna B", "Antenna C"};
    case SDRPLAY_RSPduo_ID:
        switch (device.rspDuoMode) {
        case sdrplay_api_RspDuoMode_Single_Tuner:
        // Single Tuner and Master modes list both tuners because setAntenna can change tuner in
        // them. In Dual Tuner mode the channel fixes the antenna, and in Slave mode the tuner
        // already held does.
        case sdrplay_api_RspDuoMode_Master: return {"Tuner 1 50 ohm", "Tuner 1 Hi-Z", "Tuner 2 50 ohm"};
        case sdrplay_api_RspDuoMode_Dual_Tuner:
            if (channel == 0)
                return {"Tuner 1 50 ohm"};
            if (channel == 1)
                return {"Tuner 2 50 ohm"};
            return {};
        case sdrplay_api_RspDuoMode_Slave:
            if (device.tuner == sdrplay_api_Tuner_A)
                return {"Tuner 1 50 ohm", "Tuner 1 Hi-Z"};
            if (device.tuner == sdrplay_api_Tuner_B)
                return {"Tuner 2 50 ohm"};
            return {};
        default: return {};
        }
    default: return {};
    }
}

std::string SdrplayDriver::getAntenna(int direction, size_t channel) const
{
    if (direction != SOAPY_SDR_RX)
        return "";
    std::lock_guard<std::mutex> lock(deviceMutex);
    // The AM port decides the name for tuner 1, as its Hi-Z input is reached through AMPORT_1.
    // Tuner 2 has one input and needs no such test.
    auto tuner1 = [](const sdrplay_api_RxChannelParamsT& p) {
        return p.rspDuoTunerParams.tuner1AmPortSel == sdrplay_api_RspDuo_AMPORT_1 ? "Tuner 1 Hi-Z" : "Tuner 1 50 ohm";
    };
    switch (device.hwVer) {
    case SDRPLAY_RSP2_ID:
        // The port is tested before the antenna: choosing Hi-Z changes amPortSel alone, so
        // antennaSel still names the antenna used before.
        if (channelParams->rsp2TunerParams.amPortSel == sdrplay_api_Rsp2_AMPORT_1)
            return "Hi-Z";
        return channelParams->rsp2TunerParams.antennaSel == sdrplay_api_Rsp2_ANTENNA_A ? "Antenna A" : "Antenna B";
    case SDRPLAY_RSPdx_ID:
    case SDRPLAY_RSPdxR2_ID:
        // Without devParams the switch gets -1, which matches no antenna and ends in "RX".
        switch (deviceParams->devParams ? deviceParams->devParams->rspDxParams.antennaSel : -1) {
        case sdrplay_api_RspDx_ANTENNA_A: return "Antenna A";
        case sdrplay_api_RspDx_ANTENNA_B: return "Antenna B";
        case sdrplay_api_RspDx_ANTENNA_C: return "Antenna C";
        default: return "RX";
        }
    case SDRPLAY_RSPduo_ID:
        switch (device.tuner) {
        case sdrplay_api_Tuner_A: return tuner1(*getChannelParams(channel));
        case sdrplay_api_Tuner_Both:
            if (channel == 0)
                return tuner1(*getChannelParams(0));
            return channel == 1 ? "Tuner 2 50 ohm" : "RX";
        case sdrplay_api_Tuner_B: return "Tuner 2 50 ohm";
        default: return "RX";
        }
    default: return "RX";
    }
}

void SdrplayDriver::setAntenna(int direction, size_t channel, const std::string& name)
{
    if (direction != SOAPY_SDR_RX || device.hwVer == SDRPLAY_RSP1_ID || device.hwVer == SDRPLAY_RSP1A_ID ||
        device.hwVer == SDRPLAY_RSP1B_ID)
        return;
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Sends the change if the device runs; otherwise the value waits in the parameters for Init.
    // RSPdx reasons live in the API's second enumeration, so they go in `extension` with `reasons`
    // at 0.
    auto update = [this](unsigned reasons, unsigned extension) {
        if (streamActive.load())
            api.Update(device.dev, device.tuner, reason(reasons),
                       static_cast<sdrplay_api_ReasonForUpdateExtension1T>(extension));
    };
    if (device.hwVer == SDRPLAY_RSP2_ID) {
        sdrplay_api_Rsp2TunerParamsT& rsp2 = channelParams->rsp2TunerParams;
        if (name == "Antenna A" || name == "Antenna B") {
            rsp2.antennaSel = name == "Antenna A" ? sdrplay_api_Rsp2_ANTENNA_A : sdrplay_api_Rsp2_ANTENNA_B;
            // Coming from Hi-Z, the input has to be moved back to the other AM port, so that
            // reason is sent instead of the antenna one.
            if (rsp2.amPortSel == sdrplay_api_Rsp2_AMPORT_1) {
                rsp2.amPortSel = sdrplay_api_Rsp2_AMPORT_2;
                update(sdrplay_api_Update_Rsp2_AmPortSelect, 0);
            } else {
                update(sdrplay_api_Update_Rsp2_AntennaControl, 0);
            }
        } else if (name == "Hi-Z") {
            rsp2.amPortSel = sdrplay_api_Rsp2_AMPORT_1;
            update(sdrplay_api_Update_Rsp2_AmPortSelect, 0);
        }
        return;
    }
    if (device.hwVer == SDRPLAY_RSPdx_ID || device.hwVer == SDRPLAY_RSPdxR2_ID) {
        const std::pair<const char*, sdrplay_api_RspDx_AntennaSelectT> names[] = {
            {"Antenna A", sdrplay_api_RspDx_ANTENNA_A},
            {"Antenna B", sdrplay_api_RspDx_ANTENNA_B},
            {"Antenna C", sdrplay_api_RspDx_ANTENNA_C}};
        for (const auto& [antenna, code] : names)
            if (name == antenna && deviceParams->devParams)
                deviceParams->devParams->rspDxParams.antennaSel = code;
        update(0, sdrplay_api_Update_RspDx_AntennaControl);
        return;
    }
    if (device.hwVer != SDRPLAY_RSPduo_ID)
        return;
    // Here each channel is tied to its tuner's 50 ohm input, so there is nothing to switch; a name
    // not on offer is logged and the settings stay as they are.
    if (isDualTuner()) {
        const auto offered = listAntennas(direction, channel);
        if (std::find(offered.begin(), offered.end(), name) == offered.end())
            SoapySDR::logf(SOAPY_SDR_WARNING, "antenna '%s' is not available on channel %d in RSPduo Dual Tuner mode",
                           name.c_str(), static_cast<int>(channel));
        return;
    }
    auto& port = channelParams->rspDuoTunerParams.tuner1AmPortSel;
    bool changed = false;
    sdrplay_api_TunerSelectT wanted = sdrplay_api_Tuner_A;
    if (name == "Tuner 1 50 ohm") {
        changed = port != sdrplay_api_RspDuo_AMPORT_2;
        port = sdrplay_api_RspDuo_AMPORT_2;
    } else if (name == "Tuner 1 Hi-Z") {
        changed = port != sdrplay_api_RspDuo_AMPORT_1;
        port = sdrplay_api_RspDuo_AMPORT_1;
    } else if (name == "Tuner 2 50 ohm") {
        changed = port != sdrplay_api_RspDuo_AMPORT_2;
        wanted = sdrplay_api_Tuner_B;
    } else {
        return;
    }
    const bool switchable =
        device.rspDuoMode == sdrplay_api_RspDuoMode_Single_Tuner || device.rspDuoMode == sdrplay_api_RspDuoMode_Master;
    // The tuner stays, either because it is already the wanted one or because the mode does not
    // let it change. Then at most the port of tuner 1 needs an update.
    if (!switchable || device.tuner == wanted) {
        if (changed)
            update(sdrplay_api_Update_RspDuo_AmPortSelect, 0);
        return;
    }
    if (streamActive.load()) {
        if (device.rspDuoMode == sdrplay_api_RspDuoMode_Single_Tuner) {
            // The API swaps tuners without stopping the stream and gets device.tuner by address to
            // write the new one there. channelParams is then chosen from that value, or later
            // settings would go to the tuner no longer in use.
            const sdrplay_api_ErrT err = api.SwapRspDuoActiveTuner(device.dev, &device.tuner, port);
            if (err != sdrplay_api_Success)
                SoapySDR::logf(SOAPY_SDR_WARNING, "SwapRspDuoActiveTuner Error: %s", api.GetErrorString(err));
            channelParams = device.tuner == sdrplay_api_Tuner_B ? deviceParams->rxChannelB : deviceParams->rxChannelA;
        } else {
            SoapySDR::log(SOAPY_SDR_WARNING,
                          "tuner change not allowed in RSPduo Master mode while the device is streaming");
        }
        return;
    }
    // Changing tuner on an idle device means selecting the device again, which can leave
    // deviceParams and channelParams pointing elsewhere. The settings are therefore copied by
    // value first and written through the pointers afterwards, so frequency, gain and rate carry
    // over to the new tuner.
    std::optional<sdrplay_api_DevParamsT> devCopy;
    if (deviceParams->devParams)
        devCopy = *deviceParams->devParams;
    const sdrplay_api_RxChannelParamsT channelCopy = *channelParams;
    // The wanted tuner differs from the current one at this point, so taking the opposite one is
    // the same as taking `wanted`.
    selectDevice(device.tuner == sdrplay_api_Tuner_A ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A, device.rspDuoMode,
                 device.rspDuoSampleFreq, nullptr);
    // devParams is tested again after the selection, since having been there before does not prove
    // that it is there now.
    if (devCopy && deviceParams->devParams)
        *deviceParams->devParams = *devCopy;
    *channelParams = channelCopy;
}
