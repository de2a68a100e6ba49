// A recording that grows while it is read, as a live session's writer or
// another recording program leaves it (Linrad, or a WAV whose header carries
// band and start): a header, then synthetic I/Q appended in blocks, rotating into
// a new file at a fixed length and, with a retention count, deleting the
// oldest files. The samples are the synthetic writer's, continued across files.
#pragma once

#include "synth.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace live_fixture {

struct Options {
    std::filesystem::path folder;
    std::string name_prefix = "live";
    // Linrad, or a WAV kind with the metadata in its header (Rcvr, AuxiXml,
    // Auxi164, Auxi72); a WAV's header states no length, as while it is written.
    synth::Format format = synth::Format::Linrad;
    synth::Signal signal;                      // rate, channels, tones, noise (frames is ignored)
    synth::SampleKind kind = synth::SampleKind::PCM_16;
    std::int64_t center_frequency_hz = 1000000;
    synth::UtcTime start = synth::UtcTime{std::chrono::seconds{1710504000}};  // 2024-03-15 12:00:00 UTC
    double file_seconds = 0.0;                 // length of one file; 0: one file
    int keep_files = 0;                        // files kept, oldest deleted beyond; 0: all
};

class GrowingRecording {
public:
    // Writes nothing yet. Throws std::invalid_argument for a format or kind
    // that cannot grow.
    explicit GrowingRecording(Options options);

    // Appends `frames` frames, opening new files as the length says. Answers
    // the files opened by this call, in order.
    std::vector<std::filesystem::path> append(std::int64_t frames);
    // Writes the header of the first file (and nothing more) when no file exists yet.
    std::filesystem::path open_first();

    // Every file opened so far, oldest first (deleted ones included).
    const std::vector<std::filesystem::path>& files() const { return files_; }
    std::int64_t frames_written() const { return frames_; }
    const Options& options() const { return options_; }

private:
    std::filesystem::path open_file();

    Options options_;
    std::int64_t frames_per_file_ = 0;  // 0: no rotation
    std::int64_t frames_ = 0;
    std::int64_t frames_in_file_ = 0;
    std::vector<std::filesystem::path> files_;
    std::size_t deleted_ = 0;
};

// The file name a file starting at `start` gets: <prefix>_<YYYYmmdd_HHMMSS>_<n><suffix>,
// n counting the files of the recording from 1.
std::string file_name(const std::string& prefix, synth::UtcTime start, std::size_t number,
                      const std::string& suffix = ".raw");

}  // namespace live_fixture
