// Registers the driver name "rsr200" with SoapySDR when the module loads.
#include "Rsr200Driver.h"

#include <SoapySDR/Registry.hpp>

static SoapySDR::Registry registerRSR200("rsr200", &findRSR200, &makeRSR200, SOAPY_SDR_ABI_VERSION);
