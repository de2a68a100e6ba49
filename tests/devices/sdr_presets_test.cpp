// Receiver presets: the store in live_presets.json, the list summaries and
// the suggested names.
#include "devices/sdr_presets.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "devices/sdr_devices.h"
#include "devices_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pre = sdr_presets;
using J = json_value::Json;
namespace fs = std::filesystem;

namespace {

// Works on the real preset path the fixture provides. Files are written and read in binary mode so
// that tests can compare exact bytes, including invalid ones, and a missing file reads as an empty
// string.
class Presets : public DevicesFixture {
protected:
    fs::path path() const { return osapi_directories::get_live_presets_path(); }
    void write(const std::string& text) const
    {
        fs::create_directories(path().parent_path());
        std::ofstream(path(), std::ios::binary) << text;
    }
    std::string read() const
    {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names(const pre::Presets& list) const
    {
        std::vector<std::string> out;
        for (const auto& p : list)
            out.push_back(p[pre::NAME_KEY]);
        return out;
    }
    // Starts from the module's complete defaults and replaces just the given keys, so the summary
    // and naming tests have every setting they look up.
    J rsr(J overrides = J::object()) const
    {
        J s = sdr_devices::get_module("RSR200B")->DEFAULTS;
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            s[it.key()] = it.value();
        return s;
    }
};

}  // namespace

TEST_F(Presets, NoFileIsAnEmptyListAndTheFirstSaveMakesIt)
{
    EXPECT_TRUE(pre::get_presets().empty());
    EXPECT_FALSE(pre::find_preset("x"));
    EXPECT_TRUE(pre::delete_preset("x").empty());
    EXPECT_FALSE(fs::exists(path()));
    const auto list = pre::save_preset("  MW Night ", "PERSEUS",
                                       J{{"center_frequency_mhz", 1.0}, {"recording_folder", "/r"}, {"x", 100.0}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(read(), "[\n {\n  \"name\": \"MW Night\",\n  \"device\": \"PERSEUS\",\n  \"settings\": {\n"
                      "   \"center_frequency_mhz\": 1.0,\n   \"x\": 100.0\n  }\n }\n]");
    EXPECT_EQ(pre::get_presets(), list);
}

// Names are compared trimmed and without regard to case. " mw night " therefore takes over the
// first position with its new spelling, device and settings instead of being appended, and "fm"
// deletes "FM". Deleting an unknown name changes nothing.
TEST_F(Presets, ASaveUnderTheSameNameInAnotherCaseReplacesInPlace)
{
    pre::save_preset("MW Night", "PERSEUS", J{{"a", 1}});
    pre::save_preset("FM", "PERSEUS", J{{"a", 2}});
    const auto list = pre::save_preset(" mw night ", "RSR200B", J{{"a", 3}});
    EXPECT_EQ(names(list), (std::vector<std::string>{"mw night", "FM"}));
    EXPECT_EQ(list[0][pre::DEVICE_KEY], "RSR200B");
    EXPECT_EQ(list[0][pre::SETTINGS_KEY], (J{{"a", 3}}));
    EXPECT_EQ(names(pre::save_preset("New", "PERSEUS", J::object())), (std::vector<std::string>{"mw night", "FM", "New"}));
    EXPECT_EQ(names(pre::delete_preset("fm")), (std::vector<std::string>{"mw night", "New"}));
    EXPECT_EQ(names(pre::delete_preset("nothing")), (std::vector<std::string>{"mw night", "New"}));
}

// One bad element must not cost the user the whole list. The first six elements fail on type,
// missing keys, blank name, empty device or settings that are not an object, and only the seventh
// is kept.
TEST_F(Presets, ElementsThatAreNoPresetsAreSkippedAndRecordingKeysDropped)
{
    write(R"([1, "x", {}, {"name": " ", "device": "P", "settings": {}},
             {"name": "a", "device": "", "settings": {}}, {"name": "b", "device": "P", "settings": []},
             {"name": "  Kept  ", "device": "NOPE", "settings": {"buffer_folder": "/b", "k": NaN}, "other": 1}])");
    const auto list = pre::get_presets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0][pre::NAME_KEY], "Kept");
    EXPECT_EQ(list[0][pre::SETTINGS_KEY].size(), 1u);
    // A preset for an unknown device is reported as unsupported but stays in the list. The save
    // that follows rewrites the file, and the preset and its NaN setting have to survive that.
    EXPECT_FALSE(pre::is_supported(list[0]));
    pre::save_preset("Other", "PERSEUS", J::object());
    const auto again = pre::get_presets();
    EXPECT_EQ(names(again), (std::vector<std::string>{"Kept", "Other"}));
    EXPECT_EQ(again[0][pre::DEVICE_KEY], "NOPE");
    EXPECT_NE(read().find("NaN"), std::string::npos);
    EXPECT_TRUE(pre::is_supported(again[1]));
}

// Four ways to be unreadable as a list: JSON cut short, an object, null, and bytes that are not
// UTF-8. Reading gives an empty list, and the next save first moves the old file aside with its
// bytes unchanged, so nothing the user had is overwritten.
TEST_F(Presets, ACorruptFileSurvivesUnderAnotherName)
{
    for (const char* text : {"[{\"name\": \"cut", "{\"a\": 1}", "null", "\xff\xfe"}) {
        write(text);
        EXPECT_TRUE(pre::get_presets().empty()) << text;
        pre::save_preset("New", "PERSEUS", J::object());
        const fs::path kept = path().parent_path() / "live_presets_corrupted1.json";
        ASSERT_TRUE(fs::exists(kept)) << text;
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_EQ(names(pre::get_presets()), std::vector<std::string>{"New"});
        // Both files are removed so that the next text starts without a list and its copy gets the
        // number 1 again.
        fs::remove(kept);
        fs::remove(path());
    }
}

// The file itself stays ASCII. U+00FC becomes one escape, while U+1F4FB lies above U+FFFF and
// needs the surrogate pair d83d dcfb. The search with a capital U+00DC shows that ignoring case
// also works outside ASCII.
TEST_F(Presets, NamesOutsideAsciiAreEscapedAndReadBack)
{
    pre::save_preset("Nacht \xc3\xbc \xf0\x9f\x93\xbb", "PERSEUS", J::object());
    EXPECT_NE(read().find("\\u00fc \\ud83d\\udcfb"), std::string::npos);
    EXPECT_EQ(pre::get_presets()[0][pre::NAME_KEY], "Nacht \xc3\xbc \xf0\x9f\x93\xbb");
    EXPECT_TRUE(pre::find_preset("NACHT \xc3\x9c \xf0\x9f\x93\xbb"));
}

// The columns are device, frequency range, analysis type and calibration, in that order.
TEST_F(Presets, SummaryColumns)
{
    const auto s = pre::summary(pre::make_preset("p", "RSR200B", rsr({{"center_frequency_mhz", 7.1},
                                                                      {"bandwidth_mhz", 0.192},
                                                                      {"calibration_method", "Known_2"}})));
    EXPECT_EQ(s[0], "RSR200");
    EXPECT_EQ(s[2], "MW 10kHz");
    EXPECT_EQ(s[3], "Two reference carriers");
    EXPECT_TRUE(s[1].find(" - ") != std::string::npos) << s[1];

    // Without a known module no range can be worked out, so the centre frequency stands in for it:
    // "7.20" is a number and is shown as 7.2, "7,1" is not and is shown as typed, and a blank or
    // missing value becomes "-".
    const J cases[] = {J{{"center_frequency_mhz", "7.20"}}, J{{"center_frequency_mhz", "7,1"}},
                       J{{"center_frequency_mhz", "  "}}, J::object()};
    const char* ranges[] = {"7.2", "7,1", "-", "-"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto u = pre::summary(pre::make_preset("p", "NOPE", cases[i]));
        EXPECT_EQ(u[0], "NOPE");
        EXPECT_EQ(u[1], ranges[i]) << cases[i].dump();
        EXPECT_EQ(u[2], "-");
        EXPECT_EQ(u[3], "OFF");
    }
    // A missing calibration method reads as OFF, but an empty one as "-". The name of a
    // calibration preset, trimmed, is shown in place of the method. An analysis type that is
    // unknown gives "-", while an empty one falls back to the type the device would use.
    EXPECT_EQ(pre::summary(pre::make_preset("p", "NOPE", J{{"calibration_method", ""}}))[3], "-");
    EXPECT_EQ(pre::summary(pre::make_preset("p", "NOPE", J{{"calibration_preset_name", " Mine "}}))[3], "Mine");
    EXPECT_EQ(pre::summary(pre::make_preset("p", "RSR200B", rsr({{"analysis_type", "nope"}})))[2], "-");
    EXPECT_EQ(pre::summary(pre::make_preset("p", "RSR200B", rsr({{"analysis_type", ""}})))[2], "MW 10kHz");
}

TEST_F(Presets, SuggestedNamesTellSetupsApart)
{
    // A centre of 1.0 MHz with 2.0 MHz bandwidth covers 0 to 2 MHz, which gives the "MW" part of
    // the name, and the 24-bit data width gives the ending "-24". The 8-bit width shares the
    // ending "-16" with 16-bit.
    const J mw = rsr({{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0}, {"data_width", "24-bit"}});
    EXPECT_EQ(pre::_name_base("RSR200B", mw), "MW RSR200-24");
    EXPECT_EQ(pre::summary(pre::make_preset("p", "RSR200B", mw))[1], "0 - 2");
    EXPECT_EQ(pre::_name_base("RSR200B", rsr({{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0},
                                             {"data_width", "8-bit"}})),
              "MW RSR200-16");
    EXPECT_EQ(pre::_name_base("NOPE", J{{"center_frequency_mhz", "7,1"}}), "NOPE");
    // The bare name is taken and "#2" is taken in another case, so the first free name is "#3".
    const pre::Presets taken{pre::make_preset("MW RSR200-24", "RSR200B", mw),
                             pre::make_preset("mw rsr200-24 #2", "RSR200B", mw)};
    EXPECT_EQ(pre::suggest_name("RSR200B", mw, pre::Presets{}), "MW RSR200-24");
    EXPECT_EQ(pre::suggest_name("RSR200B", mw, taken), "MW RSR200-24 #3");
    // the loaded name stays while the setup is the same, only the gain changed
    const pre::Presets mine{pre::make_preset("Night", "RSR200B", mw)};
    J gain = mw;
    gain["attenuation"] = 10;
    // The loaded name is returned as typed, trimmed but not changed to the stored spelling. A
    // different data width makes it another setup, and an empty name has nothing to keep, so both
    // of those get a suggestion.
    EXPECT_EQ(pre::name_for_saving(" night ", "RSR200B", gain, mine), "night");
    J other = mw;
    other["data_width"] = "16-bit";
    EXPECT_EQ(pre::name_for_saving("Night", "RSR200B", other, mine), "MW RSR200-16");
    EXPECT_EQ(pre::name_for_saving("", "RSR200B", mw, mine), "MW RSR200-24");
}

// A name for a long list of presets named as suggested reads each stored
// name once, not once for every number it tries.
TEST_F(Presets, SuggestingANameReadsEachStoredNameOnce)
{
    const J mw = rsr({{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0}, {"data_width", "24-bit"}});
    constexpr std::size_t n = 1500;
    // The bare name and the numbers 2 to 1500 are all taken, which forces the search through to
    // 1501. Scanning the list again for each number would take over a million reads.
    pre::Presets taken{pre::make_preset("MW RSR200-24", "RSR200B", mw)};
    for (std::size_t i = 2; i <= n; ++i)
        taken.push_back(pre::make_preset("MW RSR200-24 #" + std::to_string(i), "RSR200B", mw));
    // The second pass passes no list and reads the stored one, so the file has to hold the same
    // presets.
    pre::save_presets(taken);
    for (const bool stored : {false, true}) {
        // The counter keeps running across calls, so the difference is what counts. The bound of
        // 3000 leaves room for two reads of each of the 1500 names, but not for a scan per number.
        const std::size_t before = pre::detail::names_read();
        const std::string name = stored ? pre::name_for_saving("", "RSR200B", mw)
                                        : pre::suggest_name("RSR200B", mw, taken);
        EXPECT_EQ(name, "MW RSR200-24 #1501");
        EXPECT_LE(pre::detail::names_read() - before, 2 * n) << (stored ? "stored" : "given");
    }
}

TEST(PresetsText, WhatIsReadIsWrittenSoThatItReadsBackTheSame)
{
    // a name with a byte-order mark inside its blanks, and a not-a-number setting
    const std::string text = "[{\"name\": \"  \xEF\xBB\xBFKept  \", \"device\": \"NOPE\", \"settings\": {\"k\": NaN}}]";
    const auto presets = pre::parse_presets(text);
    ASSERT_EQ(presets.size(), 1u);
    const std::string written = pre::format_presets(presets);
    // The texts are compared instead of the values because NaN is not equal to itself, which would
    // make even identical presets differ.
    EXPECT_EQ(json_writer::dumps(J(pre::parse_presets(written))), json_writer::dumps(J(presets))) << written;
}

// Trimming follows Unicode white space, not just ASCII blanks. Characters that are merely
// invisible belong to the name, and blanks inside it are left alone.
TEST(PresetsText, NamesLoseWhiteSpaceAtBothEndsOnly)
{
    const struct {
        const char* name;
        const char* kept;
    } cases[] = {
        {" \t Night \n", "Night"},
        {"\xC2\xA0" "Night" "\xE3\x80\x80", "Night"},          // no-break space, ideographic space
        {"\xEF\xBB\xBF" "Night", "\xEF\xBB\xBF" "Night"},      // a byte-order mark is no white space
        {"Mw  Night", "Mw  Night"},
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},              // zero-width space neither
    };
    for (const auto& c : cases) {
        const J file = J::array({J{{"name", c.name}, {"device", "NOPE"}, {"settings", J::object()}}});
        const auto presets = pre::parse_presets(json_writer::dumps(file));
        ASSERT_EQ(presets.size(), 1u) << c.name;
        EXPECT_EQ(presets[0]["name"], J(c.kept)) << c.name;
    }
}
