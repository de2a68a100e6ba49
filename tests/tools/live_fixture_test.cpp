/*
 * Grows a recording on disk piece by piece and checks the files it leaves, first through
 * GrowingRecording and at the end through the command-line program. Each class test takes the same
 * base options, changes what it needs before it builds the recording, appends frames and reads the
 * resulting files back with the program's own header and data readers. With 48 000 frames to a
 * file, the number of frames appended fixes how many files there are, how long the last one is and
 * which second its name and header state.
 */
#include "live_fixture.h"

#include "analysis/test_util.h"
#include "recordings/sdr_data_file.h"
#include "recordings/sdr_wav_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class LiveFixtureTest : public AnalysisTempDir {
protected:
    live_fixture::Options options()
    {
        live_fixture::Options o;
        o.folder = dir;
        o.signal.sampling_rate_hz = 48000;
        o.signal.num_iq_channels = 2;
        o.signal.tones = {{1000, 0.5, 0.0, -1}};
        o.signal.noise_rms = 0.01;
        o.file_seconds = 1.0;
        return o;
    }
};

// Files rotate at their length, each with its own header dated where the
// recording has got to, and the samples run on across them.
TEST_F(LiveFixtureTest, RotatesAndContinuesTheSignal)
{
    const auto o = options();
    live_fixture::GrowingRecording recording(o);
    // The first append opens file one. The second adds 18 000 frames to fill it and puts 42 000
    // into file two, so each call reports one new file.
    EXPECT_EQ(recording.append(30000).size(), 1u);
    EXPECT_EQ(recording.append(60000).size(), 1u);  // 90 000 frames: two files
    ASSERT_EQ(recording.files().size(), 2u);
    EXPECT_EQ(recording.files()[1].filename(), "live_20240315_120001_002.raw");
    const sdr_wav_header::SdrWavHeader second(recording.files()[1]);
    EXPECT_EQ(second.format, "Linrad-dual");
    EXPECT_EQ(second.sampling_rate_hz, 48000);
    EXPECT_EQ(second.datetimeutc, o.start + std::chrono::seconds(1));
    EXPECT_EQ(fs::file_size(recording.files()[1]), 41u + 42000u * 8u);

    auto reader = sdr_data_file::get_data_file(recording.files()[1], *second.format, nullptr);
    reader->seek(0);
    const auto got = reader->read(100, "ab");
    // Frame 0 of the second file must be frame 48 000 of the signal; a signal restarted with each
    // file would fail here.
    EXPECT_EQ(std::vector<float>(got.values().begin(), got.values().end()),
              synth::expected(o.signal, o.kind, 48000, 100));
}

TEST_F(LiveFixtureTest, RetentionDeletesTheOldestFiles)
{
    auto o = options();
    o.keep_files = 2;
    live_fixture::GrowingRecording recording(o);
    // Four full files and one frame more, which opens a fifth. files() still lists all five after
    // the oldest are deleted, so its indices stay valid for the checks below.
    recording.append(4 * 48000 + 1);
    ASSERT_EQ(recording.files().size(), 5u);
    EXPECT_FALSE(fs::exists(recording.files()[2]));
    EXPECT_TRUE(fs::exists(recording.files()[3]));
    EXPECT_TRUE(fs::exists(recording.files()[4]));
}

// A WAV grows as a recording program leaves it: the header states no length,
// the file's size says how far the recording has got.
TEST_F(LiveFixtureTest, GrowsAWavWithTheBandInItsHeader)
{
    auto o = options();
    o.format = synth::Format::AuxiXml;
    o.signal.num_iq_channels = 1;
    o.center_frequency_hz = 7250000;
    live_fixture::GrowingRecording recording(o);
    recording.append(60000);
    ASSERT_EQ(recording.files().size(), 2u);
    EXPECT_EQ(recording.files()[1].filename(), "live_20240315_120001_002.wav");
    const json_value::Json measured{{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", true}};
    const sdr_wav_header::SdrWavHeader second(recording.files()[1], measured);
    EXPECT_EQ(second.format, "SDR Console");
    EXPECT_EQ(second.center_frequency_hz, 7250000);
    EXPECT_EQ(second.datetimeutc, o.start + std::chrono::seconds(1));
    // 60 000 less the 48 000 of the first file, counted from the file's size as `measured` asks.
    EXPECT_EQ(second.frames, 12000);

    o.format = synth::Format::SdrSharp;  // the band in the name: a new file could not say it
    EXPECT_THROW(live_fixture::GrowingRecording{o}, std::invalid_argument);
}

// Runs the program through the shell with stderr merged into the output; `status` takes pclose's
// wait status, which is 0 only for a normal exit with code 0.
std::string run(const std::string& arguments, int* status)
{
    std::string output;
    FILE* pipe = ::popen((std::string(OSTRELA_LIVE_FIXTURE) + " " + arguments + " 2>&1").c_str(), "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    *status = ::pclose(pipe);
    return output;
}

TEST_F(LiveFixtureTest, ProgramTellsEachFileAndItsCommandLine)
{
    int status = 0;
    const std::string help = run("--help", &status);
    EXPECT_EQ(status, 0);
    for (const char* option : {"--out", "--format", "--seconds", "--file-seconds", "--keep-files", "--speed", "--start"})
        EXPECT_NE(help.find(option), std::string::npos) << option;

    const std::string out = run("--out " + dir.string() + " --rate 48000 --seconds 2.5 --file-seconds 1 --speed 0"
                                " --start 2024-03-15T12:00:05",
                                &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::vector<std::string> files;
    std::string word, path, last;
    // Output is read as pairs of words, so a path must hold no blanks. 2.5 s at 48 000 Hz make 120
    // 000 frames in three files, the last half full.
    while (lines >> word >> path) {
        if (word == "file")
            files.push_back(path);
        last = word + " " + path;
    }
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(last, "done 120000");
    EXPECT_EQ(sdr_wav_header::SdrWavHeader(files[0]).datetimeutc, utc("2024-03-15 12:00:05"));

    run("--rate 48000", &status);
    EXPECT_NE(status, 0);
}

}  // namespace
