// More Options for tablets over the real window on the manual clock: the
// contrast of the overview and of the carrier view, images written beside
// the analysis and offered, deleting the analysis with its questions and its
// Retry, the sampling rate offset compensation, manual tuning, and the
// logbook's export, import and synchronisation.
#include "child_run.h"
#include "parts_fixture.h"
#include "stored_carrier_view.h"
#include "temp_dir.h"

#include "base/helpers_dates.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "logbook/logbook_container.h"
#include "overview/analysis_interface.h"
#include "player/player_controller.h"
#include "remote/remote_more.h"
#include "remote/remote_parts_factory.h"
#include "remote/remote_session.h"
#include "remote/remote_window.h"
#include "stations/country_container.h"
#include "ui/dialog_manual_tuning.h"
#include "stored_log.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using parts_fixture::Json;
using parts_fixture::refusal;
using remote_more::RemoteMore;
using R = std::pair<std::string, std::string>;
using namespace std::chrono_literals;

// Fixture for the tests below. Members are built in the order they are declared: `root` needs
// `dir`, `doc` needs `root`, and `more` needs the window in `f`. They go in reverse order, so
// `more` and the held offers end before the window does, and the temporary directory is the last
// to go.
struct More : testing::Test {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    // The tests work on a copy under the temporary directory, because several of them delete the
    // document or put a folder in its place.
    fs::path doc = window_frame_fixture::copy_of_document(root / "rec");
    window_frame_fixture::Frame f;
    logbook_container::LogbookContainer& book = logbook_container::get_logbook_container();
    std::vector<fs::path> offered;
    // Each offer hands over a handle along with the path. Keeping the handles here keeps exported
    // files on disk until the test has read them; the export test clears this vector to see their
    // folders disappear.
    std::vector<std::shared_ptr<const void>> kept;  // what the offers hold
    std::unique_ptr<RemoteMore> more;
    std::vector<Json> replies;

    More()
    {
        // the process's one logbook, in this test's home and empty
        book.load_log_list(osapi_directories::get_logbook_path());
        // The window is started with the document before `RemoteMore` is built on it. The callback
        // stands where a server would be: it records the path and the handle and returns a made-up
        // address, so a test can predict the whole answer from the file name.
        window_frame_fixture::start_with(f, doc);
        more = std::make_unique<RemoteMore>(*f.window, [this](const fs::path& path, bool inline_,
                                                              std::shared_ptr<const void> keep) {
            EXPECT_FALSE(inline_);
            offered.push_back(path);
            kept.push_back(std::move(keep));
            return "/download/token/" + path.filename().string();
        });
    }
    ~More() override
    {
        // The logbook belongs to the process and outlives the test, and its writer works in the
        // background. Waiting here, before the members are destroyed, keeps a late job from
        // working in a home or for a window that has already gone.
        book.wait_idle();
    }
    ostrelaWindow::OstrelaWindow& w() { return *f.window; }
    analysis_interface::InterfaceBase& interface() { return *w().analysis_interface_regular; }
    // Returns a reference into the window's own store for the active analysis, so an entry
    // assigned through it is one that `save_image` can find. It dereferences the active name and
    // therefore needs an analysis to be loaded.
    Json& storage() { return w().info_data->get_carrierview_datastorage(*w().active_analysis_name); }
    remote_parts::Reply reply()
    {
        // A deletion that ends with files left over still arrives as a result, with a question in
        // it. The failure callback is for an exception, which none of these tests expects.
        return {[this](const Json& result) { replies.push_back(result); },
                [](const std::exception_ptr&) { ADD_FAILURE() << "the deletion ended with a failure"; }};
    }
    // Two kinds of outcome have to be told apart: a value is a question or a refusal to go on,
    // given at once, while `nullopt` means the answer comes through `reply()` and ends up in
    // `replies`.
    std::optional<Json> remove(const Json& args) { return more->delete_analysis(args, reply()); }
    // A command answered later, once the logbook's writer has ended: its
    // result, or its failure thrown as the command's own would be.
    Json waited(const std::function<std::optional<Json>(const remote_parts::Reply&)>& command)
    {
        std::optional<Json> result;
        std::exception_ptr failure;
        const remote_parts::Reply later{[&](const Json& answer) { result = answer; },
                                        [&](const std::exception_ptr& error) { failure = error; }};
        // A command may still answer directly; then there is nothing to wait for and the callbacks
        // stay unused.
        if (auto now = command(later))
            return *now;
        // The order matters: first the writer finishes its job, then a step of zero seconds lets
        // the manual clock run what the job has left for the window, which is where the callbacks
        // are called. With the two swapped, the answer could still be outstanding.
        book.wait_idle();
        f.clock.advance(0);
        if (failure)
            std::rethrow_exception(failure);
        // A fatal ASSERT cannot be used in a function that returns a value, so a missing answer is
        // recorded as a failure and a null Json is returned to let the caller go on.
        EXPECT_TRUE(result) << "the command was never answered";
        return result.value_or(Json());
    }
    Json imported(const Json& args)
    {
        return waited([&](const remote_parts::Reply& later) { return more->logbook_import(args, later); });
    }
    Json synced(const Json& args)
    {
        return waited([&](const remote_parts::Reply& later) { return more->logbook_sync(args, later); });
    }
    Json exported(const Json& args)
    {
        return waited([&](const remote_parts::Reply& later) { return more->export_(args, later); });
    }
    logbook_container::EntryPtr log(double khz, helpers::DateTime date, const std::string& station,
                                    const std::string& qth = "")
    {
        return stored_log::added(book, khz, date, station, [&](log_entry::LogEntry& e) { e.qth = qth; });
    }
};

// ---- what needs the analysis

TEST_F(More, WithoutAnAnalysisOnlyTheCarrierViewContrastAndTheLogbookAnswer)
{
    EXPECT_EQ(more->options({}), (Json{{"analysis_loaded", true}, {"have_calibration", w().dc->have_calibration},
                                        {"analysis_deletable", true}}));
    // One list of callables lets the same refusal be checked in both states below, without a path
    // and without a container. A new command that needs the analysis belongs in here too.
    const std::function<Json(const Json&)> needing[] = {
        [&](const Json& a) { return more->contrast(a); },
        [&](const Json& a) { return more->set_contrast(a); },
        [&](const Json& a) { return more->save_image(a); },
        [&](const Json& a) { return more->noise_map(a); },
        [&](const Json& a) { return more->offset_analysis(a); },
        [&](const Json& a) { return more->sampling_rate_offset(a); },
        [&](const Json& a) { return more->set_sampling_rate_offset(a); },
        [&](const Json& a) { return more->manual_tuning(a); },
        [&](const Json& a) { return more->manual_tuning_execute(a); },
    };
    // a container without a path is loaded for the buttons, not for the commands
    const auto path = w().csv_path;
    // Only the path is taken away while the container stays. `options` then still reports a loaded
    // analysis but not a deletable one, and the commands refuse, so they ask for more than the
    // container.
    w().csv_path.reset();
    EXPECT_EQ(more->options({})["analysis_loaded"], true);
    EXPECT_EQ(more->options({})["analysis_deletable"], false);
    for (const auto& command : needing)
        EXPECT_EQ(refusal([&] { command({{"mode", "OFF"}}); }), R("unavailable", "there is no analysis loaded"));
    // The copy of the pointer keeps the container alive while the window has none, so that the
    // same object can be put back at the end of the test.
    const auto dc = w().dc;
    w().dc.reset();
    EXPECT_EQ(more->options({}),
              (Json{{"analysis_loaded", false}, {"have_calibration", false}, {"analysis_deletable", false}}));
    // Empty arguments would be refused as `bad_args` by `set_contrast` or
    // `set_sampling_rate_offset`. Getting `unavailable` instead shows that the analysis is checked
    // before the arguments are.
    for (const auto& command : needing)
        EXPECT_EQ(refusal([&] { command({}); }), R("unavailable", "there is no analysis loaded"));
    // The number 1 is enough to choose the carrier view, it need not be `true`. This contrast
    // comes from the preferences, which is why it can be answered with no analysis loaded.
    EXPECT_EQ(more->contrast({{"carrier_view", 1}}),
              (Json{{"contrast", 0}, {"threshold", 30}, {"defaults", {{"contrast", 0}, {"threshold", 30}}}}));
    EXPECT_EQ(more->export_form({})["format"], "ODS");
    // Container and path are both restored, so the fixture is torn down with the window in the
    // state it was started in.
    w().dc = dc;
    w().csv_path = path;
}

// ---- contrast

TEST_F(More, OverviewContrastIsCheckedAsTheDialogChecksItAndStoredOnlyWhenChanged)
{
    const info_data::Contrast before = interface().get_contrast();
    const Json shown = more->contrast({});
    EXPECT_EQ(shown["min"], before.db_min);
    EXPECT_EQ(shown["max"], before.db_max);
    const info_data::Contrast imported = interface().get_contrast_import_default();
    EXPECT_EQ(shown["defaults"], (Json{{"min", imported.db_min}, {"hil", imported.db_hil}, {"max", imported.db_max}}));

    const std::string min_label = "\"Contrast Min\" must be an integer value.";
    // The fields are checked in the order min, hil, max and the first bad one is named: with "ab"
    // and "x" given, the message is about Highlight. A missing field, a boolean, a fraction and a
    // negative number all get the same text as a word does. The order of the values is looked at
    // last and is strict, so 10, 10, 20 is refused.
    const std::pair<Json, R> refused[] = {
        {{{"min", -5}, {"hil", 20}, {"max", 30}}, {"bad_args", min_label}},
        {{{"min", 12.5}, {"hil", 20}, {"max", 30}}, {"bad_args", min_label}},
        {{{"min", ""}, {"hil", 20}, {"max", 30}}, {"bad_args", min_label}},
        {{{"hil", 20}, {"max", 30}}, {"bad_args", min_label}},
        {{{"min", true}, {"hil", 20}, {"max", 30}}, {"bad_args", min_label}},
        {{{"min", 10}, {"hil", "ab"}, {"max", "x"}}, {"bad_args", "\"Contrast Highlight\" must be an integer value."}},
        {{{"min", 10}, {"hil", 20}, {"max", "3 0"}}, {"bad_args", "\"Contrast Max\" must be an integer value."}},
        {{{"min", 10}, {"hil", 10}, {"max", 20}}, {"bad_args", "Contrast must be Min < Highlight < Max."}},
        {{{"min", 10}, {"hil", 30}, {"max", 20}}, {"bad_args", "Contrast must be Min < Highlight < Max."}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { more->set_contrast(args); }), expected) << args.dump();
    }
    // None of the refused calls may have stored a part of its values, for instance a valid min
    // that came before a bad hil.
    EXPECT_EQ(interface().get_contrast(), before);

    // the same values: nothing stored, the picture not drawn again
    EXPECT_EQ(more->set_contrast({{"min", shown["min"]}, {"hil", shown["hil"]}, {"max", shown["max"]}}),
              Json::object());
    EXPECT_FALSE(w().overview_rendering());
    // Numbers may arrive as text, as from an entry field, and blanks around them are dropped: " 12
    // " is stored as 12.
    EXPECT_EQ(more->set_contrast({{"min", " 12 "}, {"hil", "40"}, {"max", 70}}), Json::object());
    EXPECT_EQ(interface().get_contrast(), (info_data::Contrast{12, 40, 70}));
    // A real change starts a new drawing of the picture, in contrast to the unchanged values
    // above. The test then waits for it to end, so that no drawing is under way when the window is
    // torn down.
    EXPECT_TRUE(w().overview_rendering());
    ASSERT_TRUE(f.run_until([&] { return !w().overview_rendering(); }));
}

TEST_F(More, CarrierViewContrastWritesTheTwoKeysIntoTheSchemeReadAfresh)
{
    Json scheme = preferences::get_pref("gui", "carrier_view_color_scheme");
    // A fraction in the stored scheme shows how values are read: 20.7 is reported as 20, cut off
    // and not rounded to 21.
    scheme["contrast"] = 20.7;
    scheme["threshold"] = 50;
    preferences::set_pref("gui", "carrier_view_color_scheme", scheme);
    EXPECT_EQ(more->contrast({{"carrier_view", true}}),
              (Json{{"contrast", 20}, {"threshold", 50}, {"defaults", {{"contrast", 0}, {"threshold", 30}}}}));

    // The range is checked before the fraction is cut off, as 100.5 is refused although it would
    // become 100. Only JSON numbers count here: the text "50" is refused, unlike in the contrast
    // of the whole picture, where text is taken.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
             {"contrast", 100.5}, {"contrast", -1}, {"contrast", true}, {"contrast", "50"}, {"contrast", nullptr},
             {"threshold", 101}, {"threshold", Json::array({1})}}) {
        // The other key keeps a valid 10, so the refusal must name exactly the key that was
        // replaced in this round.
        Json args = {{"contrast", 10}, {"threshold", 10}};
        args[key] = value;
        EXPECT_EQ(refusal([&] { more->set_cv_contrast(args); }), R("bad_args", key + " must be 0..100")) << args.dump();
    }
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_color_scheme"), scheme) << "nothing written";

    // equal whole values leave the preferences untouched
    EXPECT_EQ(more->set_cv_contrast({{"contrast", 20.2}, {"threshold", 50}}), Json({{"changed", false}}));
    // The given 20.2 and the stored 20.7 both come down to 20, and the threshold is the same, so
    // nothing is written and the stored fraction survives.
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_color_scheme")["contrast"], 20.7);

    // a colour Setup changed meanwhile stays as Setup left it
    Json setup = scheme;
    setup["cv_signal0"] = "#123456";
    preferences::set_pref("gui", "carrier_view_color_scheme", setup);
    EXPECT_EQ(more->set_cv_contrast({{"contrast", 40.9}, {"threshold", 0}}), Json({{"changed", true}}));
    // The expected scheme starts from what was stored last, including the changed colour, and
    // differs in the two keys only. A command that wrote back a scheme it had read earlier would
    // lose the colour and fail here. 40.9 is stored as 40.
    Json expected = setup;
    expected["contrast"] = 40;
    expected["threshold"] = 0;
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_color_scheme"), expected);
    // Both ends of the range are valid values: 0 for the threshold and 100 for the contrast.
    EXPECT_EQ(more->set_cv_contrast({{"contrast", 100}, {"threshold", 0}}), Json({{"changed", true}}));
    EXPECT_EQ(dialog_contrast_settings_cv::read_scheme()["contrast"], 100);
}

// ---- images

TEST_F(More, ImagesAreWrittenBesideTheAnalysisAndOfferedToBeSaved)
{
    const fs::path folder = doc.parent_path();
    struct Case {
        Json args;
        std::string ending;
    };
    // A `carrier_view` of `false` or an empty object counts as none given, so these cases save the
    // picture of the whole analysis, just as with no arguments at all.
    for (const Case& c : {Case{Json::object(), ".png"}, Case{{{"logs", true}}, "_logs.png"},
                          Case{{{"carrier_view", false}, {"logs", false}}, ".png"},
                          Case{{{"carrier_view", Json::object()}}, ".png"}}) {
        const Json answer = more->save_image(c.args);
        ASSERT_FALSE(offered.empty()) << c.args.dump();
        const fs::path path = offered.back();
        EXPECT_EQ(answer, (Json{{"url", "/download/token/" + path.filename().string()}, {"name", path.filename()}}));
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_TRUE(path.string().ends_with(c.ending)) << path;
        // A name ending in "_logs.png" also ends in ".png", so the check above could not notice
        // logs in a picture that was asked for without them. This one compares both ways.
        EXPECT_EQ(path.string().ends_with("_logs.png"), c.ending == "_logs.png") << path;
        EXPECT_TRUE(fs::is_regular_file(path));
    }
    more->noise_map({});
    EXPECT_TRUE(offered.back().string().ends_with("_noise_map.png")) << offered.back();
    EXPECT_TRUE(fs::is_regular_file(offered.back()));

    // a carrier view goes into the analysis folder, as the X-ray view when the tablet shows that
    storage()["both"] = stored_carrier_view::stored_entry("ab");
    // `logs` is sent along although it has no effect on a carrier view: the name must not contain
    // "_logs". The "_xray" part must appear exactly when the X-ray view was asked for.
    for (const bool xray : {false, true}) {
        more->save_image({{"carrier_view", {{"key", "both"}, {"channel", "a"}, {"xray", xray}}}, {"logs", true}});
        const std::string name = offered.back().filename().string();
        EXPECT_TRUE(name.starts_with("highres_1000kHz_")) << name;
        EXPECT_EQ(name.find("_xray") != std::string::npos, xray) << name;
        EXPECT_EQ(name.find("_logs"), std::string::npos) << name;
        // The folder differs from that of the pictures above: those lie next to the document, a
        // carrier view lies in the directory the window names for the analysis.
        EXPECT_EQ(offered.back().parent_path(), fs::path(w().analysis_dir()));
        EXPECT_TRUE(fs::is_regular_file(offered.back()));
    }
    // Two kinds of refusal: a value of the wrong shape, such as text, a list or a channel that is
    // a number, is `bad_args`. An object of the right shape whose key is not in the store is
    // `unavailable`, and a key that is a number falls under this as well.
    const std::pair<Json, R> refused[] = {
        {{{"carrier_view", "both"}}, {"bad_args", "carrier_view is {key, channel, xray}"}},
        {{{"carrier_view", {1}}}, {"bad_args", "carrier_view is {key, channel, xray}"}},
        {{{"carrier_view", {{"key", "both"}, {"channel", 2}}}}, {"bad_args", "carrier_view is {key, channel, xray}"}},
        {{{"carrier_view", {{"key", "none"}}}}, {"unavailable", "no such carrier view"}},
        {{{"carrier_view", {{"key", 3}}}}, {"unavailable", "no such carrier view"}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { more->save_image(args); }), expected) << args.dump();
    }
}

TEST_F(More, TheOffsetAnalysisNeedsCalibrationAndEveryDownloadNeedsTheServer)
{
    w().dc->have_calibration = false;
    EXPECT_EQ(refusal([&] { more->offset_analysis({}); }), R("unavailable", "the analysis has no calibration data"));
    // calibration without points: the writer's own words
    w().dc->have_calibration = true;
    // The wording belongs to the writer of the offset analysis, so only the code is fixed here and
    // not the text.
    const auto [code, message] = refusal([&] { more->offset_analysis({}); });
    EXPECT_EQ(code, "unavailable");
    EXPECT_NE(message, "accepted");
    w().dc->have_calibration = false;

    // the file is written first, then the offer fails
    RemoteMore without_server(w());
    // Pictures already lying beside the document are removed first, so that the count at the end
    // covers only what the two refused commands have written.
    for (const auto& png : fs::directory_iterator(doc.parent_path()))
        if (png.path().extension() == ".png")
            fs::remove(png.path());
    EXPECT_EQ(refusal([&] { without_server.noise_map({}); }), R("unavailable", "downloads need the server"));
    // An offer that throws `CommandFailed` reaches the caller with its code and text unchanged.
    // Without any offer function, as in the case before, the part gives a text of its own.
    RemoteMore stopped(w(), [](const fs::path&, bool, std::shared_ptr<const void>) -> std::string {
        throw remote_protocol::CommandFailed("unavailable", "the server is not running");
    });
    EXPECT_EQ(refusal([&] { stopped.save_image({}); }), R("unavailable", "the server is not running"));
    int images = 0;
    for (const auto& png : fs::directory_iterator(doc.parent_path()))
        images += png.path().extension() == ".png";
    // One picture is from the noise map and one from `save_image`. Both were written before the
    // offer failed, and a refused offer does not take the file away again.
    EXPECT_EQ(images, 2);
}

// ---- deleting the analysis

TEST_F(More, DeletionIsConfirmedForThisAnalysisThenAnsweredWhenItIsDone)
{
    const std::string path = doc.string();
    // Called without arguments, the command deletes nothing and returns the question at once.
    const Json confirm = remove({}).value();
    EXPECT_EQ(confirm["deleted"], false);
    EXPECT_EQ(confirm["ask"]["key"], "confirm");
    EXPECT_EQ(confirm["ask"]["title"], "Delete Analysis");
    EXPECT_EQ(confirm["ask"]["text"], w().delete_analysis_plan().description());
    // The choice to delete carries the path of the analysis as its value, which comes back as
    // `confirm`. That way a confirmation holds only for the analysis it was shown for. Cancel has
    // no value, since nothing needs to be sent.
    EXPECT_EQ(confirm["ask"]["choices"], (Json{{{"text", "Cancel"}}, {{"text", "Delete analysis and files"},
                                                                       {"value", path}}}));

    // The first case changes nothing in the window and is refused for the foreign path alone. The
    // two others put the window into a state that forbids deleting, and this reason is given even
    // when the path is wrong too, so the state is checked before the path.
    const std::pair<std::function<void()>, R> refused[] = {
        {[] {}, {"unavailable", "Another analysis was loaded in the meantime. Nothing was deleted."}},
        {[&] { w().player->recorder_on = true; }, {"unavailable", "Stop the audio recording first."}},
        {[&] { w().live_enabled = true; },
         {"unavailable", "This analysis cannot be deleted (not during a live session)."}},
    };
    for (const auto& [arrange, expected] : refused) {
        arrange();
        for (const Json& args : {Json{{"confirm", root.string() + "/other.orl"}}, Json::object()}) {
            // With no state in the way, empty arguments bring the question already checked above
            // and not a refusal, so this one pairing is left out.
            if (expected.second.starts_with("Another") && args.empty())
                continue;
            EXPECT_EQ(refusal([&] { remove(args); }), expected) << args.dump();
        }
        // Both flags are cleared after every case, so the recording of one case cannot decide the
        // outcome of the next.
        w().player->recorder_on = false;
        w().live_enabled = false;
    }

    // a generation runs: asked about it, kept on Continue, ended on Abort
    auto& queue = w()._carrier_view_queue;
    queue.append(*w().active_analysis_name, 1000, Json::object(), {});
    // Taking the entry out of the queue is what makes it count as a running generation; appended
    // only, it would still be waiting.
    ASSERT_NE(queue.take_next(), nullptr);
    const Json asked = remove({{"confirm", path}}).value();
    EXPECT_EQ(asked["deleted"], false);
    EXPECT_EQ(asked["ask"]["key"], "abort_generation");
    EXPECT_EQ(asked["ask"]["text"], w().carrier_view_abort_text("Deleting the analysis"));
    // `false` is an answer to the question and differs from leaving the key out: the command ends
    // with nothing deleted and does not ask again.
    EXPECT_EQ(remove({{"confirm", path}, {"abort_generation", false}}), Json({{"deleted", false}}));
    EXPECT_TRUE(fs::exists(doc));
    EXPECT_EQ(remove({{"confirm", path}, {"abort_generation", true}}), std::nullopt);
    EXPECT_TRUE(replies.empty());
    // The deletion goes in two steps. At 0.2 s the generation has ended and the container is gone
    // from the window, but no answer is out yet. After another 0.31 s the files are deleted and
    // the tablet is told, so the answer never comes ahead of the deletion.
    f.clock.advance(0.2);  // the generation has stopped
    EXPECT_FALSE(w().carrier_view_generation_running());
    EXPECT_EQ(w().dc, nullptr);
    EXPECT_TRUE(replies.empty());
    f.clock.advance(0.31);
    EXPECT_EQ(replies, std::vector<Json>{Json({{"deleted", true}})});
    EXPECT_FALSE(fs::exists(doc));
    // After a complete deletion no plan is kept, so a late Retry has nothing to act on and is
    // refused.
    EXPECT_EQ(refusal([&] { remove({{"retry", true}}); }), R("unavailable", "There is nothing left to delete."));
}

TEST_F(More, ADeletionThatLeavesFilesAsksToRetryWithThePlanItKept)
{
    const std::string path = doc.string();
    EXPECT_EQ(remove({{"confirm", path}}), std::nullopt);
    // the document's place taken by a folder that is not empty: it never goes
    fs::remove(doc);
    // The folder takes the document's path after the deletion was accepted but before its first
    // attempt, as the manual clock has not moved yet.
    fs::create_directories(doc / "inside");
    // The sum is 0.31 + 4.5 + 0.1 = 4.91 s, room for a first attempt and nine more at intervals of
    // half a second, plus a small margin. Only when these are used up does the single answer
    // arrive.
    f.clock.advance(0.31 + 9 * 0.5 + 0.1);
    ASSERT_EQ(replies.size(), 1u);
    // This refers to an element of the vector, so it may be used only until the next answer is
    // appended, which can move the elements. The checks on the later answers index `replies` anew.
    const Json& retry = replies[0];
    EXPECT_EQ(retry["deleted"], false);
    EXPECT_EQ(retry["ask"]["key"], "retry");
    EXPECT_TRUE(retry["ask"]["text"].get<std::string>().ends_with("\n\nClose what still uses it, then try again."));
    EXPECT_EQ(retry["ask"]["choices"], (Json{{{"text", "Close"}}, {{"text", "Retry"}, {"value", true}}}));

    // a Retry tries once, answered before it returns, whatever the recorder does
    w().player->recorder_on = true;
    // The return value is still `nullopt`, yet the second answer is there without the clock being
    // advanced. The running recorder, which refuses a first deletion, does not hold up a Retry.
    EXPECT_EQ(remove({{"confirm", path}, {"retry", true}}), std::nullopt);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["ask"]["key"], "retry");
    // With the obstacle gone, nothing is left at the document's path. The Retry counts that as
    // success, and needs no `confirm` because it works from the plan kept earlier.
    fs::remove_all(doc);
    EXPECT_EQ(remove({{"retry", true}}), std::nullopt);
    EXPECT_EQ(replies.back(), Json({{"deleted", true}}));
    EXPECT_EQ(refusal([&] { remove({{"retry", true}}); }), R("unavailable", "There is nothing left to delete."));
    w().player->recorder_on = false;
}

TEST_F(More, AKeptPlanIsForgottenTenMinutesAfterItsEnd)
{
    EXPECT_EQ(remove({{"confirm", doc.string()}}), std::nullopt);
    fs::remove(doc);
    fs::create_directories(doc / "inside");
    // Five seconds are just more than the 4.91 s the attempts take in the test above, so the
    // deletion has ended and its plan is kept from here on.
    f.clock.advance(5);
    ASSERT_EQ(replies.size(), 1u);
    // One second past the limit is enough for the plan to be dropped. The forgetting is silent:
    // the number of answers stays at one.
    f.clock.advance(ostrelaWindow::OstrelaWindow::KEPT_DELETION_SECONDS + 1);
    EXPECT_EQ(refusal([&] { remove({{"retry", true}}); }), R("unavailable", "There is nothing left to delete."));
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(More, TheAnswerOfADeletionReachesTheTabletAfterThePartHasGone)
{
    EXPECT_EQ(remove({{"confirm", doc.string()}}), std::nullopt);
    // The part is destroyed while the deletion is still waiting for the clock. The answer must
    // still arrive, so the pending work may hold on to the reply but must not refer back to the
    // part.
    more.reset();
    f.clock.advance(0.31);
    EXPECT_EQ(replies, std::vector<Json>{Json({{"deleted", true}})});
}

TEST_F(More, TheProgramsSessionAnswersTheDeletionWhenItIsDoneAndNeedsItsServerForFiles)
{
    remote_window::MainWindow main_window(w());
    const auto session = remote_session::RemoteSession::create(main_window, remote_parts_factory::factory());
    const auto names = session->command_names();
    // The list names the commands the session has to offer. It is a check for presence only, so
    // further commands in the session do not make it fail.
    for (const auto& name : session_fakes::MORE_COMMANDS)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    session_fakes::RecordingClient tablet;
    // The client also receives messages of other kinds. Only acknowledgements and errors are kept,
    // so the comparisons below hold whatever else the session sends.
    const auto answers = [&] {
        std::vector<Json> got;
        for (const auto& message : tablet.take())
            if (message["kind"] == "ack" || message["kind"] == "error")
                got.push_back(message);
        return got;
    };
    // No server was started for this session, so the offer is refused. The error carries the id of
    // the command, by which the tablet can match it.
    session->_run(tablet.client, {{"id", 1}, {"name", "more.save_image"}});
    EXPECT_EQ(answers(), std::vector<Json>({{{"kind", "error"}, {"id", 1}, {"code", "unavailable"},
                                            {"message", "the server is not running"}}}));
    session->_run(tablet.client, {{"id", 2}, {"name", "more.delete_analysis"}, {"args", {{"confirm", doc.string()}}}});
    // The command has been accepted but not acknowledged. The acknowledgement with id 2 follows
    // only when the clock has passed the deletion, so to the tablet an ack means done and not
    // merely started.
    EXPECT_TRUE(answers().empty());
    f.clock.advance(0.31);
    EXPECT_EQ(answers(), std::vector<Json>({{{"kind", "ack"}, {"id", 2}, {"result", {{"deleted", true}}}}}));
    EXPECT_FALSE(fs::exists(doc));
}

// ---- compensation

TEST_F(More, CompensationModesAreThePcDialogsButtonsAndChecks)
{
    const Json shown = more->sampling_rate_offset({});
    ASSERT_EQ(shown["buttons"].size(), 4u);
    std::vector<std::string> modes;
    for (const auto& button : shown["buttons"])
        modes.push_back(button["mode"]);
    EXPECT_EQ(modes, (std::vector<std::string>{"OFF", "FILE", "BUILTIN", "MANUAL"}));
    EXPECT_EQ(shown["mode"], w().sdr_sampling_rate_offset_compensation);
    // The second button is FILE, as the list of modes above confirms. Whether it is disabled
    // depends on the analysis, which is why the check further down is conditional.
    const Json file_button = shown["buttons"][1];

    // The mode must match in upper case. `values` are accepted with MANUAL only, must be a list of
    // exactly two, and `null` does not count as left out. The absolute offset is checked before
    // the linear one. For the absolute offset -500 is out of range, while 500 is accepted below.
    const std::pair<Json, R> refused[] = {
        {Json::object(), {"bad_args", "mode must be OFF, FILE, BUILTIN or MANUAL"}},
        {{{"mode", "manual"}}, {"bad_args", "mode must be OFF, FILE, BUILTIN or MANUAL"}},
        {{{"mode", "OFF"}, {"values", {1, 2}}}, {"bad_args", "values are the two manual offsets"}},
        {{{"mode", "MANUAL"}, {"values", nullptr}}, {"bad_args", "values are the two manual offsets"}},
        {{{"mode", "MANUAL"}, {"values", {1}}}, {"bad_args", "values are the two manual offsets"}},
        {{{"mode", "MANUAL"}, {"values", {1, 2, 3}}}, {"bad_args", "values are the two manual offsets"}},
        {{{"mode", "MANUAL"}, {"values", {-500, 0}}}, {"bad_args", "Absolute offset is out of range"}},
        {{{"mode", "MANUAL"}, {"values", {"word", 0}}}, {"bad_args", "Absolute offset is not a floating point number"}},
        {{{"mode", "MANUAL"}, {"values", {0, "x"}}}, {"bad_args", "Linear offset is not a floating point number"}},
        {{{"mode", "MANUAL"}, {"values", {0, 500.5}}}, {"bad_args", "Linear offset is out of range"}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { more->set_sampling_rate_offset(args); }), expected) << args.dump();
    }
    if (file_button["disabled"] == true) {
        EXPECT_EQ(refusal([&] { more->set_sampling_rate_offset({{"mode", "FILE"}}); }),
                  R("unavailable", file_button["text"].get<std::string>() + " is not available for this analysis"));
    }
    // None of the refused calls has touched the stored offsets, which still equal the program's
    // defaults.
    EXPECT_EQ(preferences::get_pref("player", "sdr_sampling_rate_offset_manual"),
              preferences::detail::defaults()["player"]["sdr_sampling_rate_offset_manual"]);

    // A number and a text are taken side by side. The preferences keep the full -12.34567, while
    // the answer shows four decimals, rounded to -12.3457.
    EXPECT_EQ(more->set_sampling_rate_offset({{"mode", "MANUAL"}, {"values", {500, "-12.34567"}}}),
              (Json{{"mode", "MANUAL"}, {"values", {"500.0000", "-12.3457"}}}));
    EXPECT_EQ(preferences::get_pref("player", "sdr_sampling_rate_offset_manual"), Json({500.0, -12.34567}));
    // OFF answers with zeros because they are the offsets in effect; the manual ones are kept, as
    // the next call shows.
    EXPECT_EQ(more->set_sampling_rate_offset({{"mode", "OFF"}}),
              (Json{{"mode", "OFF"}, {"values", {"0.0000", "0.0000"}}}));
    // without values the window's manual offsets stay
    EXPECT_EQ(more->set_sampling_rate_offset({{"mode", "MANUAL"}}),
              (Json{{"mode", "MANUAL"}, {"values", {"500.0000", "-12.3457"}}}));

    // the built-in estimate not known yet: empty texts
    w().sdr_sampling_rate_offset_compensation = "BUILTIN";
    w().sdr_sampling_rate_offset_builtin_absolute.reset();
    w().sdr_sampling_rate_offset_builtin_linear = 0.5;
    EXPECT_EQ(more->sampling_rate_offset({})["values"], Json({"", "0.5000"}));
}

// ---- manual tuning

TEST_F(More, ManualTuningOpensWhereThePcDialogOpens)
{
    // The references are set out of order and in Hz, and are expected sorted and in kHz: 1548005
    // becomes 1548.005 and comes after 999.0.
    w().dc->calibration.reference_frequencies_hz = {1548005, 999000};
    const Json shown = more->manual_tuning({});
    const auto start = w().manual_tuning_start().value();
    EXPECT_EQ(shown["frequency"], dialog_manual_tuning::number_text(start.first));
    EXPECT_EQ(shown["frequency_min"], w().dc->get_frequency_khz_min());
    EXPECT_EQ(shown["frequency_max"], w().dc->get_frequency_khz_max());
    // All three times are milliseconds since the epoch cut to whole minutes, so each is divisible
    // by 60000.
    for (const char* key : {"date", "date_begin", "date_end"})
        EXPECT_EQ(shown[key].get<long long>() % 60000, 0) << key;
    const auto begin_ms = std::chrono::floor<std::chrono::minutes>(*w().dc->date_begin).time_since_epoch() / 1ms;
    EXPECT_EQ(shown["date_begin"], begin_ms);
    EXPECT_EQ(shown["references_khz"], Json({999.0, 1548.005}));
    EXPECT_EQ(shown["live_available"], false);
    EXPECT_EQ(shown["live"], false);
    // The sequence of the keys is compared as well as their names, so adding a field or moving one
    // means changing this list.
    std::vector<std::string> keys;
    for (const auto& [key, value] : shown.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"frequency", "frequency_min", "frequency_max", "date", "date_begin",
                                              "date_end", "references_khz", "live_available", "live"}));
}

TEST_F(More, ManualTuningPlayChecksLikeThePcDialogThenPlaysThere)
{
    const double lowest = w().dc->get_frequency_khz_min();
    const double highest = w().dc->get_frequency_khz_max();
    const auto begin = *w().dc->date_begin;
    const long long begin_ms = begin.time_since_epoch() / 1ms;
    const std::string range = "Frequency must be in range " + dialog_manual_tuning::number_text(lowest) + ".." +
                              dialog_manual_tuning::number_text(highest);
    const std::string enter = "Enter a valid frequency in kHz (e.g. 1370 or 1549.31)";
    const std::string date = "date is milliseconds since the epoch";
    // The frequency is checked first, so the date cases carry a valid one. "nan" can be read as a
    // number and fails only at the range. The large dates are limits: 253402300800000 is the first
    // millisecond of the year 10000, and -62135596800001 lies one millisecond before the year 1.
    // 1e300 and 18446744073709551615 do not fit a signed 64-bit number and must be refused before
    // any conversion.
    const std::pair<Json, R> refused[] = {
        {{{"date", begin_ms}}, {"bad_args", enter}},
        {{{"frequency", "abc"}, {"date", begin_ms}}, {"bad_args", enter}},
        {{{"frequency", true}, {"date", begin_ms}}, {"bad_args", enter}},
        {{{"frequency", "nan"}, {"date", begin_ms}}, {"bad_args", range}},
        {{{"frequency", highest + 0.001}, {"date", begin_ms}}, {"bad_args", range}},
        {{{"frequency", lowest}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", true}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", false}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", "1700000000000"}}, {"bad_args", date}},
        // outside the years 1 to 9999
        {{{"frequency", lowest}, {"date", 253402300800000LL}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", -62135596800001LL}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", 1e300}}, {"bad_args", date}},
        {{{"frequency", lowest}, {"date", 18446744073709551615ULL}}, {"bad_args", date}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { more->manual_tuning_execute(args); }), expected) << args.dump();
    }
    EXPECT_FALSE(w().player->is_playing());

    // the lowest and the highest frequency themselves are taken, as text or
    // number, a date with a fraction too; live without a live capture plays
    // the recording
    const auto at = begin + 1s;
    for (const Json& frequency : {Json(dialog_manual_tuning::number_text(highest)), Json(lowest)}) {
        EXPECT_EQ(more->manual_tuning_execute({{"frequency", frequency}, {"date", begin_ms + 1000.5}, {"live", true}}),
                  Json::object());
        const double khz = frequency.is_string() ? highest : lowest;
        // The frequencies are compared exactly, so the text made by `number_text` has to lead back
        // to the same value as the number itself. Playing starts some time after the command,
        // hence the wait.
        ASSERT_TRUE(f.run_until([&] { return w().player->is_playing() && w().coordinates_player.frequency_khz() == khz; }));
        // The position has moved on by the time it is read. It may be up to ten seconds past the
        // requested moment but not before it.
        EXPECT_LT(*w().coordinates_player.date() - at, 10s);
        EXPECT_GE(*w().coordinates_player.date(), at);
    }
    // The frequency tuned last is remembered, here the lowest, as the loop ends with it.
    EXPECT_EQ(preferences::get_pref("gui", "manual_tuning_frequency_khz"), lowest);
    EXPECT_FALSE(w().player->playback_is_live);
    // Playing is stopped here, so that it does not run on while the window is torn down.
    w().player->halt();
}

// ---- the logbook

TEST_F(More, TheExportFormIsTheDialogsFormWithItsChoices)
{
    const Json form = more->export_form({});
    EXPECT_EQ(form["format"], "ODS");
    EXPECT_EQ(form["qth_text"], "Any QTH");
    EXPECT_EQ(form["location_text"], "Any Location");
    EXPECT_EQ(form["have_previous_date"], false);
    // Full is the only range offered as long as nothing has been exported. Last and Next need the
    // dates of an earlier export, which the next test provides.
    ASSERT_EQ(form["dates"].size(), 1u);
    EXPECT_EQ(form["dates"]["Full"][0], "2000-01-01");
    EXPECT_EQ(form["dates"]["Full"][1], helpers::date_to_string_ymd(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())));
    EXPECT_EQ(form["user_ids"], (Json{{"default", "your_user_id_here"}, {"qth", "your_user_id_here"}, {"omit", ""}}));
    std::vector<std::string> keys, formats;
    for (const auto& [key, value] : form.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"frequency_khz_min", "frequency_khz_max", "qth_filter", "qth_text",
                                              "location_filter", "location_text", "location_fixed", "user_id_source",
                                              "user_id_optional", "have_previous_date", "format", "formats",
                                              "user_ids", "dates", "locations", "qths", "qths_count"}));
    for (const auto& format : form["formats"])
        formats.push_back(format["key"]);
    EXPECT_EQ(formats, (std::vector<std::string>{"ODS", "CSV", "MWCD", "MWCE", "TEXT", "RKWH", "SWB"}));
    EXPECT_EQ(form["locations"], Json(country_container::get_sorted_locations()));

    const std::string filter = " must be a list of names";
    // The filters must be lists holding nothing but texts. When both are wrong, the message is
    // about `qth_filter`, which is checked first.
    const std::pair<Json, R> refused[] = {
        {{{"format", "XX"}}, {"bad_args", "format must be one of ODS, CSV, MWCD, MWCE, TEXT, RKWH, SWB"}},
        {{{"qth_filter", "Home"}}, {"bad_args", "qth_filter" + filter}},
        {{{"qth_filter", {1}}}, {"bad_args", "qth_filter" + filter}},
        {{{"qth_filter", {"a", 1}}, {"location_filter", 2}}, {"bad_args", "qth_filter" + filter}},
        {{{"location_filter", {{{"a", 1}}}}}, {"bad_args", "location_filter" + filter}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { more->export_form(args); }), expected) << args.dump();
    }
    // An empty filter list means no restriction and gives the same text as no filter at all.
    const Json edited = more->export_form({{"format", "MWCE"}, {"qth_filter", Json::array()}, {"location_filter", {"Asia"}}});
    EXPECT_EQ(edited["qth_text"], "Any QTH");
    EXPECT_EQ(edited["location_text"], "Asia");
    EXPECT_EQ(edited["location_fixed"], true);
}

TEST_F(More, AnExportIsWrittenIntoAFolderOfItsOwnAndRemembered)
{
    const auto day = helpers::string_to_date("2024-03-15 18:07:00.000000");
    log(1000, day, "Radio One", "Home");
    log(1500, day + 1h, "Radio Two", "Home");
    // A complete and valid set of arguments; the cases below change single keys of it. It mixes a
    // number and a text for the frequencies and puts blanks around the user ID, which must be gone
    // in the file name.
    const Json args = {{"format", "CSV"}, {"date_begin", "2024-03-01"}, {"date_end", "2024-03-31"},
                       {"frequency_min", 531}, {"frequency_max", "1602"}, {"user_id", " me "}};

    // refusals write nothing and store nothing
    const auto folders = [] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            n += e.path().filename().string().starts_with("ostrela_export_");
        return n;
    };
    // The system's temporary folder is shared and may hold folders from elsewhere, so the number
    // is compared with an earlier count and not with zero.
    const int before = folders();
    const std::string user = "Set a User ID (Who/OM)";
    // Each entry is laid over the valid arguments, so only the changed key can be the reason for
    // the refusal. The placeholder "your_user_id_here" counts as no user ID, and so do blanks. The
    // last two cases are well formed but match no log, which makes them `unavailable` and not
    // `bad_args`.
    std::vector<std::pair<Json, R>> refused = {
        {Json{{"format", nullptr}}, {"bad_args", "unknown format"}},
        {Json{{"format", "csv"}}, {"bad_args", "unknown format"}},
        {Json{{"user_id_source", "me"}}, {"bad_args", "unknown user_id_source"}},
        {Json{{"user_id_source", nullptr}}, {"bad_args", "unknown user_id_source"}},
        {Json{{"date_begin", "2024-13-01"}}, {"bad_args", "Enter a valid start date (YYYY-MM-DD)."}},
        {Json{{"date_end", nullptr}}, {"bad_args", "Enter a valid end date (YYYY-MM-DD)."}},
        {Json{{"frequency_min", "abc"}}, {"bad_args", "Enter a valid start frequency in kHz (e.g. 1370 or 1549.31)."}},
        {Json{{"frequency_max", true}}, {"bad_args", "Enter a valid end frequency in kHz (e.g. 1370 or 1549.31)."}},
        {Json{{"user_id", ""}}, {"bad_args", user}},
        {Json{{"user_id", "   "}, {"user_id_source", "qth"}}, {"bad_args", user}},
        {Json{{"user_id", "your_user_id_here"}}, {"bad_args", user}},
        {Json{{"frequency_min", 1}, {"frequency_max", 2}},
         {"unavailable", "Did not find any logs that match the search criteria."}},
        {Json{{"qth_filter", {"Elsewhere"}}}, {"unavailable", "Did not find any logs that match the search criteria."}},
    };
    for (const auto& [change, expected] : refused) {
        Json given = args;
        given.update(change);
        EXPECT_EQ(refusal([&] { exported(given); }), expected) << given.dump();
    }
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(preferences::get_pref("log", "export_settings"), Json::object());

    // The name is built from the two dates and the trimmed user ID, and the count covers both
    // logs. The file lies in a new folder directly below the temporary one, so equal names from
    // two exports cannot collide.
    const Json answer = exported(args);
    ASSERT_EQ(offered.size(), 1u);
    const fs::path path = offered[0];
    EXPECT_EQ(path.filename(), "logs_2024-03-01_2024-03-31_me.csv");
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("ostrela_export_"));
    EXPECT_EQ(path.parent_path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(answer, (Json{{"url", "/download/token/logs_2024-03-01_2024-03-31_me.csv"},
                            {"name", "logs_2024-03-01_2024-03-31_me.csv"}, {"count", 2}}));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Radio Two"), std::string::npos);

    // remembered as the PC remembers it: the form offers Last and Next
    const Json form = more->export_form({});
    // The form now starts from the settings of the export just made, including the user ID without
    // its blanks.
    EXPECT_EQ(form["format"], "CSV");
    EXPECT_EQ(form["dates"]["Last"], Json({"2024-03-01", "2024-03-31"}));
    EXPECT_TRUE(form["dates"].contains("Next"));
    EXPECT_EQ(form["user_ids"]["default"], "me");

    // a QTH without a user name is named; without a user ID the name has none
    Json by_qth = args;
    by_qth.update({{"format", "TEXT"}, {"user_id_source", "qth"}, {"user_id", "x"}});
    const Json warned = exported(by_qth);
    EXPECT_EQ(warned["warning"], "The following QTH entries did not have an associated user name:\nHome");
    // what the format could not hold is told as the window tells it; CSV holds it
    log(1200, day, "Radio\x01Three", "Home");
    Json ods = args;
    ods["format"] = "ODS";
    EXPECT_EQ(exported(ods)["warning"],
              "Generic (ODF) could not hold 1 character of 1 log as they are: it leaves out control characters but "
              "tab and line breaks and writes a lone carriage return as a line break. Generic (CSV) keeps every "
              "character.");
    // The same three logs as CSV give no `warning` key at all, so a caller has to test for its
    // presence.
    EXPECT_FALSE(exported(args).contains("warning"));
    Json omitted = args;
    // With the source `omit` an empty user ID is accepted, and the file name ends after the dates.
    omitted.update({{"user_id_source", "omit"}, {"user_id", ""}, {"qth_filter", "Home"}});
    EXPECT_EQ(exported(omitted)["name"], "logs_2024-03-01_2024-03-31.csv");
    // the offers end: each folder goes with what it holds
    ASSERT_EQ(kept.size(), offered.size());
    // The handles are the last thing that keeps the folders. The equal sizes checked before make
    // sure that every offer came with one.
    kept.clear();
    for (const auto& file : offered)
        EXPECT_FALSE(fs::exists(file.parent_path())) << file;
}

// Logs of many QTHs with long names and no user name: the export's warning
// names the first few, shortened, and how many more; the form lists to pick
// from only the names it can give back whole, and tells how many there are.
TEST_F(More, AnExportsWarningAndFormTellLongListsAsFarAsAPersonReads)
{
    const auto day = helpers::string_to_date("2024-03-15 18:07:00.000000");
    constexpr int n = 300;
    const std::string long_name(4096, 'q');
    // Odd numbers get a short QTH such as "QTH 1", even ones their number followed by 4096
    // letters. That makes 300 different names, half of them too long to be listed in full.
    for (int i = 0; i < n; ++i)
        log(1000 + i, day, "Radio", i % 2 ? "QTH " + std::to_string(i) : std::to_string(i) + long_name);
    const Json args = {{"format", "TEXT"}, {"date_begin", "2024-03-01"}, {"date_end", "2024-03-31"},
                       {"frequency_min", 531}, {"frequency_max", "1602"}, {"user_id", "x"}, {"user_id_source", "qth"}};
    const std::string warning = exported(args)["warning"];
    // The first name alone is longer than 4096 characters, so the limit of 2048 for the whole
    // warning holds only if each name is shortened and not just the list.
    EXPECT_LT(warning.size(), 2048u);
    EXPECT_TRUE(warning.starts_with("The following QTH entries did not have an associated user name:\n0qqq"));
    EXPECT_NE(warning.find("\nQTH 1\n"), std::string::npos);
    // Ten names are written out and the rest is counted: 300 - 10 gives "… and 290 more".
    EXPECT_TRUE(warning.ends_with("\n\u2026 and " + std::to_string(n - 10) + " more")) << warning.substr(warning.size() - 40);

    const Json form = more->export_form({});
    EXPECT_EQ(form["qths_count"], n);
    // Only the 150 short names are offered to pick from, since a shortened name sent back as a
    // filter would match no log. `qths_count` still tells all 300. With the long names included,
    // the form would exceed 150 × 4096 = 614400 bytes, far above the limit checked below.
    ASSERT_EQ(form["qths"].size(), static_cast<std::size_t>(n / 2));
    EXPECT_EQ(form["qths"][0], "QTH 1");
    EXPECT_LT(form.dump().size(), 64u * 1024);
}

// The temporary folder the tablet's exports go to on a full disk (a file
// system of the test's own, filled, in a child of its own mount namespace):
// the refusal names the file that could not be written and the system's
// reason, as the PC's box does; nothing is offered or remembered.
TEST_F(More, AnExportOntoAFullDiskNamesTheFileAndTheReason)
{
    // This test runs twice. The outer run finds no variable, prepares the small file system and
    // starts the same test in a child; the child finds the variable, takes this branch and returns
    // before it could start a child of its own.
    if (const char* full = std::getenv("OSTRELA_TEST_FULL_TMP")) {
        log(1000, helpers::string_to_date("2024-03-15 18:07:00.000000"), "Radio One", "Home");
        // The function is called on the spot, so TMPDIR points to the full disk only during the
        // export. `fs::temp_directory_path` follows that variable, which is how the export gets
        // there. The old value is back before the checks run.
        const R r = [&] {
            ScopedEnv tmp("TMPDIR", std::string(full));
            return refusal([&] {
                exported({{"format", "CSV"}, {"date_begin", "2024-03-01"}, {"date_end", "2024-03-31"},
                               {"frequency_min", 531}, {"frequency_max", 1602}, {"user_id", "me"}});
            });
        }();
        EXPECT_EQ(r.first, "unavailable");
        // The name of the export folder has a part that cannot be known in advance, so the message
        // is compared by its beginning and its end.
        const std::string told = "Failed to save exported logs\nCould not write " + std::string(full) + "/ostrela_export_";
        const std::string end = "/logs_2024-03-01_2024-03-31_me.csv:\nNo space left on device";
        EXPECT_TRUE(r.second.starts_with(told) && r.second.ends_with(end)) << r.second;
        EXPECT_TRUE(offered.empty());
        EXPECT_EQ(preferences::get_pref("log", "export_settings"), Json::object());
        return;
    }
    const fs::path folder = root / "full";
    fs::create_directories(folder);
    // The file system holds 64 KiB and the command tries to write 1 MiB into it, sixteen times as
    // much, so it is full when the child starts. The error of that write is expected and its
    // output dropped.
    const auto launcher =
        tmpfs_launcher(folder.string(), "size=64k", "head -c 1048576 /dev/zero > \"$0/fill\" 2>/dev/null;");
    if (!launcher)
        GTEST_SKIP() << "a file system of its own cannot be mounted here (needs root)";
    // The child's output is attached to the check of the exit code, because failures inside the
    // child are visible only there.
    const ChildResult child = run_test_in_child(
        current_test_name(), {QString::fromStdString("OSTRELA_TEST_FULL_TMP=" + folder.string())}, {}, *launcher);
    EXPECT_EQ(child.exit_code, 0) << child.out;
}

TEST_F(More, ImportAndSyncMergeALogbookFileThePcHolds)
{
    const fs::path folder = root / "club";
    // A folder whose name ends in .json passes the check of the ending but is not a file, so it
    // must be refused like a file that does not exist.
    fs::create_directories(folder / "dir.json");
    const std::string other_log = R"({"date": "2024-03-15 18:07", "frequency_khz": 1000.0, "station": "Theirs", )"
                                  R"("country": "D", "language": "", "qth": ""})";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before a command reads it. The ending in capitals is deliberate: it has to be accepted as
    // well.
    std::ofstream(folder / "CLUB.JSON") << "[" << other_log << "]";
    // only a file the logbook listing offers: a link is judged by what it leads to
    std::ofstream(root / "secret") << "private";
    fs::create_symlink(root / "secret", folder / "linked.json");
    const std::string linked = (folder / "linked.json").string();
    // A wrong ending, also that of a link's target, is `bad_args`; a proper name with no file
    // behind it is `unavailable`. The message for the link names both the link and the place it
    // leads to.
    const std::pair<Json, R> refused[] = {
        {{{"path", linked}},
         {"bad_args", linked + " leads to " + fs::canonical(root / "secret").string() + ", which is not a logbook file (.json)."}},
        {Json::object(), {"bad_args", "path must be a .json file"}},
        {{{"path", 5}}, {"bad_args", "path must be a .json file"}},
        {{{"path", (folder / "CLUB.JSON.bak").string()}}, {"bad_args", "path must be a .json file"}},
        {{{"path", (folder / "dir.json").string()}},
         {"unavailable", "File " + (folder / "dir.json").string() + " was not found."}},
        {{{"path", (folder / "gone.json").string()}},
         {"unavailable", "File " + (folder / "gone.json").string() + " was not found."}},
    };
    for (const auto& [given, expected] : refused) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { imported(args); }), expected) << args.dump();
        EXPECT_EQ(refusal([&] { synced(args); }), expected) << args.dump();
    }

    std::vector<std::pair<std::string, std::string>> told;
    // While this object lives, messages meant for the user are handed to the function and
    // collected, in place of a popup in the window. The last check of the test relies on this: no
    // popup is in front.
    const message_routing::addressed_to tablet([&](const std::string& title, const std::string& text) {
        told.emplace_back(title, text);
        return true;
    });
    // a logbook whose station name is not UTF-8 is refused as a missing one
    // is, with its name and the reason, and nothing is merged
    const std::string latin1 = (folder / "latin1.json").string();
    std::ofstream(latin1) << "[" << R"({"date": "2024-03-15 18:07", "frequency_khz": 1000.0, "station": "Caf)"
                          << "\xe9\xff" << R"(", "country": "D", "language": "", "qth": ""})" << "]";
    // Import and sync must refuse the file alike. Only the beginning of the message is compared,
    // as the position of the bad byte follows at its end.
    for (const bool sync : {false, true}) {
        const R r = refusal([&] {
            const Json args = {{"path", latin1}};
            sync ? synced(args) : imported(args);
        });
        EXPECT_EQ(r.first, "unavailable");
        EXPECT_TRUE(r.second.starts_with("Failed to read " + latin1 + "\nText that is not UTF-8 in a string (at byte "))
            << r.second;
    }
    // A refusal is the answer of the command itself and is not told a second time as a message.
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(book.snapshot()->empty());
    EXPECT_EQ(imported({{"path", (folder / "CLUB.JSON").string()}}),
              (Json{{"added", 1}, {"duplicates", 0}, {"updated", 0}, {"recordings_found", 0},
                    {"recordings_copied", 0}, {"recordings_failed", 0}}));
    EXPECT_EQ(preferences::get_pref("log", "logfile_import_path"), folder.string());
    ASSERT_EQ(book.snapshot()->size(), 1u);
    EXPECT_EQ(book.snapshot()->entries()[0]->station, "Theirs");
    EXPECT_EQ(told.back().first, "Log Import Complete");
    // The entry came in with the import just before, so the sync finds it on both sides and counts
    // one duplicate. Sync also writes to the given file and first keeps its old state under a name
    // with "_pre_merge", leaving the ending in capitals as it was.
    EXPECT_EQ(synced({{"path", (folder / "CLUB.JSON").string()}})["duplicates"], 1);
    EXPECT_TRUE(fs::exists(folder / "CLUB_pre_merge.JSON"));

    // the PC's own logbook: all 0, and the tablet is told why
    const Json own = imported({{"path", book.logbook_path().string()}});
    // The program's own logbook is not refused with an error: the answer has the usual keys, all
    // zero, and the reason travels as a message.
    for (const auto& [key, count] : own.items())
        EXPECT_EQ(count, 0) << key;
    EXPECT_EQ(told.back(), std::make_pair(std::string("Import failed"), std::string("Can not import own logbook.")));
    EXPECT_EQ(f.front(), nullptr);
}

// A sync from the page runs on the logbook's writer: the window's clock goes
// on behind the progress popup, and the page is answered once both files
// are written.
TEST_F(More, ASyncFromThePageLeavesTheWindowAnsweringBehindTheProgressPopup)
{
    const fs::path club = root / "club" / "logbook.json";
    fs::create_directories(club.parent_path());
    const std::string theirs = R"([{"date": "2024-03-15 18:07", "frequency_khz": 1000.0, "station": "Theirs", )"
                               R"("country": "D", "language": "", "qth": ""}])";
    std::ofstream(club) << theirs;
    int ticks = 0;
    // This counter stands for the rest of the window's work. If the command blocked the window
    // until the files were written, it could not go on counting.
    f.clock.schedule_interval([&](double) { ++ticks; }, 0.25);
    std::optional<Json> answer;
    const remote_parts::Reply later{[&](const Json& result) { answer = result; },
                                    [](const std::exception_ptr&) { ADD_FAILURE() << "the sync failed"; }};
    {
        // Holding the book keeps the writer from carrying out the sync, so the state in between
        // can be looked at without a race. The hold ends with the block.
        const auto held = book.hold();
        EXPECT_FALSE(more->logbook_sync({{"path", club.string()}}, later).has_value());
        f.clock.advance(2);
        // Two seconds at intervals of 0.25 s make exactly 8 calls, so none was missed while the
        // sync was waiting.
        EXPECT_EQ(ticks, 8);
        EXPECT_EQ(f.front_text(), "Synchronizing logbooks...");
        EXPECT_FALSE(answer);
        // The club's file must still be as written: nothing is merged into it while the book is
        // held.
        std::ifstream in(club);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
    }
    // With the hold gone the writer can finish, and the step of zero seconds then delivers its
    // result on the window's clock. Without that step `answer` could still be empty.
    book.wait_idle();
    f.clock.advance(0);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["added"], 1);
    EXPECT_EQ(book.snapshot()->size(), 1u);
    EXPECT_TRUE(fs::exists(root / "club" / "logbook_pre_merge.json"));
    // No tablet is addressed in this test, so the closing message appears as a popup in the
    // window, where the import test above had it collected.
    EXPECT_EQ(f.front_title(), "Log Import Complete");
}

} // namespace
