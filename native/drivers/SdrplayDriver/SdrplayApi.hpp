// What SdrplayDriver uses of SDRplay's API library (version 3.15): its
// types, laid out as the library lays them out, and its calls, bound by name
// from libsdrplay_api.so.3 when first needed. No vendor header is used; where
// one is installed, the layout test compares the two. The enumerations are
// ints as in C, so any value the library passes is one of them.
#pragma once

#include <string>

namespace sdrplay {

// An untyped pointer, so code here cannot look inside a device. The calls that work on one
// selected device take it as their first argument, while SelectDevice and ReleaseDevice take the
// whole DeviceT.
typedef void* HANDLE;

// A float, as ApiVersion reports its version through a float. Compare the two as floats: 3.15f is
// not exactly the double 3.15, so a comparison against a double literal would fail.
constexpr float SDRPLAY_API_VERSION = 3.15f;
// Counts array elements, not bytes. GetDevices learns the room in its array from maxDevs, so an
// array of this length goes with this same number.
constexpr unsigned SDRPLAY_MAX_DEVICES = 16;
// Part of the binary layout: SerNo fills bytes 0 to 63 of DeviceT, and another length would move
// hwVer and the fields after it.
constexpr unsigned SDRPLAY_MAX_SER_NO_LEN = 64;

constexpr unsigned char SDRPLAY_RSP1_ID = 1;
constexpr unsigned char SDRPLAY_RSP2_ID = 2;
constexpr unsigned char SDRPLAY_RSPduo_ID = 3;
constexpr unsigned char SDRPLAY_RSPdx_ID = 4;
constexpr unsigned char SDRPLAY_RSP1B_ID = 6;
constexpr unsigned char SDRPLAY_RSPdxR2_ID = 7;
// The largest value a byte holds. hwVer and these constants must stay unsigned, because in a
// signed char 255 would become -1 and no longer match.
constexpr unsigned char SDRPLAY_RSP1A_ID = 255;

// Success is 0, so a nonzero result means failure. GetErrorString turns a code into text.
enum sdrplay_api_ErrT : int {
    sdrplay_api_Success = 0,
    sdrplay_api_Fail = 1,
    sdrplay_api_InvalidParam = 2,
    sdrplay_api_OutOfRange = 3,
    sdrplay_api_GainUpdateError = 4,
    sdrplay_api_RfUpdateError = 5,
    sdrplay_api_FsUpdateError = 6,
    sdrplay_api_HwError = 7,
    sdrplay_api_AliasingError = 8,
    sdrplay_api_AlreadyInitialised = 9,
    sdrplay_api_NotInitialised = 10,
    sdrplay_api_NotEnabled = 11,
    sdrplay_api_HwVerError = 12,
    sdrplay_api_OutOfMemError = 13,
    sdrplay_api_ServiceNotResponding = 14,
    sdrplay_api_StartPending = 15,
    sdrplay_api_StopPending = 16,
    sdrplay_api_InvalidMode = 17,
};

// One bit per reason, so a single Update can carry several: Tuner_Gr with Tuner_Frf is 0x00028000.
// Combining enumerators with | gives a plain integer in C++, which has to be cast back to this
// type before the call. The underlying type is unsigned because the last reason uses bit 31, which
// a 32-bit int cannot hold as a positive value.
enum sdrplay_api_ReasonForUpdateT : unsigned {
    sdrplay_api_Update_None = 0x00000000,
    sdrplay_api_Update_Dev_Fs = 0x00000001,
    sdrplay_api_Update_Dev_Ppm = 0x00000002,
    sdrplay_api_Update_Rsp1a_BiasTControl = 0x00000010,
    sdrplay_api_Update_Rsp1a_RfNotchControl = 0x00000020,
    sdrplay_api_Update_Rsp1a_RfDabNotchControl = 0x00000040,
    sdrplay_api_Update_Rsp2_BiasTControl = 0x00000080,
    sdrplay_api_Update_Rsp2_AmPortSelect = 0x00000100,
    sdrplay_api_Update_Rsp2_AntennaControl = 0x00000200,
    sdrplay_api_Update_Rsp2_RfNotchControl = 0x00000400,
    sdrplay_api_Update_Rsp2_ExtRefControl = 0x00000800,
    sdrplay_api_Update_RspDuo_ExtRefControl = 0x00001000,
    sdrplay_api_Update_Tuner_Gr = 0x00008000,
    sdrplay_api_Update_Tuner_Frf = 0x00020000,
    sdrplay_api_Update_Tuner_BwType = 0x00040000,
    sdrplay_api_Update_Tuner_IfType = 0x00080000,
    sdrplay_api_Update_Ctrl_DCoffsetIQimbalance = 0x00400000,
    sdrplay_api_Update_Ctrl_Decimation = 0x00800000,
    sdrplay_api_Update_Ctrl_Agc = 0x01000000,
    sdrplay_api_Update_Ctrl_OverloadMsgAck = 0x04000000,
    sdrplay_api_Update_RspDuo_BiasTControl = 0x08000000,
    sdrplay_api_Update_RspDuo_AmPortSelect = 0x10000000,
    sdrplay_api_Update_RspDuo_Tuner1AmNotchControl = 0x20000000,
    sdrplay_api_Update_RspDuo_RfNotchControl = 0x40000000,
    sdrplay_api_Update_RspDuo_RfDabNotchControl = 0x80000000,
};

// A second word of reasons with its own numbering, passed as Update's last argument. The bits
// overlap those of the first word: 0x2 means the RSPdx bias-T here but Dev_Ppm there, so a reason
// put in the wrong argument asks for a different update.
enum sdrplay_api_ReasonForUpdateExtension1T : unsigned {
    sdrplay_api_Update_Ext1_None = 0x00000000,
    sdrplay_api_Update_RspDx_HdrEnable = 0x00000001,
    sdrplay_api_Update_RspDx_BiasTControl = 0x00000002,
    sdrplay_api_Update_RspDx_AntennaControl = 0x00000004,
    sdrplay_api_Update_RspDx_RfNotchControl = 0x00000008,
    sdrplay_api_Update_RspDx_RfDabNotchControl = 0x00000010,
};

enum sdrplay_api_DbgLvl_t : int { sdrplay_api_DbgLvl_Disable = 0 };

// A and B are separate bits, and Both is their union: 1 | 2 = 3.
enum sdrplay_api_TunerSelectT : int {
    sdrplay_api_Tuner_Neither = 0,
    sdrplay_api_Tuner_A = 1,
    sdrplay_api_Tuner_B = 2,
    sdrplay_api_Tuner_Both = 3,
};

// Powers of two, so one int can hold a set of modes. Test a value that may be such a set with &,
// not with ==.
enum sdrplay_api_RspDuoModeT : int {
    sdrplay_api_RspDuoMode_Unknown = 0,
    sdrplay_api_RspDuoMode_Single_Tuner = 1,
    sdrplay_api_RspDuoMode_Dual_Tuner = 2,
    sdrplay_api_RspDuoMode_Master = 4,
    sdrplay_api_RspDuoMode_Slave = 8,
};

// The names give MHz but the values are kHz: BW_1_536 is 1536. SoapySDR works in Hz, so a factor
// of 1000 lies between the two.
enum sdrplay_api_Bw_MHzT : int {
    sdrplay_api_BW_Undefined = 0,
    sdrplay_api_BW_0_200 = 200,
    sdrplay_api_BW_0_300 = 300,
    sdrplay_api_BW_0_600 = 600,
    sdrplay_api_BW_1_536 = 1536,
    sdrplay_api_BW_5_000 = 5000,
    sdrplay_api_BW_6_000 = 6000,
    sdrplay_api_BW_7_000 = 7000,
    sdrplay_api_BW_8_000 = 8000,
};

// In kHz. Undefined is -1 because 0 is a real choice, zero IF.
enum sdrplay_api_If_kHzT : int {
    sdrplay_api_IF_Undefined = -1,
    sdrplay_api_IF_Zero = 0,
    sdrplay_api_IF_0_450 = 450,
    sdrplay_api_IF_1_620 = 1620,
    sdrplay_api_IF_2_048 = 2048,
};

enum sdrplay_api_LoModeT : int { sdrplay_api_LO_Undefined = 0, sdrplay_api_LO_Auto = 1 };
enum sdrplay_api_MinGainReductionT : int { sdrplay_api_EXTENDED_MIN_GR = 0, sdrplay_api_NORMAL_MIN_GR = 20 };
// Enabled is 4, not 1, so a bool cast to this type would give a value that has no name here.
enum sdrplay_api_AgcControlT : int { sdrplay_api_AGC_DISABLE = 0, sdrplay_api_AGC_CTRL_EN = 4 };
enum sdrplay_api_AdsbModeT : int { sdrplay_api_ADSB_DECIMATION = 0 };
enum sdrplay_api_TransferModeT : int { sdrplay_api_ISOCH = 0, sdrplay_api_BULK = 1 };
// Neither antenna is 0, so a zero-filled Rsp2TunerParamsT selects no named antenna until one is
// stored.
enum sdrplay_api_Rsp2_AntennaSelectT : int { sdrplay_api_Rsp2_ANTENNA_A = 5, sdrplay_api_Rsp2_ANTENNA_B = 6 };
// The port number and the value run opposite ways: port 2 is 0 and port 1 is 1. Use the names, and
// do not compute a value from a port number.
enum sdrplay_api_Rsp2_AmPortSelectT : int { sdrplay_api_Rsp2_AMPORT_2 = 0, sdrplay_api_Rsp2_AMPORT_1 = 1 };
// Reversed in the same way as the RSP2's, so a zero-filled block means port 2. The rfnotch_ctrl
// setting picks its notch filter by this value.
enum sdrplay_api_RspDuo_AmPortSelectT : int { sdrplay_api_RspDuo_AMPORT_2 = 0, sdrplay_api_RspDuo_AMPORT_1 = 1 };
enum sdrplay_api_RspDx_AntennaSelectT : int {
    sdrplay_api_RspDx_ANTENNA_A = 0,
    sdrplay_api_RspDx_ANTENNA_B = 1,
    sdrplay_api_RspDx_ANTENNA_C = 2,
};
enum sdrplay_api_RspDx_HdrModeBwT : int { sdrplay_api_RspDx_HDRMODE_BW_0_200 = 0 };

// Tells the event callback which member of EventParamsT to read: gainParams for GainChange,
// powerOverloadParams for PowerOverloadChange, rspDuoModeParams for RspDuoModeChange. The removal
// and failure events have no member of their own.
enum sdrplay_api_EventT : int {
    sdrplay_api_GainChange = 0,
    sdrplay_api_PowerOverloadChange = 1,
    sdrplay_api_DeviceRemoved = 2,
    sdrplay_api_RspDuoModeChange = 3,
    sdrplay_api_DeviceFailure = 4,
};
enum sdrplay_api_PowerOverloadCbEventIdT : int { sdrplay_api_Overload_Detected = 0, sdrplay_api_Overload_Corrected = 1 };
enum sdrplay_api_RspDuoModeCbEventIdT : int { sdrplay_api_MasterDllDisappeared = 5 };

// No packing is asked for, so the compiler's natural padding is part of the layout. On a 64-bit
// platform with 8-byte doubles, hwVer is at 64, tuner at 68, rspDuoMode at 72, valid at 76,
// rspDuoSampleFreq at 80 and dev at 88, 96 bytes in all. GetDevices fills an array of these, so a
// wrong size would spoil each entry after the first.
struct sdrplay_api_DeviceT {
    char SerNo[SDRPLAY_MAX_SER_NO_LEN];
    unsigned char hwVer;
    sdrplay_api_TunerSelectT tuner;
    sdrplay_api_RspDuoModeT rspDuoMode;
    unsigned char valid;
    double rspDuoSampleFreq;
    HANDLE dev;
};

struct sdrplay_api_FsFreqT {
    double fsHz;
    unsigned char syncUpdate;
    unsigned char reCal;
};
struct sdrplay_api_SyncUpdateT {
    unsigned int sampleNum;
    unsigned int period;
};
struct sdrplay_api_ResetFlagsT {
    unsigned char resetGainUpdate;
    unsigned char resetRfUpdate;
    unsigned char resetFsUpdate;
};
struct sdrplay_api_Rsp1aParamsT {
    unsigned char rfNotchEnable;
    unsigned char rfDabNotchEnable;
};
struct sdrplay_api_Rsp2ParamsT {
    unsigned char extRefOutputEn;
};
// An int, where the RSP2 has one byte. It starts at offset 48 of DevParamsT and pushes rspDxParams
// to 52; as a byte it would sit at 47 and rspDxParams would start at 48, shifting every RSPdx
// field.
struct sdrplay_api_RspDuoParamsT {
    int extRefOutputEn;
};
// The RSPdx keeps its bias-T and notch switches in this device-wide block. The other models keep
// the bias-T in their per-tuner blocks.
struct sdrplay_api_RspDxParamsT {
    unsigned char hdrEnable;
    unsigned char biasTEnable;
    sdrplay_api_RspDx_AntennaSelectT antennaSel;
    unsigned char rfNotchEnable;
    unsigned char rfDabNotchEnable;
};
// Holds the blocks of the different models side by side, not in a union, so offsets are the same
// whatever the hardware. The caller picks the block that fits hwVer.
struct sdrplay_api_DevParamsT {
    double ppm;
    sdrplay_api_FsFreqT fsFreq;
    sdrplay_api_SyncUpdateT syncUpdate;
    sdrplay_api_ResetFlagsT resetFlags;
    sdrplay_api_TransferModeT mode;
    unsigned int samplesPerPkt;
    sdrplay_api_Rsp1aParamsT rsp1aParams;
    sdrplay_api_Rsp2ParamsT rsp2Params;
    sdrplay_api_RspDuoParamsT rspDuoParams;
    sdrplay_api_RspDxParamsT rspDxParams;
};

struct sdrplay_api_GainValuesT {
    float curr;
    float max;
    float min;
};
// LNAstate is an index, not a value in dB, and its highest value depends on the model, as
// lna_states_max() in Settings.cpp shows.
struct sdrplay_api_GainT {
    int gRdB;
    unsigned char LNAstate;
    unsigned char syncUpdate;
    sdrplay_api_MinGainReductionT minGr;
    sdrplay_api_GainValuesT gainVals;
};
struct sdrplay_api_RfFreqT {
    double rfHz;
    unsigned char syncUpdate;
};
struct sdrplay_api_DcOffsetTunerT {
    unsigned char dcCal;
    unsigned char speedUp;
    int trackTime;
    int refreshRateTime;
};
struct sdrplay_api_TunerParamsT {
    sdrplay_api_Bw_MHzT bwType;
    sdrplay_api_If_kHzT ifType;
    sdrplay_api_LoModeT loMode;
    sdrplay_api_GainT gain;
    sdrplay_api_RfFreqT rfFreq;
    sdrplay_api_DcOffsetTunerT dcOffsetTuner;
};
struct sdrplay_api_DcOffsetT {
    unsigned char DCenable;
    unsigned char IQenable;
};
struct sdrplay_api_DecimationT {
    unsigned char enable;
    unsigned char decimationFactor;
    unsigned char wideBandSignal;
};
// setPoint_dBfs is signed because levels below full scale are negative. The times are unsigned
// shorts, so 65535 ms is the longest that fits.
struct sdrplay_api_AgcT {
    sdrplay_api_AgcControlT enable;
    int setPoint_dBfs;
    unsigned short attack_ms;
    unsigned short decay_ms;
    unsigned short decay_delay_ms;
    unsigned short decay_threshold_dB;
    int syncUpdate;
};
struct sdrplay_api_ControlParamsT {
    sdrplay_api_DcOffsetT dcOffset;
    sdrplay_api_DecimationT decimation;
    sdrplay_api_AgcT agc;
    sdrplay_api_AdsbModeT adsbMode;
};
struct sdrplay_api_Rsp1aTunerParamsT {
    unsigned char biasTEnable;
};
struct sdrplay_api_Rsp2TunerParamsT {
    unsigned char biasTEnable;
    sdrplay_api_Rsp2_AmPortSelectT amPortSel;
    sdrplay_api_Rsp2_AntennaSelectT antennaSel;
    unsigned char rfNotchEnable;
};
struct sdrplay_api_RspDuo_ResetSlaveFlagsT {
    unsigned char resetGainUpdate;
    unsigned char resetRfUpdate;
};
struct sdrplay_api_RspDuoTunerParamsT {
    unsigned char biasTEnable;
    sdrplay_api_RspDuo_AmPortSelectT tuner1AmPortSel;
    unsigned char tuner1AmNotchEnable;
    unsigned char rfNotchEnable;
    unsigned char rfDabNotchEnable;
    sdrplay_api_RspDuo_ResetSlaveFlagsT resetSlaveFlags;
};
struct sdrplay_api_RspDxTunerParamsT {
    sdrplay_api_RspDx_HdrModeBwT hdrBw;
};
struct sdrplay_api_RxChannelParamsT {
    sdrplay_api_TunerParamsT tunerParams;
    sdrplay_api_ControlParamsT ctrlParams;
    sdrplay_api_Rsp1aTunerParamsT rsp1aTunerParams;
    sdrplay_api_Rsp2TunerParamsT rsp2TunerParams;
    sdrplay_api_RspDuoTunerParamsT rspDuoTunerParams;
    sdrplay_api_RspDxTunerParamsT rspDxTunerParams;
};
// Pointers to parameter blocks, not copies. A change is made by writing a field through them and
// then naming that field's reason in Update. Settings.cpp allows for a null devParams and skips
// device-wide writes then.
struct sdrplay_api_DeviceParamsT {
    sdrplay_api_DevParamsT* devParams;
    sdrplay_api_RxChannelParamsT* rxChannelA;
    sdrplay_api_RxChannelParamsT* rxChannelB;
};

// firstSampleNum is 32 bits wide and wraps to 0, after about 2097 s (35 minutes) at 2,048,000
// samples per second. Unsigned subtraction still gives the right distance across the wrap, but a <
// comparison does not.
struct sdrplay_api_StreamCbParamsT {
    unsigned int firstSampleNum;
    int grChanged;
    int rfChanged;
    int fsChanged;
    unsigned int numSamples;
};
struct sdrplay_api_GainCbParamT {
    unsigned int gRdB;
    unsigned int lnaGRdB;
    double currGain;
};
struct sdrplay_api_PowerOverloadCbParamT {
    sdrplay_api_PowerOverloadCbEventIdT powerOverloadChangeType;
};
struct sdrplay_api_RspDuoModeCbParamT {
    sdrplay_api_RspDuoModeCbEventIdT modeChangeType;
};
// The members share the same bytes, so read just the one that fits the event. A gain event with
// gRdB 1, read through powerOverloadParams, would look like Overload_Corrected.
union sdrplay_api_EventParamsT {
    sdrplay_api_GainCbParamT gainParams;
    sdrplay_api_PowerOverloadCbParamT powerOverloadParams;
    sdrplay_api_RspDuoModeCbParamT rspDuoModeParams;
};

typedef void (*sdrplay_api_StreamCallback_t)(short* xi, short* xq, sdrplay_api_StreamCbParamsT* params,
                                             unsigned int numSamples, unsigned int reset, void* cbContext);
typedef void (*sdrplay_api_EventCallback_t)(sdrplay_api_EventT eventId, sdrplay_api_TunerSelectT tuner,
                                            sdrplay_api_EventParamsT* params, void* cbContext);
// Init takes one cbContext for all three functions, so a stream function learns its tuner from
// which of the two slots it was put in. That is why the driver's rx_callback has a channel
// argument.
struct sdrplay_api_CallbackFnsT {
    sdrplay_api_StreamCallback_t StreamACbFn;
    sdrplay_api_StreamCallback_t StreamBCbFn;
    sdrplay_api_EventCallback_t EventCbFn;
};

// The calls, one pointer each, named as the library exports them.
struct Calls {
    // Symbols looked up by name carry no type, so a signature that differs from the library's is
    // not caught by the compiler or the loader; it shows up as corrupted arguments at the call.
    sdrplay_api_ErrT (*Open)();
    sdrplay_api_ErrT (*Close)();
    sdrplay_api_ErrT (*ApiVersion)(float* apiVer);
    sdrplay_api_ErrT (*LockDeviceApi)();
    sdrplay_api_ErrT (*UnlockDeviceApi)();
    sdrplay_api_ErrT (*GetDevices)(sdrplay_api_DeviceT* devices, unsigned int* numDevs, unsigned int maxDevs);
    sdrplay_api_ErrT (*SelectDevice)(sdrplay_api_DeviceT* device);
    sdrplay_api_ErrT (*ReleaseDevice)(sdrplay_api_DeviceT* device);
    const char* (*GetErrorString)(sdrplay_api_ErrT err);
    sdrplay_api_ErrT (*DebugEnable)(HANDLE dev, sdrplay_api_DbgLvl_t enable);
    sdrplay_api_ErrT (*GetDeviceParams)(HANDLE dev, sdrplay_api_DeviceParamsT** deviceParams);
    sdrplay_api_ErrT (*Init)(HANDLE dev, sdrplay_api_CallbackFnsT* callbackFns, void* cbContext);
    sdrplay_api_ErrT (*Uninit)(HANDLE dev);
    // Carries which fields changed, not their values, so the parameter block must be written
    // before this call.
    sdrplay_api_ErrT (*Update)(HANDLE dev, sdrplay_api_TunerSelectT tuner, sdrplay_api_ReasonForUpdateT reasonForUpdate,
                               sdrplay_api_ReasonForUpdateExtension1T reasonForUpdateExt1);
    // The current tuner goes in by address, so the call can replace it; pass a variable that is
    // kept, not a temporary copy.
    sdrplay_api_ErrT (*SwapRspDuoActiveTuner)(HANDLE dev, sdrplay_api_TunerSelectT* currentTuner,
                                              sdrplay_api_RspDuo_AmPortSelectT tuner1AmPortSel);
};

// The library's calls, bound on the first call; none when the library or
// one of the calls is missing (load_error() then says why).
const Calls* calls();
// Of use after calls() has returned null. It hands out a reference, so copy the text if it has to
// be kept.
const std::string& load_error();

}  // namespace sdrplay
