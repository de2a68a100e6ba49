// Registers one SoapySDR driver name per WiNRADiO model when the module
// loads, in the order of the model table.
#include "WinradioDriver.h"

#include <SoapySDR/Registry.hpp>

static SoapySDR::Registry registerG33("g33ddc", &findModel<0>, &makeModel<0>, SOAPY_SDR_ABI_VERSION);
static SoapySDR::Registry registerG35("g35ddc", &findModel<1>, &makeModel<1>, SOAPY_SDR_ABI_VERSION);
static SoapySDR::Registry registerG39("g39ddc", &findModel<2>, &makeModel<2>, SOAPY_SDR_ABI_VERSION);
static SoapySDR::Registry registerG65("g65ddc", &findModel<3>, &makeModel<3>, SOAPY_SDR_ABI_VERSION);
static SoapySDR::Registry registerG69("g69ddc", &findModel<4>, &makeModel<4>, SOAPY_SDR_ABI_VERSION);
static SoapySDR::Registry registerG31("g31ddc", &findModel<5>, &makeModel<5>, SOAPY_SDR_ABI_VERSION);
