// Finding and opening Airspy R2 and Mini receivers; the driver name "airspy".
#include "SoapyAirspy.hpp"

#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>


SoapySDR::KwargsList findAirspy(const SoapySDR::Kwargs& args)
{
    airspy_lib_version_t version{};
    airspy_lib_version(&version);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "AirSpy Lib v%d.%d rev %d", version.major_version, version.minor_version,
                   version.revision);
    uint64_t serials[32];
    const int count = airspy_list_devices(serials, 32);
    if (count < 0) {
        SoapySDR::log(SOAPY_SDR_ERROR, "libairspy error listing devices");
        return {};
    }
    SoapySDR::logf(SOAPY_SDR_DEBUG, "%d AirSpy boards found.", count);
    SoapySDR::KwargsList out;
    for (int i = 0; i < count && i < 32; ++i) {
        const std::string serial = hexSerial(serials[i]);
        SoapySDR::logf(SOAPY_SDR_DEBUG, "Serial %s", serial.c_str());
        const auto wanted = args.find("serial");
        if (wanted != args.end()) {
            if (wanted->second != serial)
                continue;
            SoapySDR::logf(SOAPY_SDR_DEBUG, "Found device by serial %s", serial.c_str());
        }
        out.push_back({{"label", "AirSpy One [" + serial + "]"}, {"serial", serial}});
    }
    return out;
}

SoapySDR::Device* makeAirspy(const SoapySDR::Kwargs& args) { return new AirspyDriver(args); }

static SoapySDR::Registry registerAirspy("airspy", &findAirspy, &makeAirspy, SOAPY_SDR_ABI_VERSION);
