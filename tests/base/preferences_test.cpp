/*
 * Exercises the settings store through its calls: a test writes preferences.json by hand or leaves
 * it out, reads or sets values, saves, and compares both the file and the values in memory. The
 * store lives in the process and is loaded on first use, so a test that writes a second file must
 * call drop_store for the next read to see it. get_pref and set_pref work on the store and
 * save_pref writes it out, while the typed readers add a check for kind or range.
 * get_pref_failsafe stands apart, as it leaves no store behind for a later save.
 */
#include "base/preferences.h"

#include "base/constants.h"
#include "base/import_constants.h"
#include "base/json_writer.h"
#include "base/version.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using Json = json_value::Json;
namespace fs = std::filesystem;
using preferences::get_pref;
using preferences::save_pref;
using preferences::set_pref;

// Returns the bytes unchanged, so exact comparisons hold. A missing file gives an empty string and
// no error.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file. The stream closes on return, so the text is on disk before the store
// reads it. The folder must exist, as a failed open goes unnoticed here.
void write_all(const fs::path& p, std::string_view text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Keeps the order in which Json iterates. The tests on section order rely on that being the
// document's order and not the alphabet.
std::vector<std::string> keys_of(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Every test gets its own program folder; secrets stay in the process
// because no secret service can be reached.
class Preferences : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(home_.path().toStdString()) / ".ostrela";
        // Tests in one process share the store; one left over would hold values from another
        // test's folder.
        preferences::detail::drop_store();
    }
    // Runs before the members are destroyed, so HOME still names this test's folder while the
    // store goes.
    void TearDown() override { preferences::detail::drop_store(); }

    fs::path file() const { return folder_ / "preferences.json"; }
    // Makes the folder too, since the store may not have run yet. A store already loaded is not
    // refreshed: drop it first, or reads go on giving the old values.
    void write_file(std::string_view text)
    {
        fs::create_directories(folder_);
        write_all(file(), text);
    }
    // Parses the file afresh, so it shows what was really written and not what the store holds.
    Json saved() const { return json_writer::load_file(file()); }

    QTemporaryDir home_;
    // Must follow home_, which supplies its value. Members are built before SetUp, so HOME is
    // already redirected when the first store is dropped or loaded.
    ScopedEnv home_env_{"HOME", home_.path().toStdString()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/ostrela-test-bus")};
    fs::path folder_;
};

TEST_F(Preferences, FirstStartSavesEverySectionInOrderOnOneLine)
{
    // This read is what loads the store; without one the save below would write nothing.
    EXPECT_EQ(get_pref("gui", "size"), Json({1200, 800}));
    save_pref();
    const std::string text = read_all(file());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(text.rfind("{\"gui\": {\"size\": [1200, 800], \"pos\": null, ", 0), 0u);
    const Json doc = json_writer::loads(text);
    // Parsing and writing again must give the same bytes, which pins down key order, spacing,
    // number forms and escapes at once.
    EXPECT_EQ(json_writer::dumps(doc), text);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"gui", "load", "import", "player", "recorder", "interface",
                                                      "remote", "update", "log", "diversity_map", "database", "aoki",
                                                      "eibi", "credentials_mwlist", "credentials_ilgradio", "setup",
                                                      "sdr", "version"}));
    const Json& params = doc["import"]["parameters"];
    // Parameter sets still at their defaults are saved as empty objects. The advanced settings are
    // the exception: they are written out in full, after the others.
    for (auto m = import_constants::DefaultParameters().begin(); m != import_constants::DefaultParameters().end(); ++m)
        EXPECT_EQ(params[m.key()], Json::object()) << m.key();
    EXPECT_EQ(keys_of(params).back(), "advanced_settings");
    EXPECT_EQ(params["advanced_settings"], import_constants::import_advanced_settings());
    EXPECT_EQ(doc["remote"]["token"], "");
    EXPECT_EQ(doc["credentials_ilgradio"]["password"], "");
    EXPECT_EQ(doc["version"]["build"], version::program_build);
    EXPECT_EQ(doc["gui"]["analysis_color_scheme"].size(), 16u);
    // The doubled backslash looks for the six characters of a JSON escape, so the file must not
    // hold the micro sign itself.
    EXPECT_NE(text.find("\"fm_pre-emphasis\": \"50\\u00b5s\""), std::string::npos);
}

// A save keeps the mode the user gave the file.
TEST_F(Preferences, ASaveKeepsTheFilesMode)
{
    // Two different modes, 0600 and 0640, so that a save which applied one fixed mode would fail
    // in at least one round.
    const struct {
        fs::perms mode;
        double volume;
    } cases[] = {{fs::perms::owner_read | fs::perms::owner_write, 0.25},
                 {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, 0.5}};
    for (const auto& c : cases) {
        // Read and save first, so that a file exists whose mode can be changed; the save under
        // test is the second one.
        get_pref("gui", "size");
        save_pref();
        fs::permissions(file(), c.mode);
        // The changed volume proves that the second save wrote the file; a skipped save would keep
        // the mode as well.
        set_pref("player", "volume", c.volume);
        save_pref();
        EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, c.mode);
        EXPECT_EQ(saved()["player"]["volume"], c.volume);
        // Makes the next round load the file this one saved.
        preferences::detail::drop_store();
    }
}

TEST_F(Preferences, DefaultsOfAFreshStore)
{
    EXPECT_EQ(get_pref("interface", "cat_serial_port_name"), "/dev/tty1");
    EXPECT_EQ(get_pref("player", "neighbour_channel_10k"), "9 kHz");
    EXPECT_EQ(get_pref("player", "prefetch_cushion_seconds"), 4);
    // The kind matters here, not the value: a whole number in its place would fail.
    EXPECT_TRUE(get_pref("player", "volume").is_number_float());
    // Rounding down to days gives midnight UTC, which is how a date without a time of day
    // compares.
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    EXPECT_EQ(preferences::get_pref_date("update", "next_check"), preferences::DateTime(today));
    EXPECT_EQ(get_pref("gui", "carrier_view_color_scheme")["threshold"], 30);
    EXPECT_EQ(get_pref("import", "parameters")["fmwc"], import_constants::DefaultParameters()["fmwc"]);
}

TEST_F(Preferences, SaveBeforeAnyUseWritesNothing)
{
    // No value has been read, so there is no store and nothing to write.
    save_pref();
    EXPECT_FALSE(fs::exists(file()));
    // The failsafe reader gives the default without a file, and the second save shows that it did
    // not create a store on the way.
    EXPECT_EQ(preferences::get_pref_failsafe("gui", "dpi_scaling"), "auto");
    save_pref();
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Preferences, HandEditsSurviveAsTheStoreDefines)
{
    // Mixes a section the store does not know, an extra key in a known section, maps with just a
    // few of their keys, and import parameters of several kinds.
    write_file(R"({"zzz": {"a": 1}, "gui": {"my_key": [1, 2], "analysis_color_scheme": {"scheme_id": 1},
        "carrier_view_parameters": {"resolution_hz": 5}},
        "import": {"parameters": {"f10k": {"time_interval_ms": 7500, "measurements_per_minute": 60,
            "fft_resolution_hz": 99, "no_such_parameter": 1, "calibration_sdr_clock_deviation": 1,
            "hidden_channels_10k_khz": [540, 630, 720, 810, 900, 990, 1080, 1170, 1260, 1350, 1440, 1530.0]},
            "custom": {"x": 1}}}})");
    EXPECT_EQ(get_pref("gui", "my_key"), Json({1, 2}));
    const Json scheme = get_pref("gui", "analysis_color_scheme");
    // The file gives one key of this map; the other 15 are filled in from the defaults.
    EXPECT_EQ(scheme.size(), 16u);
    EXPECT_EQ(scheme["scheme_id"], 1);
    const Json cv = get_pref("gui", "carrier_view_parameters");
    EXPECT_EQ(cv["resolution_hz"], 5);
    EXPECT_EQ(cv["iq_channel_selection"], "ab");
    EXPECT_EQ(cv.size(), 5u);
    EXPECT_EQ(get_pref("import", "parameters")["f10k"]["fft_resolution_hz"], 99);
    // An unknown section is dropped on loading, so asking for it fails, and the save below leaves
    // it out of the file.
    EXPECT_THROW(get_pref("zzz", "a"), preferences::OSTRPrefNoSuchModuleException);

    // my_key has no default, yet it can be set because the file brought it into the store. It is
    // saved after the section's known keys.
    set_pref("gui", "my_key", "changed");
    save_pref();
    const Json doc = saved();
    EXPECT_FALSE(doc.contains("zzz"));
    EXPECT_EQ(keys_of(doc["gui"]).back(), "my_key");
    EXPECT_EQ(doc["gui"]["my_key"], "changed");
    // The file gave six keys for f10k, and one is written back. Even fft_resolution_hz, read as 99
    // above, is left out, so the saved map can be smaller than the one in memory.
    EXPECT_EQ(doc["import"]["parameters"]["f10k"], Json({{"measurements_per_minute", 60}}));
    EXPECT_EQ(doc["import"]["parameters"]["custom"], Json({{"x", 1}}));
    // The store in memory keeps every key.
    EXPECT_EQ(get_pref("import", "parameters")["f10k"]["time_interval_ms"], 7500);
}

TEST_F(Preferences, DamagedFileGivesDefaultsAndIsKeptAside)
{
    // An object cut short, a byte order mark, an array at the top, a byte that is not UTF-8, and a
    // section that is no map. Keep the last text last: the check after the loop reads load/path
    // from the store it leaves behind.
    const std::string_view damaged[] = {
        "{\"gui\": {\"size\": [1, 2]", "\xEF\xBB\xBF{}", "[]", "{\"gui\": {\"x\": \"\xFF\"}}", "{\"load\": {\"path\": \"/x\"}, \"gui\": 5}",
    };
    // The folder is kept between rounds, so the copies add up and the number in the name rises:
    // the first text goes to preferences_corrupted1.json, the second to
    // preferences_corrupted2.json.
    int n = 0;
    for (auto text : damaged) {
        SCOPED_TRACE(text);
        preferences::detail::drop_store();
        write_file(text);
        EXPECT_EQ(get_pref("gui", "size"), Json({1200, 800}));
        EXPECT_EQ(get_pref("import", "parameters").size(), 11u);
        // Loading leaves the damaged file where it is; it moves aside at the first save.
        EXPECT_EQ(read_all(file()), text);
        save_pref();
        ++n;
        const auto aside = folder_ / ("preferences_corrupted" + std::to_string(n) + ".json");
        EXPECT_EQ(read_all(aside), text);
        EXPECT_EQ(saved()["gui"]["size"], Json({1200, 800}));
        // Only the first save moves the file aside.
        save_pref();
        EXPECT_FALSE(fs::exists(folder_ / ("preferences_corrupted" + std::to_string(n + 1) + ".json")));
    }
    // Sections read before the damaged one stay.
    EXPECT_EQ(get_pref("load", "path"), "/x");
}

// Anything at the first name for the damaged file (a folder, a FIFO, a
// dangling link) is passed over: the file is kept aside and the settings
// saved, and the start-up's keep tells where.
TEST_F(Preferences, ANameTakenByAnythingIsPassedOverWhenTheDamagedFileIsKept)
{
    // Each entry puts something other than a regular file at the first name. The dangling link is
    // the subtle one, since a check that follows links reports that nothing is there.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } taken[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nothing here", p); }},
    };
    for (const bool at_start : {false, true})
        for (const auto& t : taken) {
            SCOPED_TRACE(std::string(t.what) + (at_start ? " at the start" : " at a save"));
            // All six rounds share one fixture, so both the folder and the store have to be
            // cleared.
            fs::remove_all(folder_);
            preferences::detail::drop_store();
            write_file("{\"gui\": ");
            const fs::path first = folder_ / "preferences_corrupted1.json";
            t.make(first);
            // symlink_status looks at the link itself; status would follow it and find nothing.
            const auto type = fs::symlink_status(first).type();
            // Loads the damaged file into a store and changes a value, so there is something to
            // recognise in the saved file.
            set_pref("gui", "size", Json({3, 4}));
            if (at_start) {
                const auto kept = preferences::keep_damaged_file();
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->aside, folder_ / "preferences_corrupted2.json");
                EXPECT_TRUE(kept->error.empty()) << kept->error;
                // The damaged file has been dealt with, so a second call has nothing to report.
                EXPECT_FALSE(preferences::keep_damaged_file()) << "once";
            } else {
                EXPECT_NO_THROW(save_pref());
            }
            EXPECT_EQ(read_all(folder_ / "preferences_corrupted2.json"), "{\"gui\": ");
            EXPECT_EQ(fs::symlink_status(first).type(), type);
            // This holds in the start-up rounds too, where save_pref is not called:
            // keep_damaged_file has to write the settings itself.
            EXPECT_EQ(saved()["gui"]["size"], Json({3, 4}));
        }
}

TEST_F(Preferences, NestedDefaultsReplacedByNonMapsAreRefilled)
{
    // A number, null, a string and a list stand where maps belong. Each is replaced by the
    // complete default map, as there are no keys to merge.
    write_file(R"({"gui": {"analysis_color_scheme": 5, "carrier_view_parameters": null},
                   "import": {"parameters": {"f9k": "x", "advanced_settings": [1]}}})");
    EXPECT_EQ(get_pref("gui", "analysis_color_scheme").size(), 16u);
    EXPECT_EQ(get_pref("gui", "carrier_view_parameters").size(), 5u);
    const Json params = get_pref("import", "parameters");
    EXPECT_EQ(params["f9k"], import_constants::DefaultParameters()["f9k"]);
    EXPECT_EQ(params["advanced_settings"], import_constants::import_advanced_settings());
    EXPECT_EQ(params.size(), 11u);

    preferences::detail::drop_store();
    // One level higher: the whole parameters map is a list here, and every set has to come back.
    write_file(R"({"import": {"parameters": []}})");
    EXPECT_EQ(get_pref("import", "parameters").size(), 11u);
}

// A value the file holds that is not finite, out of range or of another kind
// counts as missing: the default applies (a NaN once became the thread
// limit -9223372036854775808).
TEST_F(Preferences, DamagedNumbersAndFlagsCountAsAbsent)
{
    // The text goes into the file without quotes, so "4" with its own quotes is a JSON string. 4.0
    // and 4e0 count as the whole number 4. 4096 passes but 4097 does not, although the reader
    // below allows up to 2147483647: the key has a tighter range of its own.
    const struct {
        std::string max_threads;  // as the file holds it
        std::int64_t limit;
    } cases[] = {
        {"NaN", 0}, {"Infinity", 0}, {"-Infinity", 0}, {"0e59", 0}, {"1e300", 0}, {"-1", 0}, {"4.5", 0},
        {"\"4\"", 0}, {"null", 0}, {"[4]", 0}, {"2147483648", 0}, {"18446744073709551615", 0},
        {"4", 4}, {"4.0", 4}, {"4e0", 4}, {"4096", 4096}, {"4097", 0}, {"1e18", 0},
    };
    for (const auto& c : cases) {
        preferences::detail::drop_store();
        // The same text also serves as the flag's value. None of the texts is true or false, so
        // the flag has to read as its default, true.
        write_file(R"({"setup": {"max_threads": )" + c.max_threads + R"(, "autosave_overview_image": )" + c.max_threads
                   + "}}");
        EXPECT_EQ(preferences::get_pref_int("setup", "max_threads", 0, 2147483647), c.limit) << c.max_threads;
        EXPECT_TRUE(preferences::get_pref_bool("setup", "autosave_overview_image")) << c.max_threads;
    }
    preferences::detail::drop_store();
    // A real false gets through, which shows that the loop's result was not just a reader that
    // answers true.
    write_file(R"({"setup": {"autosave_overview_image": false}, "gui": {"size": [NaN, 800]}})");
    EXPECT_FALSE(preferences::get_pref_bool("setup", "autosave_overview_image"));
    const auto two_numbers = [](const Json& v) { return v.is_array() && v.size() == 2 && v[0].is_number(); };
    // This check turns down any list, so the default is returned although the file holds a list.
    EXPECT_EQ(preferences::get_pref_checked("gui", "size", [](const Json& v) { return v.is_string(); }), Json({1200, 800}));
    // The NaN inside the list is handed on because two_numbers accepts it. A caller that needs
    // finite elements has to test for that in its own check.
    EXPECT_TRUE(std::isnan(preferences::get_pref_checked("gui", "size", two_numbers)[0].get<double>()));
}

// A file value of another kind than the key's default, not finite, beyond
// the key's range or, for a date, no date is as good as missing: every
// reader gets the default and the next save writes the default. Each of
// these once crashed the window at every start or was kept for good.
TEST_F(Preferences, ValuesTheProgramCannotUseAreNeitherTakenNorWrittenBack)
{
    const struct {
        const char* section;
        const char* key;
        const char* value;  // as the file holds it
    } cases[] = {
        {"player", "prefetch_cushion_seconds", "NaN"}, {"player", "sound_device_keep_open", "1"},
        {"player", "balance", "\"x\""},                {"player", "balance", "1.5"},
        {"player", "volume", "true"},                   {"interface", "server_port", "1e300"},
        {"interface", "server_port", "NaN"},            {"interface", "server_port", "65536"},
        {"gui", "log_tags_font_size", "1e300"},         {"gui", "hover_font_size", "0"},
        {"setup", "max_threads", "1e18"},               {"gui", "dpi_scaling", "5"},
        {"update", "next_check", "\"2024-02-30\""},     {"gui", "size", "{}"},
        {"player", "fsk_offset_hz", "1e10"},            {"player", "fm_pre-emphasis", "[]"},
        {"gui", "log_tags_font_size", "\"30\""},        {"gui", "log_tags_font_size", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " " + c.value);
        preferences::detail::drop_store();
        // The same bad value is also stored under a key without a default. That one is compared as
        // written text further down, since a NaN does not equal itself.
        write_file(std::string("{\"") + c.section + "\": {\"" + c.key + "\": " + c.value + ", \"not_a_default\": "
                   + c.value + "}}");
        const Json def = preferences::detail::defaults()[c.section][c.key];
        EXPECT_EQ(get_pref(c.section, c.key), def);
        save_pref();
        EXPECT_EQ(saved()[c.section][c.key], def);
        // a key the defaults do not know keeps what the file holds
        EXPECT_EQ(json_writer::dumps(saved()[c.section]["not_a_default"]), json_writer::dumps(json_writer::loads(c.value)));
    }
    preferences::detail::drop_store();
    // The counterpart: usable values stay. A whole number will do for the volume, and 65535 is
    // still inside the port's range.
    write_file(R"({"player": {"balance": -0.35, "volume": 1}, "interface": {"server_port": 65535}})");
    EXPECT_EQ(get_pref("player", "balance"), -0.35);
    EXPECT_EQ(get_pref("player", "volume"), 1);
    EXPECT_EQ(preferences::get_pref_int("interface", "server_port", 0, 65535), 65535);
    // This reader's range starts at -0.3, so -0.35 gives the default 0 and not the nearest end.
    EXPECT_EQ(preferences::get_pref_real("player", "balance", -0.3, 1), 0);
}

// A number past the range its reader holds it to (the log tags' size of
// 8 to 24, where an earlier build stored up to 1000) reads as the nearest
// end and stays in the file as it was; anything else is the default.
TEST_F(Preferences, TheClampedReaderHoldsANumberPastTheRangeToItsNearestEnd)
{
    // Example: 30 reads as 24 while the file still says 30 after a save. 1e300 is not clamped; it
    // reads as the default 12, and 12 is what gets saved.
    const struct {
        const char* value;  // as the file holds it
        double read;
        const char* saved;
    } cases[] = {
        {"30", 24, "30"},   {"2", 8, "2"},      {"1000", 24, "1000"}, {"-5", 8, "-5"}, {"25", 24, "25"},
        {"7", 8, "7"},      {"24", 24, "24"},   {"8", 8, "8"},        {"13.5", 13.5, "13.5"},
        {"1e300", 12, "12"}, {"null", 12, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        preferences::detail::drop_store();
        write_file(std::string(R"({"gui": {"log_tags_font_size": )") + c.value + "}}");
        EXPECT_EQ(preferences::get_pref_clamped("gui", "log_tags_font_size", constants::log_tags_font_size_min,
                                                constants::log_tags_font_size_max),
                  c.read);
        // Saving after the read shows that the clamped value was not put into the store.
        save_pref();
        EXPECT_EQ(saved()["gui"]["log_tags_font_size"], json_writer::loads(c.saved));
    }
}

TEST(PreferencesWholeNumber, OnlyWholeNumbersInRange)
{
    // The large values sit at the edges of 64 bits. INT64_MAX turned into a double rounds up to
    // 9223372036854775808.0, so a plain comparison in doubles would let that number through and
    // overflow on conversion. The lowest value is an exact double and is accepted. A flag is no
    // number, and neither is text with digits.
    const struct {
        Json value;
        std::optional<std::int64_t> whole;
    } cases[] = {
        {7, 7}, {7.0, 7}, {-0.0, 0}, {7.5, std::nullopt}, {NAN, std::nullopt}, {INFINITY, std::nullopt},
        {"7", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
        {INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MIN}, {-9223372036854775808.0, INT64_MIN},
        {9223372036854775808.0, std::nullopt}, {std::uint64_t{9223372036854775808U}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferences::whole_number(c.value, INT64_MIN, INT64_MAX), c.whole) << c.value;
    // Both ends belong to the range: 10.0 passes for 0 to 10, while 11 and -1.0 do not.
    EXPECT_EQ(preferences::whole_number(Json(11), 0, 10), std::nullopt);
    EXPECT_EQ(preferences::whole_number(Json(-1.0), 0, 10), std::nullopt);
    EXPECT_EQ(preferences::whole_number(Json(10.0), 0, 10), 10);
}

// The maps the store fills key by key take the default in place of a value
// of another kind, as for a missing key.
TEST_F(Preferences, FilledMapsTakeTheDefaultForValuesOfAnotherKind)
{
    // Good and bad values sit side by side in the same maps, to show that each key is judged by
    // itself.
    write_file(R"({"gui": {"analysis_color_scheme": {"scheme_id": true, "sc0_signal0": [NaN, 1, 1]},
                           "carrier_view_parameters": {"resolution_hz": "5", "bandwidth_hz": 2.5}},
        "import": {"parameters": {"f10k": {"time_interval_ms": NaN, "measurements_per_minute": 60.0,
            "fft_resolution_hz": 1e300, "dbw_width_multiplier": 2.5, "calibration_method": 3,
            "calibration_sdr_clock_deviation": 2, "calibration_preset_name": {"any": 1},
            "hidden_channels_10k_khz": [540, "630"], "off_channel_includes_khz": [1e10]},
            "f9k": {"time_interval_ms": 0e59, "hidden_channels_9k_khz": [531.5], "title": null},
            "f5k": {"time_interval_ms": 2500, "measurements_per_minute": 961},
            "advanced_settings": {"ignore_wav_header_recording_length": "yes"}}}})");
    const Json& defaults = import_constants::DefaultParameters();
    const Json scheme = get_pref("gui", "analysis_color_scheme");
    // The flag is kept for this key, whereas the volume given as true in an earlier test falls
    // back to its default.
    EXPECT_EQ(scheme["scheme_id"], true);
    EXPECT_EQ(scheme["sc0_signal0"], Json({1.0, 1.0, 1.0}));
    const Json cv = get_pref("gui", "carrier_view_parameters");
    // Text is not converted, even when it spells a number.
    EXPECT_EQ(cv["resolution_hz"], 0);
    EXPECT_EQ(cv["bandwidth_hz"], 0);  // a whole number by default
    const Json params = get_pref("import", "parameters");
    const Json& f10k = params["f10k"];
    // One unusable element discards a whole list: [540, "630"] does not become [540]. Comparing
    // with the defaults keeps their values out of the test.
    for (const char* key : {"time_interval_ms", "fft_resolution_hz", "dbw_width_multiplier", "calibration_method",
                            "hidden_channels_10k_khz", "off_channel_includes_khz"})
        EXPECT_EQ(f10k[key], defaults["f10k"][key]) << key;
    // A number with a zero fraction is good enough for a whole number and stays as the file wrote
    // it.
    EXPECT_EQ(f10k["measurements_per_minute"], 60.0);
    EXPECT_EQ(f10k["calibration_sdr_clock_deviation"], 2);
    EXPECT_EQ(f10k["calibration_preset_name"], Json({{"any", 1}}));
    // Values that size the import's loops keep to their ranges.
    EXPECT_EQ(params["f9k"]["time_interval_ms"], 7500);
    EXPECT_EQ(params["f5k"]["time_interval_ms"], 2500);
    // 961 is out of range and gives 120, while the interval of 2500 beside it is kept.
    EXPECT_EQ(params["f5k"]["measurements_per_minute"], 120);
    EXPECT_EQ(params["f9k"]["hidden_channels_9k_khz"], Json({531.5}));
    EXPECT_EQ(params["f9k"]["title"], "");
    EXPECT_EQ(params["advanced_settings"]["ignore_wav_header_recording_length"], false);
}

TEST_F(Preferences, SetPrefConvertsAndNeverAddsKeys)
{
    set_pref("player", "volume", 0.1234567);
    // A single number is rounded to five decimals when it is set: 0.1234567 becomes 0.12346.
    EXPECT_EQ(get_pref("player", "volume").get<double>(), 0.12346);
    // Python's round(x, 5) of these: the exact binary values decide the halves.
    set_pref("player", "volume", 0.123455);
    // The double nearest to 0.123455 lies just below the half, so it rounds down. Multiplying by
    // 100000 before rounding could lose that and give 0.12346.
    EXPECT_EQ(json_writer::dumps(get_pref("player", "volume")), "0.12345");
    set_pref("player", "volume", 0.000005);
    EXPECT_EQ(json_writer::dumps(get_pref("player", "volume")), "1e-05");
    // Numbers inside a list are stored without rounding.
    set_pref("player", "sdr_sampling_rate_offset_manual", Json({0.1234567, 1}));
    EXPECT_EQ(get_pref("player", "sdr_sampling_rate_offset_manual")[0].get<double>(), 0.1234567);
    // A whole number stays one, although volume and balance also take fractions.
    set_pref("player", "balance", 1);
    EXPECT_TRUE(get_pref("player", "balance").is_number_integer());

    EXPECT_THROW(set_pref("player", "no_such_key", 1), preferences::OSTRPrefNoSuchKeyException);
    EXPECT_THROW(set_pref("no_such_section", "volume", 1), preferences::OSTRPrefNoSuchModuleException);
    EXPECT_THROW(get_pref("player", "no_such_key"), preferences::OSTRPrefNoSuchKeyException);

    using namespace std::chrono;
    // One minute before midnight, to show that the time of day is cut off and not rounded up to
    // the next day.
    const auto when = sys_days(2026y / 3 / 9) + 23h + 59min;
    set_pref("update", "next_check", preferences::DateTime(when));
    EXPECT_EQ(get_pref("update", "next_check"), "2026-03-09");
    EXPECT_EQ(preferences::get_pref_date("update", "next_check"), preferences::DateTime(sys_days(2026y / 3 / 9)));
    // Text is stored as given; the reader also accepts a month and day without leading zeros.
    set_pref("update", "next_check", "2026-3-9");
    EXPECT_EQ(preferences::get_pref_date("update", "next_check"), preferences::DateTime(sys_days(2026y / 3 / 9)));
    // Setting such a text succeeds and the error comes when the date is read. This differs from a
    // bad date in the file, which is replaced by the default on loading. The cases are a day that
    // does not exist, a short year, trailing text, wrong separators and nothing at all.
    for (const char* bad : {"2026-02-30", "26-03-09", "2026-03-09x", "2026/03/09", ""}) {
        set_pref("update", "next_check", bad);
        EXPECT_THROW(preferences::get_pref_date("update", "next_check"), std::invalid_argument) << bad;
    }
}

TEST_F(Preferences, GetPrefReturnsACopy)
{
    Json params = get_pref("import", "parameters");
    // Changes the local copy alone; the store sees the edits once set_pref hands the map back.
    params.erase("f10k");
    params["f9k"]["time_interval_ms"] = 1;
    EXPECT_EQ(get_pref("import", "parameters")["f9k"]["time_interval_ms"], 7500);
    EXPECT_TRUE(get_pref("import", "parameters").contains("f10k"));
    set_pref("import", "parameters", params);
    EXPECT_EQ(get_pref("import", "parameters")["f9k"]["time_interval_ms"], 1);
}

TEST_F(Preferences, FailsafeReadsTheFileAndNeverWrites)
{
    write_file(R"({"gui": {"dpi_scaling": "1.5"}})");
    EXPECT_EQ(preferences::get_pref_failsafe("gui", "dpi_scaling"), "1.5");
    // Failsafe covers the file, not the caller: an unknown key still throws.
    EXPECT_THROW(preferences::get_pref_failsafe("gui", "nope"), preferences::OSTRPrefNoSuchKeyException);
    // No store was loaded, so the save does nothing and the file keeps its single key, without
    // added defaults.
    save_pref();
    EXPECT_EQ(read_all(file()), R"({"gui": {"dpi_scaling": "1.5"}})");

    write_file("{broken");
    EXPECT_EQ(preferences::get_pref_failsafe("gui", "dpi_scaling"), "auto");
    // Setting a damaged file aside is left to a save with a loaded store, so this reader leaves it
    // in place.
    EXPECT_FALSE(fs::exists(folder_ / "preferences_corrupted1.json"));
}

TEST_F(Preferences, SecretsLeaveTheFileAndStayForTheRun)
{
    write_file(R"({"remote": {"token": "t0ken"}, "credentials_ilgradio": {"password": "p\u00e4ss"},)"
               R"( "credentials_mwlist": {"email": "me@example.org", "omid": "24680"}})");
    EXPECT_EQ(get_pref("remote", "token"), "t0ken");
    save_pref();
    EXPECT_EQ(saved()["remote"]["token"], "");
    EXPECT_EQ(saved()["credentials_ilgradio"]["password"], "");
    EXPECT_EQ(saved()["credentials_mwlist"]["omid"], "");
    EXPECT_EQ(saved()["credentials_mwlist"]["email"], "me@example.org");
    // Searches the raw text, so a secret written under any other key would be found as well.
    EXPECT_EQ(read_all(file()).find("t0ken"), std::string::npos);
    EXPECT_EQ(read_all(file()).find("24680"), std::string::npos);
    EXPECT_EQ(get_pref("remote", "token"), "t0ken");

    // A new store of this run finds them in the secret store.
    preferences::detail::drop_store();
    EXPECT_EQ(get_pref("credentials_ilgradio", "password"), "p\u00e4ss");
    EXPECT_EQ(get_pref("credentials_mwlist", "omid"), "24680");
    // The file now holds an empty token, so the failsafe reader has to ask the secret store too.
    EXPECT_EQ(preferences::get_pref_failsafe("remote", "token"), "t0ken");

    // one entered in this run never reaches the file either
    set_pref("credentials_mwlist", "omid", "13579");
    save_pref();
    EXPECT_EQ(read_all(file()).find("13579"), std::string::npos);

    // Secrets outlive drop_store, so they are emptied here; otherwise later tests in this process
    // would find them. The reads after the next drop check that an empty value really clears the
    // stored one.
    set_pref("remote", "token", "");
    set_pref("credentials_ilgradio", "password", "");
    set_pref("credentials_mwlist", "omid", "");
    save_pref();
    preferences::detail::drop_store();
    EXPECT_EQ(get_pref("remote", "token"), "");
    EXPECT_EQ(get_pref("credentials_ilgradio", "password"), "");
    EXPECT_EQ(get_pref("credentials_mwlist", "omid"), "");
}

TEST_F(Preferences, FailedSaveKeepsFileAndValues)
{
    write_file(R"({"load": {"path": "/old"}})");
    // Loads the store while HOME is still good, so that the later failure concerns the save alone.
    set_pref("load", "path", "/new");
    // A program folder that cannot be made.
    const ScopedEnv no_home("HOME", std::string("/nonexistent/ostrela-test-home"));
    EXPECT_THROW(save_pref(), std::system_error);
    EXPECT_EQ(get_pref("load", "path"), "/new");
    // file() was fixed in SetUp and still names the first folder, although HOME has moved since.
    EXPECT_EQ(read_all(file()), R"({"load": {"path": "/old"}})");

    // Without a folder the store still holds every default.
    preferences::detail::drop_store();
    EXPECT_EQ(get_pref("import", "parameters").size(), 11u);
    // "." is the default; "/old" would mean that the earlier file had been read after all.
    EXPECT_EQ(get_pref("load", "path"), ".");
}

} // namespace
