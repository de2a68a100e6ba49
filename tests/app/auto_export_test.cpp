// The batch import writes the overview pages of each new analysis beside it.
#include "synth.h"
#include "test_deadline.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing log shows as empty text in a
// failure message and not as an error of its own.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status;
    std::string error_output;
};

// Imports rec/ with the headless batch importer, HOME in `home`.
Outcome import(const fs::path& home)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    // The child starts from the test's own environment, so these two are taken out lest settings
    // of the calling shell change how the program runs.
    env.remove("OSTRELA_DEV");
    env.remove("QT_QPA_PLATFORM");
    env.insert("HOME", QString::fromStdString(home.string()));
    program.setProcessEnvironment(env);
    // The log file and the path rec on the command line are relative, so both resolve inside the
    // temporary home.
    program.setWorkingDirectory(QString::fromStdString(home.string()));
    program.start(OSTRELA_EXECUTABLE,
                  {"--nogui", "--logfile=batch.log", "-import=f10k,path=rec,time_interval_ms=2500,title=Night"});
    EXPECT_TRUE(program.waitForFinished(test_deadline::left_ms()));
    return {program.exitCode(), program.readAllStandardError().toStdString()};
}

class AutoExport : public testing::Test {
protected:
    void SetUp() override
    {
        synth::Recording r;
        r.signal.sampling_rate_hz = 125000;
        // 26 s at 125 kHz; with the import's interval of 2500 ms that makes 10.4 intervals, so ten
        // whole ones fit.
        r.signal.frames = 125000 * 26;
        r.signal.tones = {{0, 0.3}, {20000, 0.05}};
        r.signal.noise_rms = 0.001;
        recording = synth::write_recording(home.path() / "rec", r);
        document = recording.parent_path() / (recording.stem().string() + "_f10k.orl");
        page = recording.parent_path() / (recording.stem().string() + "_f10k_analysis_10k.png");
    }
    TempDir home;
    fs::path recording, document, page;
};

TEST_F(AutoExport, PagesBesideTheNewDocument)
{
    const Outcome run = import(home.path());
    EXPECT_EQ(run.status, 0) << read_text(home.path() / "batch.log");
    EXPECT_EQ(run.error_output, "");
    ASSERT_TRUE(fs::exists(document));
    const QImage image(QString::fromStdString(page.string()));
    ASSERT_FALSE(image.isNull());
    // 140 is a multiple of 7, so the check comes down to 34 % 7 = 6: it holds for a page of any
    // number of channels, as long as 34 pixels are left over beside them.
    EXPECT_EQ(image.width() % 7, (140 + 34) % 7);  // channels of 7 pixels, scales and three averages
}

TEST_F(AutoExport, APageThatCannotBeWrittenIsLoggedAndTheDocumentStays)
{
    // A folder standing under the page's name makes the write fail whatever the user's
    // permissions, even for root.
    fs::create_directories(page);
    const Outcome run = import(home.path());
    const std::string log = read_text(home.path() / "batch.log");
    EXPECT_TRUE(fs::exists(document)) << log;
    EXPECT_NE(log.find("  Could not write rec/" + page.filename().string() + ": "), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(page));
    EXPECT_EQ(run.error_output, "");
}

} // namespace
