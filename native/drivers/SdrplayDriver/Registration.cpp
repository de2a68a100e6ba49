// Registers the driver name "sdrplay" with SoapySDR when the module loads.
#include "SdrplayDriver.hpp"

#include <SoapySDR/Modules.hpp>
#include <SoapySDR/Registry.hpp>

static SoapySDR::Registry registerSDRPlay("sdrplay", &findSDRPlay, &makeSDRPlay, SOAPY_SDR_ABI_VERSION);
static SoapySDR::ModuleVersion registersdrPlaySupportVersion("0.5.2");
