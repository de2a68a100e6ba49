// The SDR Device page of File Monitor: its Browse lists the recordings File
// Monitor can follow, described from their headers.
#include "live_dialog_fixture.h"

#include "analysis/import_generator.h"
#include "devices/file_monitor.h"
#include "synth.h"
#include "ui/dialog_file_browser.h"
#include "folder_readings.h"

#include <fstream>

namespace {

namespace fb = dialog_file_browser;

// Adds to the dialog fixture the check File Monitor uses for a recording's geometry.
class DevicePage : public LiveDialogTest {
protected:
    // Runs after the base constructor and before a test opens the dialog, so the page finds the
    // check already in place.
    DevicePage() { file_monitor::set_geometry_check(&import_generator::build_geometry); }
};

// Three files show the three outcomes: described, listed as an error, and left out.
TEST_F(DevicePage, BrowseListsWhatFileMonitorCanFollow)
{
    const auto folder = home.path() / "sdr";
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.signal.sampling_rate_hz = 2000000;
    r.signal.frames = 100;
    r.center_frequency_hz = 1000000;
    r.file_name = "rec.raw";
    synth::write_recording(folder, r);
    // The .wav is listed for its ending and fails when its header is read; the .txt is dropped by
    // its ending.
    std::ofstream(folder / "notes.wav") << "not a recording";
    std::ofstream(folder / "notes.txt") << "not listed";
    store("FILE_MONITOR", {{"monitor_path", folder.string()}, {"analysis_type", "f10k"}});
    open();
    show_page("SDR Device");
    QPushButton* browse = nullptr;
    // The button is found by its caption, so a changed caption ends in the assertion below.
    for (auto* b : dialog()->findChildren<QPushButton*>())
        if (b->text() == "Browse...")
            browse = b;
    ASSERT_NE(browse, nullptr);
    browse->click();
    tick();
    auto* browser = w.front() ? dynamic_cast<fb::FileBrowser*>(w.front()->content()) : nullptr;
    ASSERT_NE(browser, nullptr);
    // Descriptions arrive after the list itself; comparing before the reading has finished could
    // see entries without them.
    settle_reading(fb::detail::readings(), [browser] { return browser->reading(); });
    // Keyed by file name, so the order of the list does not matter. The bool is the entry's error
    // flag.
    std::map<std::string, std::pair<std::string, bool>> listed;
    for (const auto& e : browser->file_list())
        listed[e.name] = {e.description, e.error};
    EXPECT_EQ(listed, (std::map<std::string, std::pair<std::string, bool>>{
                          {"rec.raw", {"Linrad 1 MHz 2 MSPS", false}}, {"notes.wav", {"Incompatible File", true}}}));
}

// The recording followed is named on the page's one line, in its own
// direction before the program's words.
TEST_F(DevicePage, TheRecordingsNameIsShownOnOneLineInItsOwnDirection)
{
    const auto folder = home.path() / "sdr";
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.signal.sampling_rate_hz = 2000000;
    r.signal.frames = 100;
    r.center_frequency_hz = 1000000;
    // U+202E turns the text after it right to left, and the newline would break the line in two.
    r.file_name = "\u202erec\nx.raw";
    synth::write_recording(folder, r);
    // Here the path names the recording itself, not its folder as in the test above.
    store("FILE_MONITOR", {{"monitor_path", (folder / r.file_name).string()}, {"analysis_type", "f10k"}});
    open();
    show_page("SDR Device");
    std::vector<std::string> notes;
    for (auto* label : dialog()->findChildren<QLabel*>())
        if (label->text().contains("Linrad"))
            notes.push_back(label->text().toStdString());
    ASSERT_EQ(notes.size(), 1u);
    // U+2068 and U+2069 isolate the name, so its override cannot turn ": Linrad" around. The
    // newline appears as the visible sign U+240A.
    EXPECT_TRUE(notes[0].starts_with("\u2068\u202erec\u240ax.raw\u2069: Linrad, ")) << notes[0];
}

}  // namespace
