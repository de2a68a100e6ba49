// ostrela-synth: writes a synthetic I/Q recording (see docs/recordings.md).
#include "synth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

namespace {

// Everything here goes to standard error, so standard output carries nothing but the path that
// main prints once the recording is written.
void usage()
{
    std::cerr <<
        "usage: ostrela-synth --format F [options]\n"
        "  --format F      rcvr auxi-xml auxi164 auxi72 sdrpp sdrconnect sdrsharp sdrsharp-time\n"
        "                  linrad gqrx iq ddc rxw p22\n"
        "  --kind K        PCM_S8 PCM_16 PCM_24 PCM_32 PCM_U8 FLOAT DOUBLE LINRAD_18 (default PCM_16)\n"
        "  --rate HZ       sampling rate (default 48000)\n"
        "  --channels N    I/Q channels, 1 or 2 (default 1)\n"
        "  --frames N | --seconds S   length (default 1 s)\n"
        "  --tone F,A[,P[,CH]]        tone: offset Hz, amplitude, phase rad, channel (repeatable)\n"
        "  --noise RMS     Gaussian noise rms per component   --seed N  noise seed (default 1)\n"
        "  --impulses N,A  impulse noise: one frame of magnitude A every N frames\n"
        "  --center HZ     centre frequency (default 1000000)\n"
        "  --start YYYY-MM-DDTHH:MM:SS[.ffffff]   start time, UTC (default 2024-03-15T18:00:00)\n"
        "  --rf64          RF64 container (WAV kinds, ddc; chosen by itself above 4 GiB)\n"
        "  --local-names   names carry local time\n"
        "  --name FILE     file name instead of the format's own   --block N  RXW frames per block\n"
        "  --out DIR       folder to write into (default .)\n";
}

}  // namespace

// Options take effect in the order given: a repeated one replaces the earlier value, except
// --tone, which adds another tone. The exit status is 2 for a command line that is refused, 1 when
// write_recording throws and 0 otherwise.
int main(int argc, char** argv)
{
    synth::Recording r;
    std::string out = ".";
    double seconds = 1.0;
    bool have_frames = false, have_format = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value by moving i on, so a branch must call it just once per value. A
        // missing value ends the program with status 2.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--format") {
            auto f = synth::format_from_name(next());
            if (!f) { std::cerr << "unknown format\n"; return 2; }
            r.format = *f;
            have_format = true;
        } else if (a == "--kind") {
            auto k = synth::kind_from_name(next());
            if (!k) { std::cerr << "unknown sample kind\n"; return 2; }
            r.kind = *k;
        } else if (a == "--rate") r.signal.sampling_rate_hz = std::atoll(next());
        else if (a == "--channels") r.signal.num_iq_channels = std::atoi(next());
        else if (a == "--frames") { r.signal.frames = std::atoll(next()); have_frames = true; }
        else if (a == "--seconds") seconds = std::atof(next());
        else if (a == "--tone") {
            synth::Tone t;
            // sscanf gives the number of fields it filled: "1000,0.5" gives 2 and leaves phase and
            // channel at the defaults of Tone.
            const int n = std::sscanf(next(), "%lf,%lf,%lf,%d", &t.frequency_hz, &t.amplitude, &t.phase_rad, &t.channel);
            if (n < 2) { std::cerr << "--tone needs at least F,A\n"; return 2; }
            r.signal.tones.push_back(t);
        } else if (a == "--noise") r.signal.noise_rms = std::atof(next());
        else if (a == "--seed") r.signal.seed = std::strtoull(next(), nullptr, 10);
        else if (a == "--impulses") {
            const std::string v = next();
            const auto comma = v.find(',');
            if (comma == std::string::npos) { std::cerr << "--impulses needs N,A\n"; return 2; }
            // "100,0.5" gives impulses of magnitude 0.5 every 100 frames; synth::ideal sets them
            // in the middle of each stretch, at frames 50, 150 and so on.
            r.signal.impulse_every = std::atoll(v.substr(0, comma).c_str());
            r.signal.impulse_amplitude = std::atof(v.substr(comma + 1).c_str());
        }
        else if (a == "--center") r.center_frequency_hz = std::atoll(next());
        else if (a == "--start") {
            const auto t = synth::parse_utc(next());
            if (!t) { std::cerr << "bad --start\n"; return 2; }
            r.start = *t;
        } else if (a == "--rf64") r.rf64 = true;
        else if (a == "--local-names") r.local_time_names = true;
        else if (a == "--name") r.file_name = next();
        else if (a == "--block") r.rxw_frames_per_block = std::atoll(next());
        else if (a == "--out") out = next();
        else { usage(); return 2; }
    }
    if (!have_format) { usage(); return 2; }
    // Worked out after the loop because --rate may follow --seconds. A given --frames wins in
    // either order. 0.5 s at 48000 Hz gives 24000 frames, and a part of a frame is dropped.
    if (!have_frames) r.signal.frames = static_cast<std::int64_t>(seconds * static_cast<double>(r.signal.sampling_rate_hz));
    try {
        std::cout << synth::write_recording(out, r).string() << "\n";
    } catch (const std::exception& e) {
        // Requests that cannot be met (a kind, rate or channel count the format does not hold)
        // arrive here as std::invalid_argument, failed writes as std::runtime_error.
        std::cerr << "ostrela-synth: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
