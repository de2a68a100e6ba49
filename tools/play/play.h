// Headless playback: starts the four radio processes through the radio
// controller, plays a recording on the timer-paced stream (or a sound
// device), records the demodulated audio and stops.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace play {

// A bad command line; the text is the one-line message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Playback that could not start or broke off; the text is the one-line message.
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string recording;           // a recording file or a folder of them
    double khz = 0;
    std::string demodulator;
    double seconds = 0;              // seconds of audio to record
    std::string out;                 // WAV to write
    std::optional<std::string> at;   // "YYYY-MM-DD HH:MM:SS", UTC
    bool unpaced = false;
    std::optional<std::string> device;
    // The IF noise blanker of every settings group on or off; none: each
    // group's defaults, as the player starts the radio (off for FM).
    std::optional<bool> noise_blanker;
    // Each RDS report as a JSON line on standard output.
    bool rds = false;
    // The local I/Q stream server on this port while it plays.
    std::optional<int> iq_server_port;
    // The co-channel eliminator on.
    bool cochannel = false;
    // The carrier analyzer computes the carrier display's spectra, as while
    // the player's carrier strip is on screen; without it, no display work.
    bool carrier_view = false;
    // Worker kind of the processing stage; tests put a stand-in of their own.
    std::string processing_stage = "radioProcessingStage";
};

// Throws UsageError.
Options parse(const std::vector<std::string>& args);

struct Result {
    double audio_seconds = 0;
    double wall_seconds = 0;
    double cpu_seconds = 0;          // all four stage processes
    // input, processing, output stage and carrier analyzer, in this order
    std::array<double, 4> stage_cpu_seconds{};
};

// Throws UsageError for a recording or frequency that cannot be played,
// PlayError for a failed start or a playback error. `line` receives what
// goes to standard output while it plays (the RDS reports).
Result run(const Options& options, const std::function<void(const std::string&)>& line = {});

}  // namespace play
