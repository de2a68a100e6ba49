// The Spectrum dump program run as reviewers run it, on recordings the test writes.
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

namespace {

namespace fs = std::filesystem;

// Runs the program and gives its exit code; a caller passes a pointer just for the stream it wants
// to look at.
int dump(const QStringList& args, QString* out = nullptr, QString* err = nullptr)
{
    QProcess p;
    p.start(SPECTRUM_DUMP, args);
    p.waitForFinished(120000);
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

// Two channels at 250 kHz for 20 s: a tone on A 20 kHz above the centre,
// one on B 35 kHz below it.
fs::path recording(const fs::path& dir)
{
    // The last value of a tone is its channel, 0 for A and 1 for B. The weak noise gives the
    // picture a background to compare the tones with.
    synth::Recording r;
    r.format = synth::Format::Rcvr;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = 250000;
    r.signal.num_iq_channels = 2;
    r.signal.frames = 20 * 250000;
    r.signal.tones = {{20000, 0.05, 0, 0}, {-35000, 0.02, 0, 1}};
    r.signal.noise_rms = 0.001;
    return synth::write_recording(dir, r);
}

} // namespace

TEST(SpectrumDump, HelpAndWrongArguments)
{
    QString out, err;
    EXPECT_EQ(dump({"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("usage: spectrum_dump"));
    // x.wav does not exist either, yet the code is 2 and not 1: the arguments are checked before
    // the recording is opened.
    EXPECT_EQ(dump({"x.wav"}, nullptr, &err), 2);
    EXPECT_TRUE(err.contains("no output given"));
    EXPECT_EQ(dump({"x.wav", "-o", "y.png", "--level", "10"}, nullptr, &err), 2);
    EXPECT_TRUE(err.contains("--level takes 2 numbers"));
    const TempDir dir;
    EXPECT_EQ(dump({QString::fromStdString((dir.path() / "missing.wav").string()), "-o",
                    QString::fromStdString((dir.path() / "y.png").string())},
                   nullptr, &err),
              1);
    // The failed run must not leave an empty or partial picture.
    EXPECT_FALSE(fs::exists(dir.path() / "y.png"));
}

TEST(SpectrumDump, BaseAndZoomedLevels)
{
    const TempDir dir;
    const QString wav = QString::fromStdString(recording(dir.path()).string());
    QString out;
    ASSERT_EQ(dump({wav, "--info"}, &out), 0);
    EXPECT_TRUE(out.contains("r0 100 Hz, s0 0.1 s, f0 875000 Hz")) << out.toStdString();

    const QString base = QString::fromStdString((dir.path() / "base.png").string());
    ASSERT_EQ(dump({wav, "-o", base}), 0);
    const QImage image(base);
    // 250 kHz in steps of 100 Hz make 2500 steps and so 2501 columns with both ends; 20 s in steps
    // of 0.1 s make 200 lines.
    ASSERT_EQ(image.width(), 2501);
    ASSERT_EQ(image.height(), 200);
    // The tones stand out from the noise around them, each in its channel's colour.
    const QColor a = image.pixelColor(1450, 100);
    // A column is (frequency - 875000) / 100. Tone A at 1020 kHz is column 1450, tone B at 965 kHz
    // is column 900, and column 1300 at 1005 kHz holds noise alone.
    const QColor noise = image.pixelColor(1300, 100);
    // value() is the largest of red, green and blue, so brightness can be compared between
    // different hues.
    EXPECT_GT(a.value(), noise.value() + 100);
    const QColor tone_b = image.pixelColor(900, 100);
    EXPECT_GT(tone_b.value(), noise.value() + 100);
    EXPECT_NE(a.rgb(), tone_b.rgb());

    const QString zoom = QString::fromStdString((dir.path() / "zoom.png").string());
    // At 10 Hz a column, column 14400 is 875000 + 144000 = 1019000 Hz. Column 100 of the cut-out
    // is then the tone, and column 20, at 1019200 Hz, is beside it.
    ASSERT_EQ(dump({wav, "--level", "10,0.1", "--columns", "14400:200", "--lines", "50:30", "--channels", "a", "-o", zoom}), 0);
    const QImage part(zoom);
    ASSERT_EQ(part.width(), 200);
    ASSERT_EQ(part.height(), 30);
    EXPECT_GT(part.pixelColor(100, 10).value(), part.pixelColor(20, 10).value() + 100);  // 1 020 000 Hz
}
