// Finding Airspy HF+ receivers; the driver name "airspyhf".
#include "SoapyAirspyHF.hpp"

#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Registry.hpp>

SoapySDR::KwargsList findAirspyHF(const SoapySDR::Kwargs& args)
{
    airspyhf_lib_version_t version{};
    airspyhf_lib_version(&version);
    SoapySDR::logf(SOAPY_SDR_DEBUG, "AirSpyHF Lib v%d.%d rev %d", version.major_version, version.minor_version,
                   version.revision);
    uint64_t serials[32];
    const int count = airspyhf_list_devices(serials, 32);
    if (count == -1) {
        SoapySDR::log(SOAPY_SDR_ERROR, "libairspyhf error listing devices");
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
        out.push_back({{"label", "AirSpy HF+ [" + serial + "]"}, {"serial", serial}});
    }
    return out;
}

SoapySDR::Device* makeAirspyHF(const SoapySDR::Kwargs& args) { return new AirspyHfDriver(args); }

static SoapySDR::Registry registerAirspyHF("airspyhf", &findAirspyHF, &makeAirspyHF, SOAPY_SDR_ABI_VERSION);
