// The main window frame offscreen on the manual clock: layout, geometry,
// late start-up, loading with its messages, pictures, close sequence, drops
// and the More menu.
#include "base/helpers_dates.h"
#include "analysis/diversity.h"
#include "analysis/info_data.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/perf.h"
#include "base/preferences.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_analysis_selection.h"
#include "overview/dialog_contrast_settings.h"
#include "overview/dialog_setup_analysis.h"
#include "panels/import_config_popup.h"
#include "panels/import_select_popup.h"
#include "panels/database_widget.h"
#include "panels/logbook_widget.h"
#include "panels/notebook_widget.h"
#include "player/channel_settings.h"
#include "overview/spectrum_picture.h"
#include "analysis/analysis_modes.h"
#include "player/dialog_setup_player.h"
#include "player/player_controller.h"
#include "player/player_widget.h"
#include "radio/ostrelaRadio.h"
#include "stations/qth_container.h"
#include "runtime/clock.h"
#include "ui/dialog_panel_base.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_settings.h"
#include "temp_dir.h"
#include "ui/clickable_button.h"
#include "window/dialog_more_options.h"
#include "window/dialog_setup.h"
#include "window/ostrelaWindow.h"
#include "live_fixture.h"
#include "window_frame_fixture.h"
#include "readable_texts.h"
#include "child_run.h"
#include "file_size_limit.h"
#include "base/debug.h"
#include "test_deadline.h"
#include "folder_readings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>

#include <map>
#include <set>
#include <string_view>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ostrelaWindow::OstrelaApp;
using ostrelaWindow::OstrelaWindow;
using window_frame_fixture::Frame;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::document;
using window_frame_fixture::start_with;
using live_fixture::Location;
using live_fixture::StandInReceivers;
using live_fixture::store_perseus;

namespace {

// Distinct colours of the image inside the rectangle.
std::size_t colours_in(const QImage& image, const QRect& rect)
{
    std::set<QRgb> colours;
    // The rectangle is clipped to the picture first, so pixel() gets no point outside of it. A
    // rectangle that lies wholly outside becomes empty and gives 0, a blank area gives 1; the
    // callers therefore ask for more than 1. bottom() and right() of a QRect are the last row and
    // column inside, hence the <= in the loops.
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace

TEST(WindowFrame, LayoutHasTheMenuBarThePlayerColumnAndTheStatusLine)
{
    Frame f;
    f.app.set_option_nostart(true);
    // The manual clock is not moved after this, so the checks below see the window as it was built
    // and shown.
    f.show();
    const char* texts[] = {"Live", "Import", "Load", "Analysis", "Carrier Views", "Database",
                           "Logbook", "Notes", "More", "Setup", "About"};
    auto* bar = f.window->findChild<QWidget*>("menu_bar");
    ASSERT_NE(bar, nullptr);
    std::vector<QPushButton*> buttons;
    // children() holds the direct children in the order they were added, as long as none was
    // raised or lowered, so the place of a button in `buttons` can be compared with its place in
    // `texts`. Children of other kinds are passed over by the cast.
    for (auto* child : bar->children())
        if (auto* b = qobject_cast<QPushButton*>(child))
            buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 11u);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text().toStdString(), texts[i]);
        // These two need an analysis on screen and nothing is loaded here. The test of the command
        // line document sees them enabled once its picture is drawn.
        const bool disabled = buttons[i]->objectName() == "button_analysis" ||
                              buttons[i]->objectName() == "button_carrier_views";
        EXPECT_EQ(buttons[i]->isEnabled(), !disabled) << texts[i];
    }
    // the player panel is the rightmost column
    auto* player = f.window->findChild<QWidget*>("player_widget");
    EXPECT_NE(qobject_cast<player_widget::PlayerWidget*>(player), nullptr);
    EXPECT_EQ(player->width(), 350);
    // right() is the last column inside a widget, so a neighbour that touches the player ends one
    // less than player->x(): with the player at 780 it may reach 779, and 780 would be an overlap.
    // Hidden siblings are left out, as their geometry says nothing about the columns on screen.
    for (auto* sibling : player->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling != player && sibling->isVisible()) {
            EXPECT_LT(sibling->geometry().right(), player->x()) << sibling->objectName().toStdString();
        }
    }
    // Both places for the side panels exist from the start but take no height while they are
    // empty. SidePanelsArePlacedByTheSpareHeightAndWidth checks what they get once a panel is
    // shown.
    EXPECT_EQ(f.window->findChild<QWidget*>("database_widget_space1")->height(), 0);
    EXPECT_EQ(f.window->findChild<QWidget*>("database_widget_space2")->height(), 0);
    EXPECT_EQ(f.window->findChild<QLabel*>("label_status_frequency")->text(), "Ready.");
    for (const char* id : {"label_status_date", "label_status_time", "label_status_fileinfo", "label_status_info"})
        EXPECT_NE(f.window->findChild<QLabel*>(id), nullptr) << id;
    EXPECT_EQ(f.window->windowTitle(), "Ostrela");
}

TEST(WindowFrame, StoredGeometryIsRaisedToTheMinimumAndParkedPositionsIgnored)
{
    // The sizes and positions as they stand in the preferences file, with what the window has to
    // make of them. In the first row 1000 is below the minimum width of 1130 and 600 below the
    // minimum height of 690, so both are raised. The third row keeps a position far to the left as
    // it is, as a negative coordinate by itself is valid. nullopt marks a position that is not to
    // be used.
    const struct {
        const char* size;
        const char* pos;
        QSize expected_size;
        std::optional<QPoint> expected_pos;
    } cases[] = {
        {"[1000, 600]", "[40, 50]", {1130, 690}, QPoint(40, 50)},
        {"[1500, 900]", "[-32000, -32000]", {1500, 900}, std::nullopt},
        {"[1500, 900]", "[-30000, 100]", {1500, 900}, QPoint(-30000, 100)},
        {"[1500, 900]", "[100, -31000]", {1500, 900}, std::nullopt},
    };
    for (const auto& c : cases) {
        Frame f;
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when it is read. The frame's home has already filled the store through
        // set_pref; dropping it afterwards makes build() read this file instead of the values in
        // memory. The order is therefore frame, file, drop, build.
        std::ofstream(osapi_directories::get_preferences_path())
            << R"({"gui": {"size": )" << c.size << R"(, "pos": )" << c.pos << "}}";
        preferences::detail::drop_store();
        f.app.set_option_nostart(true);
        f.window = &f.app.build();
        EXPECT_EQ(f.window->size(), c.expected_size) << c.size;
        if (c.expected_pos)
            EXPECT_EQ(f.window->pos(), *c.expected_pos) << c.pos;
        else
            EXPECT_NE(f.window->pos(), QPoint(-32000, -32000)) << c.pos;
    }
}

TEST(WindowFrame, LateStartupShowsThePopupForAtLeastItsMinimumAndEndsWithTheHint)
{
    Frame f;
    f.show();
    ASSERT_NE(f.front(), nullptr);
    const std::string text = f.front_text();
    EXPECT_NE(text.find("Ostrela"), std::string::npos) << text;
    EXPECT_NE(text.find("Starting..."), std::string::npos) << text;
    EXPECT_EQ(f.window->multiprocessing_pool, nullptr);  // 0.1 s after the popup opened
    f.clock.advance(0.1);
    EXPECT_NE(f.window->multiprocessing_pool, nullptr);
    EXPECT_TRUE(f.window->acceptDrops());
    EXPECT_EQ(f.window->minimumSize(), QSize(1130, 690));
    // Together with the step before, the clock now stands at 1.4 s after the show and the popup is
    // still up; the next step brings it to 1.61 s, past the minimum. Other tests use the same
    // figures: start_up() moves 0.1 s and a further 1.5 s clears the popup.
    f.clock.advance(1.3);
    EXPECT_NE(f.window->startup_popup, nullptr);
    f.clock.advance(0.21);
    EXPECT_EQ(f.window->startup_popup, nullptr);
    EXPECT_EQ(f.front(), nullptr);
    // status_info() moves the clock by one refresh period before it reads the label, so it gives
    // the text of a refresh made after the popup went.
    EXPECT_EQ(f.status_info(), "Press F1 for help.");
}

TEST(WindowFrame, CommandLineDocumentIsDrawnAndNamedInTheTitle)
{
    Frame f;
    f.app.set_load_file(document().string());
    f.start_up();
    // The picture is made by pool workers in real time while the window runs on the manual clock,
    // so no fixed clock step could promise it. run_until moves the clock, lets Qt handle its
    // events and sleeps a little between the looks.
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    EXPECT_EQ(f.window->windowTitle().toStdString(), "Ostrela (" + document().string() + ")");
    EXPECT_TRUE(f.window->widgets().button_analysis->isEnabled());
    EXPECT_TRUE(f.window->widgets().button_carrier_views->isEnabled());
    EXPECT_EQ(f.window->active_analysis_name, "analysis_10k");
    EXPECT_EQ(f.window->iq_channel_selection, "a");
    EXPECT_EQ(preferences::get_pref("load", "path"), document().parent_path().string());

    // the overview: the Lock shown and down, four scales drawn, the corners empty
    const auto* overview = f.window->overview();
    EXPECT_TRUE(overview->button_lock()->isVisible());
    EXPECT_TRUE(overview->button_lock()->isChecked());
    // grab() paints the widget into a pixmap, so this works offscreen. A scale that was not drawn
    // would be a plain area of one colour, and more than one colour is taken as the sign that
    // something is there.
    const QImage shown = f.window->overview()->grab().toImage();
    for (const char* location : {"top", "bottom", "left", "right"})
        EXPECT_GT(colours_in(shown, overview->scale_rect(location)), 1u) << location;
    EXPECT_GT(colours_in(shown, overview->image_container_rect()), 1u);
    EXPECT_EQ(overview->label_time_left(), "");
    EXPECT_EQ(overview->label_time_right(), "");
}

// A folder or a FIFO named like a document, handed over on the command line
// (a file manager opening it): the window's load says what it is, never
// waits on the FIFO, and nothing is loaded.
TEST(WindowFrame, CommandLineFolderOrFifoNamedLikeADocumentIsRefusedInTheWindow)
{
    // `kind` is used word for word in the expected message. An ordinary open of a FIFO for reading
    // blocks until somebody opens it for writing, and nobody does so here, so the kind of the file
    // has to be known before it is opened. The lambdas return void because ASSERT_EQ leaves its
    // function with a plain return.
    const struct {
        const char* kind;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const fs::path named = fs::path(dir.path().toStdString()) / "night.orl";
        c.make(named);
        Frame f;
        f.app.set_load_file(named.string());
        f.start_up();
        ASSERT_TRUE(f.run_until([&] { return f.front_title() == "Error"; })) << f.front_title();
        EXPECT_EQ(f.front_text(), "File " + named.string() + " is " + c.kind + ", not a regular file.");
        f.answer_front();
        // A refusal at the command line leaves the window as if no document had been given: no
        // document object, the bare title, and the window still open for other work.
        EXPECT_EQ(f.window->dc, nullptr);
        EXPECT_EQ(f.window->windowTitle(), "Ostrela");
        EXPECT_TRUE(f.window->isVisible());
    }
}


namespace {

// A folder with the fixture's recording and no document.
fs::path recordings_only(const fs::path& folder)
{
    // Only the .wav files are taken, so the folder looks as if it had not been imported yet.
    // copy_file is called without an overwrite option and throws for a name that is already there,
    // so the target has to be free of these recordings. Note that the fixture's document is made
    // on the first call of document().
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(document().parent_path()))
        if (e.path().extension() == ".wav")
            fs::copy_file(e.path(), folder / e.path().filename());
    return folder;
}

// Lets the open recording selection read its folder (before the manual
// clock runs longer than a reading shows no progress).
void settle_selection()
{
    // A failed ASSERT leaves this helper and not the test that called it. The callers therefore
    // look at the front popup again before they go on to its buttons.
    ASSERT_NE(import_select_popup::open_popup(), nullptr);
    const auto* content =
        qobject_cast<import_select_popup::ImportSelectDialog*>(import_select_popup::open_popup()->content());
    settle_reading(import_select_popup::detail::readings(), [content] { return content->reading(); });
}

// Confirms the open recording selection and starts the import with f10k.
void confirm_import(Frame& f)
{
    // The path of an import through the popups: the selection hands over to the configuration, the
    // configuration to nothing. After the start button no popup is in front until the clock moves,
    // so callers advance it before they look for the progress popup. The folder has to be read
    // before btn_import is pressed, as the import takes the recordings that the selection has
    // listed.
    settle_selection();
    ASSERT_EQ(f.front(), import_select_popup::open_popup());
    f.front()->content()->findChild<QPushButton*>("btn_import")->click();
    ASSERT_EQ(f.front(), import_config_popup::open_popup());
    f.front()->content()->findChild<QPushButton*>("analysis_f10k")->click();
    f.front()->content()->findChild<QPushButton*>("btn_start_import")->click();
    ASSERT_EQ(f.front(), nullptr) << f.front_title() << ": " << f.front_text();
}

} // namespace

TEST(WindowFrame, RefusedLoadsSayWhyAndLeaveNothingOnScreen)
{
    QTemporaryDir dir;
    const fs::path truncated = fs::path(dir.path().toStdString()) / "truncated.orl";
    {
        std::ifstream in(document());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The first half of a JSON document lacks its closing brackets, so the parser has to fail
        // on it although the file itself can be read and written.
        std::ofstream(truncated) << text.substr(0, text.size() / 2);
    }
    const fs::path nothing_to_show = fs::path(dir.path().toStdString()) / "empty" / "nothing.orl";
    {
        // no grid listed, and no recording beside it for a view of the samples
        auto document_json = json_writer::load_file(document());
        document_json["analysis_list"] = json_value::Json::array();
        fs::create_directories(nothing_to_show.parent_path());
        std::ofstream(nothing_to_show) << json_writer::dumps(document_json);
    }
    const std::string missing = (fs::path(dir.path().toStdString()) / "missing.orl").string();
    // The first two rows are refused by load_callback's checks of access, the last two once the
    // load has begun, which shows in the title. /proc/self/status can be read, but no file can be
    // made in its folder even by root, so the write check fails whoever runs the tests.
    const struct {
        std::string path;
        std::string title;
        std::string text;
    } cases[] = {
        {missing, "Load Error", "No read access to " + missing},
        {"/proc/self/status", "Load Error", "No write access to path /proc/self"},
        {truncated.string(), "Error loading " + truncated.string(), "Incompatible or corrupt file"},
        {nothing_to_show.string(), "Error loading " + nothing_to_show.string(),
         "The analysis holds nothing that can be shown."},
    };
    for (const auto& c : cases) {
        Frame f;
        // Each case starts with a good analysis on screen, to see what the failed load leaves of
        // it. The copy overwrites what is there, so one folder serves the four rounds.
        start_with(f, copy_of_document(fs::path(dir.path().toStdString()) / "good"));
        f.window->load_callback(c.path);
        f.clock.advance(0.1);
        EXPECT_EQ(f.front_title(), c.title) << c.path;
        EXPECT_NE(f.front_text().find(c.text), std::string::npos) << f.front_text();
        f.answer_front();
        if (c.title == "Load Error") {
            // refused before anything was touched
            EXPECT_NE(f.window->dc, nullptr);
            continue;
        }
        // The former analysis has been given up by the time the new document turns out to be
        // useless. What hung on it has to be gone with it: the title, the document, its path, the
        // companion data, the chosen view with its interface, the enabled button and the picture.
        // A part left behind would refer to an analysis that is no longer there.
        EXPECT_EQ(f.window->windowTitle(), "Ostrela");
        EXPECT_EQ(f.window->dc, nullptr);
        EXPECT_FALSE(f.window->csv_path);
        EXPECT_EQ(f.window->info_data, nullptr);
        EXPECT_FALSE(f.window->active_analysis_name);
        EXPECT_EQ(f.window->analysis_interface_regular, nullptr);
        EXPECT_FALSE(f.window->widgets().button_analysis->isEnabled());
        EXPECT_FALSE(f.window->overview()->have_image());
    }
}

TEST(WindowFrame, DocumentGoneWhenTheLoadRunsKeepsTheAnalysisOnScreen)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString());
    Frame f;
    start_with(f, copy_of_document(folder / "a"));
    const fs::path other = copy_of_document(folder / "b");
    f.window->load_callback(other.string());
    // The document goes between the two halves of a load. load_callback has already found it
    // readable, and the load itself runs on the clock step below, so the second half has to cope
    // with a file that is gone. Removed one line earlier, it would give "No read access to" under
    // the title "Load Error", as the test above shows.
    fs::remove(other);
    f.clock.advance(0.1);
    EXPECT_EQ(f.front_title(), "Error");
    EXPECT_EQ(f.front_text(), "File " + other.string() + " was not found.");
    f.answer_front();
    // The path and the picture are still those of folder "a": the missing file was noticed before
    // the analysis on screen was given up.
    EXPECT_EQ(f.window->csv_path, (folder / "a" / document().filename()).string());
    EXPECT_TRUE(f.window->overview()->have_image());
}

TEST(WindowFrame, CloseWritesTheCompanionFileThenThePreferencesAndClosesOnce)
{
    QTemporaryDir dir;
    Frame f;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    start_with(f, doc);
    f.window->move(30, 40);
    f.window->close();
    f.window->close();  // ignored while closing
    // Closing has two halves. close() itself writes the companion file and returns with the window
    // still up; the preferences are written and the window goes on a later clock step. The checks
    // up to the clock step see the first half, which is why the preferences file must not exist
    // yet in this new home.
    EXPECT_TRUE(f.window->isVisible());
    const std::string ori = info_data::info_path_for(doc.string());
    const auto companion = json_writer::load_file(ori);
    EXPECT_EQ(companion["selected_analysis"], "analysis_10k");
    EXPECT_EQ(companion["selected_iq_channel_selection"], "a");
    EXPECT_FALSE(fs::exists(osapi_directories::get_preferences_path()));
    f.clock.advance(0.2);
    EXPECT_FALSE(f.window->isVisible());
    // The store in memory has the new values anyway. Dropping it makes the reads below come from
    // the file that the close wrote.
    preferences::detail::drop_store();
    EXPECT_EQ(preferences::get_pref("gui", "size"), preferences::Value({f.window->width(), f.window->height()}));
    EXPECT_EQ(preferences::get_pref("gui", "pos"), preferences::Value({30, 40}));
    EXPECT_EQ(preferences::get_pref("load", "path"), doc.parent_path().string());
}

// The demodulator the panel starts with (the stored preference, never
// chosen for this analysis) is the one played, and the companion file keeps it.
TEST(WindowFrame, TheCompanionFileKeepsTheDemodulatorThatPlayed)
{
    QTemporaryDir dir;
    Frame f;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    // This belongs between the two neighbours: making the frame starts a new store, which would
    // drop an earlier value, and start_with builds the window whose player takes the preference
    // over.
    preferences::set_pref("player", "demodulator", "USB");
    start_with(f, doc);
    EXPECT_EQ(f.window->player->demodulator, "USB");
    // Played for a moment and halted, without a choice of demodulator. The companion file is
    // written inside close(), so it can be read before the clock moves on.
    ASSERT_TRUE(f.window->player->restart_player(1000, *f.window->dc->date_begin + std::chrono::seconds(5)));
    f.window->player->halt();
    f.window->close();
    const auto companion = json_writer::load_file(info_data::info_path_for(doc.string()));
    EXPECT_EQ(companion["analysis_10k"]["demodulator"], "USB");
    f.clock.advance(0.2);
}

TEST(WindowFrame, OverviewQuestionsAreAnswered)
{
    Frame f;
    f.app.set_option_nostart(true);
    f.show();
    EXPECT_EQ(f.window->overview_callback("time_marks"),
              OstrelaWindow::Value({{"state", "start"}, {"start", nullptr}, {"end", nullptr}}));
    EXPECT_TRUE(f.window->overview_callback("markers").is_object());
    // A question that is not known gives null and no error, so a caller has to expect null beside
    // real answers. With nothing loaded the time marks still come as a full object whose two ends
    // are null.
    EXPECT_TRUE(f.window->overview_callback("no_such_question").is_null());
}

// Apply in the contrast popup stores the values for the analysis in the
// companion data and draws the picture again with them, where it was.
TEST(WindowFrame, ContrastAppliedIsStoredForTheAnalysisAndRedrawn)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    {
        // This frame ends with the block, before the second one is made. The second load can then
        // find the contrast nowhere but in the companion file.
        Frame f;
        start_with(f, doc);
        auto* overview = f.window->overview();
        // The shared pointer is held on purpose: while the old picture lives, a new one cannot be
        // given the same address, so the comparison of the two pointers below really tells whether
        // the picture was replaced.
        const auto picture = overview->analysis_picture();
        const auto position = overview->image_pos();
        f.window->analysis_options_callback("contrast_settings", nullptr);
        ASSERT_NE(f.front(), nullptr);
        EXPECT_EQ(f.front_title(), "Contrast - Overview Analysis");
        auto* popup = dynamic_cast<dialog_contrast_settings::DialogContrastSettings*>(f.front()->content());
        ASSERT_NE(popup, nullptr);
        popup->edit_contrast_min->setText("5");
        popup->edit_contrast_hil->setText("12");
        popup->edit_contrast_max->setText("40");
        popup->button_apply->click();
        // Checked before the wait: if no rendering had started, the condition of run_until would
        // hold at once and the test would go on with the old picture.
        ASSERT_TRUE(f.window->overview_rendering());
        ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering(); }));
        EXPECT_NE(overview->analysis_picture(), picture);
        EXPECT_EQ(overview->image_pos(), position);
        EXPECT_EQ(f.window->analysis_interface()->get_contrast(), (info_data::Contrast{5, 12, 40}));
        // Writes the companion file now instead of at the close. The three numbers keep the order
        // minimum, highlight field, maximum, so {5, 12, 40} becomes the list [5, 12, 40] in the
        // file.
        f.window->info_data_save();
        const auto companion = json_writer::load_file(info_data::info_path_for(doc.string()));
        EXPECT_EQ(companion["analysis_10k"]["contrast"], json_value::Json({5, 12, 40}));
    }
    // the next load of the document draws with them
    Frame again;
    start_with(again, doc);
    EXPECT_EQ(again.window->analysis_interface()->get_contrast(), (info_data::Contrast{5, 12, 40}));
}

// The Setup page "Overview Analysis" is there; its colour change renders the
// picture again in the new scheme, its time display change redraws scales,
// its font size reaches the readout and its switches are stored.
TEST(WindowFrame, SetupColourSchemeRendersThePictureAgain)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    auto* overview = f.window->overview();
    // Only the area of the picture is grabbed here and in the comparison below, so a change in the
    // scales or elsewhere in the widget cannot pass for a new colour scheme.
    const QImage before = overview->grab(overview->image_container_rect()).toImage();
    f.window->widgets().button_setup->click();
    const auto& kind = dialog_setup::detail::SetupDialog::kind();
    ASSERT_TRUE(kind.popup);
    auto* dialog = static_cast<dialog_panel_base::PanelDialog*>(kind.popup->content());
    // The page is taken by its place in the list of buttons; the cast that follows fails with a
    // null pointer if another page sits there.
    QTest::mouseClick(dialog->button_list()[1], Qt::LeftButton);
    auto* page = dynamic_cast<dialog_setup_analysis::detail::DialogSetupAnalysis*>(dialog->current_panel());
    ASSERT_NE(page, nullptr);
    page->ids.switch_new_scheme->click();
    ASSERT_TRUE(f.window->overview_rendering());
    ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering(); }));
    EXPECT_EQ(preferences::get_pref("gui", "analysis_color_scheme")["scheme_id"], 1);
    EXPECT_NE(overview->grab(overview->image_container_rect()).toImage(), before);

    // The number grows with a new picture, as the tests of the views show, and is read once the
    // rendering with the new scheme is over. The same number after the change of the time display
    // shows that the labels were redrawn on the old picture.
    const auto generation = f.window->_image_generation_id;
    page->ids.btn_time_left_local->click();
    EXPECT_EQ(overview->label_time_left(), "LOCAL");
    EXPECT_EQ(overview->label_time_right(), "UTC");
    EXPECT_EQ(f.window->_image_generation_id, generation) << "the time display draws no picture";

    page->ids.slider_hover_font_size->setValue(20);
    EXPECT_EQ(preferences::get_pref("gui", "hover_font_size"), 20);
    EXPECT_EQ(overview->image_overlay().hover_font_size(), 20);
    page->ids.switch_log_tags->click();
    EXPECT_EQ(preferences::get_pref("gui", "show_log_tags"), true);
    kind.popup->dismiss();
}

// The overview's notices redraw the player marker where the player's
// frequency and date lie on the picture, or hide it without a position.
TEST(WindowFrame, OverviewNoticesDrawThePlayerMarker)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    const auto* overview = f.window->overview();
    const auto date = *f.window->dc->date_begin + std::chrono::seconds(30);
    f.window->coordinates_player.set(1000, date);
    for (const char* notice : {"resized", "locked"}) {
        EXPECT_TRUE(f.window->overview_callback(notice).is_null());
        // The expected place comes from the overview's own conversions, so the check holds at
        // whatever size and zoom the window has. Both give an optional and are asserted before
        // they are used.
        const auto x = overview->conv_frequency_to_x(1000);
        const auto y = overview->conv_date_to_y(date);
        ASSERT_TRUE(x && y);
        EXPECT_FALSE(overview->image_overlay().player_marker_hidden()) << notice;
        EXPECT_EQ(overview->image_overlay().player_marker_pos(), overview_widget::Point(*x, *y)) << notice;
    }
    // Taking the position away and sending the same notice again has to hide the marker. Otherwise
    // it would stay at the place where the player last was.
    f.window->coordinates_player.reset();
    f.window->overview_callback("resized");
    EXPECT_TRUE(overview->image_overlay().player_marker_hidden());
}

TEST(WindowFrame, DropsLoadTheNewestDocumentOrHint)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "two";
    const fs::path older = copy_of_document(folder);
    const fs::path newer = folder / "newer.orl";
    fs::copy_file(older, newer);
    // The write times are set apart by hand. Two copies made one right after the other can carry
    // the same time on a coarse file system, and the newest would then be a matter of chance.
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
    const fs::path notes = fs::path(dir.path().toStdString()) / "notes.txt";
    std::ofstream(notes) << "x";

    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.drop({notes.string()});
    EXPECT_EQ(f.status_info(), "Drop a Ostrela analysis (.orl), I/Q recordings or a folder.");

    // nothing happens while a popup is open, and nothing is left for the next drop
    query_dialog::dialog_ok("Title", "Text");
    f.drop({folder.string()});
    // Loading a dropped document takes a clock step, so without this one the missing document
    // would prove nothing.
    f.clock.advance(0.2);
    EXPECT_EQ(f.window->dc, nullptr);
    f.answer_front();
    EXPECT_TRUE(f.window->_dropped_paths.empty());

    // The folder holds two documents and the one with the later write time is loaded. The name of
    // the other is that of the fixture's document, so the title tells which one was taken.
    f.drop({folder.string()});
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    EXPECT_EQ(f.window->windowTitle().toStdString(), "Ostrela (" + newer.string() + ")");
}

TEST(WindowFrame, MoreMenuWithNothingLoadedEnablesExactlyTheGeneralActionsAndWritesReports)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->on_button_more();
    auto* popup = dialog_more_options::open_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "More Options");
    // Sets are compared, so the order of the buttons does not matter, while a missing action and
    // one too many both fail.
    std::set<std::string> enabled;
    for (auto* b : popup->content()->findChildren<QPushButton*>())
        if (b->isEnabled())
            enabled.insert(b->text().toStdString());
    const std::set<std::string> expected = {"Logbook Viewer", "Import Logbook", "Synchronize Logbooks",
                                            "Export Logbook", "Show Logbook Folder", "Setup", "Manage QTHs",
                                            "Show audio recording folder", "Performance statistics", "Close"};
    EXPECT_EQ(enabled, expected);

    // the import that made the fixture recorded its figures: each request
    // writes a new report (before any import the box "Error" says there is
    // nothing yet, checked with the program from outside)
    document();
    const auto report = perf::get_perf_string();
    // Taken before the click and compared with the file afterwards: the report written has to have
    // the same text as the figures asked for directly.
    ASSERT_TRUE(report);
    QTemporaryDir bin;
    const std::string opener = bin.filePath("xdg-open").toStdString();
    std::ofstream(opener) << "#!/bin/sh\nexit 0\n";
    fs::permissions(opener, fs::perms::owner_all);
    const ScopedEnv path("PATH", bin.path().toStdString() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    auto* more = static_cast<dialog_more_options::MoreOptions*>(popup->content());
    more->button("Performance statistics")->click();
    EXPECT_EQ(dialog_more_options::open_popup(), nullptr);
    EXPECT_EQ(f.front_title(), "Performance Statistics Saved");
    const std::string text = f.front_text();
    const std::string prefix = "Performance Statistics has been saved:\n";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // The text is the prefix, the path and one more character at the end, which the -1 cuts off.
    // The prefix has 39 characters, so with a path of 30 the text has 70 and 70 - 39 - 1 = 30 are
    // taken.
    const fs::path written = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    EXPECT_EQ(written.filename().string().rfind("perfstat_", 0), 0u);
    EXPECT_EQ(written.extension(), ".txt");
    std::ifstream in(written);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), *report);
    f.answer_front();
    fs::remove(written);
}

TEST(WindowFrame, MoreMenuCommandsThatNeedAnAnalysisAreIgnoredWithoutOne)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    for (const char* command : {"open_analysis", "show_recording", "save_image", "save_image_logs", "delete_analysis",
                                "noise_map", "sdr_clock_compensation_analysis"}) {
        f.window->analysis_options_callback(command, nullptr);
        EXPECT_EQ(f.front(), nullptr) << command;
    }
    // Tells a command that is known but has nothing to work on from one that is not known at all:
    // the first kind returns without a word, the second is answered with a box.
    f.window->analysis_options_callback("no_such_command", nullptr);
    EXPECT_EQ(f.front_title(), "Sorry");
    EXPECT_EQ(f.front_text(), "Feature not implemented");
}

TEST(WindowFrame, ManageQthsOpensTheQthManagerForManagingOnly)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->on_button_more();
    auto* more = static_cast<dialog_more_options::MoreOptions*>(dialog_more_options::open_popup()->content());
    more->button("Manage QTHs")->click();
    // The menu closes before its action opens a popup. The front popup is then the manager, and
    // closing that one does not bring the menu back.
    EXPECT_EQ(dialog_more_options::open_popup(), nullptr);
    EXPECT_EQ(f.front_title(), "QTH Manager");
}

TEST(WindowFrame, DeletingTheAnalysisUnloadsItAndDeletesItsFiles)
{
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "gone";
    Frame f;
    const fs::path doc = copy_of_document(folder);
    start_with(f, doc);
    ASSERT_TRUE(f.window->can_delete_analysis());
    f.window->analysis_options_callback("delete_analysis", nullptr);
    EXPECT_EQ(f.front_title(), "Delete Analysis");
    const std::string question = f.front_text();
    // The question has to name the document and the recordings, since the answer deletes both.
    EXPECT_NE(question.find(doc.string()), std::string::npos) << question;
    EXPECT_NE(question.find(".wav"), std::string::npos) << question;
    // The button is looked up by its text, as answer_front() would press whichever is at the
    // bottom. Without a match the lambda gives a null pointer, which the assertion reports before
    // the click.
    auto* delete_button = [&]() -> QPushButton* {
        for (auto* b : f.front()->content()->findChildren<QPushButton*>())
            if (b->text() == "Delete analysis and files")
                return b;
        return nullptr;
    }();
    ASSERT_NE(delete_button, nullptr);
    delete_button->click();
    // The action of an answer runs kActionDelay after the click; the extra 0.01 s carries the
    // clock past that moment.
    f.clock.advance(query_dialog::kActionDelay + 0.01);
    // The analysis is unloaded first, with the status line telling of the deletion, and the files
    // go on a later clock step. So the window has let go of the document before it is taken from
    // the disk.
    EXPECT_EQ(f.window->dc, nullptr);
    EXPECT_EQ(f.window->windowTitle(), "Ostrela");
    EXPECT_EQ(f.window->status_bar->task_text(), "Deleting analysis...");
    f.clock.advance(0.3);
    // The folder had nothing in it but the analysis and its recording, and the emptied folder has
    // to go with them.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(f.window->status_bar->task_text(), "");
}

TEST(WindowFrame, ImportButtonOpensTheRecordingSelectionOnTheLastImportFolder)
{
    QTemporaryDir dir;
    const fs::path folder = recordings_only(fs::path(dir.path().toStdString()) / "rec");
    Frame f;
    preferences::set_pref("import", "path", folder.string());
    f.start_up();
    f.clock.advance(1.5);
    // The start-up ended with a hint in the status line. It is set again here so that the empty
    // text below comes from the press of the button.
    f.window->status_bar->set_task_text("Press F1 for help.");
    f.window->widgets().button_import->click();
    ASSERT_NE(import_select_popup::open_popup(), nullptr);
    EXPECT_EQ(f.front(), import_select_popup::open_popup());
    EXPECT_EQ(f.front_title(), "Import Recordings into Ostrela");
    EXPECT_EQ(f.window->status_bar->task_text(), "");
    auto* content = qobject_cast<import_select_popup::ImportSelectDialog*>(f.front()->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->path(), folder.string());
    // Cancel ends the flow: nothing runs
    content->button("btn_cancel")->click();
    // A run that had been started in spite of Cancel would show itself within this time, as a
    // popup or as a generator.
    f.clock.advance(0.2);
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(f.window->_import_generator, nullptr);
}

TEST(WindowFrame, CommandLineRecordingsArePreselectedInTheRecordingSelection)
{
    QTemporaryDir dir;
    const fs::path folder = recordings_only(fs::path(dir.path().toStdString()) / "rec");
    std::vector<std::string> recordings;
    for (const auto& e : fs::directory_iterator(folder))
        recordings.push_back(e.path().string());
    ASSERT_FALSE(recordings.empty());
    Frame f;
    f.app.set_import_option(recordings);
    f.start_up();
    // The folder is read to its end before the clock makes the longer step below; a reading still
    // under way then could bring up a progress popup in front of the selection.
    settle_selection();
    // the selection stays when the start-up popup goes
    f.clock.advance(ostrelaWindow::kStartupMinimumSeconds);
    ASSERT_EQ(f.front(), import_select_popup::open_popup());
    EXPECT_EQ(f.window->startup_popup, nullptr);
    auto* content = qobject_cast<import_select_popup::ImportSelectDialog*>(f.front()->content());
    EXPECT_EQ(content->path(), folder.string());
    // The folder has no files but the recordings, so the same count together with a check of each
    // entry shows that the whole command line was taken over and selected.
    EXPECT_EQ(content->selection().file_list().size(), recordings.size());
    for (const auto& entry : content->selection().file_list())
        EXPECT_TRUE(entry.sel) << entry.path;
}

TEST(WindowFrame, ImportOfADroppedFolderLoadsTheNewDocument)
{
    QTemporaryDir dir;
    const fs::path folder = recordings_only(fs::path(dir.path().toStdString()) / "rec");
    Location location;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.drop({folder.string()});
    ASSERT_NE(import_select_popup::open_popup(), nullptr);
    EXPECT_EQ(qobject_cast<import_select_popup::ImportSelectDialog*>(f.front()->content())->path(), folder.string());
    confirm_import(f);
    f.clock.advance(0.1);
    EXPECT_EQ(f.front_title(), "Importing " + folder.string());
    EXPECT_EQ(progress_popup::current_text(), "Preparing import...");
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    // rfind with 0 as its start finds a match at the very beginning or none, so 0 means "starts
    // with". The name of the new document is made by the import, so the test asks for the folder
    // and the extension alone.
    EXPECT_EQ(f.window->csv_path->rfind(folder.string(), 0), 0u) << *f.window->csv_path;
    EXPECT_EQ(fs::path(*f.window->csv_path).extension(), ".orl");
    EXPECT_EQ(f.window->active_analysis_name, "analysis_10k");
    EXPECT_EQ(f.window->_import_generator, nullptr);
    // The method chosen in the configuration is stored for the next import.
    EXPECT_EQ(preferences::get_pref("import", "method"), "f10k");
}

// An import onto a full disk and onto a read-only one (a file system of the
// test's own over the recordings' folder, in a child of its own mount
// namespace): the writer's one line, the document named with the reason, in
// a box; no crash window, nothing left beside the recordings.
TEST(WindowFrame, AnImportOntoAFullOrReadOnlyDiskIsToldInABoxAndLeavesNothing)
{
    // This body plays two parts. The parent, which does not have the variable, starts it again in
    // a child for each of the two disks; the child finds the folder here, does the real test and
    // returns before it reaches the parent's loop, where it would start children of its own.
    if (const char* into = std::getenv("OSTRELA_TEST_IMPORT_INTO")) {
        const fs::path folder(into);
        const bool read_only = std::string_view(std::getenv("OSTRELA_TEST_IMPORT_DISK")) == "ro";
        // room for the recordings and nothing more
        std::uint64_t bytes = 0;
        for (const auto& e : fs::directory_iterator(document().parent_path()))
            if (e.path().extension() == ".wav")
                bytes += fs::file_size(e.path());
        // The parent mounts a small file system, as the size of the recordings is worked out here.
        // A remount changes the limit and keeps the mount: recordings of 3,000,000 bytes give
        // 3000000 / 1024 = 2929, and with 256 more the size is 3185k.
        const std::string size = "size=" + std::to_string(bytes / 1024 + 256) + "k";
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0) << std::strerror(errno);
        // The recordings have to be copied while the disk still has room and can be written to;
        // the next line takes that away.
        recordings_only(folder);
        make_read_only_or_full(folder.string(), read_only);
        // A fatal failure inside the helper leaves the helper only. Without this check the test
        // would go on with an ordinary disk, where the import succeeds.
        if (testing::Test::HasFatalFailure())
            return;
        // Taken once the disk is prepared, so whatever the preparation put there is in both lists
        // and the comparison at the end shows what the import alone has left.
        std::set<fs::path> before;
        for (const auto& e : fs::directory_iterator(folder))
            before.insert(e.path());
        Location location;
        Frame f;
        f.start_up();
        f.clock.advance(1.5);
        f.drop({folder.string()});
        confirm_import(f);
        ASSERT_TRUE(f.run_until([&] { return f.front_title() == "Import Error"; })) << f.front_title();
        // regex_match has to cover the whole text, so a further line in the box would fail. The
        // name of the document is left open up to "_f10k.orl", and [^/\n]+ keeps that part within
        // one name and one line. On the read-only disk the refusal comes with the temporary file,
        // on the full one while writing.
        const std::string told = read_only ? "Error: No write access to " + folder.string() +
                                                 "\ncannot create a temporary file for " + folder.string() +
                                                 "/[^/\n]+_f10k\\.orl: Read-only file system\nImport path: " +
                                                 folder.string()
                                           : "Error: cannot write " + folder.string() +
                                                 "/[^/\n]+_f10k\\.orl: No space left on device";
        EXPECT_TRUE(std::regex_match(f.front_text(), std::regex(told))) << f.front_text();
        EXPECT_EQ(f.window->_import_generator, nullptr);
        f.answer_front();
        EXPECT_EQ(f.front(), nullptr);
        EXPECT_TRUE(f.window->isVisible());
        EXPECT_FALSE(f.window->csv_path);
        std::set<fs::path> after;
        for (const auto& e : fs::directory_iterator(folder))
            after.insert(e.path());
        // Equal lists mean that no unfinished document and no temporary file is left beside the
        // recordings.
        EXPECT_EQ(after, before);
        return;
    }
    for (const char* disk : {"full", "ro"}) {
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString()) / disk;
        fs::create_directories(folder);
        // No launcher means that this system does not allow a mount of its own. The test is then
        // skipped, as the two states of the disk cannot be made in another way here.
        const auto launcher = tmpfs_launcher(folder.string(), "size=64k");
        if (!launcher)
            GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
        const ChildResult child = run_test_in_child(current_test_name(),
                                                    {QString::fromStdString("OSTRELA_TEST_IMPORT_INTO=" + folder.string()),
                                                     QString("OSTRELA_TEST_IMPORT_DISK=") + disk},
                                                    {}, *launcher);
        EXPECT_EQ(child.exit_code, 0) << disk << "\n" << child.out;
    }
}

// Saves of the close that fail (a full disk: files of this process cannot
// grow) are each told in one line on standard error and in the debug log,
// and together in a box before the window goes; the files stay as they
// were, nothing is left beside them, and the window closes after the OK.
TEST(WindowFrame, SavesThatFailAtTheCloseAreToldBeforeTheWindowGoes)
{
    const std::string player_line = "The player settings could not be saved: cannot write ";
    const std::string prefs_line = "The preferences could not be saved: cannot write ";
    // The debug log is switched by the environment, so the test runs itself again in a child with
    // it on. The parent checks the log in the child's output, the child the rest. The newline on
    // both sides of the pattern asks for a line of its own, without anything before or after it.
    if (!debug::in_debug_mode()) {
        // once more in a child with the debug log on (its standard output)
        const ChildResult child = run_test_in_child(current_test_name(), {"OSTRELADEBUG=1"});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        for (const std::string& line : {player_line + "[^\n]+/player_parameters\\.json: File too large",
                                        prefs_line + "[^\n]+/preferences\\.json: File too large"})
            EXPECT_TRUE(std::regex_search(child.out, std::regex("\n" + line + "\n"))) << line << "\n" << child.out;
        return;
    }
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    ASSERT_EQ(f.front(), nullptr) << f.front_title();
    const fs::path data = f.home.path() / ".ostrela";
    // Gives the close a file it would have to replace. Without it "the files stay as they were"
    // could not be seen for the preferences, as a new home has none on disk.
    preferences::save_pref();
    const auto listing = [&] {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& e : fs::directory_iterator(data))
            if (e.is_regular_file())
                files[e.path().filename().string()] = e.file_size();
        return files;
    };
    const auto before = listing();
    ASSERT_TRUE(before.contains("preferences.json"));
    int told[2];
    // O_NONBLOCK makes the read further down return at once when nothing was told. The writing end
    // is still open at that point, so a blocking read of an empty pipe would wait without end.
    ASSERT_EQ(::pipe2(told, O_CLOEXEC | O_NONBLOCK), 0);
    debug::keep_console_error(told[1]);
    {
        // The limit ends with this block, so it is lifted before the files are listed and the box
        // is answered. Both the request and the clock step lie inside, since the saves are spread
        // over the two halves of the close.
        FileSizeLimit full(1);
        f.window->on_request_close();
        f.clock.advance(0.3);
    }
    // Standard error is put back before the pipe is closed; otherwise later messages would go to a
    // descriptor that is closed or, worse, used again for something else.
    debug::keep_console_error(STDERR_FILENO);
    std::string err(1 << 16, '\0');
    const ssize_t n = ::read(told[0], err.data(), err.size());
    // An empty pipe gives -1, which becomes an empty text here. The comparison then shows the
    // lines that are missing instead of a buffer of 65536 zero bytes.
    err.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(told[0]);
    ::close(told[1]);
    const std::string player_told = player_line + (data / "player_parameters.json").string() + ": File too large";
    const std::string prefs_told = prefs_line + (data / "preferences.json").string() + ": File too large";
    // The order matters as well as the text: the player's settings are saved before the
    // preferences, and the failure of the first does not keep the second from being tried.
    EXPECT_EQ(err, "ostrela: " + player_told + "\nostrela: " + prefs_told + "\n");
    EXPECT_EQ(f.front_title(), "Not Saved");
    EXPECT_EQ(f.front_text(), "Ostrela could not save everything at the close:\n\n" + player_told + "\n\n" + prefs_told);
    // The window waits for the answer. The close is finished by the OK, so the user has read what
    // was lost before the window goes.
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(listing(), before);
    f.answer_front();
    EXPECT_FALSE(f.window->isVisible());
}

TEST(WindowFrame, CancelBeforeTheImportRunExistsCancelsTheRun)
{
    QTemporaryDir dir;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    // Called directly, without the popups. The run is made on a later clock step, so the cancel
    // below comes while there is no generator that could be told to stop. It has to be remembered,
    // or the next step would start the import after all.
    f.window->import_start({{"import_path", dir.path().toStdString()}});
    EXPECT_EQ(progress_popup::current_text(), "Preparing import...");
    f.window->do_import_cancel();
    f.clock.advance(0.1);
    EXPECT_EQ(f.window->_import_generator, nullptr);
    EXPECT_EQ(f.front(), nullptr);
}

TEST(WindowFrame, AnalysisButtonOffersTheViewsAndTheViewOnScreenIsNotDrawnAgain)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    f.window->widgets().button_analysis->click();
    ASSERT_NE(dialog_analysis_selection::open_popup(), nullptr);
    EXPECT_EQ(f.front(), dialog_analysis_selection::open_popup());
    f.front()->dismiss();
    // Read after the selection was dismissed without a choice. Asking for the view that is already
    // on screen must leave the number as it is.
    const auto generation = f.window->_image_generation_id;
    f.window->analysis_options_callback("open_analysis", {"analysis_10k", "a"});
    EXPECT_EQ(f.window->_image_generation_id, generation);
    EXPECT_EQ(f.front(), nullptr);
    // the Spectrum view is computed on screen: nothing is rendered first
    f.window->analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(f.window->active_analysis_name, "analysis_spectrum");
    // One more picture, yet no popup: the Spectrum view is put on screen in the same call, while a
    // grid would be rendered by the pool first.
    EXPECT_EQ(f.window->_image_generation_id, generation + 1);
    EXPECT_NE(std::dynamic_pointer_cast<spectrum_picture::SpectrumPicture>(f.window->overview()->analysis_picture()),
              nullptr);
}

// The smallest window with a document, the Notes and the Logbook open: every
// button and label of the window, its player column and its panels reads
// whole and stands out.
TEST(WindowFrame, EveryTextOfTheSmallestWindowReadsWhole)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    // Resized once the document is loaded, and the panels are opened in the small window, so they
    // have to fit into what is left. The layout settles with the clock step and the Qt events
    // below; measured earlier, the labels could still have their former widths.
    f.window->resize(f.window->minimumSize());
    f.window->on_show_hide_notebook_widget();
    f.window->on_show_logbook_widget();
    f.clock.advance(0.5);
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), QSize(1130, 690));
    // Compared with an empty list and not by its size, so that a failure prints the texts that do
    // not read well.
    EXPECT_EQ(readable_texts::problems(f.window), std::vector<std::string>{});
}

// At the default size a notice longer than the status line is shortened
// with the whole of it on hover: the path the logs were exported to.
TEST(WindowFrame, AStatusNoticeLongerThanTheLineIsWholeOnHover)
{
    Frame f;
    f.show();
    f.clock.advance(0.1);
    f.clock.advance(1.6);  // the start-up popup gone
    ASSERT_EQ(f.front(), nullptr);
    // The text below is made to be too long for the status line at this width. In a wider window
    // it might fit, and the test would check nothing.
    ASSERT_EQ(f.window->size(), QSize(1200, 800));
    const std::string text =
        "Logs exported to " + (f.home.path() / "exports" / "logbook_of_the_winter_season_all_receptions.csv").string();
    f.window->analysis_options_callback("logbook_export_result", text);
    auto* label = f.window->findChild<QLabel*>("label_status_info");
    // The label keeps the whole text and shortens it in drawing alone. The next line makes sure
    // that shortening is needed: the text measured in the label's font is wider than the label.
    EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_GT(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << "longer than the line";
    EXPECT_EQ(readable_texts::problems(label), std::vector<std::string>{});
    EXPECT_EQ(label->toolTip().toStdString(), text);
}

// Back from the Spectrum view the grid is as it was left: its zoom, its
// place, its time scale.
TEST(WindowFrame, TheGridComesBackFromTheSpectrumViewAsItWasLeft)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    auto* overview = f.window->overview();
    // A zoom and an uneven shift take the grid away from the place where a load puts it.
    // Untouched, a view that was simply reset would pass the comparisons below.
    overview->zoom(1, 1);
    overview->pan_begin();
    overview->pan_move("image", 7, -3);
    const double zoom_x = overview->zoom_factor_x, zoom_y = overview->zoom_factor_y;
    const auto place = *overview->image_pos();
    const QString time_label = overview->label_time_left();

    f.window->open_analysis(std::string(analysis_modes::SPECTRUM), "a");
    ASSERT_NE(std::dynamic_pointer_cast<spectrum_picture::SpectrumPicture>(overview->analysis_picture()), nullptr);
    f.window->open_analysis("analysis_10k", "a");
    // Both conditions are needed: the rendering of the grid has to be over, and there has to be a
    // picture to compare with.
    ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering() && overview->have_image(); }));
    EXPECT_EQ(overview->zoom_factor_x, zoom_x);
    EXPECT_EQ(overview->zoom_factor_y, zoom_y);
    EXPECT_EQ(*overview->image_pos(), place);
    EXPECT_EQ(overview->label_time_left(), time_label);
    EXPECT_TRUE(overview->has_scales());
}

// A new diversity setting of the player reaches the Spectrum view's combiner.
TEST(WindowFrame, TheSpectrumViewTakesThePlayersDiversitySetting)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    f.window->analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    // The picture is fetched before the setting changes and asked afterwards, so the new weights
    // have to reach the picture on screen. The expected value is computed from the same angle and
    // channel that the event carries.
    auto picture = std::dynamic_pointer_cast<spectrum_picture::SpectrumPicture>(f.window->overview()->analysis_picture());
    ASSERT_NE(picture, nullptr);
    f.window->player->player_widget_callback("diversity-applied", {90.0, "A", true});
    EXPECT_EQ(picture->weights(), diversity::combiner_weights(90.0, "A"));
}

TEST(WindowFrame, AClickOnTheSpectrumViewTunesThePlayerToATuningStep)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    f.window->analysis_options_callback("open_analysis", {"analysis_spectrum", "a"});
    auto* overview = f.window->overview();
    auto picture = std::dynamic_pointer_cast<spectrum_picture::SpectrumPicture>(overview->analysis_picture());
    ASSERT_NE(picture, nullptr);
    const auto* shown = dynamic_cast<const analysis_interface::SpectrumInterface*>(f.window->analysis_interface());
    ASSERT_NE(shown, nullptr);

    // zoomed in on the carrier at the centre frequency, 20 s into the recording
    const double carrier_khz = 1000;
    const auto date = *f.window->dc->date_begin + std::chrono::seconds(20);
    // Three zoom steps make a pixel cover fewer hertz than in the full view, which the comparison
    // with r0() confirms. Coarser than that, neighbouring tuning steps could not be told apart
    // with the mouse.
    for (int i = 0; i < 3; ++i)
        overview->zoom_at(overview->view_center(), "image", true);
    const double zoom_x = overview->zoom_factor_x;
    EXPECT_LT(picture->geometry().hz_per_pixel_at(zoom_x), picture->geometry().r0());
    // Turns a place on the picture into a point of the widget. The picture counts its height from
    // the bottom and Qt from the top, so y is turned round: an area with top 40 and height 500 and
    // a date at 120 gives 40 + 500 - 120 = 420. For x the left edge and the offset are added: 60 +
    // 300 + 1 = 361.
    const auto at = [&](double offset_px) {
        const auto x = overview->conv_frequency_to_x(carrier_khz);
        const auto y = overview->conv_date_to_y(date);
        EXPECT_TRUE(x && y);
        const QRect area = overview->image_container_rect();
        return QPoint(static_cast<int>(std::lround(area.left() + *x + offset_px)),
                      static_cast<int>(std::lround(area.top() + area.height() - *y)));
    };
    // After the zoom the carrier may lie outside of the visible part, and a click there would miss
    // the picture. The view is moved first, and `at` works out the place anew with each call, so
    // it follows the move.
    const auto p = overview->scroll_marker_into_view(*overview->conv_frequency_to_x(carrier_khz),
                                                     *overview->conv_date_to_y(date), true);
    ASSERT_TRUE(overview->marker_pos_in_view(p.first, p.second));

    const double step_hz = shown->tuning_step_hz(zoom_x);
    const double px_hz = picture->geometry().hz_per_pixel_at(zoom_x) / picture->geometry().scaling();
    // A click is rounded to the nearest step, so it may be off by less than half a step. With at
    // least 4 pixels to a step, one pixel beside the carrier plus the half pixel that lround may
    // add is 1.5 / 4 = 0.375 of a step and still belongs to the carrier.
    ASSERT_GE(step_hz, 4 * px_hz) << "a pixel beside the carrier is still nearer its step than the next";
    QTest::mouseClick(overview, Qt::LeftButton, {}, at(1));
    ASSERT_TRUE(f.window->coordinates_player.is_valid());
    EXPECT_EQ(f.window->coordinates_player.frequency_khz(), carrier_khz);
    EXPECT_EQ(f.window->widgets().player_widget->_norm_frequency_khz, carrier_khz);
    EXPECT_FALSE(overview->image_overlay().player_marker_hidden());

    // a click further off lands on the next step above
    QTest::mouseClick(overview, Qt::LeftButton, {}, at(std::ceil(0.75 * step_hz / px_hz)));
    // The click lay three quarters of a step above the carrier, past the half where the next step
    // begins. With a step of 100 Hz and 10 Hz to a pixel it is ceil(7.5) = 8 pixels, 80 Hz, which
    // goes to 100. The step is in hertz and the frequency in kilohertz, hence the 1000.
    EXPECT_EQ(f.window->coordinates_player.frequency_khz(), carrier_khz + step_hz / 1000);
    f.window->close();
    f.clock.advance(0.2);
}

TEST(WindowFrame, ClosingDuringAnImportAsksAndCancelsIt)
{
    QTemporaryDir dir;
    const fs::path folder = recordings_only(fs::path(dir.path().toStdString()) / "rec");
    Location location;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->open_import_dialog(std::nullopt, folder.string());
    confirm_import(f);
    f.clock.advance(0.3);  // the run has started
    ASSERT_EQ(f.front_title(), "Importing " + folder.string());
    ASSERT_NE(f.window->_import_generator, nullptr);
    f.window->close();
    EXPECT_EQ(f.front_title(), "Import Running");
    f.answer_front();  // "Cancel": the import goes on
    EXPECT_TRUE(f.window->isVisible());
    // The flag has to be taken back with the answer, as a close() while it is set is ignored and
    // the window could then not be closed again.
    EXPECT_FALSE(f.window->_closing);
    f.window->close();
    // answer_front() presses the bottom button, which is the harmless "Cancel". The other one is
    // taken from the front of the list, with its text checked before the click.
    auto buttons = f.front()->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.front()->text(), "Cancel import and close");
    buttons.front()->click();
    // First the delay of the answer, then the 0.2 s that an ordinary close takes, with 0.01 s to
    // spare.
    f.clock.advance(query_dialog::kActionDelay + 0.21);
    EXPECT_FALSE(f.window->isVisible());
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().extension(), ".wav") << e.path();  // no document, no reservation
}

// Sets the window's panel pointers by hand and looks at where the layout puts them, without going
// through the buttons that open them.
TEST(WindowFrame, SidePanelsArePlacedByTheSpareHeightAndWidth)
{
    const struct {
        QSize window;
        bool database, logbook;
        int space;  // 1 under the overview, 2 across the window, 0 none
        int height;
        bool side_by_side;
    } cases[] = {
        {{1600, 900}, true, true, 1, 500, false},
        {{1600, 900}, true, false, 1, 250, true},
        {{2000, 1300}, true, true, 2, 250, true},
        {{1500, 1300}, true, true, 2, 500, false},
        {{2000, 1000}, true, true, 1, 250, true},
        {{2000, 1300}, false, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        Frame f;
        f.app.set_option_nostart(true);
        f.window = &f.app.build();
        f.window->resize(c.window);
        database_widget::DatabaseWidget database({});
        logbook_widget::LogbookWidget logbook({}, logbook_container::get_logbook_container());
        f.window->database_widget = c.database ? &database : nullptr;
        f.window->logbook_widget = c.logbook ? &logbook : nullptr;
        f.window->do_layout_database_logbook(c.window.width(), true);
        auto* space1 = f.window->findChild<QWidget*>("database_widget_space1");
        auto* space2 = f.window->findChild<QWidget*>("database_widget_space2");
        const std::string label = std::to_string(c.window.width()) + "x" + std::to_string(c.window.height());
        // The limits are read and not the real heights, because the window is not shown here and
        // its layout has not been carried out on screen.
        EXPECT_EQ(space1->maximumHeight(), c.space == 1 ? c.height : 0) << label;
        EXPECT_EQ(space2->maximumHeight(), c.space == 2 ? c.height : 0) << label;
        if (c.space) {
            auto* target = c.space == 1 ? f.window->widgets().database_space1_layout
                                        : f.window->widgets().database_space2_layout;
            EXPECT_EQ(target->direction(), c.side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom) << label;
            // The database comes first where there is one, otherwise the logbook. The cast gives
            // both branches of the choice a common type.
            EXPECT_EQ(target->itemAt(0)->widget(), c.database ? static_cast<QWidget*>(&database) : &logbook) << label;
        }
        // the panels belong to their owners, not to the window
        f.window->database_widget = nullptr;
        // The panels live on this stack and end before the frame does. The window's pointers are
        // cleared, the layout is run once more without them, and the panels are then taken out of
        // the window's tree, so nothing of the window refers to them when they go.
        f.window->logbook_widget = nullptr;
        f.window->do_layout_database_logbook(c.window.width(), true);
        database.setParent(nullptr);
        logbook.setParent(nullptr);
    }
}

TEST(WindowFrame, LogbookShownAfterTheDatabaseComesSecond)
{
    Frame f;
    f.app.set_option_nostart(true);
    f.window = &f.app.build();
    f.window->resize(2000, 1300);
    database_widget::DatabaseWidget database({});
    logbook_widget::LogbookWidget logbook({}, logbook_container::get_logbook_container());
    f.window->database_widget = &database;
    // Laid out once with the database alone and again after the logbook has joined it, the way a
    // user opens them. The second call has to add the newcomer behind the one that is there. At
    // 2000 by 1300 the place is the one across the window, as in the table above.
    f.window->do_layout_database_logbook(2000);
    f.window->logbook_widget = &logbook;
    f.window->do_layout_database_logbook(2000);
    auto* layout = f.window->widgets().database_space2_layout;
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), &database);
    EXPECT_EQ(layout->itemAt(1)->widget(), &logbook);
    f.window->database_widget = nullptr;
    f.window->logbook_widget = nullptr;
    f.window->do_layout_database_logbook(2000, true);
    database.setParent(nullptr);
    logbook.setParent(nullptr);
}

TEST(WindowFrame, SaveAsImageWritesThePictureBesideTheAnalysis)
{
    QTemporaryDir dir;
    Frame f;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    start_with(f, doc);
    f.window->analysis_options_callback("save_image", nullptr);
    EXPECT_EQ(f.front_title(), "Image Generation Complete");
    const std::string text = f.front_text();
    const std::string prefix = "Image has been created:\n";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Cut out like the path of the performance report: 24 characters of prefix in front and one
    // character behind are left off.
    const fs::path image = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    // The file goes to the folder of the analysis, whatever the current folder of the process is.
    EXPECT_EQ(image.parent_path(), doc.parent_path());
    EXPECT_EQ(image.extension(), ".png");
    EXPECT_TRUE(fs::is_regular_file(image));
    f.answer_front();  // "Dismiss"
}

TEST(WindowFrame, UnreadableRecordingCannotBeImportedAndTheProgramGoesOn)
{
    QTemporaryDir dir;
    const fs::path bad = fs::path(dir.path().toStdString()) / "bad.wav";
    std::ofstream(bad) << "not a recording";
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.drop({bad.string()});
    settle_selection();
    ASSERT_EQ(f.front(), import_select_popup::open_popup());
    auto* content = qobject_cast<import_select_popup::ImportSelectDialog*>(f.front()->content());
    // A file that cannot be read stays in the list with its error, so the user sees why it is
    // missing from the import, but it is not selected.
    ASSERT_EQ(content->selection().file_list().size(), 1u);
    EXPECT_TRUE(content->selection().file_list()[0].error);
    EXPECT_FALSE(content->selection().file_list()[0].sel);
    // Import finds nothing it could hand on: no configuration, no run
    content->button("btn_import")->click();
    EXPECT_EQ(import_config_popup::open_popup(), nullptr);
    // Whatever Import answered with lies on top of the selection. The loop clears the stack
    // without asking how many popups there are.
    while (f.front())
        f.front()->dismiss();
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.window->_import_generator, nullptr);
}

TEST(WindowFrame, PlayerControllerStartsTheRadioAtStartUpAndShutsItDownAtTheClose)
{
    Frame f;
    // Built by hand instead of with show(), to look at the radio before the window appears.
    // Building connects the controller with the frame's radio but does not start it; that is left
    // to init_late.
    f.window = &f.app.build();
    ASSERT_NE(f.window->player, nullptr);
    EXPECT_EQ(&f.window->player->radio, &f.radio);
    EXPECT_FALSE(f.radio.is_radio_running());
    f.window->show();
    QApplication::processEvents();
    f.clock.advance(0.1);  // init_late
    EXPECT_TRUE(f.radio.is_radio_running());
    EXPECT_TRUE(f.radio.proc_mainloop.is_alive());
    EXPECT_TRUE(f.window->player->clock_radio.is_pending());
    // the panel is wired to the controller and the radio
    auto* panel = f.window->widgets().player_widget;
    EXPECT_EQ(&f.window->player->widget(), panel);
    EXPECT_TRUE(f.window->player->demodulator.has_value());

    f.window->close();
    // The controller stops its own clock inside close(), while the radio runs on until the second
    // half. So no tick of the controller can meet a radio that has already been shut down.
    EXPECT_FALSE(f.window->player->clock_radio.is_pending());
    EXPECT_TRUE(f.radio.is_radio_running());
    f.clock.advance(0.2);
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_FALSE(f.radio.is_radio_running());
    // The player's settings are on disk once the close is through; in a new home the file can only
    // come from this run.
    EXPECT_TRUE(fs::is_regular_file(osapi_directories::get_player_parameters_path()));
    EXPECT_FALSE(f.app.shutdown_report);
}

TEST(WindowFrame, LoadedAnalysisReachesThePlayerAndThePlayerPositionComesBack)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    // Declared outside of the block, because the second frame has to find these values again after
    // the first one has ended.
    double frequency_khz = 0;
    player_controller::Date date;
    {
        Frame f;
        start_with(f, doc);
        const auto* panel = f.window->widgets().player_widget;
        const auto* shown = f.window->analysis_interface();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(panel->broadcast_band, shown->get_broadcast_band());
        EXPECT_FALSE(panel->broadcast_band.empty());
        EXPECT_EQ(panel->_analysis_name, "analysis_10k");
        EXPECT_FALSE(panel->_diversity_enabled);  // one I/Q channel
        // never played: no position
        EXPECT_FALSE(f.window->coordinates_player.is_valid());
        // The position is put a little inside the band and the recording, so that it can be drawn
        // on the picture once it is restored. It is set directly, without playing, and close() has
        // to take it into the companion file.
        frequency_khz = shown->get_minimum_slot_khz() + 10;
        ASSERT_TRUE(f.window->dc->date_begin);
        date = *f.window->dc->date_begin + std::chrono::seconds(3);
        f.window->coordinates_player.set(frequency_khz, date);
        f.window->close();
        f.clock.advance(0.2);
    }
    const auto record = json_writer::load_file(info_data::info_path_for(doc.string()))["analysis_10k"];
    EXPECT_EQ(record["player_frequency"], frequency_khz);
    EXPECT_TRUE(record["player_date"].is_string());

    Frame f;
    start_with(f, doc);
    EXPECT_EQ(f.window->coordinates_player.frequency_khz(), frequency_khz);
    // The date went through a text in the companion file and has to come back equal, not just
    // near.
    EXPECT_EQ(f.window->coordinates_player.date(), date);
    // the restored position is drawn on the picture
    const auto* overview = f.window->overview();
    // Gives nothing when either the frequency or the date cannot be placed on the picture, so the
    // assertion below catches that before the comparison with the marker.
    const auto marker_at = [&] {
        const auto x = overview->conv_frequency_to_x(frequency_khz);
        const auto y = overview->conv_date_to_y(date);
        return x && y ? std::optional(overview_widget::Point(*x, *y)) : std::nullopt;
    };
    ASSERT_TRUE(marker_at());
    EXPECT_FALSE(overview->image_overlay().player_marker_hidden());
    EXPECT_EQ(overview->image_overlay().player_marker_pos(), marker_at());
    // the player's own redraws take the same road: a new passband redraws it
    f.window->overview_callback("resized");
    // With the position gone a redraw has to hide the marker. The marker is the sign by which the
    // test sees that the new passband led to a redraw at all.
    f.window->coordinates_player.reset();
    f.window->player->player_widget_callback("property-passband", {-3000, 4500});
    EXPECT_TRUE(overview->image_overlay().player_marker_hidden());
    f.window->close();
    f.clock.advance(0.2);
}

TEST(WindowFrame, SetupPlayerPageCommandsReachTheRadio)
{
    Frame f;
    f.start_up();
    f.clock.advance(ostrelaWindow::kStartupMinimumSeconds);
    f.window->on_button_setup();
    QWidget* found = nullptr;
    // The dialog is searched among the widgets of the whole application, by its type, and the
    // assertion below covers the case that there is none.
    for (QWidget* widget : QApplication::allWidgets())
        if (qobject_cast<dialog_panel_base::PanelDialog*>(widget))
            found = widget;
    auto* dialog = qobject_cast<dialog_panel_base::PanelDialog*>(found);
    ASSERT_NE(dialog, nullptr);
    dialog->select_client("Player");
    auto* page = dynamic_cast<dialog_setup_player::detail::DialogSetupPlayer*>(dialog->current_panel());
    ASSERT_NE(page, nullptr);
    page->ids.button_fm_pe_75->click();
    EXPECT_EQ(f.radio.fm_preemphasis_us, 75);
    page->ids.slider_prefetch_cushion->setValue(7);
    EXPECT_EQ(f.radio.prefetch_cushion_seconds, 7);
    // the answer the pages never use
    EXPECT_EQ(f.window->setup_dialog_callback("on_balance_changed"), nullptr);

    // the Diversity page's balance maximum reaches the player panel's slider
    const auto sliders = f.window->findChild<QWidget*>("player_widget")->findChildren<gui::ValueSlider*>();
    // Counts the sliders whose range is symmetrical around zero with the given maximum. None has
    // -6 to 6 before the change and exactly one afterwards, so it is the change that set it and no
    // other slider was touched.
    const auto ranging_to = [&](double maximum) {
        return std::count_if(sliders.begin(), sliders.end(), [maximum](const gui::ValueSlider* slider) {
            return slider->minimum_value() == -maximum && slider->maximum_value() == maximum;
        });
    };
    EXPECT_EQ(ranging_to(6), 0);
    // The Setup page does both, and so does the test: the value is stored as a preference and the
    // window is told of it.
    preferences::set_pref("player", "diversity_balance_max", 6);
    EXPECT_EQ(f.window->setup_dialog_callback("on_diversity_balance_max_changed", 6), nullptr);
    EXPECT_EQ(ranging_to(6), 1);
}

TEST(WindowFrame, LoadButtonHaltsThePlayback)
{
    QTemporaryDir dir;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    auto& player = *f.window->player;
    ASSERT_TRUE(player.restart_player(f.window->analysis_interface()->get_minimum_slot_khz(),
                                      *f.window->dc->date_begin + std::chrono::seconds(1)));
    ASSERT_TRUE(f.run_until([&] { return player.is_playing(); }));
    f.window->on_load();
    // The halt reaches the player through the radio, so the end of the playback is waited for. The
    // load dialog is already open by then and does not depend on it.
    ASSERT_TRUE(f.run_until([&] { return !player.is_playing(); }));
    EXPECT_FALSE(f.window->coordinates_player.is_valid());
    EXPECT_EQ(f.front_title(), "Load Ostrela Analysis");
}

namespace {

gui::Popup* live_dialog_popup() { return dialog_live_settings::LiveSettingsDialog::kind().popup; }

// Starts the window and live listening from the dialog's start button.
void start_live_from_dialog(Frame& f)
{
    // Set before the window starts the radio, so the playback that follows is paced without a
    // device from its beginning.
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    f.start_up();
    f.clock.advance(1.5);
    f.window->widgets().button_live->click();
    f.front()->content()->findChild<QPushButton*>("session")->click();
    // The press is carried out on the next clock step. The helper does not check the outcome; its
    // callers assert live_enabled and print the popup in front, which holds the reason when the
    // start was refused.
    f.clock.advance(0.01);
}

} // namespace

TEST(WindowFrame, LiveButtonOpensTheLiveListeningDialogWithEitherMouseButton)
{
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mouseClick(f.window->widgets().button_live, button);
        ASSERT_NE(live_dialog_popup(), nullptr) << button;
        EXPECT_EQ(f.front(), live_dialog_popup());
        EXPECT_FALSE(f.window->live_enabled);
        dialog_live_settings::LiveSettingsDialog::dismiss_dialog(dialog_live_settings::LiveSettingsDialog::kind());
        // Lets Qt finish with the dismissed dialog before the other mouse button opens it again,
        // so the second round does not find the first one's popup.
        QApplication::processEvents();
        EXPECT_EQ(f.front(), nullptr);
    }
}

TEST(WindowFrame, LiveStartWithoutAKnownReceiverSaysWhyAndStaysOff)
{
    StandInReceivers receivers;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->on_live_settings_start("");
    EXPECT_EQ(f.front_title(), "SDR");
    EXPECT_EQ(f.front_text(), "The configured SDR \"\" is not supported by this version of Ostrela.");
    // After a refusal three places have to agree that live listening is off: the window's flag,
    // the button and the stored preference. A preference left on would tell a later reader that a
    // session is running.
    EXPECT_FALSE(f.window->live_enabled);
    EXPECT_FALSE(f.window->widgets().button_live->is_state_down());
    EXPECT_EQ(preferences::get_pref("sdr", "enabled"), false);
    f.answer_front();
    // a receiver error and an Input change while off change nothing
    f.window->on_live_error();
    f.window->on_live_settings_adjust();
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_EQ(f.window->status_bar->task_text(), "Press F1 for help.");
}

TEST(WindowFrame, LiveListeningStartedFromTheDialogShowsItsAxisAndReceiverAndHaltEndsIt)
{
    QTemporaryDir dir;
    StandInReceivers receivers;
    Location location;
    // The copy has another name than the fixture's function because a local `document` is declared
    // further down.
    const fs::path document_copy = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    store_perseus(f.home.path());
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    start_with(f, document_copy);
    f.window->widgets().button_live->click();
    ASSERT_EQ(f.front(), live_dialog_popup());
    f.front()->content()->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
    EXPECT_TRUE(f.window->live_enabled);
    EXPECT_TRUE(f.window->widgets().button_live->is_state_down());
    EXPECT_EQ(preferences::get_pref("sdr", "enabled"), true);
    EXPECT_EQ(f.window->windowTitle(), "Ostrela (Perseus: 1 MHz, 0.125 MHz bandwidth)");
    // the loaded analysis has gone; the empty axis of the receiver's band is drawn
    EXPECT_EQ(f.window->csv_path, std::nullopt);
    ASSERT_NE(f.window->dc, nullptr);
    // A placeholder stands in for the document until the receiver has delivered enough for a first
    // analysis. It draws the axes of the band, so the overview has a picture although there is no
    // file behind it and csv_path is empty.
    EXPECT_TRUE(f.window->dc->is_live_placeholder);
    ASSERT_TRUE(f.run_until([&] { return f.window->widgets().button_analysis->isEnabled(); }));
    EXPECT_TRUE(f.window->overview()->have_image());
    ASSERT_TRUE(f.run_until([&] { return f.radio.is_live_capture_active(); }));

    // the session follows the recording; its first publication replaces the axis
    ASSERT_TRUE(f.run_until([&] { return f.window->live_session != nullptr; }));
    const std::string first_file = f.window->live_session->recording_paths.front();
    EXPECT_EQ(first_file.rfind((f.home.path() / "buffer").string(), 0), 0u) << first_file;
    ASSERT_TRUE(f.run_until([&] { return f.window->_live_view_active && !f.window->overview_rendering(); }));
    ASSERT_TRUE(f.window->csv_path);
    EXPECT_EQ(*f.window->csv_path, f.window->live_session->publisher->orl_path);
    EXPECT_FALSE(f.window->dc->is_live_placeholder);
    EXPECT_EQ(f.window->windowTitle().toStdString().rfind("Ostrela (Perseus: 1 MHz, 0.125 MHz bandwidth - ", 0), 0u)
        << f.window->windowTitle().toStdString();
    // The document that is on screen now. A publication puts another one in its place, so a
    // changed pointer is the sign of the next one.
    const auto first = f.window->dc;
    ASSERT_TRUE(f.run_until([&] { return f.window->dc != first; }));  // the next publication
    EXPECT_EQ(f.window->active_analysis_name, "analysis_10k");
    // A copy, since the halt leaves this document on screen and its path is compared with the
    // title at the end. The file may reach the disk a little after the publication, hence the
    // wait.
    const std::string document = *f.window->csv_path;
    EXPECT_TRUE(f.run_until([&] { return fs::exists(document); }));
    // the session's Spectrum view follows it and outlives the analysis on screen
    const auto spectrum = f.window->spectrum_picture();
    EXPECT_TRUE(f.window->keeps_spectrum_picture());
    EXPECT_EQ(f.window->spectrum_picture(), spectrum);

    // the dialog opened now offers the halt
    f.window->widgets().button_live->click();
    auto* session = f.front()->content()->findChild<QPushButton*>("session");
    EXPECT_EQ(session->text(), "Halt Live Listening Session");
    session->click();
    f.clock.advance(0.01);
    EXPECT_FALSE(f.window->live_enabled);
    EXPECT_FALSE(f.radio.is_live_capture_active());
    // the receiver has stopped with it: the recording neither grows nor gains a file
    const auto buffered = [&] {
        std::map<std::string, std::uintmax_t> sizes;
        for (const auto& e : fs::directory_iterator(f.home.path() / "buffer"))
            sizes[e.path().filename().string()] = fs::file_size(e.path());
        return sizes;
    };
    // what the writer had taken is on disk once the sizes stand still; from
    // then on nothing comes
    auto at_halt = buffered();
    // The writer runs in real time, so real pauses are needed and the manual clock stands still.
    // Two equal readings half a second apart mean that it has finished; the deadline ends the loop
    // if the sizes keep changing. The pause of 1.5 s afterwards is the actual check that nothing
    // more arrives.
    while (!test_deadline::passed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto now = buffered();
        if (now == at_halt)
            break;
        at_halt = std::move(now);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(buffered(), at_halt);
    EXPECT_FALSE(f.window->widgets().button_live->is_state_down());
    EXPECT_EQ(preferences::get_pref("sdr", "enabled"), false);
    // the last publication stays on screen, named by its document
    EXPECT_EQ(f.window->windowTitle().toStdString(), "Ostrela (" + document + ")");
    EXPECT_EQ(f.window->live_session, nullptr);
    EXPECT_FALSE(f.window->keeps_spectrum_picture());
    EXPECT_EQ(f.window->status_bar->task_text(), "SDR stopped.");
    // The dialog has stayed open over the halt, and the same button offers the start again.
    EXPECT_EQ(f.window->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
}

// Live listening has no player position in an analysis: the recorder names
// its file after the live channel and the live edge, and records.
TEST(WindowFrame, TheRecorderSwitchRecordsWhileListeningLive)
{
    StandInReceivers receivers;
    Location location;
    Frame f;
    store_perseus(f.home.path());
    f.start_up();
    f.clock.advance(1.5);
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    auto& w = *f.window;
    w.widgets().button_live->click();
    f.front()->content()->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
    ASSERT_TRUE(f.run_until([&] { return w._live_view_active && !w.overview_rendering(); }));
    // The recorder takes the live edge for its file name, so both the playback and a date have to
    // be there before the switch is pressed. The coordinates hold that date but no frequency, as
    // the checks below confirm.
    ASSERT_TRUE(f.run_until([&] { return w.player->is_playing() && w.coordinates_player.date(); }));
    ASSERT_TRUE(w.player->playback_is_live);
    EXPECT_FALSE(w.coordinates_player.frequency_khz());

    auto* recorder = w.widgets().player_widget->w.switch_recorder;
    recorder->click();
    ASSERT_TRUE(recorder->isChecked()) << f.front_title() << ": " << f.front_text();
    ASSERT_TRUE(w.player->recording_filepath);
    const fs::path path = *w.player->recording_filepath;
    // The file name begins with the live channel in whole kilohertz: 999.6 would be rounded to
    // 1000 and the name has to start with "1000".
    const auto live_khz = std::to_string(std::llround(*w.player->player_frequency_khz()));
    EXPECT_EQ(path.filename().string().rfind(live_khz, 0), 0u) << path;
    EXPECT_NE(path.filename().string().find("kHz__"), std::string::npos) << path;
    EXPECT_EQ(path.parent_path(), fs::path(w.analysis_dir()));
    // More than 10000 bytes are asked for, so that sound has really been written and the file was
    // not merely created.
    ASSERT_TRUE(f.run_until([&] { return fs::exists(path) && fs::file_size(path) > 10000; }));
    recorder->click();
    // Switching off is not finished with the click: the recorder needs time to write the rest. The
    // question about saving comes once that is done.
    ASSERT_TRUE(f.run_until([&] { return !w.player->recorder_stopping(); }));
    EXPECT_EQ(f.front_title(), "Save recording");
    w.close();
    f.clock.advance(0.2);
}

TEST(WindowFrame, FailedLiveAnalysisIsReportedOnceAndTheSessionDropped)
{
    QTemporaryDir dir;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    const fs::path recording = fs::path(dir.path().toStdString()) / "live.raw";
    // The session is started directly, without a receiver, and the recording it should follow does
    // not exist. It can therefore not publish, and its state is in the hands of the test.
    f.window->start_live_session(recording.string(), "f10k");
    ASSERT_NE(f.window->live_session, nullptr);
    // a poll without a publication changes nothing
    f.window->poll_live_session();
    ASSERT_NE(f.window->live_session, nullptr);
    EXPECT_EQ(f.front(), nullptr);
    // Put in by hand in place of a failed analysis. The first poll has to report it and drop the
    // session; the second finds no session and must stay silent, which the empty front after one
    // answer confirms.
    f.window->live_session->error = "Cannot write the analysis";
    f.window->poll_live_session();
    f.window->poll_live_session();
    EXPECT_EQ(f.window->live_session, nullptr);
    EXPECT_EQ(f.front_title(), "Live Analysis");
    EXPECT_EQ(f.front_text(), "Cannot write the analysis");
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr);
}

TEST(WindowFrame, LoadWhileListeningLiveAsksFirstAndCancelLeavesTheSession)
{
    StandInReceivers receivers;
    Location location;
    Frame f;
    store_perseus(f.home.path());
    // recording to normal storage: there is no buffer to offer keeping
    auto recording = preferences::get_pref("sdr", "recording");
    // The value read is a copy, so the changed object is stored as a whole. It has to be there
    // before the session starts, as that is when the kind of recording is chosen.
    recording["recording_enabled"] = true;
    preferences::set_pref("sdr", "recording", recording);
    start_live_from_dialog(f);
    ASSERT_TRUE(f.window->live_enabled) << f.front_title() << ": " << f.front_text();
    f.window->on_load();
    EXPECT_EQ(f.front_title(), "End Live Session?");
    EXPECT_EQ(f.front_text(), "Live listening is running.\n\nLoading or importing ends the live session.");
    // Presses by text and reports false when there is no such button, so the ASSERT at the call
    // tells which answer was missing. It then runs the clock past the delay after which the answer
    // takes effect.
    const auto press = [&](const QString& text) {
        for (auto* button : f.front()->content()->findChildren<QPushButton*>())
            if (button->text() == text) {
                button->click();
                f.clock.advance(query_dialog::kActionDelay + 0.01);
                return true;
            }
        return false;
    };
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(f.window->live_enabled);

    // Cancel has changed nothing, so a second load asks the same question again. This time the
    // session ends first, and the load dialog opens with live listening already off.
    f.window->on_load();
    ASSERT_TRUE(press("End live session"));
    EXPECT_FALSE(f.window->live_enabled);
    EXPECT_FALSE(f.window->widgets().button_live->is_state_down());
    EXPECT_EQ(f.front_title(), "Load Ostrela Analysis");
}

// A session recording to the analysis buffer is offered for keeping at a
// load: Abort leaves it running, keeping where no folder can be made ends
// nothing, and a keep moves the buffer into a session folder of the normal
// storage before the load goes on.
TEST(WindowFrame, LoadWhileRecordingToTheBufferOffersToKeepTheRecording)
{
    StandInReceivers receivers;
    Location location;
    Frame f;
    store_perseus(f.home.path());
    start_live_from_dialog(f);
    ASSERT_TRUE(f.window->live_enabled) << f.front_title() << ": " << f.front_text();
    ASSERT_TRUE(f.run_until([&] { return f.window->live_session != nullptr; }));
    const fs::path buffered = f.window->live_session->recording_paths.front();
    // There has to be something in the buffer, or the offer to keep the recording and the move at
    // the end would have nothing to work on.
    ASSERT_TRUE(f.run_until([&] { return fs::exists(buffered) && fs::file_size(buffered) > 0; }));
    // the machine has no sound device: its complaints are answered first
    const auto answer_errors = [&] {
        while (f.front() && f.front_title() == "Error")
            f.answer_front();
    };
    const auto load = [&] {
        answer_errors();
        f.window->on_load();
        answer_errors();
    };
    // Error boxes may come up at different moments, so they are cleared before the button is
    // searched and again after the answer has taken effect. Without a popup the result is false
    // and not a null pointer in use.
    const auto press = [&](const QString& text) {
        answer_errors();
        if (!f.front())
            return false;
        for (auto* button : f.front()->content()->findChildren<QPushButton*>())
            if (button->text() == text) {
                button->click();
                f.clock.advance(query_dialog::kActionDelay + 0.01);
                answer_errors();
                return true;
            }
        return false;
    };
    load();
    EXPECT_EQ(f.front_title(), "Keep This Recording?") << f.front_text();
    ASSERT_TRUE(press("Abort"));
    answer_errors();
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(f.window->live_enabled);

    // the normal storage folder cannot be made under a file
    const fs::path blocker = f.home.path() / "not_a_folder";
    // A folder cannot be made below a regular file, not even by root, so this works as a blocker
    // where permissions would not.
    std::ofstream(blocker) << "x";
    auto recording = preferences::get_pref("sdr", "recording");
    const auto recordings = recording["recording_folder"];
    recording["recording_folder"] = (blocker / "recordings").string();
    preferences::set_pref("sdr", "recording", recording);
    // Called without the question in between. It has to answer false and leave the session as it
    // was: the recording goes on, the buffered file is where it was, and the status line gives the
    // reason without a box.
    EXPECT_FALSE(f.window->stop_live_session_keeping_recording(true));
    EXPECT_TRUE(f.window->live_enabled);
    EXPECT_NE(f.window->live_session, nullptr);
    answer_errors();
    EXPECT_EQ(f.front(), nullptr);
    EXPECT_TRUE(fs::exists(buffered));
    EXPECT_EQ(f.status_info(), "The recording could not be kept: the normal storage folder could not be "
                                 "created. It is still in the analysis buffer.");

    // Puts the folder back that was saved before it was blocked, so the keep below finds a place
    // it can use.
    recording["recording_folder"] = recordings;
    preferences::set_pref("sdr", "recording", recording);
    load();
    ASSERT_TRUE(press("Convert to normal recording (keep data)"));
    EXPECT_FALSE(f.window->live_enabled);
    EXPECT_EQ(f.window->live_session, nullptr);
    answer_errors();
    EXPECT_EQ(f.front_title(), "Load Ostrela Analysis");
    // The live session ends at once, but the move of its files goes on. The switch object is there
    // until it is finished, so the folders are looked at after it has gone.
    ASSERT_TRUE(f.run_until([&] { return f.window->_recording_switch == nullptr; }));
    // one session folder named for the start, holding the recording that was buffered
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(recordings.get<std::string>()))
        kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    // The same file name in the new folder and no longer in the buffer: the recording was moved,
    // not copied.
    EXPECT_TRUE(fs::exists(kept.front() / buffered.filename()));
    EXPECT_FALSE(fs::exists(buffered));
}

// A switch to normal storage asked while live listening is off does nothing;
// one the input stage refuses is dropped and says why.
TEST(WindowFrame, ARefusedRecordingSwitchIsDroppedAndShowsItsText)
{
    QTemporaryDir dir;
    Frame f;
    f.start_up();
    f.clock.advance(1.5);
    f.window->on_live_settings_switch_recording(true);
    EXPECT_EQ(f.window->_recording_switch, nullptr);
    EXPECT_EQ(f.front(), nullptr);

    // The state of a switch under way is made by hand, as there is no receiver in this test. The
    // answer with a text then has to clear both the object and the flag, or a later switch would
    // be taken for one that is still running.
    f.window->_recording_switch =
        std::make_unique<live_recording_switch::RecordingSwitch>(true, dir.path().toStdString());
    f.window->live_recording_switched = true;
    f.window->on_live_recording_switched("", "There is no live recording to switch.");
    EXPECT_EQ(f.window->_recording_switch, nullptr);
    EXPECT_FALSE(f.window->live_recording_switched);
    EXPECT_EQ(f.front_title(), "Recording");
    EXPECT_EQ(f.front_text(), "There is no live recording to switch.");
}

// A companion file of another shape than the program writes is moved aside
// with the user told, and the analysis opens with its defaults; the next
// save writes a new file.
TEST(WindowFrame, ADamagedCompanionFileIsMovedAsideAndTheAnalysisOpensWithDefaults)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()) / "damaged");
    const std::string ori = info_data::info_path_for(doc.string());
    // Valid JSON, but with a text where the second contrast value should be a number. Reading
    // succeeds and the fault shows only when the values are used, which is the harder case beside
    // a file that cannot be parsed.
    const std::string damaged =
        R"({"selected_analysis": "analysis_10k", "analysis_list": ["analysis_10k"], "analysis_10k": {"contrast": [5, "x", 40]}})";
    std::ofstream(ori) << damaged;
    Frame f;
    start_with(f, copy_of_document(fs::path(dir.path().toStdString()) / "good"));
    f.window->load_callback(doc.string());
    f.clock.advance(0.1);
    // The good analysis already has a picture, so have_image() by itself would hold at once. The
    // path is asked for too, to be sure that the damaged one has taken its place.
    ASSERT_TRUE(f.run_until([&] { return f.window->csv_path == doc.string() && f.window->overview()->have_image(); }));
    EXPECT_EQ(f.front_title(), "Error");
    EXPECT_NE(f.front_text().find("Can not read corrupted file"), std::string::npos) << f.front_text();
    f.answer_front();
    EXPECT_EQ(f.front_title(), "Log Loader Error");
    f.answer_front();
    // The name is the document's without its extension plus "_corrupted1.ori", so for night.orl it
    // is night_corrupted1.ori. Its content has to be the damaged text unchanged, so that the
    // user's data can still be looked into.
    const fs::path aside = doc.parent_path() / (doc.stem().string() + "_corrupted1.ori");
    std::ifstream in(aside);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), damaged);
    EXPECT_EQ(f.window->active_analysis_name, "analysis_10k");
    // None of the three contrast values is taken over, not even the two that are numbers: the
    // analysis falls back to the default of its import.
    EXPECT_EQ(f.window->analysis_interface()->get_contrast(), f.window->analysis_interface()->get_contrast_import_default());
    f.window->info_data_save();
    EXPECT_EQ(json_writer::load_file(ori)["selected_analysis"], "analysis_10k");
}

// A note written in the Notes panel on a channel of the analysis on screen
// is in the companion file after the window closed, and the panel shows it
// again once the document is opened anew.
TEST(WindowFrame, ANoteOfAChannelIsInTheCompanionFileAndShownAfterReopening)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    // Fetches the notes of channel 999 through the player's parameters of the given frame. The
    // panel is handed the notebook that belongs to the analysis on screen, so what it writes is
    // part of the data that close() saves.
    const auto notes_of = [](Frame& f) {
        return f.window->channel_settings(&f.window->player->player_parameters)->notebook(999);
    };
    helpers::DateTime heard;
    {
        Frame f;
        start_with(f, doc);
        heard = *f.window->dc->date_begin + std::chrono::seconds(2);
        // A panel of its own beside the window, with a callback that does nothing. The channel is
        // set first and the date second, since the new entry takes both from what the panel has at
        // that moment.
        notebook_widget::NotebookWidget panel([](const std::string&, double, std::optional<helpers::DateTime>) {});
        panel.on_frequency_changed(999, notes_of(f));
        panel.on_date_changed(heard);
        ASSERT_TRUE(panel.on_add_entry());
        panel.new_row()->text()->setPlainText("Radio K\u00f6tzting ID");
        // The signal pressed is sent itself; click() would go through the whole sequence of a
        // press and a release. The entry is still a draft in new_row() until this is handled.
        emit panel.new_row()->findChild<QPushButton*>("btn_play_save")->pressed();
        f.window->close();
        f.clock.advance(0.2);
    }
    const auto companion = json_writer::load_file(info_data::info_path_for(doc.string()));
    EXPECT_EQ(companion["analysis_10k"]["notebook"]["999"],
              json_value::Json::parse(R"([{"date": ")" + helpers::date_to_string(heard) +
                                            R"(", "text": "Radio K\u00f6tzting ID"}])"));
    Frame again;
    start_with(again, doc);
    notebook_widget::NotebookWidget panel([](const std::string&, double, std::optional<helpers::DateTime>) {});
    panel.on_frequency_changed(999, notes_of(again));
    ASSERT_EQ(panel.list()->size(), 1u);
    EXPECT_EQ(panel.list()->row(0)[notebook_widget::text_part].text.toStdString(), "Radio K\u00f6tzting ID");
    // The list shows the time of day alone, so the full date is compared with the stored note in
    // the next line.
    EXPECT_EQ(panel.list()->row(0)[notebook_widget::date_part].text.toStdString(), helpers::date_to_time(heard));
    EXPECT_EQ(notes_of(again)->front().date, heard);
}
