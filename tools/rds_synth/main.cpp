// ostrela-rds-synth: writes an I/Q recording of FM stations with pilot and
// RDS (see docs/recordings.md).
#include "rds_synth.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Only prints, to standard error. It neither exits nor returns a status, so its callers end the
// program themselves with status 2.
void usage()
{
    std::cerr <<
        "usage: ostrela-rds-synth [options]\n"
        "  --out DIR          folder to write into (default .)\n"
        "  --seconds S        length (default 5)\n"
        "  --pi HEX           programme identification (default D3C3)\n"
        "  --ps TEXT          programme service name, up to 8 characters\n"
        "  --rt TEXT          RadioText, up to 64 characters\n"
        "  --no-rds           the station sends no RDS\n"
        "  --tone HZ          the station's audio tone (default 1000; 0: none)\n"
        "  --noise RMS        Gaussian noise rms per component (the carrier is 0.5)\n"
        "  --bit-errors P     share of RDS data bits flipped (default 0)\n"
        "  --second DB,HZ[,OFFSET]  a second station on the channel, DB below the first, with a tone\n"
        "                     of HZ, its carrier OFFSET Hz from the first's (default 37)\n"
        "  --center HZ        centre frequency (default 98000000)\n"
        "  --seed N           noise and bit error seed (default 1)\n"
        "  --name FILE        file name instead of the writer's own\n";
}

}  // namespace

int main(int argc, char** argv)
{
    // The defaults already hold one station at index 0. The options for identification, texts, RDS
    // and tone change that one, and --second appends further stations behind it.
    rds_synth::Options o;
    std::string out = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the value of the current option and moves i onto it, so the loop's own ++i
        // continues behind it. With no argument left the program ends here with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (a == "--out") out = next();
            else if (a == "--seconds") o.seconds = std::stod(next());
            else if (a == "--pi") o.stations[0].pi = int(std::stoul(next(), nullptr, 16) & 0xFFFF);
            else if (a == "--ps") o.stations[0].ps = next();
            else if (a == "--rt") o.stations[0].rt = next();
            else if (a == "--no-rds") o.stations[0].rds = false;
            else if (a == "--tone") o.stations[0].tone_hz = std::stod(next());
            else if (a == "--noise") o.noise_rms = std::stod(next());
            else if (a == "--bit-errors") o.bit_error_rate = std::stod(next());
            else if (a == "--center") o.center_hz = std::stoll(next());
            else if (a == "--seed") o.seed = std::stoull(next());
            else if (a == "--name") o.file_name = next();
            else if (a == "--second") {
                const std::string v = next();
                const auto comma = v.find(',');
                if (comma == std::string::npos) {
                    std::cerr << "--second needs DB,HZ\n";
                    return 2;
                }
                rds_synth::Station weak;
                weak.rds = false;
                // Decibels below the first station's amplitude as it stands: 20 gives 0.5 * 10^-1
                // = 0.05, and a negative number makes the second station stronger.
                weak.amplitude = o.stations[0].amplitude * std::pow(10.0, -std::stod(v.substr(0, comma)) / 20);
                const std::string rest = v.substr(comma + 1);
                const auto second = rest.find(',');
                // Without a second comma, substr takes the whole rest: "20,400" gives a 400 Hz
                // tone and the 37 Hz offset, "20,400,-50" an offset of -50 Hz.
                weak.tone_hz = std::stod(rest.substr(0, second));
                weak.offset_hz = second == std::string::npos ? 37.0 : std::stod(rest.substr(second + 1));
                o.stations.push_back(weak);
            } else {
                usage();
                return 2;
            }
        } catch (const std::logic_error&) {
            // The std::sto... functions throw invalid_argument for text that is no number and
            // out_of_range for one too large. Both are logic_error.
            std::cerr << "ostrela-rds-synth: " << a << " needs a number\n";
            return 2;
        }
    }
    // Kept apart from the parsing above, so a length that iq rejects is reported with its own text
    // and status 1, although that exception is a logic_error too.
    try {
        std::cout << rds_synth::write_recording(out, o).string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "ostrela-rds-synth: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
