// The log editor and the stand-in logbook it keeps logs in.
#include "base/json_writer.h"
#include "logbook/logbook_container.h"
#include "panels/log_widget.h"
#include "temp_dir.h"
#include "ui/gui_popup.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace fs = std::filesystem;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;

namespace {

std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        found.push_back(e.path());
    return found;
}

TEST(LogbookContainer, KeepsEachLogInAFileOfItsOwnAndRefusesFrequenciesThatAreNone)
{
    TempDir dir;
    LogbookContainer logbook(dir.path() / "logs");
    LogEntry entry;
    entry.frequency_khz = 9580.123;
    entry.station = "Radio Australia";
    entry.date = helpers::string_to_date("2024-03-15 18:05:00.000000");
    const auto first = logbook.add(entry);
    const auto second = logbook.add(entry);  // the same moment: kept beside it
    EXPECT_NE(first, second);
    EXPECT_EQ(files_in(dir.path() / "logs").size(), 2u);
    const auto record = json_writer::load_file(first);
    EXPECT_EQ(record["frequency_khz"], 9580.123);
    EXPECT_EQ(record["station"], "Radio Australia");
    EXPECT_EQ(record["date"], "2024-03-15 18:05:00.000000");
    for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        entry.frequency_khz = bad;
        EXPECT_THROW(logbook.add(entry), std::invalid_argument) << bad;
    }
    EXPECT_EQ(files_in(dir.path() / "logs").size(), 2u);
}

TEST(LogWidget, SaveKeepsTheLogAndAFrequencyThatIsNoneIsRefused)
{
    TempDir dir;
    QWidget window;
    window.resize(1200, 800);
    gui::PopupHost host(&window);
    gui::PopupHost::set_default_host(&host);
    std::vector<std::string> commands;
    LogEntry entry;
    entry.frequency_khz = 999;
    log_widget::LogWidget editor([&](const std::string& c, const nlohmann::ordered_json&) {
        commands.push_back(c);
        return nlohmann::ordered_json();
    }, LogbookContainer(dir.path()), entry, false, &window);
    for (const char* bad : {"abc", "0", "-5", "inf", "nan"}) {
        editor.frequency()->setText(bad);
        editor.save_button()->click();
        ASSERT_NE(host.frontmost(), nullptr) << bad;
        EXPECT_EQ(host.frontmost()->title().toStdString(), "Illegal Input");
        delete host.frontmost();
    }
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(files_in(dir.path()).empty());
    editor.frequency()->setText("999.5");
    editor.station()->setText("NHK");
    editor.save_button()->click();
    EXPECT_EQ(commands, std::vector<std::string>{"saved"});
    ASSERT_EQ(files_in(dir.path()).size(), 1u);
    EXPECT_EQ(json_writer::load_file(files_in(dir.path())[0])["station"], "NHK");
    editor.discard_button()->click();
    EXPECT_EQ(commands.back(), "close");
    gui::PopupHost::set_default_host(nullptr);
}

} // namespace
