/*
 * Registers module version 0.2.0 with SoapySDR at load time.
 */
#include <SoapySDR/Modules.hpp>

static SoapySDR::ModuleVersion registerAirspyVersion("0.2.0");
