// The log editor and the logbook it keeps logs in.
#include "base/json_writer.h"
#include "logbook/logbook_container.h"
#include "panels/log_widget.h"
#include "temp_dir.h"
#include "ui/gui_popup.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

namespace fs = std::filesystem;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;

namespace {

TEST(LogWidget, SaveKeepsTheLogAndAFrequencyThatIsNoneIsRefused)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    LogbookContainer logbook(dir.path() / "logbook.json");
    QWidget window;
    window.resize(1200, 800);
    gui::PopupHost host(&window);
    gui::PopupHost::set_default_host(&host);
    std::vector<std::string> commands;
    LogEntry entry;
    entry.frequency_khz = 999;
    entry.date = helpers::string_to_date("2024-03-15 18:05:00.000000");
    log_widget::LogWidget editor([&](const std::string& c, const nlohmann::ordered_json&) {
        commands.push_back(c);
        return nlohmann::ordered_json();
    }, logbook, entry, false, &window);
    for (const char* bad : {"abc", "0", "-5", "inf", "nan", "1e400"}) {
        editor.frequency()->setText(bad);
        editor.save_button()->click();
        ASSERT_NE(host.frontmost(), nullptr) << bad;
        EXPECT_EQ(host.frontmost()->title().toStdString(), "Illegal Input");
        delete host.frontmost();
    }
    EXPECT_TRUE(commands.empty());
    EXPECT_FALSE(fs::exists(logbook.logbook_path));
    editor.frequency()->setText("999.5");
    editor.station()->setText("NHK");
    editor.remarks()->setText("ID at the hour");
    // the file cannot be written: the error is shown, the editor stays
    const fs::path blocker = logbook.logbook_path.string() + ".tmp";
    fs::create_directories(blocker / "inside");
    editor.save_button()->click();
    ASSERT_NE(host.frontmost(), nullptr);
    EXPECT_EQ(host.frontmost()->title().toStdString(), "Error");
    delete host.frontmost();
    EXPECT_TRUE(commands.empty());
    // saved again once it can be: one log, not two
    fs::remove_all(blocker);
    editor.save_button()->click();
    EXPECT_EQ(commands, std::vector<std::string>{"saved"});
    EXPECT_EQ(logbook.log_list.size(), 1u);
    const auto saved = json_writer::load_file(logbook.logbook_path);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["station"], "NHK");
    EXPECT_EQ(saved[0]["frequency_khz"], 999.5);
    EXPECT_EQ(saved[0]["details"], "ID at the hour");
    editor.discard_button()->click();
    EXPECT_EQ(commands.back(), "close");
    gui::PopupHost::set_default_host(nullptr);
}

} // namespace
