#include "radio/audio_agc.h"

#include "radio/demodulators.h"

namespace audio_agc {

const std::map<std::string, std::vector<std::string>>& GROUPS()
{
    static const std::map<std::string, std::vector<std::string>> groups = {
        {"AM", demodulators::in_group("AM")},
        {"SSB", demodulators::in_group("SSB")},
        {"WFM", demodulators::in_group("FM")},
        {"NFM", demodulators::in_group("FM")},
    };
    return groups;
}

std::string group_of(const std::string& demodulator, bool wide_fm)
{
    const std::string group = demodulators::get(demodulator).group;
    if (group == "FM")
        return wide_fm ? "WFM" : "NFM";
    return group;
}

}  // namespace audio_agc
