// Registers the driver name "airspyhf" with SoapySDR when the module loads.
#include "SoapyAirspyHF.hpp"

#include <SoapySDR/Registry.hpp>

SoapySDR::Device* makeAirspyHF(const SoapySDR::Kwargs& args) { return new AirspyHfDriver(args); }

static SoapySDR::Registry registerAirspyHF("airspyhf", &findAirspyHF, &makeAirspyHF, SOAPY_SDR_ABI_VERSION);
