// Device arguments and setting values of the four driver plug-ins: every
// line of the input is "<p|r|a|h> <key> <value>" for the Perseus (over a
// scripted USB layer), the RSR200 (over the test libusb), the Airspy and the
// HF+ (over the test libairspy and libairspyhf). The key "@args" parses the
// value as a device string the way the plug-in's constructor does; the other
// keys are the calls of soapy_calls.h. Refusals are exceptions; crashes,
// hangs and sanitizer reports are faults.
#include "fuzz_support.h"
#include "soapy_calls.h"

#include "../drivers/scripted_perseus.h"
#include "../temp_dir.h"
#include "PerseusDriver.h"
#include "Rsr200Driver.h"
#include "SoapyAirspy.hpp"
#include "SoapyAirspyHF.hpp"

#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Types.hpp>

#include <memory>
#include <sstream>

extern "C" void fake_usb_load(const char* script);

namespace {

const char* const kScript = "rsr200 serial=1 firmware=225\nairspy serial=a1\nairspyhf serial=b2\n";

struct Devices {
    Devices()
    {
        SoapySDR::setLogLevel(SOAPY_SDR_CRITICAL);
        fuzz::write_file(fuzz::scratch() / "devices.txt", kScript);
        fake_usb_load(kScript);
        perseus = std::make_unique<PerseusDriver>(SoapySDR::Kwargs{});
        rsr200 = std::make_unique<Rsr200Driver>(SoapySDR::Kwargs{});
        airspy = std::make_unique<AirspyDriver>(SoapySDR::Kwargs{});
        airspyhf = std::make_unique<AirspyHfDriver>(SoapySDR::Kwargs{});
    }
    ScopedEnv script{"OSTRELA_FAKE_DEVICES", (fuzz::scratch() / "devices.txt").string()};
    ScriptedPerseus scripted;
    std::unique_ptr<PerseusDriver> perseus;
    std::unique_ptr<Rsr200Driver> rsr200;
    std::unique_ptr<AirspyDriver> airspy;
    std::unique_ptr<AirspyHfDriver> airspyhf;
};

// The drivers over the fakes, one set for the process.
Devices& made_devices()
{
    static Devices made;
    return made;
}

}  // namespace

// Made before the first input, so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    made_devices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Devices& devices = made_devices();
    std::istringstream lines{std::string(fuzz::text(data, size))};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 2)
            continue;
        const auto space = line.find(' ', 2);
        const std::string key = line.substr(2, space == std::string::npos ? std::string::npos : space - 2);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        try {
            if (key == "@args") {
                const auto args = SoapySDR::KwargsFromString(value);
                switch (line[0]) {
                case 'p': parsePerseusArgs(args); break;
                case 'r': parseRsr200Args(args); break;
                default:
                    if (auto it = args.find("serial"); it != args.end())
                        parseAirspySerial(it->second);
                }
                continue;
            }
            switch (line[0]) {
            case 'p': apply_soapy_call(*devices.perseus, key, value); break;
            case 'r': apply_soapy_call(*devices.rsr200, key, value); break;
            case 'a': apply_soapy_call(*devices.airspy, key, value); break;
            case 'h': apply_soapy_call(*devices.airspyhf, key, value); break;
            default: break;
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
