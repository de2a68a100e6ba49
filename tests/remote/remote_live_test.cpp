// Live listening for tablets without the Live dialog, over the real window:
// the choices offered, how a choice is checked and refused, File Monitor's
// options and calibration, and the analysis options read and stored.
#include "parts_fixture.h"

#include "analysis/analysis_option_forms.h"
#include "analysis/import_generator.h"
#include "devices/file_monitor.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_presets.h"
#include "base/preferences.h"
#include "livedialog/dialog_live_presets.h"
#include "held_queue.h"
#include "test_deadline.h"
#include "remote/remote_live.h"
#include "stations/qth_container.h"

namespace {

namespace fs = std::filesystem;
using parts_fixture::Json;
using parts_fixture::refusal;
using remote_live::RemoteLive;
using R = std::pair<std::string, std::string>;

// live holds a reference to the window in f, so it is declared after f and goes first when the
// members are destroyed in reverse order.
struct Live : testing::Test {
    window_frame_fixture::Frame f;
    std::unique_ptr<RemoteLive> live;

    // The location store belongs to the process, so it is dropped before the window starts and
    // again when the test ends. Otherwise a location added by one test would show up in the
    // options of the next, which expects an empty list.
    Live()
    {
        qth_container::detail::drop_store();
        file_monitor::set_geometry_check(&import_generator::build_geometry);  // as the program's start-up
        f.start_up();
        live = std::make_unique<RemoteLive>(*f.window);
    }
    ~Live() override { qth_container::detail::drop_store(); }

    // live.options as a tablet is answered: once the presets are read.
    Json options()
    {
        std::optional<Json> answer;
        // A failure is rethrown out of whichever call delivers it. A reading that fails therefore
        // ends the test with its own exception instead of looking like an answer that did not
        // come.
        const remote_parts::Reply reply{[&](const Json& result) { answer = result; },
                                        [](const std::exception_ptr& failure) { std::rethrow_exception(failure); }};
        // nullopt means that nothing was answered at once and that the answer will come through
        // reply.
        EXPECT_EQ(live->options(Json::object(), reply), std::nullopt);
        // The store's work is waited for first, then the clock is moved by one poll period so that
        // the window can pick up what was read. Both steps are needed in turn. Once the deadline
        // has passed, a null Json is returned, so the caller's checks fail instead of the test
        // hanging.
        while (!answer && !test_deadline::passed()) {
            dialog_live_presets::wait_for_store(0.1);
            f.clock.advance(polled_work::POLL_SECONDS);
        }
        return answer.value_or(Json());
    }
};

TEST_F(Live, StateTellsTheDeviceOnlyWhileLive)
{
    // The device text is set while no session is live, to show that state() goes by live_enabled
    // and leaves the text out.
    f.window->live_device_text = "File Monitor: 1 MHz";
    EXPECT_EQ(live->state(), Json({{"active", false}}));
    f.window->live_enabled = true;
    EXPECT_EQ(live->state(), Json({{"active", true}, {"device", "File Monitor: 1 MHz"}}));
    // An empty device text drops the key altogether, so a tablet can take the presence of "device"
    // as meaning there is something to show.
    f.window->live_device_text = "";
    EXPECT_EQ(live->state(), Json({{"active", true}}));
    f.window->live_enabled = false;
}

TEST_F(Live, OptionsOfferTheStoredChoices)
{
    // With nothing stored, preset is the empty string, which stands for the current settings, and
    // no qth key is given. The four summary values belong to the four columns.
    const Json none = options();
    EXPECT_EQ(none["columns"], Json({"SDR", "Range (MHz)", "Analysis", "Calibration"}));
    EXPECT_EQ(none["current"]["summary"].size(), 4u);
    EXPECT_EQ(none["preset"], "");
    EXPECT_EQ(none["modes"][0], Json({{"key", "ram_buffer"}, {"title", "Analysis Buffer in RAM"}}));
    EXPECT_EQ(none["qths"], Json::array());
    EXPECT_FALSE(none.contains("qth"));

    // The single location added becomes the selected one: qth now holds the same uuid as the entry
    // in the list.
    qth_container::get_qth_container().add_qth_entry_from("Kiel");
    const Json one = options();
    ASSERT_EQ(one["qths"].size(), 1u);
    EXPECT_EQ(one["qths"][0]["name"], "Kiel");
    EXPECT_EQ(one["qths"][0]["locator"], "");
    EXPECT_EQ(one["qth"], one["qths"][0]["uuid"]);
}

// However many presets and locations are stored, a tablet is offered the
// first thousand of each and told how many there are.
TEST_F(Live, OptionsListAThousandPresetsAndLocationsAtMost)
{
    sdr_presets::Presets presets;
    auto& qths = qth_container::get_qth_container().qth_list;
    // 1500 of each is 500 over the bound. The offered list is cut at the end, so its last entry is
    // the thousandth, "Preset 999" counting from zero, while the counts still say 1500.
    for (int i = 0; i < 1500; ++i) {
        presets.push_back(sdr_presets::make_preset("Preset " + std::to_string(i), "FILE_MONITOR", Json::object()));
        auto entry = qth_container::get_qth_container().get_new_entry();
        entry.name = "Site " + std::to_string(i);
        qths.push_back(entry);
    }
    sdr_presets::save_presets(presets);
    const Json offered = options();
    EXPECT_EQ(offered["presets"].size(), 1000u);
    EXPECT_EQ(offered["presets_count"], 1500);
    EXPECT_EQ(offered["presets"].back()["name"], "Preset 999");
    EXPECT_EQ(offered["qths"].size(), 1000u);
    EXPECT_EQ(offered["qths_count"], 1500);
}

// The presets are read and compared with the current settings off the
// window's thread, after the writes given before: the window's clock goes
// on meanwhile, and the answer names the preset the settings match.
TEST_F(Live, OptionsAreAnsweredOnceThePresetsAreReadOffTheWindowsThread)
{
    // The preset "As set" has to be made for the device that counts as current: the stored one
    // when it names a known module, otherwise the default. With a different key its settings would
    // not match and the answer would name no preset.
    const Json stored = preferences::get_pref("sdr", "device");
    const std::string key = stored.is_string() && sdr_devices::get_module(stored.get<std::string>())
                                ? stored.get<std::string>()
                                : sdr_devices::default_key();
    sdr_presets::Presets presets;
    // A hundred presets with frequencies from 900 to 999 MHz stand before the matching one. The
    // match is therefore the last of 101, and the comparison has to go through the whole list to
    // find it.
    for (int i = 0; i < 100; ++i)
        presets.push_back(sdr_presets::make_preset("Preset " + std::to_string(i), "FILE_MONITOR",
                                                   {{"center_frequency_mhz", 900.0 + i}}));
    presets.push_back(sdr_presets::make_preset("As set", key, sdr_devices::get_settings(key)));
    sdr_presets::save_presets(presets);

    std::optional<Json> answer;
    // Holding the store's queue keeps the reading from ending until release(), so what happens in
    // between is certain to happen while the options are still being read.
    HeldQueue held(dialog_live_presets::store_work());
    // The failure half does nothing here. A failed reading would leave answer empty and show at
    // the ASSERT after the loop.
    const remote_parts::Reply reply{[&](const Json& result) { answer = result; }, [](const std::exception_ptr&) {}};
    EXPECT_EQ(live->options(Json::object(), reply), std::nullopt);
    bool ticked = false;
    // A callback due after 0.5 on the window's clock stands for the rest of the program. That it
    // ran while answer is still empty shows that the request did not block the window.
    Clock::instance().schedule_once([&](double) { ticked = true; }, 0.5);
    f.clock.advance(0.5);
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(answer);
    held.release();
    while (!answer && !test_deadline::passed()) {
        dialog_live_presets::wait_for_store(0.1);
        f.clock.advance(polled_work::POLL_SECONDS);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["presets_count"], 101);
    EXPECT_EQ((*answer)["presets"].back()["name"], "As set");
    EXPECT_EQ((*answer)["preset"], "As set");
}

TEST_F(Live, AChoiceIsRefusedInTheOrderItIsRead)
{
    // Apart from the first two rows, which are about qth itself, the rows give "u", which names no
    // stored location, and still get a refusal about another argument. An unknown uuid is not a
    // refusal of check(). The preset " Gone " keeps its spaces, so names are compared untrimmed.
    // The Hebrew name is put between U+2068 and U+2069, which keep right-to-left text from
    // reordering the sentence around it.
    const std::pair<Json, R> cases[] = {
        {{{"mode", "buffer"}}, {"bad_args", "qth must be the uuid of a QTH"}},
        {{{"qth", 1}, {"mode", "buffer"}}, {"bad_args", "qth must be the uuid of a QTH"}},
        {{{"qth", "u"}, {"monitor", "  "}}, {"bad_args", "monitor must be the path of a recording or a folder"}},
        {{{"qth", "u"}, {"monitor", 7}}, {"bad_args", "monitor must be the path of a recording or a folder"}},
        {{{"qth", "u"}, {"monitor", "/x"}, {"analysis", "f1k"}},
         {"bad_args", "analysis must be one of the analyses of live.monitor_options"}},
        {{{"qth", "u"}, {"monitor", "/x"}, {"calibration", {{"calibration_interval_minutes", 5}}}},
         {"bad_args", "calibration must be an object of calibration_method, calibration_reference1_hz, "
                      "calibration_reference2_hz, calibration_sdr_clock_deviation, "
                      "calibration_manual_deviation_absolute, calibration_manual_deviation_linear, "
                      "calibration_preset_name"}},
        {{{"qth", "u"}, {"monitor", "/x"}, {"calibration", {{"calibration_method", nullptr}}}},
         {"bad_args", "calibration_method must be one of the methods of live.monitor_options"}},
        {{{"qth", "u"}, {"preset", 3}, {"mode", "buffer"}},
         {"bad_args", "preset must be a preset name, or \"\" for the current settings"}},
        {{{"qth", "u"}}, {"bad_args", "mode must be one of ram_buffer, buffer, normal"}},
        {{{"qth", "u"}, {"mode", "fast"}}, {"bad_args", "mode must be one of ram_buffer, buffer, normal"}},
        {{{"qth", "u"}, {"preset", " Gone "}, {"mode", "buffer"}}, {"unavailable", "There is no preset \" Gone \" any more."}},
        {{{"qth", "u"}, {"preset", "\u05e9\u05dc\u05d5\u05dd 2"}, {"mode", "buffer"}},
         {"unavailable", "There is no preset \"\u2068\u05e9\u05dc\u05d5\u05dd 2\u2069\" any more."}},
    };
    for (const auto& [given, expected] : cases) {
        const Json& args = given;  // clang 14 captures no structured binding
        EXPECT_EQ(refusal([&] { live->check(args); }), expected) << args.dump();
    }
}

TEST_F(Live, CheckAnswersUnusableWithoutAQthAndStartAndStopKeepToTheSession)
{
    // The choice is well formed but names a location that does not exist. check() then answers
    // with usable false and a message, without a fitting key, while start() turns the same message
    // into a refusal.
    const Json choice = {{"qth", "no-such-uuid"}, {"monitor", "/nothing/here"}, {"analysis", "f10k"}};
    const Json checked = live->check(choice);
    EXPECT_EQ(checked["usable"], false);
    EXPECT_EQ(checked["summary"], Json::array());
    EXPECT_FALSE(checked.contains("fitting"));
    EXPECT_EQ(refusal([&] { live->start(choice); }), R("unavailable", checked["message"]));

    EXPECT_EQ(live->stop(Json::object()), Json::object());  // nothing runs
    f.window->live_enabled = true;
    // The choice is still the unusable one, yet the refusal is about the running session, so
    // start() looks at the session before it judges the choice.
    EXPECT_EQ(refusal([&] { live->start(choice); }), R("unavailable", "A live listening session is already running."));
    f.window->live_enabled = false;
}

TEST_F(Live, AStartBehindAGenerationIsStoredFirstAndCheckedAgainWhenItRuns)
{
    qth_container::get_qth_container().add_qth_entry_from("Kiel");
    const Json uuid = options()["qth"];
    // A WAV lying beside the fixture's document serves as the recording to monitor. Which one is
    // taken does not matter. If there were none, the path would stay empty and the ASSERT on
    // usable would stop the test.
    fs::path recording;
    for (const auto& e : fs::directory_iterator(window_frame_fixture::document().parent_path()))
        if (e.path().extension() == ".wav")
            recording = e.path();
    const Json choice = {{"qth", uuid}, {"monitor", recording.string()}, {"analysis", "f10k"}};
    const Json checked = live->check(choice);
    ASSERT_EQ(checked["usable"], true) << checked["message"];
    EXPECT_EQ(checked["summary"].back(), Json({"Analysis", "MW 10kHz"}));
    EXPECT_TRUE(checked["fitting"].is_array());

    // Taking the appended job off the queue makes it count as a running generation without any
    // analysis being done, which is enough to make start() ask first.
    auto& queue = f.window->_carrier_view_queue;
    queue.append("analysis_10k", 1000, Json::object(), {});
    ASSERT_NE(queue.take_next(), nullptr);
    const Json asked = live->start(choice);
    EXPECT_EQ(asked["started"], false);
    EXPECT_EQ(asked["ask"]["key"], "abort_generation");
    EXPECT_NE(preferences::get_pref("sdr", "device"), "FILE_MONITOR");  // nothing stored
    Json answered = choice;
    // Declining is answered with started false and no further question, so the tablet can tell it
    // from the first answer, which carried ask.
    answered["abort_generation"] = false;
    EXPECT_EQ(live->start(answered), Json({{"started", false}}));

    // Agreeing stores the device and the location at once and is answered with started true,
    // although the start itself waits for a later turn of the clock.
    answered["abort_generation"] = true;
    EXPECT_EQ(live->start(answered), Json({{"started", true}}));
    EXPECT_EQ(preferences::get_pref("sdr", "device"), "FILE_MONITOR");
    EXPECT_EQ(preferences::get_pref("sdr", "qth_uuid"), uuid);
    f.window->live_enabled = true;  // a session started meanwhile
    // The delayed start now runs and checks again. It finds the session set just above and gives
    // up. The tablet has had its answer already, so the reason is shown in a dialog on the window.
    // The generation has been aborted all the same.
    f.clock.advance(0.2);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
    EXPECT_EQ(f.front_title(), "Live Listening");
    EXPECT_EQ(f.front_text(), "A live listening session is already running.");
    EXPECT_FALSE(f.window->live_device_text);  // nothing was started
    f.window->live_enabled = false;
}

TEST_F(Live, MonitorOptionsListAnalysesMethodsAndLimits)
{
    // An argument the command does not know is ignored rather than refused.
    const Json options = live->monitor_options({{"ignored", 1}});
    ASSERT_EQ(options["analyses"].size(), 8u);
    for (const auto& analysis : options["analyses"])
        EXPECT_EQ(analysis["options"], true) << analysis["key"];
    EXPECT_EQ(options["analysis"], "f10k");
    EXPECT_EQ(options["calibration"].size(), 7u);
    ASSERT_EQ(options["methods"].size(), 8u);
    // Four of the eight methods are pinned with the fields the tablet has to show for them.
    // Methods missing from this map are checked for their note only.
    const std::map<std::string, Json> fields = {
        {"OFF", Json::array()},
        {"Known_1", {"calibration_reference1_hz", "calibration_sdr_clock_deviation"}},
        {"Known_2", {"calibration_reference1_hz", "calibration_reference2_hz"}},
        {"Manual", {"calibration_manual_deviation_absolute", "calibration_manual_deviation_linear"}},
    };
    for (const auto& method : options["methods"]) {
        EXPECT_FALSE(method["note"].get<std::string>().empty());
        if (const auto it = fields.find(method["key"]); it != fields.end()) {
            EXPECT_EQ(method["fields"], it->second) << method["key"];
        }
    }
    EXPECT_EQ(options["presets"], Json::array());
    EXPECT_EQ(options["limits"], Json({{"clock_deviation", {0.9, 1.1}}, {"manual_deviation", 500}}));
}

TEST(LiveCalibration, EnteredValuesAreNumbersWhenTheyReadAsFiniteOnes)
{
    // Text is trimmed before it is read: " 531000 " gives 531000.0. What does not read as a finite
    // number stays as trimmed text, so " inf" gives "inf" and not infinity. true becomes 1.0 and
    // null becomes empty text.
    const std::pair<Json, Json> cases[] = {
        {" 531000 ", 531000.0}, {"1.5e3", 1500.0}, {460000, 460000.0}, {true, 1.0},
        {" abc ", "abc"},       {"nan", "nan"},     {" inf", "inf"},    {nullptr, ""},
    };
    for (const auto& [given, stored] : cases) {
        const Json entered = remote_live::_entered(given);
        EXPECT_EQ(entered, stored) << given.dump();
        // The kind is compared as well because Json holds 460000 and 460000.0 to be equal. Without
        // this line an integer passed through unchanged would go unnoticed.
        EXPECT_EQ(entered.is_number_float(), stored.is_number_float()) << given.dump();
    }
}

TEST(LiveCalibration, APresetNameIsTrimmedAndBlanksClearIt)
{
    Json settings = {{"calibration_method", "OFF"}, {"calibration_preset_name", "old"}};
    // An empty set of changes keeps the stored name, so a missing calibration_preset_name means
    // something other than a blank one, which clears it to null below.
    remote_live::_apply_calibration(settings, Json::object());
    EXPECT_EQ(settings["calibration_preset_name"], "old");  // kept, method checked
    remote_live::_apply_calibration(settings, {{"calibration_preset_name", "  mine "}, {"calibration_reference1_hz", "x "}});
    EXPECT_EQ(settings["calibration_preset_name"], "mine");  // no such preset: values as sent
    EXPECT_EQ(settings["calibration_reference1_hz"], "x");
    for (const Json& blank : {Json(""), Json("   "), Json(nullptr)}) {
        remote_live::_apply_calibration(settings, {{"calibration_preset_name", blank}});
        EXPECT_TRUE(settings["calibration_preset_name"].is_null()) << blank.dump();
    }
}

TEST_F(Live, AnalysisOptionsAreTheDialogsAndASaveIsCheckedAsTheyCheck)
{
    const Json options = live->analysis_options({{"analysis", "f10k"}});
    EXPECT_EQ(options["title"], "MW 10kHz Channel Analysis Configuration");
    std::vector<std::string> kinds;
    for (const auto& item : options["items"])
        kinds.push_back(item["kind"]);
    // The order of the kinds is pinned because the rest of the test takes the contrast entry by
    // its index, 2.
    EXPECT_EQ(kinds, (std::vector<std::string>{"choice", "choice", "contrast", "list", "list"}));
    const Json& contrast = options["items"][2];
    EXPECT_EQ(contrast["keys"].size(), 3u);
    EXPECT_TRUE(contrast["values"][0].is_string());

    // Both commands are given the same unusable analyses. The args include a well-formed values
    // object, so the analysis is the one thing left to refuse.
    for (const Json& analysis : {Json("f1k"), Json(nullptr), Json(5), Json::array()})
        for (auto command : {&RemoteLive::analysis_options, &RemoteLive::save_analysis_options})
            EXPECT_EQ(refusal([&] { (live.get()->*command)({{"analysis", analysis}, {"values", Json::object()}}); }),
                      R("bad_args", "analysis must be one of the analyses that have options"))
                << analysis.dump();
    EXPECT_NO_THROW(live->analysis_options({{"analysis", "fmwc"}}));

    // the entries as shown, with a contrast that does not increase
    Json values = Json::object();
    // The contrast item carries three keys instead of one, so this loop passes over it and its
    // values are filled in separately below.
    for (const auto& item : options["items"])
        if (item.contains("key"))
            values[item["key"].get<std::string>()] = item["value"];
    // The texts are Min, Highlight and Max in the order of the keys. With 10, 5 and 30 the
    // highlight lies below the minimum. Setting the middle one to 20 later makes 10 < 20 < 30,
    // which is accepted.
    const char* const texts[] = {"10", "5", "30"};
    for (std::size_t i = 0; i < 3; ++i)
        values[contrast["keys"][i].get<std::string>()] = texts[i];
    // A value the dialog would complain about is an answer with saved false, a title and a
    // message. Refusals are kept for malformed arguments and for a running session.
    EXPECT_EQ(live->save_analysis_options({{"analysis", "f10k"}, {"values", values}}),
              Json({{"saved", false},
                    {"title", analysis_option_forms::ERROR_TITLE},
                    {"message", "Contrast must be Min < Highlight < Max."}}));

    values[contrast["keys"][1].get<std::string>()] = "20";
    f.window->live_enabled = true;
    EXPECT_EQ(refusal([&] { live->save_analysis_options({{"analysis", "f10k"}, {"values", values}}); }),
              R("unavailable", "A live listening session is running."));
    // live_enabled is still set, yet the malformed values are what is refused, so the form of the
    // arguments is judged before the session.
    EXPECT_EQ(refusal([&] { live->save_analysis_options({{"analysis", "f10k"}, {"values", Json::array()}}); }),
              R("bad_args", "values must be an object of the entries by parameter"));
    f.window->live_enabled = false;
    EXPECT_EQ(live->save_analysis_options({{"analysis", "f10k"}, {"values", values}}), Json({{"saved", true}}));
    EXPECT_EQ(live->analysis_options({{"analysis", "f10k"}})["items"][2]["values"], Json({"10", "20", "30"}));
}

} // namespace
