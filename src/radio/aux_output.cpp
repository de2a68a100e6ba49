#include "radio/aux_output.h"

namespace aux_output {

std::string signal(const std::string& device_name, const std::string& group, const std::string& wfm_signal)
{
    if (device_name.empty())
        return OFF;
    if (group == "WFM" && wfm_signal == MPX)
        return MPX;
    return AF;
}

}  // namespace aux_output
