// The floating log editor offscreen: how it opens for a new and a stored
// log, where it stands, what the player fills in, the MWLIST offer, and its
// saving, deleting and posting with the logbook and its recordings folder
// on disk. The owner is a table of answers that records what it was told.
#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/user_text.h"
#include "file_size_limit.h"
#include "held_room.h"
#include "logbook/logbook_container.h"
#include "panels/dialog_log_resources.h"
#include "panels/log_widget.h"
#include "panels_fixture.h"
#include "readable_texts.h"
#include "stations/qth_container.h"
#include "ui/dialog_file_browser.h"
#include "ui/drag_label.h"
#include "ui/query_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using logbook_container::LogbookContainer;
using logbook_container::LogEntry;
using log_widget::LogWidget;
using Value = json_value::Json;

namespace {

// Runs the log editor in an offscreen window against a real logbook file and recordings folder,
// with the player and the poster replaced by lambdas. A test sets answers, opens an editor through
// open(), works its widgets and then checks the commands told, the box in front, the logbook's
// snapshot and the JSON on disk. Saving crosses threads: the logbook is written and a recording is
// copied elsewhere, and the outcome is taken up while the test's clock advances. So save(),
// settle() or until_copied() has to run before a result is checked. A derived fixture adds the
// credentials that posting needs.
constexpr const char* kHomeUuid = "0b6c3f4e-7a52-4d1e-9c3b-2f8a5e6d7c10";

// Holds one logbook and at most one editor working on it. The log given to an editor is a copy, so
// what is changed in the editor reaches the logbook only by a save, and the tests compare the two
// to tell whether something was stored.
class LogWidgetTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        // The store of receiving locations outlives a single test, so it is dropped before
        // qth.json is written and again in TearDown(); otherwise one test could see the locations
        // of another.
        qth_container::detail::drop_store();
        fs::create_directories(program_dir());
        std::ofstream(program_dir() / "qth.json")
            << R"([{"uuid": ")" << kHomeUuid << R"(", "name": "Home", "mwlist_id": "4711"}, )"
            << R"({"uuid": "5d2e8f90-1c3b-4a7d-8e6f-9a0b1c2d3e4f", "name": "Club"}])";
        logbook = std::make_unique<LogbookContainer>(program_dir() / "logbook.json");
        // The defaults put the player on 6070 kHz at "Home", the channel most entries here use, so
        // a test changes an answer only where it wants a different reply or a refusal.
        answers["log_rx_qth_name"] = "Home";
        answers["get_current_frequency_khz"] = 6070;
        answers["get_recording_path"] = folder.path().string();
    }
    void TearDown() override
    {
        // A copy may still be running when a test ends. Yielding lets its thread go on, and
        // advancing the clock by nothing lets its answer be taken; the editor goes only after
        // that, and before the base fixture is torn down.
        while (logbook_recordings::copies_running() > 0) {
            std::this_thread::yield();
            host.clock.advance(0);
        }
        editor.reset();
        PanelsTest::TearDown();
        qth_container::detail::drop_store();
    }
    fs::path program_dir() const { return home_dir.path() / ".ostrela"; }
    fs::path recordings() const { return osapi_directories::get_logbook_recordings_path(); }

    static LogEntry entry_at(double khz)
    {
        LogEntry e;
        e.frequency_khz = khz;
        e.date = helpers::string_to_date("2024-03-05 09:30:00.000000");
        return e;
    }
    // A stored log of the logbook (on disk), and the editor viewing a copy.
    LogEntry store(LogEntry e)
    {
        return *logbook->add_log_entry(std::move(e));
    }
    // Replaces the current editor. The new one is built before the old one is destroyed, and a
    // reference returned by an earlier call is invalid afterwards. The list of told commands is
    // not cleared, so it runs on over several editors of a test.
    LogWidget& open(LogEntry e, bool viewer_mode, bool allow_offset = false)
    {
        editor = std::make_unique<LogWidget>(
            &host.window,
            [this](const std::string& command, const Value& value) {
                // Recorded before the answer is looked up, so commands without an answer are
                // listed too. Those get a null value, the same as an owner that has nothing to
                // tell.
                told.emplace_back(command, value);
                const auto it = answers.find(command);
                return it == answers.end() ? Value() : it->second;
            },
            *logbook, std::move(e), viewer_mode, allow_offset);
        // Answers at once, within the save: an accepted post calls published() and then
        // done(true), a refused one only done(false). What was posted is kept in posts for the
        // checks.
        editor->set_poster([this](const LogEntry& posted, const std::string& email, const std::string& omid,
                                  bool offset, std::function<void(bool)> done, std::function<void()> published) {
            posts.push_back({posted, email, omid, offset});
            if (post_accepted)
                published();
            done(post_accepted);
        });
        editor->show();
        QApplication::processEvents();
        return *editor;
    }
    std::vector<std::string> commands() const
    {
        std::vector<std::string> names;
        for (const auto& [command, value] : told)
            names.push_back(command);
        return names;
    }
    bool was_told(const std::string& command) const
    {
        return std::any_of(told.begin(), told.end(), [&](const auto& t) { return t.first == command; });
    }
    // The box in front: its title and text.
    std::string box() const
    {
        // Gives an empty string when no box is open. Otherwise each label that has text is joined
        // to the title with ": ", so the title "Error" and the label "SNR must be a number" read
        // "Error: SNR must be a number".
        gui::Popup* front = host.front();
        if (!front)
            return {};
        std::string text = front->title().toStdString();
        for (auto* label : front->content()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                text += ": " + label->text().toStdString();
        return text;
    }
    // Presses the button of that text in the box in front; false without one.
    bool answer(const std::string& button_text)
    {
        if (!host.front())
            return false;
        for (auto* b : host.front()->content()->findChildren<QPushButton*>())
            if (b->text().toStdString() == button_text) {
                // The click may close the box, so the function returns without going on through
                // the list, whose other buttons may be gone by then. The clock step and settle()
                // carry out what the answer set off, including a write of the logbook.
                b->click();
                host.clock.advance(0.2);
                settle();
                return true;
            }
        return false;
    }
    // Reads the file anew on each call, so it shows what was really written and not what the
    // logbook holds in memory.
    Value on_disk() const { return json_writer::load_file(logbook->logbook_path()); }
    // The logbook without a log, its file gone.
    void empty_logbook()
    {
        // The file has to go first: the reload then finds none and leaves the list in memory empty
        // as well.
        fs::remove(logbook->logbook_path());
        logbook->load_log_list();
    }
    // Runs the clock until the editor's save no longer waits for its
    // recording's copy (on a thread of its own) nor for the logbook's answer.
    void until_copied()
    {
        // The editor pointer is tested first because it may have been reset. An editor destroyed
        // during its copy ends this loop at once, although the copy itself may still run.
        while (editor && (editor->copying() || editor->saving())) {
            std::this_thread::yield();
            host.clock.advance(0);
            settle();
        }
    }
    // The logbook's writer done and its answers taken, those of what they
    // asked of it too.
    void settle()
    {
        do {
            logbook->wait_idle();
            host.clock.advance(0);
        } while (!logbook->idle());
    }
    // Presses Save and takes the logbook's answer.
    void save(LogWidget& w)
    {
        // Enough for a log without a recording to copy. With one, the save goes on after this
        // returns, and until_copied() has to follow before the result is checked.
        w.btn_save->click();
        settle();
    }
    void fill_new_log(LogWidget& w)
    {
        // The blanks around the name are deliberate: the stored log has "Radio Test", while the
        // field keeps the text as typed when a save is refused.
        w.ti_station->setText("  Radio Test  ");
        w.ti_details_public->setText("ID at 0930");
    }

    // Declared before the editor so that it is destroyed after it, as the editor works on this
    // logbook.
    std::unique_ptr<LogbookContainer> logbook;
    std::unique_ptr<LogWidget> editor;
    std::map<std::string, Value> answers;
    // Each command with its value, in the order told; the last one shows how an editor ended, with
    // "close" or "saved".
    std::vector<std::pair<std::string, Value>> told;
    struct Post {
        LogEntry log;
        std::string email, omid;
        bool offset;
    };
    std::vector<Post> posts;
    // Set to false before a save to have each post refused.
    bool post_accepted = true;
};

TEST_F(LogWidgetTest, OpensANewLogAndAStoredOneInTheirModes)
{
    auto& n = open(entry_at(999.5), false);
    EXPECT_EQ(n.title, " New Log for 999.5 kHz");
    EXPECT_EQ(n.title_label->text().toStdString(), n.title);
    EXPECT_EQ(n.btn_rxqth->text(), "Home");
    EXPECT_EQ(n.rx_qth_uuid, kHomeUuid);
    // isHidden() reads the widget's own hidden state, which does not depend on whether its parents
    // are on screen.
    EXPECT_TRUE(n.btn_delete->isHidden());
    EXPECT_EQ(n.btn_discard->text(), "Discard");
    EXPECT_EQ(n.btn_save->text(), "Save Log");
    EXPECT_TRUE(n.btn_date_now->isEnabled() && n.btn_update_snr->isEnabled());
    EXPECT_EQ(n.ti_date->text(), "2024-03-05 09:30");
    EXPECT_EQ(n.lb_recording->text(), "No recording selected");
    for (auto* field : n.sinpo_list)
        EXPECT_EQ(field->get_text(), "-");
    EXPECT_EQ(n.btn_resources->text(), "Show Resources (0)");
    EXPECT_FALSE(n.btn_resources->isEnabled());

    // A name that qth.json does not have: the button asks for a choice and the uuid is nullopt,
    // unlike the empty string a stored log gives below.
    answers["log_rx_qth_name"] = "Nowhere";
    EXPECT_EQ(open(entry_at(6070), false).btn_rxqth->text(), "Click to select");
    EXPECT_EQ(editor->rx_qth_uuid, std::nullopt);

    LogEntry stored = entry_at(6070);
    stored.station = "Radio Test";
    stored.qth = "Club";
    stored.sinpo = "35443";
    stored.recording = "take.wav";
    stored.resources = {{"https://example.org/a"}};
    // Shown with the balance first, to two decimals, then the phase: 0.5 and 45 become "0.50 @
    // 45°".
    stored.phasing = Value{{"phase", 45}, {"balance", 0.5}};
    auto& v = open(stored, true);
    EXPECT_EQ(v.title, " View Log for 6070.0 kHz");
    EXPECT_EQ(v.btn_discard->text(), "Close");
    EXPECT_EQ(v.btn_save->text(), "Save changes");
    EXPECT_FALSE(v.btn_delete->isHidden());
    EXPECT_EQ(v.btn_rxqth->text(), "Club");
    EXPECT_FALSE(v.btn_rxqth->isEnabled());
    for (QPushButton* b : {v.btn_date_now, v.btn_exact_freq_update, v.btn_phasing_update, v.btn_update_snr})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    std::string sinpo;
    for (auto* field : v.sinpo_list)
        sinpo += field->get_text();
    EXPECT_EQ(sinpo, "35443");
    EXPECT_EQ(v.lb_recording->text(), "take.wav");
    EXPECT_EQ(v.ti_phasing->text(), "0.50 @ 45°");
    EXPECT_EQ(v.btn_resources->text(), "Show Resources (1)");
    EXPECT_TRUE(v.btn_resources->isEnabled());
    // "Club" does have a uuid in qth.json, but a stored log shows only the name it was saved with,
    // and the uuid stays empty.
    EXPECT_EQ(v.rx_qth_uuid, "");
}

TEST_F(LogWidgetTest, StandsAtTheStoredPositionInsideTheWindowAndStoresItOnDiscard)
{
    host.window.resize(1280, 800);
    struct Case {
        Value stored;
        int x, y;
    };
    // The editor measures 720 by 425 and keeps 15 pixels free at the right and 30 at the top, so
    // in a window of 1280 by 800 the largest position is 545, 345. Negative values become 0,
    // fractions are cut off (10.9 to 10), and a value that is no pair counts as 0, 0.
    const Case cases[] = {
        {Value::array({5000, 5000}), 1280 - 720 - 15, 800 - 425 - 30},
        {Value::array({-40, -3}), 0, 0},
        {Value::array({10.9, 20.7}), 10, 20},
        {"not a pair", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        preferences::set_pref("log", "window_pos", c.stored);
        auto& w = open(entry_at(6070), false);
        EXPECT_EQ(w.pos_up(), QPointF(c.x, c.y));
        // window pixels with y upwards: the top left in Qt's
        EXPECT_EQ(w.pos(), QPoint(c.x, 800 - c.y - 425));
    }
    // dragged by the title bar, bounded the same way
    editor->set_pos(100, 200);
    QTest::mousePress(editor->title_label, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(editor->is_dragging());
    // From 10, 10 to 110, 60 is 100 to the right and 50 down. With y counted upwards, the editor
    // goes from 100, 200 to 200, 150.
    QTest::mouseMove(editor->title_label, QPoint(110, 60));
    EXPECT_EQ(editor->pos_up(), QPointF(200, 150));
    QTest::mouseMove(editor->title_label, QPoint(4000, -4000));
    EXPECT_EQ(editor->pos_up(), QPointF(1280 - 720 - 15, 800 - 425 - 30));
    QTest::mouseRelease(editor->title_label, Qt::LeftButton, {}, QPoint(4000, -4000));
    EXPECT_FALSE(editor->is_dragging());
    // Puts the editor back on a known place, so that the stored pair shows the position at Discard
    // and not one left over from the drag.
    editor->set_pos(100, 200);
    editor->btn_discard->click();
    EXPECT_EQ(preferences::get_pref("log", "window_pos"), Value::array({100, 200}));
    EXPECT_EQ(commands().back(), "close");
    EXPECT_TRUE(logbook->snapshot()->empty());
}

// The editor floats over the panels: none of their text shows through it.
TEST_F(LogWidgetTest, FloatsOpaqueOverWhateverLiesBeneath)
{
    host.window.resize(1280, 800);
    auto& w = open(entry_at(6070), false);
    std::vector<QColor> seen;
    // The same point is sampled over three backgrounds. If the editor let anything through, its
    // colour would differ from one to the next.
    for (const QColor beneath : {QColor(Qt::white), QColor(Qt::black), QColor(200, 30, 30)}) {
        host.window.setAutoFillBackground(true);
        QPalette palette = host.window.palette();
        palette.setColor(QPalette::Window, beneath);
        host.window.setPalette(palette);
        const QImage image = host.window.grab().toImage();
        // a point of the editor's own background, between its fields
        QPoint spot;
        // Searches in steps of three pixels for the first point without a child widget; only there
        // does the editor's own background show. Without such a point the comparison would say
        // nothing, hence the ASSERT below.
        for (int y = 4; y < w.height() && spot.isNull(); y += 3)
            for (int x = 4; x < w.width() && spot.isNull(); x += 3)
                if (!w.childAt(x, y))
                    spot = {x, y};
        ASSERT_FALSE(spot.isNull());
        seen.push_back(image.pixelColor(w.mapTo(&host.window, spot)));
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    // the editor's colour as it looks over the window's black
    EXPECT_NEAR(seen[0].blue(), 0.4 * 0.9 * 255, 1.5);
    EXPECT_NEAR(seen[0].red(), 0.1 * 0.9 * 255, 1.5);
}

TEST_F(LogWidgetTest, PostingIsOfferedOnlyForANewLogWithStationIdAndCredentialsBetween153And29999)
{
    struct Case {
        double khz;
        const char* fmlist_id;
        const char* email;
        bool viewer_mode;
        bool offered;
    };
    // Both ends of the range count: 153 and 29999 are offered, 152 and 30000 are not. The rest
    // keep a good frequency and spoil one condition each: a station id that is empty, "0" or
    // absent, no email, or a stored log instead of a new one.
    const Case cases[] = {
        {153, "12", "me@example.org", false, true},   {29999, "12", "me@example.org", false, true},
        {152, "12", "me@example.org", false, false},  {30000, "12", "me@example.org", false, false},
        {1000, "", "me@example.org", false, false},   {1000, "0", "me@example.org", false, false},
        {1000, nullptr, "me@example.org", false, false}, {1000, "12", "", false, false},
        {1000, "12", "me@example.org", true, false},
    };
    // Set once for all cases, so that the email is the only credential that varies.
    preferences::set_pref("credentials_mwlist", "omid", "4711");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.khz << " " << (c.fmlist_id ? c.fmlist_id : "none") << " " << c.email
                                        << " " << c.viewer_mode);
        preferences::set_pref("credentials_mwlist", "email", c.email);
        LogEntry e = entry_at(c.khz);
        if (c.fmlist_id)
            e.fmlist_id = c.fmlist_id;
        auto& w = open(e, c.viewer_mode);
        EXPECT_EQ(w.allow_mwlist, c.offered);
        EXPECT_EQ(w.btn_send_mwlist->isEnabled(), c.offered);
    }
    // the switch of the band: up to 1710 kHz medium wave, above short wave
    preferences::set_pref("credentials_mwlist", "email", "me@example.org");
    // This preference belongs to medium wave only: at 1710 kHz it presses the publish switch, at
    // 1711 kHz the other band's preference decides and the switch stays up.
    preferences::set_pref("log", "enable_mwlist_upload", true);
    LogEntry mw = entry_at(1710);
    mw.fmlist_id = "12";
    // The last argument allows the offset. The exact frequency switch can then be used, but only
    // while the publish switch is down, and it starts unpressed.
    EXPECT_TRUE(open(mw, false, true).btn_send_mwlist->isChecked());
    EXPECT_FALSE(editor->btn_send_exact_frequency->isChecked());
    EXPECT_TRUE(editor->btn_send_exact_frequency->isEnabled());
    editor->btn_send_mwlist->click();  // up: no offset
    EXPECT_FALSE(editor->btn_send_exact_frequency->isEnabled());
    editor->btn_send_mwlist->click();
    EXPECT_TRUE(editor->btn_send_exact_frequency->isEnabled());
    LogEntry sw = mw;
    sw.frequency_khz = 1711;
    EXPECT_FALSE(open(sw, false).btn_send_mwlist->isChecked());
    EXPECT_FALSE(editor->btn_send_exact_frequency->isEnabled());  // no four-digit calibration

    // a stored log tells where it was published, without the offset switch
    LogEntry stored = entry_at(1000);
    EXPECT_EQ(open(stored, true).btn_send_mwlist->text(), "Log was not published");
    EXPECT_TRUE(editor->btn_send_exact_frequency->isHidden());
    stored.upload = {"MWLIST"};
    EXPECT_EQ(open(stored, true).btn_send_mwlist->text(), "Log published to MWLIST ");
}

TEST_F(LogWidgetTest, ThePlayerFillsFieldsOnlyOnTheLogsChannel)
{
    auto& w = open(entry_at(6070), false);
    // The log stays on 6070 kHz while the player is moved to 6075, so each button that reads from
    // the player has to refuse and leave its field alone.
    answers["get_current_frequency_khz"] = 6075;
    struct Refusal {
        QPushButton* button;
        const char* message;
    };
    // The phasing button gives the same message as the exact frequency button, so the text alone
    // does not tell which of the two was pressed.
    for (const auto& r : {Refusal{w.btn_date_now, "Can not read date, player is on wrong frequency."},
                          Refusal{w.btn_exact_freq_update, "Can not read exact frequency, player is on wrong frequency."},
                          Refusal{w.btn_phasing_update, "Can not read exact frequency, player is on wrong frequency."},
                          Refusal{w.btn_update_snr, "Can not read SNR, player is on wrong frequency."}}) {
        r.button->click();
        EXPECT_EQ(box(), std::string("Error: ") + r.message);
        EXPECT_TRUE(answer("OK"));
    }
    EXPECT_EQ(w.ti_date->text(), "2024-03-05 09:30");

    answers["get_current_frequency_khz"] = 6070.0;  // the same channel as a floating-point number
    // The field shows whole minutes: 09:41:17.25 is cut to 09:41.
    answers["get_current_date"] = "2024-03-05 09:41:17.250000";
    answers["get_frequency_khz_exact"] = "6070.0123";
    answers["get_snr"] = "17";
    // A balance that is text and not a number is shown alone as "Bal=B", and the phase of 90 does
    // not appear.
    answers["get_phasing"] = Value{{"phase", 90}, {"balance", "B"}};
    w.btn_date_now->click();
    w.btn_exact_freq_update->click();
    w.btn_update_snr->click();
    w.btn_phasing_update->click();
    EXPECT_EQ(w.ti_date->text(), "2024-03-05 09:41");
    EXPECT_EQ(w.ti_exact_frequency->text(), "6070.0123");
    EXPECT_EQ(w.ti_snr->text(), "17");
    EXPECT_EQ(w.ti_phasing->text(), "Bal=B");
    // Looks up the first such command told, to check that the question for the exact frequency
    // carried the value true.
    EXPECT_EQ(std::find_if(told.begin(), told.end(), [](const auto& t) { return t.first == "get_frequency_khz_exact"; })
                  ->second,
              true);
    // answers of none: the date and the SNR stay, the exact frequency empties
    answers.erase("get_current_date");
    answers.erase("get_snr");
    answers.erase("get_frequency_khz_exact");
    w.btn_date_now->click();
    w.btn_update_snr->click();
    w.btn_exact_freq_update->click();
    EXPECT_EQ(w.ti_date->text(), "2024-03-05 09:41");
    EXPECT_EQ(w.ti_snr->text(), "17");
    EXPECT_EQ(w.ti_exact_frequency->text(), "");
    // Goes back to the date the editor was opened with, not to the one read from the player
    // before.
    w.btn_date_reset->click();
    EXPECT_EQ(w.ti_date->text(), "2024-03-05 09:30");
    w.btn_phasing_clear->click();
    EXPECT_EQ(w.ti_phasing->text(), "");
    EXPECT_EQ(host.front(), nullptr);
}

TEST_F(LogWidgetTest, RecordingButtons)
{
    auto& w = open(entry_at(6070), false);
    struct Case {
        Value last;
        const char* message;
    };
    // The answer holds frequency, date and file name. Frequency 0 with an empty name means that
    // nothing was recorded yet; 6075 against the log's 6070 is the wrong channel.
    for (const auto& c : {Case{Value::array({0, nullptr, ""}), "Error: Make a recording first"},
                          Case{Value::array({6075, "2024-03-05 09:35:00.000000", "a.wav"}),
                               "Error: Last recording was made on a different frequency"}}) {
        answers["get_last_recording"] = c.last;
        w.btn_recording_last->click();
        EXPECT_EQ(box(), c.message);
        EXPECT_TRUE(answer("OK"));
        EXPECT_EQ(w.lb_recording->text(), "No recording selected");
        // Even a refused press marks the recording as changed.
        EXPECT_TRUE(w.recording_changed);
    }
    // The frequency is compared as a number, so 6070.0 matches. Taking the recording over also
    // sets the log's date to that of the recording, 09:35 instead of 09:30.
    answers["get_last_recording"] = Value::array({6070.0, "2024-03-05 09:35:12.000000", "6070kHz_take.wav"});
    w.btn_recording_last->click();
    EXPECT_EQ(w.lb_recording->text(), "6070kHz_take.wav");
    EXPECT_EQ(w.ti_date->text(), "2024-03-05 09:35");

    // Select opens the browser at the player's folder and shows nothing while it is open
    w.btn_recording_select->click();
    EXPECT_EQ(w.lb_recording->text(), "No recording selected");
    ASSERT_NE(dialog_file_browser::current_popup(), nullptr);
    EXPECT_EQ(dialog_file_browser::current_popup()->title(), "Select a Recording");
    // Calls the handler directly, in place of a choice made in the browser. The label shows only
    // the file name, while recording_fullpath keeps the whole path.
    w.on_dialog_file_browser("/data/elsewhere/picked.flac");
    EXPECT_EQ(w.lb_recording->text(), "picked.flac");
    EXPECT_EQ(w.recording_fullpath, fs::path("/data/elsewhere/picked.flac"));
    w.btn_recording_clear->click();
    EXPECT_EQ(w.lb_recording->text(), "No recording selected");
    EXPECT_EQ(w.recording_fullpath, std::nullopt);
}

TEST_F(LogWidgetTest, SavingANewLogCopiesTheLastRecordingThenAddsTheLog)
{
    const fs::path wav = record("6070kHz_take.wav", 0);
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    w.sinpo_list[0]->set_text("4");
    // Only a bare file name is given. The file itself lies in the folder answered to
    // get_recording_path, and from there it is copied to the recordings folder.
    answers["get_last_recording"] = Value::array({6070, "2024-03-05 09:35:00.000000", "6070kHz_take.wav"});
    w.btn_recording_last->click();
    save(w);
    until_copied();
    EXPECT_EQ(host.front(), nullptr) << box();
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_TRUE(was_told("log_rx_qth_name"));
    const auto saved = on_disk();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["station"], "Radio Test");
    EXPECT_EQ(saved[0]["qth"], "Home");
    EXPECT_EQ(saved[0]["recording"], "6070kHz_take.wav");
    // A rating left partly open is stored at its full length, with "-" for each digit not given.
    EXPECT_EQ(saved[0]["sinpo"], "4----");
    EXPECT_EQ(saved[0]["date"], "2024-03-05 09:35");
    ASSERT_TRUE(fs::is_regular_file(recordings() / "6070kHz_take.wav"));
    EXPECT_EQ(fs::file_size(recordings() / "6070kHz_take.wav"), fs::file_size(wav));
    // posting was not allowed: neither band switch is stored
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload"), false);
    EXPECT_TRUE(posts.empty());
}

TEST_F(LogWidgetTest, RefusalsKeepTheEditorOpenAndALogThatCannotBeStoredChangesNothing)
{
    auto& w = open(entry_at(6070), false);
    save(w);
    EXPECT_EQ(box(), "Error: Station name is required");
    EXPECT_TRUE(answer("OK"));
    fill_new_log(w);
    // The SNR must be a whole number: "12.5" is refused, "12" is taken.
    w.ti_snr->setText("12.5");
    save(w);
    EXPECT_EQ(box(), "Error: SNR must be a number");
    EXPECT_TRUE(answer("OK"));
    w.ti_snr->setText("12");

    // the logbook cannot be written: "Error" with the reason, the editor
    // open, the logbook and the recordings folder as they were
    record("6070kHz_take.wav", 0);
    answers["get_last_recording"] = Value::array({6070, nullptr, "6070kHz_take.wav"});
    w.btn_recording_last->click();
    {
        // Holds for this block only, and has to last until the save has ended, since the writing
        // happens on other threads. The second save below runs without it.
        const FileSizeLimit full(1);  // a disk that takes no more
        save(w);
        until_copied();
    }
    // Only the start is compared, because the reason behind it comes from the failed write.
    EXPECT_EQ(box().rfind("Error: ", 0), 0u) << box();
    EXPECT_TRUE(answer("OK"));
    EXPECT_FALSE(was_told("saved"));
    EXPECT_TRUE(logbook->snapshot()->empty());
    EXPECT_FALSE(fs::exists(logbook->logbook_path()));
    EXPECT_FALSE(fs::exists(recordings() / "6070kHz_take.wav"));
    // once it can be written, Save adds the log once
    save(w);
    until_copied();
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_EQ(logbook->snapshot()->size(), 1u);
    EXPECT_EQ(on_disk().size(), 1u);
    EXPECT_TRUE(fs::exists(recordings() / "6070kHz_take.wav"));
    save(w);  // a stored editor saves nothing more
    EXPECT_EQ(on_disk().size(), 1u);
}

// 10 000 characters in each field of a new log: a field that is checked
// refuses them in a box that names the field's rule and fits the window,
// the editor keeps every text, and the log saves once the field is
// mended; an unchecked field stores them as typed.
TEST_F(LogWidgetTest, TenThousandCharactersInAFieldAreRefusedOrStoredAndTheLogIsKept)
{
    const std::string huge(10'000, 'x');
    // Pointers to members let one loop go through fields of different names. The country code
    // appears in capitals in its refusal because the check turns it into capitals, while the field
    // itself keeps the small letters; the language code is quoted as typed.
    const struct {
        QLineEdit* LogWidget::*field;
        const char* key;      // in the stored log
        std::string refusal;  // empty: stored
    } cases[] = {
        {&LogWidget::ti_date, "date", "Error: Illegal value in date field"},
        {&LogWidget::ti_exact_frequency, "frequency_khz_exact", "Error: Illegal value in exact frequency field"},
        {&LogWidget::ti_station, "station", ""},
        {&LogWidget::ti_location, "location", ""},
        {&LogWidget::ti_country, "itu_country", "Error: Unknown ITU country code \"" + std::string(10'000, 'X') + "\""},
        {&LogWidget::ti_language, "language", ""},
        {&LogWidget::ti_language_alpha3t, "lang_iso639_2",
         "Error: Unknown ISO 639-2 alpha-3t language code \"" + huge + "\""},
        {&LogWidget::ti_details_public, "details", ""},
        {&LogWidget::ti_details_private, "details2", ""},
        {&LogWidget::ti_snr, "snr", "Error: SNR must be a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts each case without a log, so the counts of 0 and 1 below belong to this case
        // alone.
        empty_logbook();
        auto& w = open(entry_at(6070), false);
        fill_new_log(w);
        QLineEdit* field = w.*c.field;
        // The text the field opened with is one the save accepts, so putting it back is enough to
        // mend the field.
        const QString before = field->text();
        field->setText(QString::fromStdString(huge));
        save(w);
        if (c.refusal.empty()) {
            EXPECT_EQ(host.front(), nullptr) << box().substr(0, 200);
            ASSERT_EQ(logbook->snapshot()->size(), 1u);
            EXPECT_EQ(on_disk().back()[c.key], huge);
            continue;
        }
        EXPECT_EQ(box(), c.refusal);
        ASSERT_NE(host.front(), nullptr);
        // The refusal may quote all 10,000 characters, and the box still has to stay within the
        // window's height.
        EXPECT_LE(host.front()->popup_size().height(), host.window.height());
        EXPECT_TRUE(answer("OK"));
        EXPECT_EQ(field->text().toStdString(), huge);
        // A refused save leaves even the blanks around the name in place.
        EXPECT_EQ(w.ti_station->text(), "  Radio Test  ");
        EXPECT_TRUE(logbook->snapshot()->empty());
        field->setText(before);
        save(w);
        EXPECT_EQ(host.front(), nullptr) << box();
        EXPECT_EQ(logbook->snapshot()->size(), 1u);
    }
}

// A paste beyond what a text field takes keeps what fits and says so, one
// notice at a time; a stored text longer than that is shown and saved whole.
TEST_F(LogWidgetTest, APasteLongerThanAFieldTakesIsToldAndAStoredLongTextStaysWhole)
{
    const QString pasted(40'000, u'P');
    const struct {
        QLineEdit* LogWidget::*field;
        const char* name;
    } cases[] = {
        {&LogWidget::ti_station, "Station"},
        {&LogWidget::ti_location, "Location"},
        {&LogWidget::ti_details_public, "Details (public)"},
        {&LogWidget::ti_details_private, "Details (private)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& w = open(entry_at(6070), false);
        QLineEdit* field = w.*c.field;
        field->setText("ab");
        // The cursor stands between "a" and "b". Of the 40,000 characters 32,765 fit beside these
        // two; the second paste finds the field full and adds nothing. "a" and "b" must remain at
        // the ends.
        field->setCursorPosition(1);
        QApplication::clipboard()->setText(pasted);
        QTest::keySequence(field, QKeySequence::Paste);
        QTest::keySequence(field, QKeySequence::Paste);
        EXPECT_EQ(field->text().size(), field->maxLength());
        EXPECT_EQ(field->text().left(1), "a");
        EXPECT_EQ(field->text().right(1), "b") << "the end of what was put in is left out, not the field's own text";
        EXPECT_EQ(box(), std::string("Error: ") + c.name +
                             " holds at most 32767 characters: the end of the text put in was left out.");
        EXPECT_EQ(query_dialog::pc_builder().waiting(), 0u) << "one notice for both pastes";
        EXPECT_TRUE(answer("OK"));
        EXPECT_EQ(host.front(), nullptr);
    }

    // Both texts exceed the limit of 32,767 that holds for a paste, so opening the log must not
    // cut them, nor may a save that changes only the SNR.
    LogEntry long_log = entry_at(6070);
    long_log.station = std::string(40'000, 'S');
    long_log.details = std::string(50'000, 'D');
    long_log.qth = "Home";
    store(long_log);
    auto& v = open(*logbook->snapshot()->entries().front(), true);
    EXPECT_EQ(v.ti_station->text().size(), 40'000);
    EXPECT_EQ(v.ti_details_public->text().size(), 50'000);
    v.ti_snr->setText("12");
    save(v);
    EXPECT_TRUE(answer("Yes, I want to save the changes"));
    EXPECT_EQ(on_disk().back()["station"], long_log.station);
    EXPECT_EQ(on_disk().back()["details"], long_log.details);
    EXPECT_EQ(on_disk().back()["snr"], "12");
}

// A stored text longer than a field edits shows its start, read-only, and
// the editor tells so; the other fields stay editable, and a save keeps the
// long text byte for byte, unless a button replaced it. Neither the opening
// nor the save walks it.
TEST_F(LogWidgetTest, AStoredTextTooLongToEditShowsItsStartAndIsKeptAsItIs)
{
    // Six bytes, then 4,194,304 times "x", then five more: 4,194,315 bytes, the number the notice
    // has to name. The line break near the end would be lost if the stored text were rebuilt from
    // what the field shows.
    const std::string huge = "Radio " + std::string(4 << 20, 'x') + "\n end";
    const struct {
        QLineEdit* LogWidget::*field;
        std::string LogEntry::*text;
        const char* key;
        const char* caption;
    } cases[] = {
        {&LogWidget::ti_station, &LogEntry::station, "station", "Station"},
        {&LogWidget::ti_details_public, &LogEntry::details, "details", "Details (public)"},
        {&LogWidget::ti_details_private, &LogEntry::details2, "details2", "Details (private)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        LogEntry long_log = entry_at(6070);
        long_log.station = "Radio";
        long_log.*c.text = huge;
        long_log.qth = "Home";
        empty_logbook();
        const LogEntry stored = store(long_log);
        // Adds up the bytes that the text helpers have read and segmented so far. The difference
        // taken after the save has to stay below 1,048,576, a quarter of the text, so even one
        // walk through the whole of it would exceed the limit.
        const auto looked_at = [] { return user_text::detail::bytes_read() + user_text::detail::bytes_segmented(); };
        const std::size_t before = looked_at();
        // Cleared for each case, so the notice found below was told by this editor.
        told.clear();
        auto& v = open(stored, true);
        QLineEdit* field = v.*c.field;
        const std::string notice = std::string(c.caption) + " holds " + std::to_string(huge.size()) +
                                   " bytes, too long to edit here: it is kept as it is.";
        EXPECT_TRUE(field->isReadOnly());
        // The one character more is the "…" put after the shown start.
        EXPECT_LE(static_cast<std::size_t>(field->text().size()), LogWidget::most_edited_bytes + 1);
        EXPECT_TRUE(field->text().startsWith("Radio xxxx"));
        EXPECT_TRUE(field->text().endsWith(QString::fromUtf8("x\u2026")));
        EXPECT_EQ(field->toolTip().toStdString(), notice);
        EXPECT_TRUE(std::find(told.begin(), told.end(), std::pair<std::string, Value>("status_bar_info", notice)) !=
                    told.end());
        field->setFocus();
        // Keys sent to the read-only field must have no effect: the stored text is compared whole
        // after the save.
        QTest::keyClicks(field, "typed");
        EXPECT_FALSE(v.ti_snr->isReadOnly());
        v.ti_snr->setText("12");
        v.btn_save->click();
        EXPECT_TRUE(answer("Yes, I want to save the changes"));
        settle();
        EXPECT_LT(looked_at() - before, 1u << 20);
        ASSERT_EQ(on_disk().size(), 1u);
        // Compared within EXPECT_TRUE because EXPECT_EQ would print both texts, several megabytes
        // each, on a failure.
        EXPECT_TRUE(on_disk()[0][c.key] == huge);
        EXPECT_EQ(on_disk()[0]["snr"], "12");
    }

    // replaced by a button, the field is an editable one again
    LogEntry long_exact = entry_at(6070);
    long_exact.station = "Radio";
    long_exact.frequency_khz_exact = "6070." + std::string(1 << 20, '1');
    long_exact.qth = "Home";
    empty_logbook();
    auto& v = open(store(long_exact), true);
    EXPECT_TRUE(v.ti_exact_frequency->isReadOnly());
    // Clearing gives up the long text, so the reason for the read-only state and the tooltip is
    // gone.
    v.btn_exact_freq_clear->click();
    EXPECT_FALSE(v.ti_exact_frequency->isReadOnly());
    EXPECT_EQ(v.ti_exact_frequency->toolTip(), "");
    v.btn_save->click();
    EXPECT_TRUE(answer("Yes, I want to save the changes"));
    settle();
    EXPECT_FALSE(on_disk()[0].contains("frequency_khz_exact")) << "an empty one is not written";
    EXPECT_EQ(logbook->snapshot()->entries().front()->frequency_khz_exact, "");
}

// A stored log's texts with line breaks and other controls show them as
// their signs, as the lists do; a field left as it was is stored byte for
// byte, and one edited keeps the controls its signs stood for.
TEST_F(LogWidgetTest, ControlsInAStoredLogsTextsShowAsSignsAndAreStoredAsTheyWere)
{
    LogEntry log = entry_at(6070);
    // A carriage return and a line feed are two controls and show as two signs, so the text in the
    // field keeps the same number of characters.
    log.station = "Radio\r\nCairo";
    log.location = "Old\u0085Town";
    log.details = "fading\x01 x\u0091";
    log.details2 = "\nmine\n";
    log.qth = "Home";
    store(log);
    auto& v = open(*logbook->snapshot()->entries().front(), true);
    EXPECT_EQ(v.ti_station->text(), QString::fromUtf8("Radio\u240d\u240aCairo"));
    EXPECT_EQ(v.ti_location->text(), QString::fromUtf8("Old\u2424Town"));
    EXPECT_EQ(v.ti_details_public->text(), QString::fromUtf8("fading\u2401 x\u2426"));
    EXPECT_EQ(v.ti_details_private->text(), QString::fromUtf8("\u240amine\u240a"));
    // Changes a different field, so that there is something to save while the four texts with
    // controls stay untouched.
    v.ti_snr->setText("12");
    save(v);
    EXPECT_TRUE(answer("Yes, I want to save the changes"));
    // Reads the file on each call, so the same lambda also serves after the second save.
    const auto stored = [&](const char* key) { return on_disk().back()[key].get<std::string>(); };
    EXPECT_EQ(stored("station"), log.station);
    EXPECT_EQ(stored("location"), *log.location);
    EXPECT_EQ(stored("details"), log.details);
    EXPECT_EQ(stored("details2"), log.details2);
    EXPECT_EQ(stored("snr"), "12");

    auto& again = open(*logbook->snapshot()->entries().front(), true);
    // Moves the cursor to the end without selecting, so the typed text is added and does not
    // replace a selection. The control and its neighbours in the same field must survive this
    // edit.
    again.ti_details_public->end(false);
    QTest::keyClicks(again.ti_details_public, " more");
    save(again);
    EXPECT_TRUE(answer("Yes, I want to save the changes"));
    EXPECT_EQ(stored("details"), "fading\x01 x\u0091 more");
    EXPECT_EQ(stored("station"), log.station);
}

// Controls pasted into a field show as their signs at once, the cursor
// where the paste left it, and are stored as the controls; a sign typed
// stays a sign.
TEST_F(LogWidgetTest, ControlsPutIntoAFieldShowAsSignsAtOnceAndAreStoredAsControls)
{
    LogEntry log = entry_at(6070);
    log.station = "R";
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, "\x01b" would be a single character.
    log.details = "a\x01" "b";
    log.qth = "Home";
    store(log);
    auto& v = open(*logbook->snapshot()->entries().front(), true);
    QLineEdit* field = v.ti_details_public;
    field->end(false);
    QApplication::clipboard()->setText(QString::fromUtf8("x\ty\x1b\u0085z"));
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QString::fromUtf8("a\u2401bx\u2409y\u241b\u2424z"));
    // Each control becomes exactly one sign, so the cursor behind the paste is at the end of the
    // text.
    EXPECT_EQ(field->cursorPosition(), field->text().size());
    field->setCursorPosition(1);
    // Delivers the sign as the text of a key press, as a typed character arrives. It looks like
    // the signs that stand for controls, but has to be stored as the character U+2402 itself, next
    // to a U+0001 that is stored as a control.
    QKeyEvent sign(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u2402"));
    QApplication::sendEvent(field, &sign);
    EXPECT_EQ(field->text(), QString::fromUtf8("a\u2402\u2401bx\u2409y\u241b\u2424z"));
    v.btn_save->click();
    EXPECT_TRUE(answer("Yes, I want to save the changes")) << box();
    EXPECT_EQ(on_disk().back()["details"], "a\u2402\x01" "bx\ty\x1b\u0085z");
}

// Div shows the phasing the log will be saved with and takes nothing typed
// or pasted; a recording of one channel gives none.
TEST_F(LogWidgetTest, DivTakesNoTextAndAOneChannelRecordingLeavesItEmpty)
{
    answers["get_phasing"] = Value();  // the owner's answer for one I/Q channel
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    EXPECT_TRUE(w.ti_phasing->isReadOnly());
    w.ti_phasing->setFocus();
    QTest::keyClicks(w.ti_phasing, "0.50 @ 45");
    QApplication::clipboard()->setText("Bal=A");
    QTest::keySequence(w.ti_phasing, QKeySequence::Paste);
    EXPECT_EQ(w.ti_phasing->text(), "");
    w.btn_phasing_update->click();
    EXPECT_EQ(w.ti_phasing->text(), "");
    save(w);
    EXPECT_EQ(host.front(), nullptr) << box();
    // An empty phasing is left out of the file altogether.
    EXPECT_FALSE(on_disk().back().contains("phasing"));
}

// A receiving location named at length is shortened within the RX QTH
// button, whole as its tooltip; the buttons beside it keep their labels.
TEST_F(LogWidgetTest, ALongQthNameIsShortenedWithinItsButton)
{
    const std::string name = "Summer cottage near the lake, long wire 200 m towards North America, second receiver "
                             "with the loop antenna";
    qth_container::QthEntry e = qth_container::get_qth_container().get_new_entry();
    e.name = name;
    // The location must be known to the store, so that the name answered by the owner is found
    // when the editor opens.
    qth_container::get_qth_container().add_qth_entry(e);
    answers["log_rx_qth_name"] = name;
    auto& w = open(entry_at(6070), false);
    EXPECT_EQ(w.btn_rxqth->full_text().toStdString(), name);
    // text() is the shortened label and full_text() the whole name; code that needs the location
    // must not read the label.
    EXPECT_NE(w.btn_rxqth->text().toStdString(), name);
    EXPECT_EQ(w.btn_rxqth->toolTip().toStdString(), name);
    EXPECT_EQ(readable_texts::problems(&w), std::vector<std::string>{});
    for (QPushButton* b : {w.btn_send_mwlist, w.btn_send_exact_frequency, w.btn_discard, w.btn_save})
        EXPECT_TRUE(w.rect().contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size()))) << b->objectName().toStdString();
}

TEST_F(LogWidgetTest, ACopyThatWouldReplaceAnotherLogsRecordingIsRefusedAndNothingIsStored)
{
    fs::create_directories(recordings());
    std::ofstream(recordings() / "take.wav") << "the other log's recording";
    LogEntry other = entry_at(9580);
    other.station = "Other";
    other.recording = "take.wav";
    store(other);
    const fs::path elsewhere = folder.path() / "take.wav";
    // The same file name but other bytes, so the copy cannot pass for the file already there.
    std::ofstream(elsewhere) << "a different recording";
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    w.on_dialog_file_browser(elsewhere.string());
    save(w);
    until_copied();
    const std::string message = box();
    // Compares the start only: both paths are fixed, while the reason after them is left open.
    EXPECT_EQ(message.rfind("Error: Failed to copy\n" + elsewhere.string() + "\nto\n" +
                                (recordings() / "take.wav").string() + "\n", 0),
              0u)
        << message;
    EXPECT_TRUE(answer("OK"));
    EXPECT_EQ(logbook->snapshot()->size(), 1u);
    EXPECT_EQ(on_disk().size(), 1u);
    // Reads the old file back, since its mere presence would not show whether it had been
    // overwritten.
    std::ifstream kept(recordings() / "take.wav");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "the other log's recording");
    EXPECT_FALSE(was_told("saved"));
}

// The copy runs while the window goes on: the editor waits for it, takes
// nothing meanwhile, and the save ends with the copy's answer.
TEST_F(LogWidgetTest, TheWindowGoesOnWhileTheRecordingIsCopiedAndTheSaveEndsWithTheCopy)
{
    const fs::path wav = record("6070kHz_take.wav", 0);
    auto* elsewhere = new QLineEdit(&host.window);
    elsewhere->show();
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    w.on_dialog_file_browser(wav.string());
    HeldRoom room;
    // Set before the save, as the copy asks it how much room there is. It holds the answer back,
    // so the copy stands still at this point until release().
    w.room_reader = room.reader();
    save(w);
    // Without this wait the checks could run before the copy's thread has reached its question.
    room.wait_until_asked();

    EXPECT_TRUE(w.copying());
    EXPECT_FALSE(w.isEnabled());
    QTest::keyClicks(elsewhere, "typed");
    EXPECT_EQ(elsewhere->text(), "typed");
    bool ticked = false;
    host.clock.schedule_once([&](double) { ticked = true; }, 0.3);
    host.clock.advance(0.3);
    EXPECT_TRUE(ticked);
    // nothing stored yet, and neither a second save nor Discard meanwhile
    w.on_button_save();
    w.on_discard();
    EXPECT_FALSE(fs::exists(logbook->logbook_path()));
    EXPECT_FALSE(was_told("close"));
    EXPECT_FALSE(was_told("saved"));

    room.release();
    until_copied();
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(host.front(), nullptr) << box();
    EXPECT_EQ(commands().back(), "saved");
    ASSERT_EQ(on_disk().size(), 1u);
    EXPECT_EQ(on_disk()[0]["recording"], "6070kHz_take.wav");
    EXPECT_EQ(fs::file_size(recordings() / "6070kHz_take.wav"), fs::file_size(wav));
}

// The same while the logbook is written on its writer: the window's clock
// runs, the editor takes nothing, and the log is told as saved once it is
// on disk.
TEST_F(LogWidgetTest, TheWindowGoesOnWhileTheLogbookIsWrittenAndTheSaveIsToldOnceOnDisk)
{
    auto* elsewhere = new QLineEdit(&host.window);
    elsewhere->show();
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    int ticks = 0;
    host.clock.schedule_interval([&](double) { ++ticks; }, 0.5);
    {
        // Keeps the writer from writing until the end of the block, so everything checked inside
        // happens before the log is on disk.
        const auto held = logbook->hold();
        // Clicks the button without save(), whose settle() would wait for the writer held here and
        // never return.
        w.btn_save->click();
        host.clock.advance(2);
        // Two seconds at an interval of half a second make four ticks, so the window's clock was
        // not stopped by the waiting save.
        EXPECT_EQ(ticks, 4);
        QTest::keyClicks(elsewhere, "typed");
        EXPECT_EQ(elsewhere->text(), "typed");
        EXPECT_TRUE(w.saving());
        EXPECT_FALSE(w.isEnabled());
        w.on_button_save();
        w.on_discard();
        EXPECT_FALSE(was_told("close"));
        EXPECT_FALSE(was_told("saved"));
        EXPECT_FALSE(fs::exists(logbook->logbook_path()));
    }
    settle();
    EXPECT_FALSE(w.saving());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_EQ(on_disk().size(), 1u);
}

TEST_F(LogWidgetTest, ACopyWithoutRoomIsRefusedWithWhatItNeedsAndNothingIsStored)
{
    // a sparse 200 GB WAV against 1 GiB of room
    const fs::path huge = folder.path() / "huge.wav";
    // The length is given because the text contains zero bytes; without it the string would end
    // after "RIFF".
    std::ofstream(huge) << std::string("RIFF\0\0\0\0WAVE", 12);
    fs::resize_file(huge, 200'000'000'000);
    auto& w = open(entry_at(6070), false);
    fill_new_log(w);
    w.on_dialog_file_browser(huge.string());
    // 1 GiB is 1,073,741,824 bytes. The message counts in powers of ten, so it says 1.07 GB, and
    // 200 GB for the file.
    w.room_reader = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 30); };
    save(w);
    until_copied();
    EXPECT_EQ(box(), "Error: Failed to copy\n" + huge.string() + "\nto\n" + (recordings() / "huge.wav").string() +
                         "\nNot enough room: 200 GB needed, 1.07 GB free on " + recordings().string() + ".");
    EXPECT_TRUE(answer("OK"));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_TRUE(fs::is_empty(recordings()));
    EXPECT_TRUE(logbook->snapshot()->empty());
    EXPECT_FALSE(fs::exists(logbook->logbook_path()));
    EXPECT_FALSE(was_told("saved"));
}

// An editor that goes while its copy runs stores nothing: the copy it made
// goes too, one another log names stays.
TEST_F(LogWidgetTest, AnEditorGoneWhileItsCopyRunsLeavesNoCopyNoLogNeeds)
{
    record("6070kHz_take.wav", 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        if (named) {
            // In the second round another log names the file before the copy is made. The first
            // round has removed its copy, so both start without one in the folder.
            LogEntry other = entry_at(9580);
            other.station = "Other";
            other.recording = "6070kHz_take.wav";
            store(other);
        }
        auto& w = open(entry_at(6070), false);
        fill_new_log(w);
        w.on_dialog_file_browser((folder.path() / "6070kHz_take.wav").string());
        HeldRoom room;
        w.room_reader = room.reader();
        save(w);
        room.wait_until_asked();
        // Destroys the editor while its copy is held, so the copy's answer comes when there is no
        // editor to take it.
        editor.reset();
        room.release();
        // until_copied() would not do here: without an editor it returns at once, while the copy
        // is still running.
        while (logbook_recordings::copies_running() > 0) {
            std::this_thread::yield();
            host.clock.advance(0);
        }
        EXPECT_EQ(fs::exists(recordings() / "6070kHz_take.wav"), named);
        EXPECT_EQ(logbook->snapshot()->size(), named ? 1u : 0u);
    }
}

TEST_F(LogWidgetTest, ReplacingTheRecordingOfAStoredLogAsksAboutTheOldCopyOnlyWhenNoLogNeedsIt)
{
    fs::create_directories(recordings());
    std::ofstream(recordings() / "old.wav") << "old bytes";
    record("new.wav", 0);
    LogEntry e = entry_at(6070);
    e.station = "Radio Test";
    e.recording = "old.wav";
    const LogEntry stored = store(e);
    LogEntry other = entry_at(9580);
    other.station = "Other";
    other.recording = "shared.wav";
    const LogEntry stored_other = store(other);
    std::ofstream(recordings() / "shared.wav") << "shared bytes";
    LogEntry third = stored_other;
    // Without its id the copy is added as a log of its own, so that two logs name shared.wav.
    third.id.reset();
    store(third);

    auto& w = open(stored, true);
    w.on_recording("select");
    ASSERT_NE(host.front(), nullptr);
    host.front()->dismiss();  // as the browser's choice would
    w.on_dialog_file_browser((folder.path() / "new.wav").string());
    save(w);
    EXPECT_EQ(box(), "Change log entry?: Save the modifications to this log entry?");
    // Discards only this attempt to save: the editor stays open with the chosen recording, and the
    // next Save asks again.
    ASSERT_TRUE(answer("Discard the modifications"));
    EXPECT_EQ(on_disk()[0]["recording"], "old.wav");
    save(w);
    ASSERT_TRUE(answer("Yes, I want to save the changes"));
    until_copied();
    // the new copy and the changed logbook are on disk before the question
    EXPECT_TRUE(fs::exists(recordings() / "new.wav"));
    EXPECT_EQ(on_disk()[0]["recording"], "new.wav");
    EXPECT_EQ(box(),
              "Unused recording: The recording old.wav was removed from the log.\nDelete the recording from the "
              "logbook_recordings folder now?");
    EXPECT_TRUE(fs::exists(recordings() / "old.wav"));
    // The old file goes only after this answer, when the logbook no longer names it. "saved" is
    // the last command told, after the question is settled.
    ASSERT_TRUE(answer("Yes, delete the recording"));
    EXPECT_FALSE(fs::exists(recordings() / "old.wav"));
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_EQ(logbook->snapshot()->size(), 3u);

    // another log still names the old recording: no question, the copy stays
    auto& o = open(stored_other, true);
    // Clearing the recording leaves the third log as the one that still names shared.wav, which is
    // why no question may appear.
    o.btn_recording_clear->click();
    save(o);
    ASSERT_TRUE(answer("Yes, I want to save the changes"));
    EXPECT_EQ(host.front(), nullptr) << box();
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_TRUE(fs::exists(recordings() / "shared.wav"));
}

TEST_F(LogWidgetTest, DeletingAsksFirstAndOffersTheUnusedRecording)
{
    fs::create_directories(recordings());
    std::ofstream(recordings() / "take.wav") << "bytes";
    LogEntry e = entry_at(6070);
    e.station = "Radio Test";
    e.recording = "take.wav";
    const LogEntry stored = store(e);
    auto& w = open(stored, true);
    w.btn_recording_clear->click();  // what counts is the recording the log had
    w.btn_delete->click();
    EXPECT_EQ(box(), "Delete log entry?: Delete this log entry permanently?");
    ASSERT_TRUE(answer("Abort and keep the log entry"));
    EXPECT_EQ(logbook->snapshot()->size(), 1u);
    w.btn_delete->click();
    ASSERT_TRUE(answer("Yes, delete the log entry"));
    // The log is gone from the file before the question about its recording, so keeping the
    // recording does not bring the log back.
    EXPECT_TRUE(on_disk().empty());
    EXPECT_EQ(box(),
              "Unused recording: The recording of the deleted log take.wav is no longer in use.\nDelete the "
              "recording from the logbook_recordings folder now?");
    ASSERT_TRUE(answer("No, keep the recording"));
    EXPECT_TRUE(fs::exists(recordings() / "take.wav"));
    EXPECT_EQ(commands().back(), "saved");
}

TEST_F(LogWidgetTest, ALogNamingAPathOutsideTheFolderIsDeletedWithoutTouchingThatPath)
{
    LogEntry e = entry_at(6070);
    e.station = "Edited By Hand";
    const LogEntry stored = store(e);
    LogEntry keep = entry_at(9580);
    keep.station = "Kept";
    store(keep);
    // as a hand-edited file would have it
    LogEntry edited = stored;
    // Taken from the recordings folder, this name leads out of it. The entry keeps its id, so the
    // right log is deleted, but the outside path must be neither offered nor removed.
    edited.recording = "../logbook.json";
    auto& w = open(edited, true);
    w.btn_delete->click();
    ASSERT_TRUE(answer("Yes, delete the log entry"));
    EXPECT_EQ(host.front(), nullptr) << box();
    EXPECT_EQ(commands().back(), "saved");
    const auto left = on_disk();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["station"], "Kept");
}

TEST_F(LogWidgetTest, AResourceAddedThroughTheDialogCountsAtOnceAndIsSavedWithTheLog)
{
    LogEntry e = entry_at(6070);
    e.station = "Radio Test";
    auto& w = open(store(e), true);
    w.btn_add_resource->click();
    host.clock.advance(0.11);
    // Null when no box is open or when the one in front shows something else; the ASSERT then
    // prints what was there.
    auto* resource_editor =
        host.front() ? dynamic_cast<dialog_log_resources::LogResourceEditor*>(host.front()->content()) : nullptr;
    ASSERT_NE(resource_editor, nullptr) << box();
    resource_editor->ti_string->setText("https://example.org/qsl");
    resource_editor->btn_commit->click();
    EXPECT_EQ(w.btn_resources->text(), "Show Resources (1)");
    EXPECT_TRUE(w.btn_resources->isEnabled());
    EXPECT_TRUE(logbook->snapshot()->entries().front()->resources.empty());  // the logbook's log changes when saved
    // Closes the resource dialogs first, because answer() looks for its button only in the box in
    // front.
    while (host.front())
        host.front()->dismiss();
    save(w);
    ASSERT_TRUE(answer("Yes, I want to save the changes"));
    EXPECT_EQ(on_disk()[0]["resources"], Value::parse(R"([{"name": "https://example.org/qsl"}])"));
}

// Has everything a post requires: email, omid, and the publish switch preset for short wave, the
// band of the 6070 kHz logs used here.
class LogWidgetPost : public LogWidgetTest {
protected:
    void SetUp() override
    {
        LogWidgetTest::SetUp();
        preferences::set_pref("credentials_mwlist", "email", "me@example.org");
        preferences::set_pref("credentials_mwlist", "omid", "4711");
        preferences::set_pref("log", "enable_mwlist_upload_sw", true);
    }
    LogWidget& open_postable()
    {
        LogEntry e = entry_at(6070);
        e.fmlist_id = "12";
        // A new log, not a stored one, and with the offset allowed; posting would not be offered
        // for a stored log.
        auto& w = open(e, false, true);
        fill_new_log(w);
        return w;
    }
};

TEST_F(LogWidgetPost, AnAcceptedPostPublishesTheStoredLog)
{
    auto& w = open_postable();
    w.ti_exact_frequency->setText("6070.0123");
    w.btn_send_exact_frequency->click();
    save(w);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].email, "me@example.org");
    EXPECT_EQ(posts[0].omid, "4711");
    EXPECT_TRUE(posts[0].offset);
    EXPECT_TRUE(posts[0].log.id.has_value());  // posted once stored
    // The status message comes right before "saved", so the owner hears of the publishing while
    // the editor has not yet reported its end.
    EXPECT_EQ(commands()[commands().size() - 2], "status_bar_info");
    EXPECT_EQ(told[told.size() - 2].second, "Log published to MWLIST");
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload_sw"), true);
    // The log was stored before the post, so the mark of publication is written to the file
    // afterwards.
    EXPECT_EQ(on_disk()[0]["upload"], Value::array({"MWLIST"}));
}

TEST_F(LogWidgetPost, AFailedPostIsTriedAgainOrGivenUpWithTheLogStoredUnpublished)
{
    post_accepted = false;
    auto& w = open_postable();
    save(w);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(box(), "Error while uploading log: Uploading the log to MWLIST failed. Try again?");
    EXPECT_EQ(on_disk().size(), 1u);  // stored before the post
    ASSERT_TRUE(answer("Try again"));
    // The second attempt is refused as well, so the same question stands again and "saved" is held
    // back until it is answered.
    EXPECT_EQ(posts.size(), 2u);
    EXPECT_FALSE(was_told("saved"));
    ASSERT_TRUE(answer("Abort"));
    EXPECT_EQ(commands().back(), "saved");
    EXPECT_FALSE(was_told("status_bar_info"));
    const auto saved = on_disk();
    ASSERT_EQ(saved.size(), 1u);
    // Both forms count as unpublished: no "upload" at all, or an empty one.
    EXPECT_TRUE(!saved[0].contains("upload") || saved[0]["upload"].empty()) << saved.dump();
    // the stored log reads as not published
    LogEntry stored = *logbook->snapshot()->entries().front();
    EXPECT_EQ(open(stored, true).btn_send_mwlist->text(), "Log was not published");
}

TEST_F(LogWidgetPost, LongDetailsAskOnceBeforeTheyAreShortenedForMwlist)
{
    auto& w = open_postable();
    // One more than the 136 bytes that may be posted, as each "x" is a single byte.
    w.ti_details_public->setText(QString(137, 'x'));
    save(w);
    EXPECT_EQ(box(),
              "Error: When uploading to MWLIST, the details field must be shortened to 136 Bytes.\nThe Ostrela "
              "logbook is not affected and will contain the full message.");
    ASSERT_TRUE(answer("Go back to Log widget"));
    // The question comes before anything is stored, so going back leaves the logbook empty, and
    // the next Save asks it again.
    EXPECT_TRUE(logbook->snapshot()->empty());
    save(w);
    ASSERT_TRUE(answer("Upload to MWLIST with shortened Details field"));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(on_disk()[0]["details"], std::string(137, 'x'));  // the logbook keeps them whole
    EXPECT_EQ(commands().back(), "saved");
}

TEST_F(LogWidgetPost, ThePublishSwitchLeftUpIsStoredForTheBandAndNothingIsPosted)
{
    auto& w = open_postable();
    ASSERT_TRUE(w.btn_send_mwlist->isChecked());
    w.btn_send_mwlist->click();
    save(w);
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(commands().back(), "saved");
    // A log on 6070 kHz stores its switch under the short wave key, which SetUp() had set to true;
    // the medium wave key below reads false as well.
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload_sw"), false);
    EXPECT_EQ(preferences::get_pref("log", "enable_mwlist_upload"), false);
}

} // namespace
