// The developer renderer run as reviewers run it, on documents the test writes.
#include "base/json_writer.h"

#include "temp_dir.h"

#include "orl_fixture.h"

#include <gtest/gtest.h>

#include "base/json_value.h"

#include <QImage>
#include <QProcess>

#include <fstream>

namespace {

using Value = json_value::Json;
namespace fs = std::filesystem;

// Builds one line of the document from signal-to-noise values, one per channel. The noise is fixed
// at -120, so a value of 35 is stored as signal -85 and the difference gives 35 back.
Value row(const std::string& time, std::vector<double> snr, bool new_block = false)
{
    Value signal = Value::array(), noise = Value::array();
    for (double s : snr) {
        signal.push_back(s - 120);
        noise.push_back(-120.0);
    }
    return {{"date", "2024-03-15 " + time + ".000000"}, {"new_block", new_block}, {"signal", signal}, {"noise", noise}};
}

// A one-channel f10k document starting at 530 kHz, contrast (3, 15, 30).
fs::path write_document(const fs::path& dir, const Value& rows, int channels)
{
    // channels has to match the number of values in each row. With 3 channels khz_last is 530 + 10
    // * 2 = 550, the columns are 530, 540 and 550 kHz, and the hidden 540 is the middle one.
    const Value d = {
        {"id", "ostrela data file v1"},
        {"ostrela_version", 2434},
        {"analysis_list", {"analysis_10k"}},
        {"general", orl_general_block(dir.string())},
        {"calibration", Value::array()},
        {"file_list",
         {{{"name", "a.wav"}, {"date", "2024-03-15 09:00:00.000000"}, {"num_frames", 2000}, {"time_gap_seconds", 0}},
          {{"name", nullptr}, {"date", "2024-03-15 12:00:00.000000"}, {"num_frames", 0}}}},
        {"averages", Value::array()},
        {"analysis_10k",
         {{"data", rows},
          {"khz_first", 530},
          {"khz_last", 530 + 10 * (channels - 1)},
          {"khz_per_channel", 10},
          {"contrast_minimum", 3},
          {"contrast_highlight", 15},
          {"contrast_maximum", 30},
          {"hidden_channels_khz", {540}}}},
    };
    const fs::path path = dir / "fixture.orl";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a renderer opens it.
    std::ofstream(path) << d.dump();
    return path;
}

// Returns the exit code, or -1 after a crash. err is replaced on each call, so a message found in
// it belongs to the latest run.
int render(const QStringList& args, std::string* err = nullptr)
{
    QProcess p;
    p.start(OSTRELA_RENDER, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    if (err)
        *err = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Drops the alpha byte; the expected colours are masked in the same way, so only red, green and
// blue are compared.
QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

TEST(Render, LevelsColoursGapsAndStrips)
{
    TempDir dir;
    // The third row comes almost 20 minutes after the second and is marked as a new block, which
    // is what makes the gap in the picture.
    const Value rows = {row("10:00:00", {10, 35, 20}), row("10:00:10", {16, 35, 40}),
                        row("10:20:00", {15, 35, 30}, true)};
    const fs::path doc = write_document(dir.path(), rows, 3);
    const fs::path out = dir.path() / "out";
    std::string err;
    ASSERT_EQ(render({QString::fromStdString(doc.string()), QString::fromStdString(out.string())}, &err), 0) << err;

    const QImage y8(QString::fromStdString((out / "analysis_10k-a-y8-wide.png").string()));
    ASSERT_EQ(y8.size(), QSize(21, 67));
    EXPECT_EQ(at(y8, 3, 0), qRgb(132, 132, 132) & 0xFFFFFF);
    // This channel holds 35, above the contrast maximum, and shows the colour of a hidden channel
    // all the same.
    EXPECT_EQ(at(y8, 7 + 3, 0), qRgb(63, 47, 0) & 0xFFFFFF) << "hidden channel";
    EXPECT_EQ(at(y8, 14 + 3, 0), qRgb(0, 255, 0) & 0xFFFFFF);
    // The same channel and line as the check before, but near the column's edge, where the green
    // is darker than in its middle.
    EXPECT_EQ(at(y8, 14 + 1, 0), qRgb(0, 65, 0) & 0xFFFFFF);
    // A value of 16 lies just above the highlight of 15 and is green.
    EXPECT_EQ(at(y8, 3, 1), qRgb(0, 246, 0) & 0xFFFFFF);
    for (int line : {2, 40, 65})
        EXPECT_EQ(at(y8, 5, line), qRgb(60, 60, 60) & 0xFFFFFF) << line;
    // Exactly 15 is still grey; the change to green comes above the highlight.
    EXPECT_EQ(at(y8, 3, 66), qRgb(227, 227, 227) & 0xFFFFFF);

    // zoom 4 pools rows 0 and 1; the block of row 2 waits for its pair
    const std::pair<int, int> heights[] = {{32, 268}, {16, 134}, {4, 1}};
    for (const auto& [zoom, lines] : heights) {
        const QImage level(
            QString::fromStdString((out / ("analysis_10k-a-y" + std::to_string(zoom) + "-narrow.png")).string()));
        EXPECT_EQ(level.size(), QSize(9, lines)) << zoom;
    }
    EXPECT_FALSE(fs::exists(out / "analysis_10k-a-y2-wide.png"));
    const QImage top(QString::fromStdString((out / "analysis_10k-scale-top.png").string()));
    EXPECT_EQ(top.size(), QSize(13 * 7, 30));
    const QImage left(QString::fromStdString((out / "analysis_10k-scale-left.png").string()));
    EXPECT_EQ(left.width(), 50);
    // The scale on the left has to reach down at least as far as the picture's 67 lines.
    EXPECT_GE(left.height(), 67);
}

TEST(Render, RefusesWhatItCannotDraw)
{
    TempDir dir;
    // The explicit array keeps the single row a list of rows.
    const fs::path doc = write_document(dir.path(), Value::array({row("10:00:00", {10})}), 1);
    const QString out = QString::fromStdString((dir.path() / "out").string());
    const QString d = QString::fromStdString(doc.string());
    std::string err;
    // A well-formed request for something the document does not hold ends with 1. A command line
    // that is wrong in itself, such as selection "x" or no output folder, ends with 2, and a
    // missing document counts as the first kind.
    EXPECT_EQ(render({d, out, "--analysis", "analysis_9k"}, &err), 1);
    EXPECT_NE(err.find("no grid 'analysis_9k'"), std::string::npos) << err;
    EXPECT_EQ(render({d, out, "--selection", "b"}, &err), 1);
    EXPECT_NE(err.find("no selection 'b'"), std::string::npos) << err;
    EXPECT_EQ(render({d, out, "--selection", "x"}, &err), 2);
    EXPECT_EQ(render({d}, &err), 2);
    EXPECT_EQ(render({QString::fromStdString((dir.path() / "missing.orl").string()), out}, &err), 1);
}

} // namespace
