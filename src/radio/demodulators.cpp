#include "radio/demodulators.h"

#include <algorithm>

namespace demodulators {

namespace {

const std::vector<Demodulator>& table()
{
    static const std::vector<Demodulator> rows = {
        {"AM", std::nullopt, false, std::nullopt},
        {"SAM", "pll", false, std::nullopt},
        {"FSAM", "user", false, std::nullopt},
        {"LSB", "user", true, std::nullopt},
        {"USB", "user", true, std::nullopt},
        {"DSB", "user", true, std::nullopt},
        {"FM", std::nullopt, false, std::nullopt},
        {"FSK", "user", true, "fsk_offset_hz"},
        {"CW", "user", true, "cw_offset_hz"},
    };
    return rows;
}

}  // namespace

const std::vector<std::string>& names()
{
    static const std::vector<std::string> n = [] {
        std::vector<std::string> v;
        for (const auto& row : table())
            v.push_back(row.name);
        return v;
    }();
    return n;
}

const Demodulator& get(const std::string& name)
{
    const auto& rows = table();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Demodulator& d) { return d.name == name; });
    return it != rows.end() ? *it : rows.front();
}

}  // namespace demodulators
