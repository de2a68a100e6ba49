/*
 * Exercises the receiver registry through the free functions of sdr_devices, mostly by device key,
 * with a few locally defined modules where a controlled driver or model is needed. Settings tests
 * write raw values under the "sdr" preferences and read them back through the registry, so what a
 * call returns depends on which preferences were set before it. Detection runs in steps: a
 * module's player settings give a query, the query's device arguments drive the SoapySDR listing,
 * and the entries found are filtered into devices or into the name of a missing driver. The
 * asynchronous form delivers its answer through the clock, which the test therefore has to advance
 * itself.
 */
#include "devices/sdr_devices.h"

#include "base/preferences.h"
#include "devices/radio_live_source.h"
#include "devices_fixture.h"
#include "runtime/clock.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

using J = json_value::Json;
namespace reg = sdr_devices;

namespace {

class Registry : public DevicesFixture {};

// An unknown key must not throw, because stored data may name a device this build lacks. Each
// function has its own neutral answer: the key itself as display name, an empty object for
// settings, JSON null for player settings and a null pointer for features, so callers of
// get_features have to test the pointer. FILE_MONITOR is a known key that has no receiver behind
// it, hence zero bytes per second, no devices and no missing driver.
TEST_F(Registry, KnowsItsDevicesAndAnswersForUnknownOnes)
{
    EXPECT_EQ(reg::device_keys(),
              (std::vector<std::string>{"AIRSPY", "PERSEUS", "RSR200B", "SDRPLAY", "G33DDC", "FILE_MONITOR"}));
    EXPECT_EQ(reg::default_key(), "AIRSPY");
    for (const auto& key : reg::device_keys())
        EXPECT_TRUE(reg::is_available(key)) << key;
    const std::string unknown = "G99DDC";
    EXPECT_EQ(reg::validate_settings(unknown, J::object()),
              "The device \"G99DDC\" is not supported by this version of Ostrela.");
    EXPECT_EQ(reg::display_name(unknown), unknown);
    EXPECT_TRUE(reg::records(unknown));
    EXPECT_EQ(reg::get_settings(unknown), J::object());
    EXPECT_TRUE(reg::get_player_settings(unknown).is_null());
    EXPECT_EQ(reg::get_features(unknown), nullptr);
    EXPECT_EQ(reg::bytes_per_second("FILE_MONITOR", J::object()), 0.0);
    EXPECT_EQ(reg::live_input_error("FILE_MONITOR"), std::nullopt);
    EXPECT_TRUE(reg::detect_devices("FILE_MONITOR").devices.empty());
    EXPECT_FALSE(reg::detect_devices("FILE_MONITOR").missing_driver);
    EXPECT_FALSE(reg::records("FILE_MONITOR"));
    EXPECT_EQ(reg::ready_text("FILE_MONITOR"),
              "These settings are usable. Starting listens to and analyses the recording as it grows.");
}

// Settings are layered: module defaults, then the device's stored values, then the station's
// recording keys on top. That is why the bandwidth comes from the device entry (1.0 over the
// default 2.0) while "/station" wins over the device's own "/old".
TEST_F(Registry, StoredSettingsMergeOverDefaultsAndRecordingKeysStayTheStations)
{
    const J fresh = reg::get_settings("PERSEUS");
    EXPECT_EQ(fresh["calibration_method"], "OFF");
    EXPECT_EQ(fresh["bandwidth_mhz"], 2.0);
    EXPECT_EQ(fresh["buffer_in_ram"], true);

    preferences::set_pref("sdr", "recording", J{{"recording_folder", "/station"}});
    // The RSR200B entry is here to show that saving PERSEUS leaves the settings of other devices
    // untouched.
    preferences::set_pref("sdr", "device_settings",
                          J{{"PERSEUS", {{"bandwidth_mhz", 1.0}, {"recording_folder", "/old"}, {"future_key", 1}}},
                            {"RSR200B", {{"bandwidth_mhz", 5.0}}}});
    J s = reg::get_settings("PERSEUS");
    EXPECT_EQ(s["bandwidth_mhz"], 1.0);
    EXPECT_EQ(s["recording_folder"], "/station");
    EXPECT_EQ(s["future_key"], 1);
    EXPECT_EQ(s["buffer_in_ram"], false);  // an installation from before the RAM buffer
    // The key is missing from the store after the save, so save_settings replaces the device's
    // entry instead of merging into it.
    s.erase("future_key");
    // The settings passed in still carry the station's recording folder. Saving has to take it out
    // of the device entry, or every device would again hold a copy of its own that could differ
    // from the station's.
    reg::save_settings("PERSEUS", s);
    const J stored = preferences::get_pref("sdr", "device_settings");
    EXPECT_FALSE(stored["PERSEUS"].contains("recording_folder"));
    EXPECT_FALSE(stored["PERSEUS"].contains("future_key"));
    EXPECT_EQ(stored["RSR200B"], (J{{"bandwidth_mhz", 5.0}}));
    EXPECT_EQ(preferences::get_pref("sdr", "recording")["recording_folder"], "/station");
}

// With no station recording settings stored yet, the first read takes them from the selected
// device. RSR200B is selected, so "/r" is returned even though PERSEUS is the device asked for.
TEST_F(Registry, OlderPreferencesHandTheirRecordingKeysToTheStationOnce)
{
    preferences::set_pref("sdr", "device", "RSR200B");
    preferences::set_pref("sdr", "device_settings",
                          J{{"PERSEUS", {{"buffer_folder", "/p"}}}, {"RSR200B", {{"buffer_folder", "/r"}}}});
    EXPECT_EQ(reg::get_settings("PERSEUS")["buffer_folder"], "/r");
    // The hand-over has already happened at this point, so a recording key that turns up in a
    // device entry later must not displace the station's value.
    preferences::set_pref("sdr", "device_settings", J{{"PERSEUS", {{"buffer_folder", "/later"}}}});
    EXPECT_EQ(reg::get_settings("PERSEUS")["buffer_folder"], "/r");
}

// An empty analysis type means "choose by model", which gives "foirt" for an R2, while a type that
// was set explicitly is kept. A calibration reference counts only if it lies inside the band
// received.
TEST_F(Registry, AnalysisTypeAndCalibrationFollowTheConfiguredModelAndBand)
{
    preferences::set_pref("sdr", "device_settings", J{{"AIRSPY", {{"model", "R2"}, {"analysis_type", ""}}}});
    EXPECT_EQ(reg::get_analysis_type("AIRSPY"), "foirt");
    preferences::set_pref("sdr", "device_settings", J{{"AIRSPY", {{"model", "R2"}, {"analysis_type", "f10k"}}}});
    EXPECT_EQ(reg::get_analysis_type("AIRSPY"), "f10k");

    // reference carrier 460 kHz: inside 0 to 2 MHz, outside 1.5 MHz +- 0.25 MHz
    J inside = usable(reg::get_settings("PERSEUS"), {{"calibration_method", "Known_1"}, {"center_frequency_mhz", 1.0}});
    EXPECT_EQ(reg::validate_settings("PERSEUS", inside), std::nullopt);
    // The band is 1.5 MHz plus and minus half of 0.5 MHz, so 1.25 to 1.75 MHz. The message gives
    // 1.2502 to 1.7498 MHz because 200 Hz at each edge are not counted as received.
    J outside = usable(inside, {{"center_frequency_mhz", 1.5}, {"bandwidth_mhz", 0.5}});
    EXPECT_EQ(reg::validate_settings("PERSEUS", outside),
              "Calibration reference #1 (0.46 MHz) is outside the band this session receives (1.2502 MHz to 1.7498 "
              "MHz). Move the centre frequency or widen the bandwidth on the Frequency page.");
    // a centre that has no whole hertz leaves no band to check against
    J huge = usable(inside, {{"center_frequency_mhz", "1e300"}});
    EXPECT_THROW(reg::get_player_settings("PERSEUS", huge), sdr_device_module::ValueError);
    // The same centre makes get_player_settings throw, but the calibration check has to return no
    // error of its own instead of passing the exception on.
    EXPECT_EQ(reg::validate_calibration(*reg::get_module("PERSEUS"), huge), std::nullopt);
    preferences::set_pref("sdr", "device_settings", J{{"PERSEUS", outside}});
    // A reference outside the band yields null although a calibration method is set, so a session
    // does not get a carrier it cannot receive. Inside the band, the 0.46 MHz reference is handed
    // over in whole hertz.
    EXPECT_TRUE(reg::get_calibration_settings("PERSEUS").is_null());
    preferences::set_pref("sdr", "device_settings", J{{"PERSEUS", inside}});
    EXPECT_EQ(reg::get_calibration_settings("PERSEUS")["reference1_hz"], 460000);
}

TEST_F(Registry, DetectionKeepsOneEntryPerSerialOfTheWantedModel)
{
    // A module with a fixed driver and a fixed wanted model. Its detected_model returns nullopt
    // for an entry that names no model, and such an entry is kept, since nothing shows that it is
    // a different receiver.
    struct Family : reg::DeviceModule {
        Family() { KEY = "FAMILY"; }
        reg::Settings get_player_settings(const reg::Settings&) const override
        {
            return J{{"live_settings", {{"device_args", "driver=ostrelatest"}}}};
        }
        std::shared_ptr<const reg::Features> describe(const reg::Settings&) const override
        {
            auto f = std::make_shared<reg::Features>();
            f->MODEL_KEY = "RSP1A";
            return f;
        }
        bool names_detected_model() const override { return true; }
        std::optional<std::string> detected_model(const reg::Settings& e) const override
        {
            if (!e.contains("model"))
                return std::nullopt;
            return e["model"].get<std::string>();
        }
    } family;
    // The device_id already chosen does not narrow the result: serials 1 and 3 are both returned
    // although 123 is set.
    const auto q = reg::detection_query(family, J{{"device_id", "123"}});
    EXPECT_EQ(q.device_args, "driver=ostrelatest");
    // Traced through the filter: the second serial 1 is a duplicate and the first label stays, the
    // entry without a serial is dropped because it could not be selected later, serial 2 is an
    // RSP2 and not the wanted RSP1A, and serial 3 has an empty label, so its serial serves as the
    // label.
    const std::vector<J> entries{{{"serial", "1"}, {"label", "A"}},
                                 {{"serial", "1"}, {"label", "again"}},
                                 {{"label", "no serial"}},
                                 {{"serial", "2"}, {"model", "RSP2"}},
                                 {{"serial", "3"}, {"model", "RSP1A"}, {"label", ""}}};
    EXPECT_EQ(reg::filter_detected(q, entries),
              (std::vector<reg::DetectedDevice>{{"1", "A"}, {"3", "3"}}));
}

TEST_F(Registry, DetectionRunsBesideTheGuiThreadAndAnswersThroughTheClock)
{
    // The environment has to be in place before the first enumeration, because it decides which
    // SoapySDR modules are loaded and which receivers the test module reports: serial 9 with a
    // label and serial 4 without one.
    const ScopedEnv plugin_path("SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES);
    const ScopedEnv soapy_root("SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT);
    const ScopedEnv test_devices("OSTRELA_TEST_SOAPY_DEVICES", "serial=9&label=Nine;serial=4");
    struct Test : reg::DeviceModule {
        reg::Settings get_player_settings(const reg::Settings&) const override
        {
            return J{{"live_settings", {{"device_args", "driver=ostrelatest"}}}};
        }
    } module;
    ManualClock clock;
    std::optional<reg::Detection> answer;
    const auto q = reg::detection_query(module, J::object());
    // A synchronous listing first proves that the test receivers can be found, so the empty answer
    // for AIRSPY below is not simply the result of a broken setup.
    EXPECT_EQ(reg::filter_detected(q, radio_live_source::enumerate_devices(q.device_args)), (std::vector<reg::DetectedDevice>{{"9", "Nine"}, {"4", "4"}}));
    reg::detect_devices_async("AIRSPY", J::object(), [&](auto found) { answer = std::move(found); });
    // The sleep gives the detection time to run, and advancing the clock lets the callback be
    // delivered on this thread. The loop ends at the first answer or after 5000 rounds, at least
    // five seconds, so a lost answer fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !answer; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.advance(0.001);
    }
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->devices.empty());  // no Airspy among the test receivers
    EXPECT_EQ(answer->missing_driver, "airspyhf");  // nor a module for the HF+ Discovery, the default model
}

TEST_F(Registry, ADetectionThatFindsNoneTellsWhetherAModuleForTheDriverIsInstalled)
{
    ScopedEnv plugins{"SOAPY_SDR_PLUGIN_PATH", OSTRELA_TEST_SOAPY_MODULES};
    ScopedEnv root{"SOAPY_SDR_ROOT", OSTRELA_TEST_SOAPY_ROOT};
    ScopedEnv devices{"OSTRELA_TEST_SOAPY_DEVICES", "serial=9&label=Nine"};
    struct Test : reg::DeviceModule {
        std::string driver;
        explicit Test(std::string d) : driver(std::move(d)) {}
        reg::Settings get_player_settings(const reg::Settings&) const override
        {
            return J{{"live_settings", {{"device_args", "driver=" + driver}}}};
        }
    };
    struct Case {
        const char* driver;
        std::vector<J> entries;
        std::optional<std::string> missing;
    };
    // The missing driver depends on two things: whether SoapySDR listed anything, and whether a
    // module registers the driver. An entry without a serial gives no usable device, but it still
    // proves that a module answered.
    const Case cases[] = {
        {"airspyhf", {}, "airspyhf"},                                  // no module registers it
        {"ostrelatest", {}, std::nullopt},                             // a module does, no receiver is there
        {"airspyhf", {{{"label", "no serial"}}}, std::nullopt},  // SoapySDR listed one: a module is there
    };
    for (const Case& c : cases) {
        const Test module(c.driver);
        const auto q = reg::detection_query(module, J::object());
        const auto d = reg::detection_of(q, c.entries);
        EXPECT_EQ(d.missing_driver, c.missing) << c.driver;
    }
    const std::string text = reg::missing_module_text("the Airspy HF+ Discovery", "airspyhf");
    // rfind with position 0 can match only at the start, so this tests the beginning of the text
    // without fixing the rest. The plug-in hint belongs to airspyhf and must not appear for other
    // drivers such as rtlsdr.
    EXPECT_EQ(text.rfind("No SoapySDR module for the Airspy HF+ Discovery is installed (SoapySDR driver \"airspyhf\")",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Ostrela's AirspyHfDriver plug-in"), std::string::npos) << text;
    EXPECT_EQ(reg::missing_module_text("this receiver", "rtlsdr").find("plug-in"), std::string::npos);
}

// Keys are matched whole: "Airspy" is the beginning of three valid keys and still gives no models.
// One key may stand for several models, as "AirspyHF" does, and then name and titles join them
// with "or".
TEST_F(Registry, AHardwareKeyNamesTheModelsTheDialogOffers)
{
    struct Case {
        const char* key;
        std::optional<std::string> name;
        std::string titles;
    };
    const Case cases[] = {
        {"Airspy R2", "Airspy R2", "R2"},
        {"Airspy Mini", "Airspy Mini", "Mini"},
        {"AirspyHF", "Airspy HF+ Discovery or HF+ Dual Port", "HF+ Discovery or HF+ Dual Port"},
        {"RSP1A", "SDRplay RSP1A", "RSP1A"},
        {"Airspy", std::nullopt, ""},  // another module's key: no model of the dialog
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto models = reg::models_of_hardware_key(c.key);
        EXPECT_EQ(models ? std::optional(models->name()) : std::nullopt, c.name) << c.key;
        if (models) {
            EXPECT_EQ(models->titles(), c.titles) << c.key;
        }
    }
}

}  // namespace
