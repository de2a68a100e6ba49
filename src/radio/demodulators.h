// The program's one table of demodulators: what each demodulator is, and the
// lookups every other part uses instead of keeping its own lists of names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace demodulators {

// A button's passband or a default passband: (center Hz, width Hz).
using Passband = std::pair<double, double>;

struct Demodulator {
    std::string name;                        // unique; what settings store
    char key = 'a';                          // keyboard key that selects it
    std::string group;                       // "AM", "SSB" or "FM"
    std::string passband;                    // "both", "lower", "upper" or "whole"
    std::optional<std::string> carrier;      // none, "pll" or "user"
    bool bfo = false;                        // a beat-frequency oscillator makes the audio
    bool own_passband = false;               // keeps a passband of its own per frequency
    Passband default_passband;               // where none is stored
    std::vector<int> bandwidths;             // the four bandwidth buttons, Hz
    int cat_mode = 5;                        // mode digit of the CAT serial port
    int bandwidth_min = 1000;                // narrowest passband of the display, Hz
    int passband_step = 200;                 // raster of passband changes, Hz
    std::optional<std::string> tone_offset;  // `player` preference key of the tone offset
    std::string noise_reference = "carrier"; // "carrier" or "passband"
    bool station_match = false;              // holds on to the station's own carrier
    std::string cochannel = "am";            // kind of co-channel eliminator: key of COCHANNEL
    bool neighbour_eliminator = true;        // the neighbour channel eliminator is offered
    bool binaural = true;                    // the binaural modes are offered and take effect
};

struct Cochannel {
    double latency_s = 0;     // seconds the audio is late while the eliminator is on
    bool has_settings = false;
};

inline constexpr int TONE_OFFSET_MIN_HZ = 300;
inline constexpr int TONE_OFFSET_MAX_HZ = 3000;

// Key letter -> name.
extern const std::map<char, std::string> KEYS;
// Co-channel eliminator kind -> its latency and settings flag.
extern const std::map<std::string, Cochannel> COCHANNEL;

// Names in table order: AM, SAM, FSAM, LSB, USB, DSB, FM, FSK, CW.
const std::vector<std::string>& names();

// The row of that name (exact, case matters); an unknown name gives "AM".
const Demodulator& get(const std::string& name);

// Names of the rows of `group`, in table order; none for an unknown group.
std::vector<std::string> in_group(const std::string& group);

// Whether a frequency clicked in the carrier view is the carrier the
// demodulator listens around: carrier "user" and no tone offset.
bool keeps_clicked_carrier(const std::string& name);

// The COCHANNEL entry of the row's co-channel kind.
const Cochannel& cochannel(const std::string& name);

// The passband a bandwidth button of `bandwidth_hz` sets: (center, width) Hz.
Passband button_passband(const std::string& name, double bandwidth_hz);

// The tone offset (Hz) the demodulator is heard at: its `player` preference,
// kept within TONE_OFFSET_MIN_HZ to TONE_OFFSET_MAX_HZ (the key's default for
// a value that is no finite number); none for a demodulator without one.
std::optional<int> tone_offset_hz(const std::string& name);

}  // namespace demodulators
