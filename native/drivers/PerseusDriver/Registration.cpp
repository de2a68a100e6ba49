// Registers the driver name "perseus" with SoapySDR when the module loads.
#include "PerseusDriver.h"

#include <SoapySDR/Registry.hpp>

static SoapySDR::Registry registerPerseus("perseus", &findPerseus, &makePerseus, SOAPY_SDR_ABI_VERSION);
