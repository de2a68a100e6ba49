// Device arguments and setting values of WinradioDriver, over the
// demonstration receivers of the fake API libraries: every line of the input
// is "<model key> <key> <value>". The key "@args" parses the value as a
// device string the way the constructor does; the other keys are the calls
// of soapy_calls.h. Refusals are exceptions; crashes, hangs and sanitizer
// reports are faults.
#include "fuzz_support.h"

#include "WinradioDriver.h"
#include "soapy_calls.h"

#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Types.hpp>

#include <map>
#include <memory>
#include <sstream>

namespace {

struct Devices {
    Devices()
    {
        SoapySDR::setLogLevel(SOAPY_SDR_CRITICAL);
        for (uint32_t id = 0; id < wr_model_count(); ++id) {
            // The fakes by path, so that no library search path is needed.
            models[id] = *wr_model_by_id(id);
            libraries[id] = std::string(OSTRELA_TEST_FAKES_DIR "/") + models[id].api_library;
            models[id].api_library = libraries[id].c_str();
            devices[models[id].key] = std::make_unique<WinradioDriver>(models[id], SoapySDR::Kwargs{{"serial", "demo"}});
        }
    }
    wr_model models[6];
    std::string libraries[6];
    std::map<std::string, std::unique_ptr<WinradioDriver>> devices;
};

// The demonstration receivers, one set for the process.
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
        const auto first = line.find(' ');
        if (first == std::string::npos)
            continue;
        const auto second = line.find(' ', first + 1);
        const std::string model = line.substr(0, first);
        const std::string key = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string value = second == std::string::npos ? "" : line.substr(second + 1);
        try {
            if (key == "@args") {
                const WinradioOpenArgs args = parseWinradioArgs(SoapySDR::KwargsFromString(value));
                if (args.ring_bytes > (uint64_t(4096) << 20))
                    __builtin_trap();
                continue;
            }
            const auto it = devices.devices.find(model);
            if (it != devices.devices.end())
                apply_soapy_call(*it->second, key, value);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
