/*
 * Runs the synth program through the shell, checks the header of the raw IQ file it leaves in the
 * test's folder, and compares the samples read back with those the library computes from a Signal
 * filled in by hand. The command line and that Signal describe the same recording, so a change to
 * one needs the same change to the other.
 */
#include "recordings/sdr_data_file.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class SynthProgramTest : public TempDirTest {};

// The program writes what the library writes for the same options.
TEST_F(SynthProgramTest, WritesTheRecordingItIsAskedFor)
{
    const std::string command = std::string(OSTRELA_SYNTH_EXECUTABLE) +
                                " --format iq --kind PCM_24 --channels 2 --rate 96000 --frames 500"
                                " --tone 1000,0.5,0.25 --tone -3000,0.25,0,1 --noise 0.01 --seed 9"
                                " --center 6070000 --start 2024-03-15T18:00:00 --out " + dir.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto path = dir / "iq_pcm24_ch2_cf6070000_sr96000_dt20240315-180000z.raw";
    const sdr_wav_header::SdrWavHeader h(path);
    ASSERT_EQ(h.format, "raw_iq");
    EXPECT_EQ(h.frames, 500);
    EXPECT_EQ(h.center_frequency_hz, 6070000);

    synth::Signal s;
    s.sampling_rate_hz = 96000;
    s.num_iq_channels = 2;
    // The first --tone gives three values and takes -1 as its fourth here; the second gives all
    // four.
    s.tones = {{1000, 0.5, 0.25, -1}, {-3000, 0.25, 0, 1}};
    s.noise_rms = 0.01;
    s.seed = 9;
    auto reader = sdr_data_file::get_data_file(path, *h.format, nullptr);
    reader->seek(0);
    const auto got = reader->read(500, "ab");
    EXPECT_EQ(std::vector<float>(got.values().begin(), got.values().end()), synth::expected(s, synth::SampleKind::PCM_24, 0, 500));

    EXPECT_NE(std::system((std::string(OSTRELA_SYNTH_EXECUTABLE) + " --format p22 --kind PCM_16 --out " + dir.string() +
                           " 2> /dev/null").c_str()),
              0);
}
