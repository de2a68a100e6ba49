/*
 * Pins the rules behind an import dialog: which analysis comes first for a band, which names an
 * output may have, which calibration fields are open for a method, and how start() refuses an
 * input or builds its record. The helpers build the input in layers: method_record makes one
 * method's parameters, input_for puts five of them into a complete StartInput, and refusal turns
 * the answer of start() into one string. Tests change a few entries of that base, so a failure
 * points at the changed entry. Only the name checks touch the disk, in a temporary folder.
 */
#include "analysis/dialog_import_config.h"

#include "base/import_constants.h"
#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace dialog_import_config;
using Record = json_value::Json;

namespace {

// The predicate says yes to the key mw_carriers alone, and only while carriers is set. A test thus
// switches one feature and leaves every other key off.
Offered offered(bool carriers)
{
    return offered_analyses([carriers](const std::string& f) { return carriers && f == "mw_carriers"; });
}

// Starts from an empty object, so complete_parameters has to supply the parameters itself. The
// calibration method is written afterwards, so it replaces whatever value came from there.
Record method_record(const std::string& method, const std::string& calibration)
{
    Record r = complete_parameters(method, Record::object());
    r["calibration_method"] = calibration;
    return r;
}

// Sets calibration OFF on all five methods and then the wanted one on f10k alone, the selected
// analysis, so a test can see whether start() carries it over to the others. The field texts are,
// in order: reference 1, reference 2, clock deviation, absolute deviation and linear deviation.
StartInput input_for(const std::string& calibration, std::array<std::string, 5> fields)
{
    StartInput in;
    in.selected_analysis = "f10k";
    for (const char* m : {"f10k", "f9k", "fmw", "fmwc", "f5k"})
        in.import_parameters[m] = method_record(m, "OFF");
    in.import_parameters["f10k"]["calibration_method"] = calibration;
    in.import_parameters["advanced_settings"] = import_constants::import_advanced_settings();
    in.location = Location{"u-1", "Home", "JO20"};
    in.field_texts = fields;
    in.iq_channel_selection = "ab";
    in.import_path = "/rec";
    in.import_file_list = {"/rec/a.wav"};
    return in;
}

// An empty string means that start() did not refuse. Otherwise title and text are joined, so that
// one comparison checks both.
std::string refusal(const StartInput& in)
{
    const auto [result, refused] = start(in);
    return refused ? refused->title + ": " + refused->text : "";
}

} // namespace

// The stored analysis is kept if it suits the band, else replaced: f5k on MW becomes f10k. In
// default mode the band does not count, so f5k stays. On MW, fmwc holds only while the carrier
// feature is offered, and an unknown f1k falls back to f10k.
TEST(ImportConfigRules, FirstAnalysisByBand)
{
    struct Case {
        std::optional<std::string> stored;
        std::string band;
        bool default_mode, carriers;
        std::string want;
    } cases[] = {
        {"f10k", "SW", false, false, "f5k"},    {"f9k", "OIRT", false, false, "foirt"},
        {"ffm", "NOAA", false, false, "ffm"},   {"f5k", "NOAA", false, false, "fnoaa"},
        {"ffm50", "", false, false, "ffm50"},   {"fmwc", "MW", false, true, "fmwc"},
        {"fmwc", "MW", false, false, "f10k"},   {"f5k", "MW", false, false, "f10k"},
        {"ffm50", "FM", false, false, "ffm50"}, {"f9k", "FM", false, false, "ffm"},
        {"f5k", "MW", true, false, "f5k"},      {std::nullopt, "", true, false, "f10k"},
        {"f1k", "", false, false, "f10k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_analysis(c.stored, c.band, c.default_mode, offered(c.carriers)), c.want)
            << c.stored.value_or("-") << " " << c.band;
    EXPECT_EQ(offered(false)[0].size(), 4u);
    EXPECT_EQ(offered(true)[0].size(), 5u);
    // Order inside a group matters here: the 100 kHz entry has to be the first of the second
    // group.
    EXPECT_EQ(offered(true)[1].front().second, "FM 100kHz");
}

// Each row checks name and message together: a refusal has no name, an accepted text has an empty
// message. Surrounding blanks and the ending .orl in either case are dropped, so "  night .ORL "
// gives night and a lone .orl counts as empty.
TEST(ImportConfigRules, NameChecks)
{
    TempDir dir;
    synth::Recording r;
    r.file_name = "a.wav";
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 1250;
    // A real file is scanned because get_name looks for taken names in the folder of the
    // recording. 1250 frames at 125 kHz make just 10 ms.
    const auto [scanned, message] = import_generator::scan_recordings({synth::write_recording(dir.path(), r).string()},
                                                                      import_constants::import_advanced_settings());
    ASSERT_TRUE(scanned) << message;
    const import_generator::FileList& recordings = *scanned;
    // The temporary stream is destroyed at the end of the statement, so the file exists and is
    // closed before get_name looks for it.
    std::ofstream(dir.path() / "taken.orl") << "";
    const Record params = method_record("f10k", "OFF");
    const std::string chars = "The name must not contain any of  \\ / : * ? \" < > |  or end with a dot.";
    // The length limit lies between 226 letters, accepted, and 227, refused. The expected text for
    // 227 comes from name_length_message itself, so that row checks that get_name passes the
    // message on, not how it is worded.
    struct Case {
        std::string text;
        std::optional<std::string> name;
        std::string message;
    } cases[] = {
        {"  night .ORL ", "night", ""},
        {".orl", std::nullopt, "Please enter a name for the analysis file."},
        {"   ", std::nullopt, "Please enter a name for the analysis file."},
        {"a:b", std::nullopt, chars},
        {"dot.", std::nullopt, chars},
        {"tab\there", std::nullopt, "The name must not contain a tab (U+0009)."},
        {"line\nbreak", std::nullopt, "The name must not contain a line break (U+000A)."},
        {"esc\x1b", std::nullopt, "The name must not contain a control character (U+001B)."},
        {"taken", std::nullopt,
         "taken.orl already exists in\n" + dir.path().string() + "\n\nPlease choose another name."},
        {std::string(227, 'n'), std::nullopt, *name_length_message(std::string(227, 'n'))},
        {std::string(226, 'n'), std::string(226, 'n'), ""},
    };
    for (const auto& c : cases) {
        const auto [name, message] = get_name(c.text, recordings, params);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
    // The default name begins with the stem of the recording, a.wav giving a_. Once a file with
    // that name exists, the next call has to append _1 instead of offering a taken name.
    const std::string generated = default_name(recordings, params);
    EXPECT_TRUE(generated.starts_with("a_")) << generated;
    std::ofstream(dir.path() / (generated + ".orl")) << "";
    EXPECT_EQ(default_name(recordings, params), generated + "_1");
}

// The states use the order of the field texts. Known_1 opens reference 1 and the clock deviation,
// indexes 0 and 2, while the closed reference 2 shows no text.
TEST(ImportConfigRules, CalibrationFieldsFollowTheMethod)
{
    Record r = method_record("f10k", "Known_1");
    r["calibration_reference1_hz"] = 455000;
    // The text follows the JSON number type: the real 1.0 is shown as 1.0, the integer 1 set
    // further down as 1.
    r["calibration_sdr_clock_deviation"] = 1.0;
    auto states = calibration_field_states(r);
    EXPECT_EQ(states[0].text, "455000");
    EXPECT_EQ(states[2].text, "1.0");
    EXPECT_TRUE(states[0].enabled && states[2].enabled && !states[1].enabled && states[1].text.empty());
    r["calibration_sdr_clock_deviation"] = 1;
    EXPECT_EQ(calibration_field_states(r)[2].text, "1");
    // A named preset closes the reference field although the method is still Known_1.
    r["calibration_preset_name"] = "Kiwi";
    EXPECT_FALSE(calibration_field_states(r)[0].enabled);
    r["calibration_method"] = "Astrology"; // unknown: shown as OFF
    EXPECT_EQ(calibration_method_index(r), 0u);
    for (const auto& s : calibration_field_states(r))
        EXPECT_FALSE(s.enabled);
}

// Only the fields that the method reads are checked, which is why Passive accepts junk in all
// five. They are checked in field order: with x and y in the two references of Known_2, the
// message names the first.
TEST(ImportConfigRules, StartRefusesTheFirstBadEntry)
{
    // Integers may have white space around them, but no plus sign, inner blank or value too large
    // for 64 bits. The clock deviation must lie within 0.9 to 1.1, so 1.2, nan and a decimal comma
    // fail. For the absolute deviation -499.9 passes and -500.5 does not.
    struct Case {
        std::string method;
        std::array<std::string, 5> fields;
        std::string want;
    } cases[] = {
        {"Known_1",
         {" 455000\n", "", "1.2", "", ""},
         "Illegal Input: SDR Clock Deviation must be real value (0.9--1.1)."},
        {"Known_1", {"455000", "", "5", "", ""}, "Illegal Input: SDR Clock Deviation must be real value (0.9--1.1)."},
        {"Known_1", {"455000", "", "1,0", "", ""}, "Illegal Input: SDR Clock Deviation must be real value (0.9--1.1)."},
        {"Known_1", {"455000", "", "nan", "", ""}, "Illegal Input: SDR Clock Deviation must be real value (0.9--1.1)."},
        {"Known_1", {"0", "", " 1.05 ", "", ""}, ""},
        {"Known_1_abs", {"+5", "", "", "", ""}, "Illegal Input: Calibration reference #1 must be integer value."},
        {"Known_1_abs", {"4 5", "", "", "", ""}, "Illegal Input: Calibration reference #1 must be integer value."},
        {"Known_1_abs",
         {"99999999999999999999", "", "", "", ""},
         "Illegal Input: Calibration reference #1 must be integer value."},
        {"Known_2", {"x", "y", "", "", ""}, "Illegal Input: Calibration reference #1 must be integer value."},
        {"Known_2", {"1", "2.5", "", "", ""}, "Illegal Input: Calibration reference #2 must be integer value."},
        {"Manual", {"", "", "", "-499.9", "500"}, ""},
        {"Manual", {"", "", "", "-500.5", "0"}, "Illegal Input: Deviation Abs must be between -500 and 500."},
        {"Manual", {"", "", "", "1", "x"}, "Illegal Input: Deviation Lin must be a real value."},
        {"Passive", {"junk", "junk", "junk", "junk", "junk"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(input_for(c.method, c.fields)), c.want) << c.method << " " << c.fields[0];

    // Calibration is OFF and nothing else is wrong, so the refusal can only come from the absent
    // location.
    StartInput no_qth = input_for("OFF", {});
    no_qth.location.reset();
    EXPECT_EQ(refusal(no_qth), "QTH not set: Please define the RX QTH for this recording.");
}

// The record joins the stored parameters, the fields that were read and the import context. The
// calibration then spreads to f9k, fmw and fmwc but not to f5k, which keeps Passive.
TEST(ImportConfigRules, StartBuildsTheRecordAndCarriesTheCalibration)
{
    StartInput in = input_for("Known_2", {" 455000 ", "1600000", "", "", ""});
    in.import_parameters["f10k"]["calibration_sdr_clock_deviation"] = 1.004; // not read by Known_2: kept
    in.import_parameters["f5k"]["calibration_method"] = "Passive";
    in.import_parameters["f10k"]["analysis_name"] = "edited by hand";  // never stored: the default counts
    // A parameter absent from the stored settings has to come back from the defaults.
    in.import_parameters["f10k"].erase("fft_resolution_hz");
    const auto [result, refused] = start(in);
    ASSERT_TRUE(result);
    const Record& rec = result->record;
    EXPECT_EQ(rec["calibration_reference1_hz"], 455000);
    EXPECT_EQ(rec["calibration_reference2_hz"], 1600000);
    EXPECT_EQ(rec["calibration_sdr_clock_deviation"], 1.004);
    EXPECT_EQ(rec["command"], "f10k");
    EXPECT_EQ(rec["analysis_name"], import_constants::DefaultParameters()["f10k"]["analysis_name"]);
    EXPECT_EQ(rec["fft_resolution_hz"], import_constants::DefaultParameters()["f10k"]["fft_resolution_hz"]);
    EXPECT_EQ(rec["iq_channel_selection"], "ab");
    EXPECT_TRUE(rec["orl_name"].is_null()); // no recordings scanned
    EXPECT_EQ(rec["qth_locator"], "JO20");
    // contains() is also true for a null value, so these keys must be there even when there is
    // nothing to put in them, as with orl_name.
    for (const char* key : {"advanced_settings", "iq_channel_selection", "command", "import_path", "import_file_list",
                            "orl_name", "qth_name", "qth_locator"})
        EXPECT_TRUE(rec.contains(key)) << key;
    EXPECT_EQ(std::prev(rec.end()).key(), "qth_uuid");
    const Record& stored = result->import_parameters;
    EXPECT_EQ(stored["import_method"], "f10k");
    for (const char* m : {"f9k", "fmw", "fmwc"}) {
        EXPECT_EQ(stored[m]["calibration_method"], "Known_2") << m;
        EXPECT_EQ(stored[m]["calibration_reference1_hz"], 455000) << m;
    }
    EXPECT_EQ(stored["f5k"]["calibration_method"], "Passive"); // another band

    // Default mode saves parameters only, so the record has neither import path nor output name.
    // The unknown calibration method is stored as OFF.
    StartInput defaults = input_for("Astrology", {});
    defaults.default_config_mode = true;
    const auto [saved, no] = start(defaults);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->record["calibration_method"], "OFF");
    EXPECT_FALSE(saved->record.contains("import_path"));
    EXPECT_FALSE(saved->record.contains("orl_name"));
}
