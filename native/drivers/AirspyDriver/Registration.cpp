// Registers the driver name "airspy" with SoapySDR when the module loads.
#include "SoapyAirspy.hpp"

#include <SoapySDR/Registry.hpp>

SoapySDR::Device* makeAirspy(const SoapySDR::Kwargs& args) { return new AirspyDriver(args); }

static SoapySDR::Registry registerAirspy("airspy", &findAirspy, &makeAirspy, SOAPY_SDR_ABI_VERSION);
