// Our declarations of the SDRplay API against SDRplay's own header, where
// one is installed: the same sizes and field offsets.
#include "SdrplayApi.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<sdrplay_api.h>)
// Taken before the vendor's header, whose macros have the same names.
constexpr float kOurVersion = sdrplay::SDRPLAY_API_VERSION;
namespace vendor {
#include <sdrplay_api.h>
}
// Defined once the vendor's header has been read, so the test knows there is something to compare
// with. The header sits in a namespace of its own because its types have the same names as ours.
// The standard headers come before it, so that including them again from inside that namespace
// adds nothing to it.
#define OSTRELA_HAVE_SDRPLAY_HEADER 1
#endif

namespace {

// Structures declared on our side are filled and read by the vendor's library, so a field at
// another offset would be taken for a different one without any compile error. Equal sizes alone
// would not show two swapped fields of the same width, hence the offsets.
TEST(SdrplayApiLayout, OurDeclarationsHaveTheVendorsSizesAndOffsets)
{
#ifndef OSTRELA_HAVE_SDRPLAY_HEADER
    // The macro returns from the test and reports it as skipped, so a machine without the header
    // does not count as a successful comparison.
    GTEST_SKIP() << "SDRplay's sdrplay_api.h is not installed";
#else
// EXPECT lets the test go on after a mismatch, so one run names every type that differs.
#define SAME_SIZE(type) EXPECT_EQ(sizeof(sdrplay::type), sizeof(vendor::type)) << #type
// The text after the comparison names type and field, since the two numbers alone would not tell
// which one moved.
#define SAME_OFFSET(type, field) EXPECT_EQ(offsetof(sdrplay::type, field), offsetof(vendor::type, field)) << #type "." #field
    SAME_SIZE(sdrplay_api_DeviceT);
    SAME_OFFSET(sdrplay_api_DeviceT, hwVer);
    SAME_OFFSET(sdrplay_api_DeviceT, tuner);
    SAME_OFFSET(sdrplay_api_DeviceT, rspDuoMode);
    SAME_OFFSET(sdrplay_api_DeviceT, valid);
    SAME_OFFSET(sdrplay_api_DeviceT, rspDuoSampleFreq);
    SAME_OFFSET(sdrplay_api_DeviceT, dev);
    SAME_SIZE(sdrplay_api_DevParamsT);
    SAME_OFFSET(sdrplay_api_DevParamsT, fsFreq);
    SAME_OFFSET(sdrplay_api_DevParamsT, mode);
    SAME_OFFSET(sdrplay_api_DevParamsT, samplesPerPkt);
    SAME_OFFSET(sdrplay_api_DevParamsT, rsp1aParams);
    SAME_OFFSET(sdrplay_api_DevParamsT, rsp2Params);
    SAME_OFFSET(sdrplay_api_DevParamsT, rspDuoParams);
    SAME_OFFSET(sdrplay_api_DevParamsT, rspDxParams);
    SAME_SIZE(sdrplay_api_RspDxParamsT);
    SAME_OFFSET(sdrplay_api_RspDxParamsT, antennaSel);
    SAME_OFFSET(sdrplay_api_RspDxParamsT, rfDabNotchEnable);
    SAME_SIZE(sdrplay_api_RxChannelParamsT);
    SAME_OFFSET(sdrplay_api_RxChannelParamsT, ctrlParams);
    SAME_OFFSET(sdrplay_api_RxChannelParamsT, rsp1aTunerParams);
    SAME_OFFSET(sdrplay_api_RxChannelParamsT, rsp2TunerParams);
    SAME_OFFSET(sdrplay_api_RxChannelParamsT, rspDuoTunerParams);
    SAME_OFFSET(sdrplay_api_RxChannelParamsT, rspDxTunerParams);
    SAME_SIZE(sdrplay_api_TunerParamsT);
    SAME_OFFSET(sdrplay_api_TunerParamsT, gain);
    SAME_OFFSET(sdrplay_api_TunerParamsT, rfFreq);
    SAME_OFFSET(sdrplay_api_TunerParamsT, dcOffsetTuner);
    SAME_SIZE(sdrplay_api_GainT);
    SAME_OFFSET(sdrplay_api_GainT, LNAstate);
    SAME_OFFSET(sdrplay_api_GainT, minGr);
    SAME_OFFSET(sdrplay_api_GainT, gainVals);
    SAME_SIZE(sdrplay_api_DcOffsetTunerT);
    SAME_OFFSET(sdrplay_api_DcOffsetTunerT, trackTime);
    SAME_SIZE(sdrplay_api_ControlParamsT);
    SAME_OFFSET(sdrplay_api_ControlParamsT, decimation);
    SAME_OFFSET(sdrplay_api_ControlParamsT, agc);
    SAME_OFFSET(sdrplay_api_ControlParamsT, adsbMode);
    SAME_SIZE(sdrplay_api_AgcT);
    SAME_OFFSET(sdrplay_api_AgcT, setPoint_dBfs);
    SAME_OFFSET(sdrplay_api_AgcT, syncUpdate);
    SAME_SIZE(sdrplay_api_Rsp2TunerParamsT);
    SAME_OFFSET(sdrplay_api_Rsp2TunerParamsT, rfNotchEnable);
    SAME_SIZE(sdrplay_api_RspDuoTunerParamsT);
    SAME_OFFSET(sdrplay_api_RspDuoTunerParamsT, tuner1AmNotchEnable);
    SAME_OFFSET(sdrplay_api_RspDuoTunerParamsT, rfDabNotchEnable);
    SAME_SIZE(sdrplay_api_DeviceParamsT);
    SAME_SIZE(sdrplay_api_StreamCbParamsT);
    SAME_OFFSET(sdrplay_api_StreamCbParamsT, fsChanged);
    SAME_SIZE(sdrplay_api_EventParamsT);
    SAME_SIZE(sdrplay_api_CallbackFnsT);
    // The bare name is the vendor's macro here, while ours was saved in a constant beforehand. The
    // values must be equal, so a header of another version fails even if its layout agrees.
    EXPECT_EQ(kOurVersion, SDRPLAY_API_VERSION);
#undef SAME_SIZE
#undef SAME_OFFSET
#endif
}

}  // namespace
