// SDRplay tests: the fake API's own calls, and a device whose waits a test
// can shorten.
#pragma once

#include "SdrplayDriver.hpp"
#include "driver_fixture.h"

#include <memory>
#include <string>

extern "C" {
void fake_sdrplay_deliver(const char* serial, int tuner, unsigned int first, unsigned int count, const short* xi,
                          const short* xq);
void fake_sdrplay_event(const char* serial, int id, int type);
sdrplay::sdrplay_api_DeviceParamsT* fake_sdrplay_params(const char* serial);
}

class TestSdrplay : public SdrplayDriver {
public:
    using SdrplayDriver::SdrplayDriver;
    void setRetryDelay(int seconds) { uninitRetryDelay = seconds; }
};

inline std::unique_ptr<TestSdrplay> make_sdrplay(const SoapySDR::Kwargs& args)
{
    return std::make_unique<TestSdrplay>(args);
}
