// The developer page writer run as reviewers run it.
#include "overview/export_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Starts the page writer as a separate process and judges it from outside, by its exit status, its
// standard output and the images it leaves. One document is exported three times: into a folder of
// its own, beside the document with log marks, and with an analysis that is refused.
struct Outcome {
    int status;
    std::string out;
};

Outcome export_pages(const QStringList& args)
{
    QProcess program;
    program.start(OSTRELA_EXPORT_PAGES, args);
    // Waits at most 60 s; the exit code and the output are read only afterwards.
    EXPECT_TRUE(program.waitForFinished(60000));
    return {program.exitCode(), program.readAllStandardOutput().toStdString()};
}

TEST(ExportPages, EveryPageOfADocumentIntoAFolder)
{
    TempDir tmp;
    export_fixture::Spec spec;
    // Two channels, which is what gives the `_ch1` and `_ch2` pages looked for below.
    spec.dual = true;
    auto d = export_fixture::document(spec);
    d["general"]["have_calibration"] = true;
    d["calibration"].push_back({{"command", "calibration"},
                                {"date", export_fixture::minute(0)},
                                {"deviation_absolute", 1.0},
                                {"deviation_linear", 0.1}});
    const fs::path doc = tmp.path() / "night.orl";
    export_fixture::write(doc, d);
    std::ofstream(tmp.path() / "logs.txt") << "600;2024-03-15 22:20;Station\n";
    const fs::path out = tmp.path() / "out";

    const Outcome all = export_pages({QString::fromStdString(doc.string()), QString::fromStdString(out.string())});
    EXPECT_EQ(all.status, 0) << all.out;
    const std::string o = out.string() + "/night";
    // The whole output is compared. It names three pages, while five are looked for below: the two
    // single channel pages are stored without a line of their own.
    EXPECT_EQ(all.out, "written: " + o + "_analysis_10k.png\nwritten: " + o + "_analysis_10k_noise_map.png\nwritten: " + o +
                           "_sdr_clock_compensation_analysis.png\n");
    for (const char* page : {"_analysis_10k_ch1.png", "_analysis_10k_ch2.png", "_analysis_10k.png",
                             "_analysis_10k_noise_map.png", "_sdr_clock_compensation_analysis.png"})
        EXPECT_FALSE(QImage(QString::fromStdString(o + page)).isNull()) << page;
    EXPECT_FALSE(fs::exists(out / "night.orl"));

    // Without an output folder the page lands beside the document. Selection "b" shows in the name
    // as `_ch2`, the log file as `_logs`.
    const Outcome logs = export_pages({QString::fromStdString(doc.string()), "--selection", "b", "--logs",
                                       QString::fromStdString((tmp.path() / "logs.txt").string())});
    EXPECT_EQ(logs.status, 0) << logs.out;
    EXPECT_TRUE(logs.out.starts_with("written: " + (tmp.path() / "night_analysis_10k_ch2_logs.png").string() + "\n"))
        << logs.out;

    // An analysis it can't export ends with status 1, and the reason is on standard output, not
    // only on standard error.
    const Outcome spectrum = export_pages({QString::fromStdString(doc.string()), "--analysis", "analysis_spectrum"});
    EXPECT_EQ(spectrum.status, 1);
    EXPECT_TRUE(spectrum.out.starts_with("failed: Unsupported analysis \"analysis_spectrum\"\n")) << spectrum.out;
}

} // namespace
