// SdrplayDriver's slot stream fed callback sequences through the fake SDRplay
// API: the first byte picks the receiver (an RSP1A or a dual-tuner RSPduo)
// and the format, then steps of 8 bytes: an operation, a tuner, a 32-bit
// first sample number and a 16-bit count. The operations deliver a block
// (also after a counter restart), read with readStream, acquire and release
// a slot, change the rate (so the slot length), send an event, and close and
// start the stream again. Reads must stay within what was asked for.
#include "fuzz_support.h"

#include "../temp_dir.h"
#include "SdrplayDriver.hpp"

#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <cstring>
#include <memory>
#include <vector>

extern "C" void fake_sdrplay_deliver(const char* serial, int tuner, unsigned int first, unsigned int count,
                                     const short* xi, const short* xq);
extern "C" void fake_sdrplay_event(const char* serial, int id, int type);

namespace {

const double kRates[] = {2000000, 500000, 62500, 96000, 10000000, 250000};

// A device that waits at most 1 ms for an acknowledgement the input may never give.
class FuzzSdrplay : public SdrplayDriver {
public:
    explicit FuzzSdrplay(const SoapySDR::Kwargs& args) : SdrplayDriver(args)
    {
        updateTimeout = 1;
        uninitRetryDelay = 0;
    }
};

struct Setup {
    Setup()
    {
        SoapySDR::setLogLevel(SOAPY_SDR_CRITICAL);
        fuzz::write_file(fuzz::scratch() / "devices.txt", "sdrplay serial=1A hw=255 paced=0\nsdrplay serial=D2 hw=3 paced=0\n");
        findSDRPlay({});
    }
    ScopedEnv script{"OSTRELA_FAKE_DEVICES", (fuzz::scratch() / "devices.txt").string()};
};

// The fake receivers found once for the process.
Setup& made_setup()
{
    static Setup made;
    return made;
}

}  // namespace

// Made before the first input, so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    made_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool dual = data[0] & 1;
    const std::string format = data[0] & 2 ? SOAPY_SDR_CF32 : SOAPY_SDR_CS16;
    const char* serial = dual ? "D2" : "1A";
    std::unique_ptr<FuzzSdrplay> dev;
    try {
        dev = std::make_unique<FuzzSdrplay>(
            dual ? SoapySDR::Kwargs{{"serial", "D2"}, {"mode", "DT"}} : SoapySDR::Kwargs{{"serial", "1A"}});
    } catch (const std::exception&) {
        __builtin_trap();
    }
    const std::vector<size_t> channels = dual ? std::vector<size_t>{0, 1} : std::vector<size_t>{0};
    SoapySDR::Stream* stream = dev->setupStream(SOAPY_SDR_RX, format, channels, {});
    dev->activateStream(stream, 0, 0, 0);
    std::vector<float> a(2 * 65536), b(2 * 65536);
    void* buffs[] = {a.data(), b.data()};
    for (size_t at = 1; at + 8 <= size; at += 8) {
        const uint8_t op = data[at];
        const int tuner = 1 + (data[at + 1] & 1);
        uint32_t first = 0;
        std::memcpy(&first, data + at + 2, 4);
        const unsigned count = data[at + 6] | data[at + 7] << 8;
        int flags = 0;
        long long time = 0;
        switch (op % 8) {
        case 0:
        case 1:
        case 2: fake_sdrplay_deliver(serial, tuner, first, count, nullptr, nullptr); break;
        case 3: {
            const size_t wanted = 1 + count % 65536;
            const int n = dev->readStream(stream, buffs, wanted, flags, time, 0);
            if (n > static_cast<int>(wanted))
                __builtin_trap();
            break;
        }
        case 4: {
            size_t handle = 0;
            const void* slots[2] = {nullptr, nullptr};
            const int n = dev->acquireReadBuffer(stream, handle, slots, flags, time, 0);
            if (n > 0) {
                if (handle >= dev->getNumDirectAccessBuffers(stream) || !slots[0])
                    __builtin_trap();
                dev->releaseReadBuffer(stream, handle);
            }
            break;
        }
        case 5: dev->setSampleRate(SOAPY_SDR_RX, 0, kRates[first % 6]); break;
        case 6: fake_sdrplay_event(serial, static_cast<int>(first % 5), static_cast<int>(count % 7)); break;
        default:
            dev->closeStream(stream);
            stream = dev->setupStream(SOAPY_SDR_RX, format, channels, {});
            dev->activateStream(stream, 0, 0, 0);
            break;
        }
    }
    dev->closeStream(stream);
    return 0;
}
