// The document on screen and its companion file, on the manual clock: notes
// written before live listening takes the window, and before the crash
// window takes its place; a document another instance holds; a document
// deleted while it is open; the view left when live listening ends.
#include "analysis/analysis_modes.h"
#include "analysis/document_lock.h"
#include "analysis/info_data.h"
#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "livedialog/dialog_live_settings.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "ui/clickable_button.h"
#include "window/ostrelaWindow.h"
#include "live_fixture.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Json = json_value::Json;
using ostrelaWindow::OstrelaApp;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;

fs::path companion_of(const fs::path& document) { return info_data::info_path_for(document.string()); }

// Adds a note on 999 kHz to the companion data on screen.
void add_note(ostrelaWindow::OstrelaWindow& window, const std::string& text)
{
    window.channel_settings(&window.player->player_parameters)
        ->notebook(999)
        ->push_back({*window.dc->date_begin + std::chrono::seconds(2), text});
}

// The notes on 999 kHz the companion file holds.
Json notes_on_disk(const fs::path& document)
{
    if (!fs::exists(companion_of(document)))
        return nullptr;
    return json_writer::load_file(companion_of(document))["analysis_10k"]["notebook"]["999"];
}

// A holder of the document the way another running instance holds it: to
// flock, a lock taken through a descriptor of its own is another holder.
struct OtherInstance {
    int fd;
    explicit OtherInstance(const fs::path& document)
        : fd(::open(document_lock::lock_path_for(document).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~OtherInstance() { ::close(fd); }
};

void press_session_button(Frame& f)
{
    f.window->widgets().button_live->click();
    ASSERT_NE(f.front(), nullptr);
    f.front()->content()->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
}

} // namespace

// A note written on the document on screen is in its companion file as soon
// as live listening has taken the window: it never waits for a close that
// the session's own document would answer.
TEST(DocumentOnScreen, ItsNotesAreWrittenBeforeLiveListeningTakesTheWindow)
{
    QTemporaryDir dir;
    live_fixture::StandInReceivers receivers;
    live_fixture::Location location;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    live_fixture::store_perseus(f.home.path());
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    start_with(f, doc);
    add_note(*f.window, "Heard before the session");
    press_session_button(f);
    ASSERT_TRUE(f.window->live_enabled) << f.front_title() << ": " << f.front_text();
    EXPECT_TRUE(f.window->dc->is_live_placeholder);
    const Json notes = notes_on_disk(doc);
    ASSERT_TRUE(notes.is_array()) << notes.dump();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["text"], "Heard before the session");
    f.window->apply_live_enabled(false);
}

// An error that ends the program leaves the crash window in the main
// window's place; what the user noted is written first.
TEST(DocumentOnScreen, ItsCompanionFileIsWrittenBeforeTheCrashWindow)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    window_fixture::Home home;
    ostrelaRadio::ostrelaRadio radio;
    OstrelaApp app;
    app.set_radio(&radio);
    app.set_load_file(doc.string());
    QTimer fault;
    QObject::connect(&fault, &QTimer::timeout, [&] {
        auto* window = app.main_window.get();
        if (!window || window->csv_path != doc.string() || !window->overview()->have_image())
            return;
        fault.stop();
        add_note(*window, "Heard before the crash");
        throw std::runtime_error("handler failed");
    });
    fault.start(50);
    QTimer::singleShot(30000, [&] { app.main_window->close(); });  // not reached when it works
    EXPECT_THROW(app.run(), std::runtime_error);
    radio.radio_shutdown();
    const Json notes = notes_on_disk(doc);
    ASSERT_TRUE(notes.is_array()) << notes.dump();
    EXPECT_EQ(notes[0]["text"], "Heard before the crash");
}

// Opened while another instance holds it, the document is shown and the user
// told; nothing this window changes reaches its companion file, neither
// while it is open nor at the close.
TEST(DocumentOnScreen, ADocumentAnotherInstanceHoldsIsShownAndItsCompanionFileLeftAlone)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    std::ofstream(companion_of(doc)) << R"({"selected_analysis": "analysis_10k"})";
    const std::string kept = json_writer::load_file(companion_of(doc)).dump();
    Frame f;
    OtherInstance other(doc);
    f.app.set_load_file(doc.string());
    f.start_up();
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    f.clock.advance(1.5);
    EXPECT_EQ(f.front_title(), "Analysis In Use");
    EXPECT_EQ(f.front_text(), doc.string() +
                                  "\nis open in another Ostrela window.\nNotes and settings changed here are not "
                                  "saved; those of the other window are kept.");
    f.answer_front();
    EXPECT_EQ(f.front(), nullptr);
    add_note(*f.window, "Heard in the second window");
    f.window->info_data_save();
    f.window->close();
    f.clock.advance(0.2);
    EXPECT_EQ(json_writer::load_file(companion_of(doc)).dump(), kept);
}

// A document's name holding a right-to-left override cannot turn the
// brackets of the title around it.
TEST(DocumentOnScreen, ItsNameIsIsolatedInTheTitle)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()) / "\u202e" "lro");
    Frame f;
    start_with(f, doc);
    EXPECT_EQ(f.window->windowTitle().toStdString(), "Ostrela (\u2068" + doc.string() + "\u2069)");
}

// This instance's hold goes with the document: once another one is loaded,
// another instance may take the first.
TEST(DocumentOnScreen, TheHoldGoesWithTheDocument)
{
    QTemporaryDir dir;
    const fs::path first = copy_of_document(fs::path(dir.path().toStdString()) / "first");
    const fs::path second = copy_of_document(fs::path(dir.path().toStdString()) / "second");
    Frame f;
    start_with(f, first);
    EXPECT_TRUE(document_lock::is_held(first));
    f.window->load_callback(second.string());
    f.clock.advance(0.1);
    ASSERT_TRUE(f.run_until([&] { return f.window->csv_path == second.string() && f.window->overview()->have_image(); }));
    EXPECT_FALSE(document_lock::is_held(first));
    EXPECT_TRUE(document_lock::is_held(second));
}

// A player position the companion file holds at a frequency the recording
// does not hold counts as none: 1e308 kHz once kept the window in a loop
// for good at the load.
TEST(DocumentOnScreen, AStoredPlayerFrequencyTheRecordingDoesNotHoldCountsAsNone)
{
    for (const double stored_khz : {1e308, 1e10, -5.0}) {
        SCOPED_TRACE(stored_khz);
        QTemporaryDir dir;
        const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
        Json companion = {{"selected_analysis", "analysis_10k"}, {"analysis_list", {"analysis_10k"}}};
        companion["analysis_10k"] = {{"player_frequency", stored_khz}, {"player_date", "2024-01-05 18:00:00.000000"}};
        atomic_file::write(companion_of(doc), json_writer::dumps(companion));
        Frame f;
        start_with(f, doc);
        EXPECT_FALSE(f.window->coordinates_player.is_valid());
        EXPECT_EQ(f.window->csv_path, doc.string());
    }
}

// A document deleted by another program while it is open: the user is told
// once, and nothing is written beside it, now or at the close.
TEST(DocumentOnScreen, ADocumentDeletedWhileOpenIsToldOnceAndNothingIsWrittenBesideIt)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    start_with(f, doc);
    f.clock.advance(ostrelaWindow::DOCUMENT_WATCH_SECONDS);
    EXPECT_EQ(f.front(), nullptr);
    fs::remove(doc);
    f.clock.advance(ostrelaWindow::DOCUMENT_WATCH_SECONDS);
    EXPECT_EQ(f.front_title(), "Analysis Document Gone");
    EXPECT_EQ(f.front_text(), "The analysis document\n" + doc.string() +
                                  "\nhas been deleted or moved away.\nIts notes and settings are no longer saved.");
    f.answer_front();
    f.clock.advance(2 * ostrelaWindow::DOCUMENT_WATCH_SECONDS);
    EXPECT_EQ(f.front(), nullptr);
    add_note(*f.window, "Heard after the deletion");
    f.window->info_data_save();
    f.window->close();
    f.clock.advance(0.2);
    for (const auto& e : fs::directory_iterator(doc.parent_path()))
        EXPECT_EQ(e.path().extension(), ".wav") << e.path();
}

// Live listening ends: a view no longer on offer gives way to the first one
// that is; a view still on offer stays.
TEST(DocumentOnScreen, TheEndOfLiveListeningLeavesAViewNoLongerOffered)
{
    live_fixture::StandInReceivers receivers;
    live_fixture::Location location;
    Frame f;
    live_fixture::store_perseus(f.home.path());
    // rows of a minute: the empty axis stays while the session is short
    auto parameters = preferences::get_pref("import", "parameters");
    parameters["f10k"]["time_interval_ms"] = 60000;
    preferences::set_pref("import", "parameters", parameters);
    f.radio.set_remote_audio(false, true);
    f.start_up();
    f.clock.advance(1.5);
    press_session_button(f);
    ASSERT_TRUE(f.window->live_enabled) << f.front_title() << ": " << f.front_text();
    // the Spectrum view of the recording over the empty axis
    ASSERT_TRUE(f.run_until([&] {
        return f.window->live_session && recording_files::has_samples(f.window->live_session->recording());
    }));
    ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering(); }));
    f.window->open_analysis(std::string(analysis_modes::SPECTRUM), "a");
    ASSERT_EQ(f.window->active_analysis_name, std::string(analysis_modes::SPECTRUM));
    ASSERT_TRUE(f.window->dc->is_live_placeholder);
    press_session_button(f);
    EXPECT_FALSE(f.window->live_enabled);
    EXPECT_EQ(f.window->active_analysis_name, f.window->dc->analysis_list.front());
    ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering(); }));
    EXPECT_TRUE(f.window->overview()->have_image());
}

// A view still on offer stays as it is, drawn once: the Spectrum view of a
// loaded document is offered as long as the document lists recorded frames.
TEST(DocumentOnScreen, AViewStillOfferedStaysAtTheEndOfLiveListening)
{
    QTemporaryDir dir;
    const fs::path doc = copy_of_document(fs::path(dir.path().toStdString()));
    Frame f;
    start_with(f, doc);
    f.window->open_analysis(std::string(analysis_modes::SPECTRUM), "a");
    ASSERT_TRUE(f.run_until([&] { return !f.window->overview_rendering(); }));
    const auto picture = f.window->overview()->analysis_picture();
    f.window->leave_unavailable_analysis();
    EXPECT_EQ(f.window->active_analysis_name, std::string(analysis_modes::SPECTRUM));
    EXPECT_FALSE(f.window->overview_rendering());
    EXPECT_EQ(f.window->overview()->analysis_picture(), picture);
}
