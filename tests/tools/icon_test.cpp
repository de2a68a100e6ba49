// The icon the desktop entry names is in the build tree's resources, drawn
// by ostrela-icon.
#include "base/osapi_directories_start_menu.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSet>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

// Follows the icon from the desktop entry's text to the image file in the build tree and checks
// that a real picture is there, then runs the drawing tool itself with good and bad arguments. The
// first test needs a finished build, since it reads the file that the build drew.
TEST(Icon, TheDesktopEntryNamesTheIconTheBuildDrew)
{
    const fs::path installation = fs::path(OSTRELA_EXECUTABLE).parent_path();
    std::istringstream lines(osapi_directories::desktop_entry_text(installation));
    std::string icon;
    // A match at position 0 makes it a prefix test; `substr(5)` then drops the five characters of
    // "Icon=".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Icon=", 0) == 0)
            icon = line.substr(5);
    ASSERT_EQ(icon, (installation / "resources" / "icon.png").string());
    const QImage image(QString::fromStdString(icon));
    ASSERT_FALSE(image.isNull()) << icon;
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(image.height(), 256);
    // a picture, not a blank: rounded corners left clear, many colours inside
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(128, 128)), 255);
    QSet<QRgb> colours;
    // Every fourth pixel both ways gives 64 * 64 = 4096 samples of the 256 pixel image, enough to
    // count colours.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
}

TEST(Icon, ToolDrawsAnySizeAndRefusesWrongArguments)
{
    TempDir dir;
    const QString out = QString::fromStdString((dir.path() / "i.png").string());
    struct Case {
        QStringList args;
        int status;
        int size;
    };
    // Without a size the tool draws 256 pixels. Wrong arguments end with 2, a folder that does not
    // exist with 1; size 0 marks the cases that must fail.
    for (const Case& c : {Case{{out, "48"}, 0, 48}, Case{{out}, 0, 256}, Case{{out, "8"}, 2, 0},
                          Case{{out, "x"}, 2, 0}, Case{{}, 2, 0},
                          Case{{QString::fromStdString((dir.path() / "no" / "i.png").string())}, 1, 0}}) {
        // Removes the image of the case before, so that the size read below can only come from
        // this run.
        fs::remove(dir.path() / "i.png");
        QProcess tool;
        tool.start(OSTRELA_ICON, c.args);
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), c.status) << c.args.join(" ").toStdString();
        if (c.size) {
            const QImage image(out);
            EXPECT_EQ(image.size(), QSize(c.size, c.size));
        } else {
            EXPECT_FALSE(tool.readAllStandardError().isEmpty());
        }
    }
}
