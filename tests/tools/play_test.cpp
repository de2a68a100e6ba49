// The headless player as reviewers script it: its command line, the failures
// it reports, and the WAV a recording start in the output stage writes.
#include "play.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    int exit_code = -1;
    std::string err;  // the program's own lines, without the sound library's
};

Run play_program(const QStringList& args)
{
    QProcess p;
    p.start(OSTRELA_PLAY, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    Run r{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, {}};
    for (const auto& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith("ostrela-play: "))
            r.err += line.toStdString() + "\n";
    return r;
}

// 192 kS/s around 1000 kHz: a carrier at 999 kHz, 50 % AM with 1 kHz.
fs::path am_recording(const fs::path& dir)
{
    synth::Recording r;
    r.format = synth::Format::AuxiXml;
    r.signal.sampling_rate_hz = 192000;
    r.signal.frames = 192000 * 2;
    r.signal.tones = {{-1000, 0.5}, {-2000, 0.125}, {0, 0.125}};
    return synth::write_recording(dir, r);
}

std::vector<std::string> base_args(std::vector<std::string> extra)
{
    std::vector<std::string> a{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "10", "--out", "o.wav"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

}  // namespace

TEST(PlayArguments, TheReviewersCommandLineParses)
{
    const auto o = play::parse(base_args({"--at", "2024-03-15 18:00:01", "--unpaced"}));
    EXPECT_EQ(o.recording, "rec.wav");
    EXPECT_EQ(o.khz, 999);
    EXPECT_EQ(o.demodulator, "AM");
    EXPECT_EQ(o.seconds, 10);
    EXPECT_EQ(o.out, "o.wav");
    EXPECT_EQ(*o.at, "2024-03-15 18:00:01");
    EXPECT_TRUE(o.unpaced);
    EXPECT_FALSE(o.device);
    EXPECT_EQ(*play::parse(base_args({"--device", "Speakers"})).device, "Speakers");
}

TEST(PlayArguments, BadCommandLinesAreRefusedWithTheirReason)
{
    struct Case {
        std::vector<std::string> args;
        const char* message_start;
    };
    const Case cases[] = {
        {{}, "usage: ostrela-play"},
        {{"rec.wav", "--demodulator", "AM", "--seconds", "1", "--out", "o.wav"}, "--khz needs"},
        {{"rec.wav", "--khz", "abc"}, "--khz needs a number"},
        {{"rec.wav", "--khz", "999", "--demodulator", "XYZ", "--seconds", "1", "--out", "o.wav"}, "--demodulator needs"},
        {{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "0", "--out", "o.wav"}, "--seconds needs"},
        {{"rec.wav", "--khz", "999", "--demodulator", "AM", "--seconds", "1"}, "--out needs"},
        {base_args({"--at", "yesterday"}), "--at needs"},
        {base_args({"--unpaced", "--device", "X"}), "--unpaced runs on the timer"},
        {base_args({"--loud"}), "unknown option --loud"},
        {base_args({"--out"}), "--out needs a value"},
        {base_args({"second.wav"}), "one recording"},
    };
    for (const Case& c : cases) {
        try {
            play::parse(c.args);
            ADD_FAILURE() << c.message_start;
        } catch (const play::UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
}

TEST(PlayProgram, RefusesWhatCannotBePlayedWithOneLine)
{
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto out = (dir.path() / "out.wav").string();
    const QString r = QString::fromStdString(rec.string());
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"--khz", "999"}, 2, "ostrela-play: usage: "},
        {{QString::fromStdString((dir.path() / "none").string()), "--khz", "999", "--demodulator", "AM", "--seconds",
          "1", "--out", QString::fromStdString(out)},
         2, "ostrela-play: no such file or folder: "},
        {{r, "--khz", "1200", "--demodulator", "AM", "--seconds", "1", "--out", QString::fromStdString(out)},
         2, "ostrela-play: 1200 kHz lies outside the recording (904 to 1096 kHz)\n"},
        {{r, "--khz", "999", "--demodulator", "AM", "--seconds", "1", "--out", QString::fromStdString(out), "--at",
          "2030-01-01 00:00:00"},
         2, "ostrela-play: --at 2030-01-01 00:00:00 lies outside the recording\n"},
    };
    for (const Case& c : cases) {
        const auto run = play_program(c.args);
        EXPECT_EQ(run.exit_code, c.code) << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(PlayProgram, ASoundDeviceThatCannotOpenFailsTheStart)
{
    TempDir dir;
    const auto rec = am_recording(dir.path());
    const auto run = play_program({QString::fromStdString(rec.string()), "--khz", "999", "--demodulator", "AM",
                                   "--seconds", "1", "--out",
                                   QString::fromStdString((dir.path() / "out.wav").string()), "--device",
                                   "No such device"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("ostrela-play: Could not open sound device No such device (): ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}
