// live_fixture: grows a Linrad recording at real time or faster, as a live
// session's writer would, for trying the live analysis from outside.
#include "live_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Takes the stream because --help prints to stdout and ends with 0, while a wrong command line
// prints to stderr and ends with 2.
void usage(std::ostream& out)
{
    out << "usage: live_fixture --out DIR [options]\n"
           "Grows a recording (Linrad .raw, or a WAV) in DIR while it runs; prints\n"
           "\"file <path>\" for every file it opens, then \"done <frames>\".\n"
           "  --out DIR            folder to write into (created when missing)\n"
           "  --prefix NAME        file name prefix (default live): NAME_YYYYmmdd_HHMMSS_NNN.raw\n"
           "  --format F           linrad (default), or a WAV with the band in its header:\n"
           "                       rcvr, auxi-xml, auxi164, auxi72 (files end in .wav)\n"
           "  --rate HZ            sampling rate (default 2000000)\n"
           "  --center HZ          centre frequency (default 1000000)\n"
           "  --channels N         I/Q channels, 1 or 2 (default 1)\n"
           "  --kind K             PCM_16 PCM_24 PCM_U8 FLOAT (default PCM_16)\n"
           "  --start YYYY-MM-DDTHH:MM:SS[.ffffff]   start of the recording, UTC\n"
           "                       (default 2024-03-15T12:00:00)\n"
           "  --seconds S          recording length (default 60)\n"
           "  --file-seconds S     length of one file; rotates into a new file after it\n"
           "                       (default 0: one file)\n"
           "  --keep-files N       keep the newest N files, deleting older ones (default 0: all)\n"
           "  --speed X            X times real time; 0 writes as fast as it can (default 1)\n"
           "  --block-ms MS        recording time appended per write (default 100)\n"
           "  --tone F,A[,P[,CH]]  tone: offset Hz, amplitude, phase rad, channel (repeatable)\n"
           "  --noise RMS          Gaussian noise rms per component (default 0.001)\n"
           "  --seed N             noise seed (default 1)\n"
           "  --help               this text\n";
}

}  // namespace

// Reads the options, checks them together, then appends blocks until the length asked for is
// reached. Ends with 0 when done, 2 for a wrong command line and 1 when the recording refuses the
// options or a write fails.
int main(int argc, char** argv)
{
    live_fixture::Options options;
    options.signal.sampling_rate_hz = 2000000;
    options.signal.noise_rms = 0.001;
    double seconds = 60.0, speed = 1.0, block_ms = 100.0;
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it as an option; the text is taken as
        // it stands, even if it begins with dashes. Without a value the program ends here, so the
        // callers need no check.
        const auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "live_fixture: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(std::cout);
            return 0;
        } else if (a == "--out") {
            options.folder = next();
            have_out = true;
        } else if (a == "--prefix") options.name_prefix = next();
        else if (a == "--format") {
            const auto format = synth::format_from_name(next());
            if (!format) {
                std::cerr << "live_fixture: unknown format\n";
                return 2;
            }
            options.format = *format;
        }
        else if (a == "--rate") options.signal.sampling_rate_hz = std::atoll(next());
        else if (a == "--center") options.center_frequency_hz = std::atoll(next());
        else if (a == "--channels") options.signal.num_iq_channels = std::atoi(next());
        else if (a == "--kind") {
            const auto kind = synth::kind_from_name(next());
            if (!kind) {
                std::cerr << "live_fixture: unknown sample kind\n";
                return 2;
            }
            options.kind = *kind;
        } else if (a == "--start") {
            if (const auto t = synth::parse_utc(next())) {
                options.start = *t;
            } else {
                std::cerr << "live_fixture: bad --start\n";
                return 2;
            }
        } else if (a == "--seconds") seconds = std::atof(next());
        else if (a == "--file-seconds") options.file_seconds = std::atof(next());
        else if (a == "--keep-files") options.keep_files = std::atoi(next());
        else if (a == "--speed") speed = std::atof(next());
        else if (a == "--block-ms") block_ms = std::atof(next());
        else if (a == "--tone") {
            synth::Tone t;
            // sscanf answers how many fields it read: "1000,0.5" gives 2 and leaves phase and
            // channel as the Tone had them, "1000" gives 1 and is refused.
            if (std::sscanf(next(), "%lf,%lf,%lf,%d", &t.frequency_hz, &t.amplitude, &t.phase_rad, &t.channel) < 2) {
                std::cerr << "live_fixture: --tone needs at least F,A\n";
                return 2;
            }
            options.signal.tones.push_back(t);
        } else if (a == "--noise") options.signal.noise_rms = std::atof(next());
        else if (a == "--seed") options.signal.seed = std::strtoull(next(), nullptr, 10);
        else {
            usage(std::cerr);
            return 2;
        }
    }
    // Checked after the loop, so the options may come in any order. Zero is allowed for the
    // seconds, which leaves one file with a header only, and for the speed, which turns the pacing
    // off.
    if (!have_out || options.signal.sampling_rate_hz <= 0 || seconds < 0 || speed < 0 || block_ms <= 0) {
        usage(std::cerr);
        return 2;
    }
    try {
        live_fixture::GrowingRecording recording(options);
        const auto rate = static_cast<double>(options.signal.sampling_rate_hz);
        const auto total = static_cast<std::int64_t>(seconds * rate);
        // 100 ms at 2,000,000 Hz are 200,000 frames. At least one frame, since an empty block
        // would keep the loop below from ever reaching the total.
        const auto block = std::max<std::int64_t>(1, static_cast<std::int64_t>(block_ms / 1000.0 * rate));
        const auto began = std::chrono::steady_clock::now();
        // Opens the first file with its header alone, so its path is printed before any samples
        // follow. std::endl flushes, so a program reading the output through a pipe learns of each
        // file at once.
        for (const auto& path : recording.append(0))
            std::cout << "file " << path.string() << std::endl;
        while (recording.frames_written() < total) {
            // The last block is cut to what is left, so exactly total frames are written. One call
            // opens several files when a block is longer than a file.
            for (const auto& path : recording.append(std::min(block, total - recording.frames_written())))
                std::cout << "file " << path.string() << std::endl;
            if (speed > 0) {
                // The time due is counted from all frames written, not slept per block, so delays
                // do not add up: 4,000,000 frames at 2,000,000 Hz and speed 2 are due 2 / 2 = 1 s
                // after the start. A time already past does not wait, which lets a late writer
                // catch up. The test above also keeps speed 0 out of this division.
                const double due = static_cast<double>(recording.frames_written()) / rate / speed;
                std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(due)));
            }
        }
        std::cout << "done " << recording.frames_written() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "live_fixture: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
