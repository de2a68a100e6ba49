/*
 * Checks how import options are read, stored and passed on between the methods of one band, and
 * how an option dialog takes part in that. The tests write through store_options, set_pref or a
 * FakeDialog and then read the preferences back with stored(). A value reaches another method when
 * both belong to the same band, the other method's entry holds that key and the option is one that
 * is shared. store_options also writes the preferences file, while saving a dialog changes the
 * preferences in memory alone, so several tests look at whether the file exists.
 */
#include "analysis/analysis_options.h"

#include "base/json_writer.h"
#include "test_util.h"

#include <gtest/gtest.h>

using namespace analysis_options;
using preferences::get_pref;

namespace {

// Asks the preferences again on each call, so a check placed after a store or a dialog's Save sees
// the new state and not an earlier copy.
Value stored(const std::string& method) { return get_pref("import", "parameters")[method]; }

// A stand-in option dialog: remembers what it was opened on, so the test
// can play the user's Save or Cancel.
struct FakeDialog {
    std::string method;
    // Not owned: it points into the mapping that show_dialog works on, and the tests write through
    // it as the user would by editing fields.
    Value* entry = nullptr;
    // Calling this plays Save. Leaving it uncalled plays Cancel, since nothing else tells
    // show_dialog that the dialog ended.
    std::function<void()> closed;
    int opened = 0;
    void install()
    {
        // Five dialogs serve more than five methods: fmwc opens the one of fmw and fnoaa the one
        // of ffm, so these names cover each method the tests open.
        for (const char* name :
             {"import_dialog_f10k", "import_dialog_fmw", "import_dialog_f9k", "import_dialog_f5k", "import_dialog_ffm"})
            register_dialog(name, [this](const std::string& m, Value& e, std::function<void()> c) {
                // The handler captures this, so the FakeDialog has to be alive whenever
                // show_dialog may call a handler it registered.
                method = m;
                entry = &e;
                closed = std::move(c);
                ++opened;
            });
    }
};

} // namespace

// A method unknown to the bands (xyz) and one without a dialog (f1k) get the same answer, false or
// empty, and no error. The band lists include the method asked for and come in a fixed order, and
// foirt stands alone although the other FM methods ffm and ffm50 share a band.
TEST(AnalysisOptions, BandsAndDialogs)
{
    EXPECT_FALSE(has_options("f1k"));
    EXPECT_FALSE(band("f1k"));
    EXPECT_TRUE(same_band("f1k").empty());
    EXPECT_FALSE(show_dialog("f1k"));
    EXPECT_FALSE(has_options("xyz"));
    EXPECT_TRUE(has_options("fnoaa"));
    EXPECT_EQ(band("f9k"), "MW");
    EXPECT_EQ(same_band("fmwc"), (std::vector<std::string>{"f10k", "fmw", "fmwc", "f9k"}));
    EXPECT_EQ(same_band("ffm50"), (std::vector<std::string>{"ffm", "ffm50"}));
    EXPECT_EQ(same_band("foirt"), (std::vector<std::string>{"foirt"}));
    EXPECT_EQ(_dialog_module("fmwc"), "import_dialog_fmw");
    EXPECT_EQ(_dialog_module("fnoaa"), "import_dialog_ffm");
    EXPECT_EQ(OPTION_KEYS().size(), 17u);
}

TEST_F(AnalysisHome, GetOptionsTakesStoredKeysTheDefaultsHold)
{
    // The parameters of the methods are one single preference, so the test edits a copy of the
    // whole mapping and puts it back with set_pref.
    Value all = get_pref("import", "parameters");
    all["f10k"].erase("hidden_channels_10k_khz");
    all["f10k"]["contrast_minimum_9k"] = 7;
    all["f10k"]["time_interval_ms"] = 5000;
    all["f1k"]["contrast_minimum_sw"] = 9;
    preferences::set_pref("import", "parameters", all);

    const Value f10k = get_options("f10k");
    // A key missing from the stored entry stays missing: get_options does not fill it in from the
    // defaults.
    EXPECT_FALSE(f10k.contains("hidden_channels_10k_khz"));
    // The opposite case: the entry holds this key, but the defaults of f10k do not, so it is
    // dropped on reading.
    EXPECT_FALSE(f10k.contains("contrast_minimum_9k"));
    EXPECT_EQ(f10k["time_interval_ms"], 5000);
    EXPECT_FALSE(f10k.contains("fft_resolution_hz"));
    const Value f1k = get_options("f1k");
    EXPECT_EQ(f1k["contrast_minimum_sw"], 9);
    EXPECT_EQ(f1k["measurements_per_minute"], 120);
    EXPECT_TRUE(get_options("nope").empty());

    Value fmw = get_options("fmw");
    // get_options hands out a copy. Appending a value here must leave the 12 stored channels as
    // they are.
    fmw["hidden_channels_10k_khz"].push_back(1);
    EXPECT_EQ(stored("fmw")["hidden_channels_10k_khz"].size(), 12u);
}

TEST_F(AnalysisHome, StoreOptionsPropagatesWithinTheBand)
{
    ASSERT_TRUE(store_options("f10k", {{"hidden_channels_10k_khz", {540, 630}},
                                       {"off_channel_includes_khz", {1512.5}},
                                       {"time_interval_ms", 5000}}));
    ASSERT_TRUE(std::filesystem::exists(preferences_file()));
    // Of the three options stored for f10k, the 10 kHz channel list arrives at both methods, the 9
    // kHz list is left empty, and off_channel_includes_khz stays behind because it is not shared.
    for (const char* m : {"fmw", "fmwc"}) {
        EXPECT_EQ(stored(m)["hidden_channels_10k_khz"], Value({540, 630})) << m;
        EXPECT_EQ(stored(m)["hidden_channels_9k_khz"], Value::array()) << m;
        EXPECT_EQ(stored(m)["off_channel_includes_khz"], Value::array()) << m;
    }
    EXPECT_EQ(stored("f9k")["time_interval_ms"], 5000);
    // f9k is in the same band and takes the time interval, but a key its entry does not hold is
    // not added to it.
    EXPECT_FALSE(stored("f9k").contains("hidden_channels_10k_khz"));
    // Reads the file itself, which shows that the values passed on to other methods were written
    // too, not just those of f10k.
    EXPECT_EQ(json_writer::load_file(preferences_file())["import"]["parameters"]["fmwc"]["time_interval_ms"], 5000);

    ASSERT_TRUE(store_options("ffm", {{"measurements_per_minute", 720}, {"contrast_minimum_fm", 1}}));
    EXPECT_EQ(stored("ffm50")["measurements_per_minute"], 720);
    // The contrast limits of ffm are not shared with ffm50, which keeps its 4 although the
    // measurements per minute stored in the same call went over.
    EXPECT_EQ(stored("ffm50")["contrast_minimum_fm"], 4);
    EXPECT_EQ(stored("foirt")["measurements_per_minute"], 600);

    // f1k has an entry although no dialog serves it; it passes nothing on.
    EXPECT_TRUE(store_options("f1k", {{"time_interval_ms", 2500}}));
    EXPECT_EQ(stored("f5k")["time_interval_ms"], 7500);
}

TEST_F(AnalysisHome, StoreOptionsWithoutEntryWritesNothing)
{
    EXPECT_FALSE(store_options("nope", {{"time_interval_ms", 2500}}));
    EXPECT_FALSE(std::filesystem::exists(preferences_file()));
}

TEST_F(AnalysisHome, DialogSaveAndCancel)
{
    FakeDialog dialog;
    dialog.install();
    int callbacks = 0;

    // Own mapping: Save puts it back with set_pref, no file is written.
    ASSERT_TRUE(show_dialog("f9k", nullptr, [&] { ++callbacks; }));
    EXPECT_EQ(dialog.method, "f9k");
    (*dialog.entry)["contrast_minimum_9k"] = 2;
    (*dialog.entry)["measurements_per_minute"] = 48;
    // Plays Save: the edits made through entry count from here on, and they spread over the band
    // as with store_options.
    dialog.closed();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(stored("f9k")["contrast_minimum_9k"], 2);
    EXPECT_EQ(stored("fmw")["contrast_minimum_9k"], 2);
    EXPECT_EQ(stored("f10k")["measurements_per_minute"], 48);
    EXPECT_FALSE(std::filesystem::exists(preferences_file()));

    // A cancelled dialog (never calls back) changes nothing.
    ASSERT_TRUE(show_dialog("f10k"));
    (*dialog.entry)["time_interval_ms"] = 2500;
    // The edit went into a working copy, so without the closing call the stored interval is still
    // 7500.
    EXPECT_EQ(stored("f10k")["time_interval_ms"], 7500);

    // The caller's mapping: edits are propagated in it and the edited
    // entries count in the preferences, whatever the caller does afterwards.
    Value mine = get_pref("import", "parameters");
    ASSERT_TRUE(show_dialog("fmw", &mine));
    (*dialog.entry)["hidden_channels_9k_khz"] = {531};
    dialog.closed();
    EXPECT_EQ(mine["fmwc"]["hidden_channels_9k_khz"], Value({531}));
    EXPECT_EQ(stored("fmwc")["hidden_channels_9k_khz"], Value({531}));
    EXPECT_EQ(stored("f9k")["hidden_channels_9k_khz"], Value({531}));
}

TEST_F(AnalysisHome, UnsharedOptionsStayWithTheirMethod)
{
    ASSERT_TRUE(store_options("f10k", {{"off_channel_includes_khz", {1512.5}}, {"contrast_minimum_10k", 1}}));
    EXPECT_EQ(stored("f10k")["off_channel_includes_khz"], Value({1512.5}));
    for (const char* m : {"f9k", "fmw", "fmwc"})
        EXPECT_EQ(stored(m)["off_channel_includes_khz"], Value::array()) << m;
    EXPECT_EQ(stored("fmw")["contrast_minimum_10k"], 1);
    // fmw holds both 10 kHz and 9 kHz contrast keys and took the value, whereas f9k has no such
    // key and must not gain one.
    EXPECT_FALSE(stored("f9k").contains("contrast_minimum_10k"));

    ASSERT_TRUE(store_options("ffm", {{"time_interval_ms", 2500}, {"contrast_maximum_fm", 30}}));
    EXPECT_EQ(stored("ffm50")["time_interval_ms"], 2500);
    EXPECT_EQ(stored("ffm50")["contrast_maximum_fm"], 20);
    for (const char* m : {"foirt", "fnoaa"})
        EXPECT_EQ(stored(m)["time_interval_ms"], 7500) << m;
    ASSERT_TRUE(store_options("f5k", {{"time_interval_ms", 5000}}));
    EXPECT_EQ(stored("f1k")["time_interval_ms"], 7500);
}
