// The settings groups shared by the AGC and the noise blanker. (The AGC
// itself belongs to the output stage.)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace audio_agc {

// Group name -> the names of its demodulators: "AM", "SSB", and "WFM" and
// "NFM", both with the FM group's demodulators.
const std::map<std::string, std::vector<std::string>>& GROUPS();

// The settings group of a demodulator: its table group ("AM" or "SSB"; an
// unknown name counts as AM), and for FM "WFM" or, with wide_fm false, "NFM".
std::string group_of(const std::string& demodulator, bool wide_fm = true);

}  // namespace audio_agc
