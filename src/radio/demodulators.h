// The table of demodulators: one row per demodulator, in table order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demodulators {

struct Demodulator {
    std::string name;
    std::optional<std::string> carrier;      // none, "pll" or "user"
    bool bfo = false;                        // re-inserts a carrier
    std::optional<std::string> tone_offset;  // player parameter holding the tone offset
};

// Names in table order; the first is "AM".
const std::vector<std::string>& names();

// The row of that name; a name the table lacks gives the row of "AM".
const Demodulator& get(const std::string& name);

}  // namespace demodulators
