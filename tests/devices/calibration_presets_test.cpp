// Calibration presets: the file, its damaged forms and the editor's input check.
#include "devices/calibration_presets.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace cp = calibration_presets;
using J = json_value::Json;
namespace fs = std::filesystem;

namespace {

class CalibrationPresets : public DevicesFixture {
protected:
    fs::path path() const { return cp::get_calibration_preset_path(); }
    void write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
    std::string read(const fs::path& p) const
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static cp::Preset preset(const char* name, const char* method = "Known_1")
    {
        cp::Preset p = cp::create_item();
        p["name"] = name;
        p["calibration_method"] = method;
        return p;
    }
};

TEST_F(CalibrationPresets, FileTextOfOneFreshPreset)
{
    cp::save({cp::create_item()});
    EXPECT_EQ(read(path()), "[{\"name\": \"New Preset\", \"calibration_method\": \"Known_1\", "
                            "\"calibration_reference1_hz\": 0, \"calibration_reference2_hz\": 0, "
                            "\"calibration_sdr_clock_deviation\": 1}]");
    EXPECT_EQ(cp::get_presets().size(), 1u);
    cp::save({});
    EXPECT_EQ(read(path()), "[]");
}

TEST_F(CalibrationPresets, NonAsciiNamesRoundTrip)
{
    cp::save({preset("Kōbe 神戸 𝄞")});
    EXPECT_NE(read(path()).find("K\\u014dbe \\u795e\\u6238 \\ud834\\udd1e"), std::string::npos);
    ASSERT_TRUE(cp::get_data("Kōbe 神戸 𝄞"));
}

TEST_F(CalibrationPresets, GetDataIsExact)
{
    EXPECT_TRUE(cp::get_presets().empty());  // no file
    EXPECT_FALSE(cp::get_data("New Preset"));
    cp::save({preset("Home"), preset("Away"), preset("Home", "Known_2")});
    EXPECT_FALSE(cp::get_data("home"));
    ASSERT_TRUE(cp::get_data("Home"));
    EXPECT_EQ((*cp::get_data("Home"))["calibration_method"], "Known_1");  // the first in list order
}

TEST_F(CalibrationPresets, DamagedFiles)
{
    const struct {
        const char* text;
        std::size_t kept;
        bool damaged;
    } cases[] = {
        {"not json", 0, true},
        {"{\"name\": \"x\"}", 0, true},
        {"[1, {\"name\": \"\"}, {\"name\": \"A\"}]", 0, false},
        {"[{\"name\": \"A\", \"calibration_method\": \"Known_2\", \"calibration_reference1_hz\": 1, "
         "\"calibration_reference2_hz\": -5, \"calibration_sdr_clock_deviation\": 1}]",
         0, false},
        {"[{\"calibration_sdr_clock_deviation\": 1.5, \"name\": \"A\", \"calibration_method\": \"Odd\", "
         "\"calibration_reference1_hz\": 1, \"calibration_reference2_hz\": 2, \"extra\": 3}]",
         1, false},
    };
    for (const auto& c : cases) {
        const auto parsed = cp::parse_presets(c.text);
        EXPECT_EQ(!parsed, c.damaged) << c.text;
        EXPECT_EQ(parsed.value_or(cp::Presets{}).size(), c.kept) << c.text;
    }
    // the member order is the editor's, whatever the file held
    EXPECT_EQ(cp::parse_presets(cases[4].text)->front().begin().key(), "name");

    write("not json");
    EXPECT_TRUE(cp::get_presets().empty());
    EXPECT_EQ(read(path()), "not json");  // reading never moves it
    cp::save({preset("A")});
    EXPECT_EQ(read(path().parent_path() / "calibration_presets_corrupted1.json"), "not json");
    EXPECT_EQ(cp::get_presets().size(), 1u);
}

TEST_F(CalibrationPresets, EditorInput)
{
    const cp::Presets list = {preset("Home"), preset("Away")};
    const struct {
        const char* method;
        cp::EditorInput input;
        bool adding;
        std::optional<std::string> message;
        J ref1, ref2, deviation;
    } cases[] = {
        {"Known_1", {"  New  one ", "070", "x", "1"}, true, std::nullopt, 70, 0, 1.0},
        {"Known_1", {"x", "1", "", "1.5"}, true, std::nullopt, 1, 0, 1.5},
        {"Known_1", {"x", "1", "", "0.99998712345"}, true, std::nullopt, 1, 0, 0.999987123},
        {"Known_1", {"   ", "1", "", "1"}, true, "Name must not be empty", 0, 0, 1},
        {"Known_1", {"HOME", "1", "", "1"}, true, "Name is already in use", 0, 0, 1},
        {"Known_1", {"HOME", "1", "", "1"}, false, std::nullopt, 1, 0, 1.0},
        {"Known_1", {"x", "-1", "", "1"}, true, "Calibration reference #1 must be integer value", 0, 0, 1},
        {"Known_1", {"x", "1.0", "", "1"}, true, "Calibration reference #1 must be integer value", 0, 0, 1},
        {"Known_1", {"x", "1 0", "", "1"}, true, "Calibration reference #1 must be integer value", 0, 0, 1},
        {"Known_1", {"x", "", "", "1"}, true, "Calibration reference #1 must be integer value", 0, 0, 1},
        {"Known_1", {"x", "99999999999999999999", "", "1"}, true, "Calibration reference #1 must be integer value",
         0, 0, 1},
        {"Known_1", {"x", "5", "", "abc"}, true, "SDR Clock Deviation must be real value (0.9--1.1)", 5, 0, 1},
        {"Known_1", {"x", "5", "", "nan"}, true, "SDR Clock Deviation must be real value (0.9--1.1)", 5, 0, 1},
        {"Known_1", {"x", "5", "", "inf"}, true, "SDR Clock Deviation must be real value (0.9--1.1)", 5, 0, 1},
        {"Known_1", {"x", "5", "", ""}, true, "SDR Clock Deviation must be real value (0.9--1.1)", 5, 0, 1},
        {"Known_1_abs", {"x", "5", "7", "abc"}, true, std::nullopt, 5, 0, 1},
        {"Known_2", {"x", "5", "7", "abc"}, true, std::nullopt, 5, 7, 1},
        {"Known_2", {"x", "5", "-7", "1"}, true, "Calibration reference #2 must be integer value", 5, 0, 1},
        {"Odd", {" only name ", "x", "x", "x"}, true, std::nullopt, 0, 0, 1},
    };
    for (const auto& c : cases) {
        cp::Preset work = preset("before", c.method);
        EXPECT_EQ(cp::take_input(work, c.input, list, c.adding), c.message) << c.input.name << c.input.reference1;
        EXPECT_EQ(work["calibration_reference1_hz"], c.ref1) << c.input.reference1;
        EXPECT_EQ(work["calibration_reference2_hz"], c.ref2) << c.input.reference2;
        EXPECT_EQ(work["calibration_sdr_clock_deviation"], c.deviation) << c.input.deviation;
        EXPECT_TRUE(work["calibration_sdr_clock_deviation"].is_number_float() == c.deviation.is_number_float());
    }
    cp::Preset work = preset("before");
    cp::take_input(work, {"  New  one ", "1", "", "1"}, list, true);
    EXPECT_EQ(work["name"], "New  one");
}

}  // namespace
