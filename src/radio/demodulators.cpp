/*
 * Builds one table of demodulator rows on first use and answers every lookup from it. The
 * questions about a single demodulator go through get(), so a name that matches no row is treated
 * as the first row, AM, instead of failing. Differences between rows that row() takes no argument
 * for are applied in make_table() after the rows exist. KEYS is filled from the same table at
 * program start, and tone_offset_hz() is the one lookup that also reads the stored preferences.
 */
#include "radio/demodulators.h"

#include "base/preferences.h"

#include <algorithm>
#include <cmath>

namespace demodulators {

namespace {

// Must stay above KEYS: objects at namespace scope in one source file are initialised from top to
// bottom, and building KEYS copies these values into the table.
const std::vector<int> AM_BANDWIDTHS = {2000, 3500, 4500, 6000};

Demodulator row(std::string name, char key, std::string group, std::string passband,
                std::optional<std::string> carrier, bool bfo, bool own_passband, Passband default_passband,
                std::vector<int> bandwidths, int cat_mode, std::string noise_reference)
{
    Demodulator d;
    d.name = std::move(name);
    d.key = key;
    d.group = std::move(group);
    d.passband = std::move(passband);
    d.carrier = std::move(carrier);
    d.bfo = bfo;
    d.own_passband = own_passband;
    d.default_passband = default_passband;
    d.bandwidths = std::move(bandwidths);
    d.cat_mode = cat_mode;
    d.noise_reference = std::move(noise_reference);
    return d;
}

std::vector<Demodulator> make_table()
{
    const std::optional<std::string> none;
    std::vector<Demodulator> rows = {
        row("AM", 'a', "AM", "both", none, false, false, {0, 7000}, AM_BANDWIDTHS, 5, "passband"),
        row("SAM", 's', "AM", "both", "pll", false, false, {0, 7000}, AM_BANDWIDTHS, 5, "carrier"),
        row("FSAM", 'f', "AM", "both", "user", false, false, {0, 7000}, AM_BANDWIDTHS, 5, "carrier"),
        row("LSB", 'l', "SSB", "lower", "user", true, true, {-1750, 3480}, AM_BANDWIDTHS, 1, "passband"),
        row("USB", 'u', "SSB", "upper", "user", true, true, {1750, 3480}, AM_BANDWIDTHS, 2, "passband"),
        row("DSB", 'd', "SSB", "both", "user", true, true, {0, 3480}, AM_BANDWIDTHS, 5, "carrier"),
        row("FM", 'm', "FM", "whole", none, false, true, {0, 150000}, {3000, 6000, 12500, 25000}, 5,
            "carrier"),
        row("FSK", 'k', "SSB", "whole", "user", true, true, {0, 1000}, {500, 1000, 1500, 2400}, 6,
            "passband"),
        row("CW", 'c', "SSB", "whole", "user", true, true, {0, 500}, {200, 300, 500, 1000}, 3, "passband"),
    };
    // Fields not named here keep the defaults of the struct, so a new row needs an entry in this
    // loop only where it departs from them.
    for (auto& d : rows) {
        if (d.name == "SAM" || d.name == "FSAM")
            d.station_match = true;
        if (d.name == "FM") {
            d.passband_step = 2000;
            d.cochannel = "fm";
            d.neighbour_eliminator = false;
            d.binaural = false;
        }
        if (d.name == "FSK" || d.name == "CW") {
            d.bandwidth_min = 100;
            d.passband_step = 50;
            d.tone_offset = d.name == "FSK" ? "fsk_offset_hz" : "cw_offset_hz";
        }
    }
    return rows;
}

const std::vector<Demodulator>& table()
{
    // Built once and not changed afterwards, so the references that get() hands out stay valid.
    static const std::vector<Demodulator> rows = make_table();
    return rows;
}

}  // namespace

const std::map<char, std::string> KEYS = [] {
    std::map<char, std::string> keys;
    // A letter used by two rows would end up with the later one, so the keys in the table must
    // differ.
    for (const auto& d : table())
        keys[d.key] = d.name;
    return keys;
}();

const std::map<std::string, Cochannel> COCHANNEL = {
    {"am", {0.5, true}},
    {"fm", {0.2, false}},
};

const std::vector<std::string>& names()
{
    static const std::vector<std::string> n = [] {
        std::vector<std::string> v;
        for (const auto& d : table())
            v.push_back(d.name);
        return v;
    }();
    return n;
}

const Demodulator& get(const std::string& name)
{
    const auto& rows = table();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Demodulator& d) { return d.name == name; });
    // The fallback relies on AM being the first row of make_table().
    return it != rows.end() ? *it : rows.front();
}

std::vector<std::string> in_group(const std::string& group)
{
    std::vector<std::string> out;
    for (const auto& d : table())
        if (d.group == group)
            out.push_back(d.name);
    return out;
}

bool keeps_clicked_carrier(const std::string& name)
{
    const auto& d = get(name);
    // True for FSAM, LSB, USB and DSB; FSK and CW also have the "user" carrier but drop out
    // through their tone offset.
    return d.carrier == std::optional<std::string>("user") && !d.tone_offset;
}

const Cochannel& cochannel(const std::string& name)
{
    return COCHANNEL.at(get(name).cochannel);
}

Passband button_passband(const std::string& name, double bandwidth_hz)
{
    const auto& passband = get(name).passband;
    // A 3500 Hz button gives centre 1760 and width 3480, a passband from 20 to 3500 Hz above the
    // carrier; "lower" is its mirror image.
    if (passband == "upper")
        return {bandwidth_hz / 2 + 10, bandwidth_hz - 20};
    if (passband == "lower")
        return {-bandwidth_hz / 2 - 10, bandwidth_hz - 20};
    // The button names the width of one sideband: 3500 gives 7000 Hz around the carrier.
    if (passband == "both")
        return {0, 2 * bandwidth_hz};
    return {0, bandwidth_hz};
}

std::optional<int> tone_offset_hz(const std::string& name)
{
    const auto& key = get(name).tone_offset;
    if (!key)
        return std::nullopt;
    const auto value = preferences::get_pref_checked(
        "player", *key, [](const preferences::Value& v) { return v.is_number() && std::isfinite(v.get<double>()); });
    // The fraction is cut off after limiting: 799.9 gives 799, 5000 gives 3000.
    return static_cast<int>(std::clamp(value.get<double>(), double(TONE_OFFSET_MIN_HZ), double(TONE_OFFSET_MAX_HZ)));
}

}  // namespace demodulators
