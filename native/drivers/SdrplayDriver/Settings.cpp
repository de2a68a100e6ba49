// SdrplayDriver's settings: the list each RSP model offers, and the writes
// and reads that turn a setting's text into fields of the API's parameter
// block, applied at once while the device streams.
#include "SdrplayDriver.hpp"

#include <SoapySDR/Logger.hpp>

#include <stdexcept>

using namespace sdrplay;

namespace {

// Models that keep their switches in the same parameter fields share a kind, so one branch in the
// code below serves each group.
enum class Kind { RSP1, RSP2, DUO, RSP1A, DX };

// Maps the hardware byte to its kind: 6 and 255 both give RSP1A, 4 and 7 both give DX. An unknown
// byte falls to RSP1, the kind with the fewest settings, so no bias-T or notch is offered for
// hardware that is not recognised.
Kind kind_of(unsigned char hwVer)
{
    switch (hwVer) {
    case SDRPLAY_RSP2_ID: return Kind::RSP2;
    case SDRPLAY_RSPduo_ID: return Kind::DUO;
    case SDRPLAY_RSP1A_ID:
    case SDRPLAY_RSP1B_ID: return Kind::RSP1A;
    case SDRPLAY_RSPdx_ID:
    case SDRPLAY_RSPdxR2_ID: return Kind::DX;
    default: return Kind::RSP1;
    }
}

// The highest state, not the number of states: 8 for an RSP2 means nine choices, 0 to 8. The
// default covers the RSPduo and the RSP1A kind. The option list and the check on writing both use
// it, so they stay in agreement.
unsigned lna_states_max(Kind k)
{
    switch (k) {
    case Kind::RSP1: return 3;
    case Kind::RSP2: return 8;
    case Kind::DX: return 27;
    default: return 9;
    }
}

// The value filled in is a fixed default for display, not the device's present state;
// readSetting() gives that.
SoapySDR::ArgInfo toggle(const char* key, const char* name, const char* description)
{
    SoapySDR::ArgInfo a;
    a.key = key;
    a.name = name;
    a.description = description;
    a.type = SoapySDR::ArgInfo::BOOL;
    a.value = "true";
    return a;
}

// Returns string literals, which live as long as the program, so the pointer is good in any
// context.
const char* truth(bool on) { return on ? "true" : "false"; }

// The bias-T switches the antenna's supply: only plain words are taken.
bool power_value(const std::string& v)
{
    // The match is exact and case-sensitive: "True", " on" and an empty text all reach the throw,
    // and the supply stays as it was.
    if (v == "true" || v == "1" || v == "yes" || v == "on")
        return true;
    if (v == "false" || v == "0" || v == "no" || v == "off")
        return false;
    throw std::runtime_error("biasT_ctrl takes true or false, not \"" + v + "\"");
}

}  // namespace

SoapySDR::ArgInfoList SdrplayDriver::getSettingInfo() const
{
    // The list depends on device.hwVer, so the device is selected first. Selecting can change
    // members, hence the cast in this const method.
    const_cast<SdrplayDriver*>(this)->selectDevice();
    const Kind k = kind_of(device.hwVer);
    SoapySDR::ArgInfoList out;
    SoapySDR::ArgInfo gain;
    gain.key = "rfgain_sel";
    gain.name = "RF Gain Select";
    gain.description = "RF Gain Select";
    gain.type = SoapySDR::ArgInfo::STRING;
    gain.value = k == Kind::RSP1 ? "1" : "4";
    // Inclusive, because lna_states_max() is the last valid state: an RSP1 gets the options 0, 1,
    // 2 and 3.
    for (unsigned i = 0; i <= lna_states_max(k); ++i)
        gain.options.push_back(std::to_string(i));
    out.push_back(gain);
    out.push_back(toggle("iqcorr_ctrl", "IQ Correction", "IQ Correction Control"));
    SoapySDR::ArgInfo setpoint;
    setpoint.key = "agc_setpoint";
    setpoint.name = "AGC Setpoint";
    setpoint.description = "AGC Setpoint (dBfs)";
    setpoint.type = SoapySDR::ArgInfo::INT;
    setpoint.value = "-30";
    setpoint.range = SoapySDR::Range(-60, 0);
    out.push_back(setpoint);
    // The conditions from here on have to match the branches of writeChannelSetting(). A key
    // offered for a kind without a branch there would be accepted and do nothing.
    if (k == Kind::RSP2 || k == Kind::DUO)
        out.push_back(toggle("extref_ctrl", "ExtRef Enable", "External Reference Control"));
    if (k != Kind::RSP1) {
        out.push_back(toggle("biasT_ctrl", "BiasT Enable", "BiasT Control"));
        out.push_back(toggle("rfnotch_ctrl", "RfNotch Enable", "RF Notch Filter Control"));
    }
    if (k == Kind::DUO || k == Kind::RSP1A || k == Kind::DX)
        out.push_back(toggle("dabnotch_ctrl", "DabNotch Enable", "DAB Notch Filter Control"));
    if (k == Kind::DX)
        out.push_back(toggle("hdr_ctrl", "HDR Enable", "RSPdx HDR Control"));
    return out;
}

// The channel is ignored, since each channel offers the same settings. Transmit gets an empty
// list.
SoapySDR::ArgInfoList SdrplayDriver::getSettingInfo(int direction, size_t) const
{
    return direction == SOAPY_SDR_RX ? getSettingInfo() : SoapySDR::ArgInfoList{};
}

// Applies the setting to each channel in turn under one lock, so no other setting call comes in
// between. A bad value throws on the first channel before any field is stored, and the lock is
// released as the exception leaves.
void SdrplayDriver::writeSetting(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (const size_t channel : getAllChannels())
        writeChannelSetting(channel, key, value);
}

// Affects one channel, so in dual-tuner mode the two can end up with different values. A direction
// other than receive is ignored without an error.
void SdrplayDriver::writeSetting(int direction, size_t channel, const std::string& key, const std::string& value)
{
    if (direction != SOAPY_SDR_RX)
        return;
    std::lock_guard<std::mutex> lock(deviceMutex);
    writeChannelSetting(channel, key, value);
}

// Reports channel 0 alone. If the channels were set apart, read the other with the overload that
// takes a channel.
std::string SdrplayDriver::readSetting(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    return readChannelSetting(0, key);
}

// For a direction other than receive the answer is an empty text, the same as for an unknown key.
std::string SdrplayDriver::readSetting(int direction, size_t channel, const std::string& key) const
{
    if (direction != SOAPY_SDR_RX)
        return "";
    std::lock_guard<std::mutex> lock(deviceMutex);
    return readChannelSetting(channel, key);
}

// Each branch stores the value in the parameter block first, then tells the API which field
// changed if the device is streaming. When it is idle, the stored value waits in the block. An
// unknown key, or one the model lacks, matches no branch and is ignored.
void SdrplayDriver::writeChannelSetting(size_t channel, const std::string& key, const std::string& value)
{
    const bool dual = isDualTuner();
    // In dual-tuner mode channel 1 is tuner B and any other number is tuner A. Otherwise the one
    // active block is used whatever the channel number says.
    sdrplay_api_RxChannelParamsT& p =
        dual ? *(channel == 1 ? deviceParams->rxChannelB : deviceParams->rxChannelA) : *channelParams;
    // With a single tuner this is the one selected on the device, which on an RSPduo may be B even
    // though the channel is 0.
    const sdrplay_api_TunerSelectT tuner =
        dual ? (channel == 1 ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A) : device.tuner;
    sdrplay_api_DevParamsT* dev = deviceParams->devParams;
    const Kind k = kind_of(device.hwVer);
    // Any text other than exactly "false" counts as on, "0" and "off" included. The bias-T does
    // not use this value but the stricter power_value().
    const bool on = value != "false";
    // Call it after the field is written, since Update passes reasons and no values. RSPdx reasons
    // go in the second argument and all others in the first, with 0 for the unused one.
    auto send = [&](unsigned reasons, unsigned extension) {
        if (streamActive.load())
            api.Update(device.dev, tuner, static_cast<sdrplay_api_ReasonForUpdateT>(reasons),
                       static_cast<sdrplay_api_ReasonForUpdateExtension1T>(extension));
    };
    if (key == "rfgain_sel") {
        // Text without a leading number throws here. "-1" converts to a huge unsigned value, which
        // the range check below refuses.
        const unsigned long state = std::stoul(value);
        // Must come before the cast to unsigned char: 260 would otherwise be cut to 4 and pass as
        // a valid state.
        if (state > lna_states_max(k))
            throw std::runtime_error("rfgain_sel " + value + " is not one of the LNA states 0 to " +
                                     std::to_string(lna_states_max(k)) + " of this " + getHardwareKey());
        p.tunerParams.gain.LNAstate = static_cast<unsigned char>(state);
        // Waits for the change to show up in the receive callback, unlike send(). It is skipped
        // when idle, because without a stream no callback would come and the wait would time out.
        if (streamActive.load())
            updateAndWait(tuner, sdrplay_api_Update_Tuner_Gr, grChanged, "Tuner_Gr", "Gain reduction update timeout.");
    } else if (key == "iqcorr_ctrl") {
        // DC correction is switched on for either value, so "false" turns off the IQ correction
        // alone.
        p.ctrlParams.dcOffset.DCenable = 1;
        p.ctrlParams.dcOffset.IQenable = on;
        send(sdrplay_api_Update_Ctrl_DCoffsetIQimbalance, 0);
    } else if (key == "agc_setpoint") {
        p.ctrlParams.agc.setPoint_dBfs = std::stoi(value);
        send(sdrplay_api_Update_Ctrl_Agc, 0);
    } else if (key == "extref_ctrl") {
        // The reference output belongs to the whole device, so channel 0 alone controls it. When
        // writeSetting() goes through both channels, the update is sent once.
        if (channel != 0 || !dev)
            return;
        if (k == Kind::RSP2) {
            dev->rsp2Params.extRefOutputEn = on;
            send(sdrplay_api_Update_Rsp2_ExtRefControl, 0);
        } else if (k == Kind::DUO) {
            dev->rspDuoParams.extRefOutputEn = on;
            send(sdrplay_api_Update_RspDuo_ExtRefControl, 0);
        }
    } else if (key == "biasT_ctrl") {
        // Parsed before the model is looked at, so a bad word throws even on an RSP1, which has no
        // bias-T to switch.
        const bool power = power_value(value);
        if (k == Kind::RSP2) {
            p.rsp2TunerParams.biasTEnable = power;
            send(sdrplay_api_Update_Rsp2_BiasTControl, 0);
        } else if (k == Kind::DUO) {
            p.rspDuoTunerParams.biasTEnable = power;
            send(sdrplay_api_Update_RspDuo_BiasTControl, 0);
        } else if (k == Kind::RSP1A) {
            p.rsp1aTunerParams.biasTEnable = power;
            send(sdrplay_api_Update_Rsp1a_BiasTControl, 0);
        } else if (k == Kind::DX && dev) {
            // The RSPdx switch is in the device-wide block, so it needs dev, and its reason goes
            // in the extension argument.
            dev->rspDxParams.biasTEnable = power;
            send(0, sdrplay_api_Update_RspDx_BiasTControl);
        }
    } else if (key == "rfnotch_ctrl") {
        if (k == Kind::RSP2) {
            p.rsp2TunerParams.rfNotchEnable = on;
            send(sdrplay_api_Update_Rsp2_RfNotchControl, 0);
        } else if (k == Kind::DUO) {
            // The RSPduo has two notch fields, chosen by the AM port. With tuner A on AMPORT_1 the
            // AM notch is set here and the test below then returns. On AMPORT_2 this step is
            // skipped and rfNotchEnable is set instead. Tuner B with AMPORT_1 in its block changes
            // nothing.
            if (tuner == sdrplay_api_Tuner_A && p.rspDuoTunerParams.tuner1AmPortSel == sdrplay_api_RspDuo_AMPORT_1) {
                p.rspDuoTunerParams.tuner1AmNotchEnable = on;
                if (streamActive.load())
                    api.Update(device.dev, sdrplay_api_Tuner_A, sdrplay_api_Update_RspDuo_Tuner1AmNotchControl,
                               sdrplay_api_Update_Ext1_None);
            }
            if (p.rspDuoTunerParams.tuner1AmPortSel != sdrplay_api_RspDuo_AMPORT_2)
                return;
            p.rspDuoTunerParams.rfNotchEnable = on;
            send(sdrplay_api_Update_RspDuo_RfNotchControl, 0);
        } else if (k == Kind::RSP1A && dev) {
            dev->rsp1aParams.rfNotchEnable = on;
            send(sdrplay_api_Update_Rsp1a_RfNotchControl, 0);
        } else if (k == Kind::DX && dev) {
            dev->rspDxParams.rfNotchEnable = on;
            send(0, sdrplay_api_Update_RspDx_RfNotchControl);
        }
    } else if (key == "dabnotch_ctrl") {
        // Unlike rfnotch_ctrl, this does not depend on the RSPduo's AM port. An RSP1 or RSP2 has
        // no branch here, so the write does nothing.
        if (k == Kind::DUO) {
            p.rspDuoTunerParams.rfDabNotchEnable = on;
            send(sdrplay_api_Update_RspDuo_RfDabNotchControl, 0);
        } else if (k == Kind::RSP1A && dev) {
            dev->rsp1aParams.rfDabNotchEnable = on;
            send(sdrplay_api_Update_Rsp1a_RfDabNotchControl, 0);
        } else if (k == Kind::DX && dev) {
            dev->rspDxParams.rfDabNotchEnable = on;
            send(0, sdrplay_api_Update_RspDx_RfDabNotchControl);
        }
    } else if (key == "hdr_ctrl") {
        // Sent to other models, the key is dropped quietly, with no exception and no log line.
        if (k != Kind::DX || !dev)
            return;
        dev->rspDxParams.hdrEnable = on;
        SoapySDR::logf(SOAPY_SDR_INFO, "--> rspDxParams.hdrEnable=%d", dev->rspDxParams.hdrEnable);
        send(0, sdrplay_api_Update_RspDx_HdrEnable);
    }
}

// Answers from the parameter block, not from the hardware, so it gives the last stored value even
// if the device has been idle since. The channel is resolved as in writeChannelSetting(), and the
// two must stay alike or a value would be read from a block it was not written to.
std::string SdrplayDriver::readChannelSetting(size_t channel, const std::string& key) const
{
    const bool dual = isDualTuner();
    const sdrplay_api_RxChannelParamsT& p =
        dual ? *(channel == 1 ? deviceParams->rxChannelB : deviceParams->rxChannelA) : *channelParams;
    const sdrplay_api_TunerSelectT tuner =
        dual ? (channel == 1 ? sdrplay_api_Tuner_B : sdrplay_api_Tuner_A) : device.tuner;
    const sdrplay_api_DevParamsT* dev = deviceParams->devParams;
    const Kind k = kind_of(device.hwVer);
    // LNAstate is an unsigned char, but std::to_string takes it as a number, so state 4 reads as
    // "4" and not as a control character.
    if (key == "rfgain_sel")
        return std::to_string(p.tunerParams.gain.LNAstate);
    if (key == "iqcorr_ctrl")
        return truth(p.ctrlParams.dcOffset.IQenable != 0);
    if (key == "agc_setpoint")
        return std::to_string(p.ctrlParams.agc.setPoint_dBfs);
    if (key == "extref_ctrl") {
        if (k == Kind::RSP2)
            return dev ? truth(dev->rsp2Params.extRefOutputEn != 0) : "false";
        // Without a device block the RSPduo answers "unknown" where the RSP2 answers "false", so a
        // caller must be ready for a third word here.
        if (k == Kind::DUO)
            return dev ? truth(dev->rspDuoParams.extRefOutputEn != 0) : "unknown";
        return "false";
    }
    if (key == "biasT_ctrl") {
        switch (k) {
        case Kind::RSP2: return truth(p.rsp2TunerParams.biasTEnable != 0);
        case Kind::DUO: return truth(p.rspDuoTunerParams.biasTEnable != 0);
        case Kind::RSP1A: return truth(p.rsp1aTunerParams.biasTEnable != 0);
        case Kind::DX: return truth(dev && dev->rspDxParams.biasTEnable != 0);
        default: return "false";
        }
    }
    if (key == "rfnotch_ctrl") {
        switch (k) {
        case Kind::RSP2: return truth(p.rsp2TunerParams.rfNotchEnable != 0);
        case Kind::DUO:
            // Follows the same choice as the write: the AM notch for tuner A on AMPORT_1, "false"
            // for tuner B with that port, and the RF notch on AMPORT_2. Changing the port can
            // therefore change the answer without any notch being written.
            if (tuner == sdrplay_api_Tuner_A && p.rspDuoTunerParams.tuner1AmPortSel == sdrplay_api_RspDuo_AMPORT_1)
                return truth(p.rspDuoTunerParams.tuner1AmNotchEnable != 0);
            if (p.rspDuoTunerParams.tuner1AmPortSel != sdrplay_api_RspDuo_AMPORT_2)
                return "false";
            return truth(p.rspDuoTunerParams.rfNotchEnable != 0);
        // The null test comes first, so a missing device block reads as "false" and is not
        // dereferenced.
        case Kind::RSP1A: return truth(dev && dev->rsp1aParams.rfNotchEnable != 0);
        case Kind::DX: return truth(dev && dev->rspDxParams.rfNotchEnable != 0);
        default: return "false";
        }
    }
    if (key == "dabnotch_ctrl") {
        switch (k) {
        case Kind::DUO: return truth(p.rspDuoTunerParams.rfDabNotchEnable != 0);
        case Kind::RSP1A: return truth(dev && dev->rsp1aParams.rfDabNotchEnable != 0);
        case Kind::DX: return truth(dev && dev->rspDxParams.rfDabNotchEnable != 0);
        default: return "false";
        }
    }
    if (key == "hdr_ctrl")
        return truth(k == Kind::DX && dev && dev->rspDxParams.hdrEnable != 0);
    // An unknown key gives an empty text, which no known key returns.
    return "";
}
