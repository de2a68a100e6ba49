/*
 * Checks the SDRplay module, whose answers depend on the model chosen in the settings. The model,
 * input, frequency and HDR switch together set the highest LNA state; the RSPduo input also
 * decides the device arguments, the channels and the bandwidths on offer. Stored values out of
 * range are held at a limit and unreadable ones get a fallback, while validation reports a bad
 * frequency, bandwidth, device ID or analysis type. The remaining tests cover the notes, titles
 * and data rates shown to the user and the recognition of a model from a device label.
 */
#include "devices/sdr_device_sdrplay.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace sp = sdr_device_sdrplay;

namespace {

class Sdrplay : public DevicesFixture {
protected:
    // Starts from the module's DEFAULTS, so a case names only the keys it changes.
    J settings(J overrides = J::object()) const { return usable(sp::module().DEFAULTS, overrides); }
    // The settings passed in are a temporary, so the returned reference must belong to a model
    // that outlives them.
    static const sp::Model& model(const char* key) { return sp::get_model(J{{"model", key}}); }
};

TEST_F(Sdrplay, TheDefaultsTranslate)
{
    const J s = settings();
    EXPECT_EQ(sp::module().validate_settings(s), std::nullopt);
    const J p = sp::module().get_player_settings(s);
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2000000);
    EXPECT_EQ(p["center_frequency_hz"], 1000000);
    // With AGC on, the gains hold only RFGR; IFGR appears in the later cases that turn AGC off.
    // The values under settings are all text, even the switches.
    const J expected{{"device_args", "driver=sdrplay"},
                     {"identify_by", {"serial"}},
                     {"hardware_key", "RSP1A"},
                     {"channels", {0}},
                     {"antennas", {{"0", "RX"}}},
                     {"gains", {{"0", {{"RFGR", 0}}}}},
                     {"agc", true},
                     {"settings",
                      {{"agc_setpoint", "-30"}, {"biasT_ctrl", "false"}, {"rfnotch_ctrl", "false"},
                       {"dabnotch_ctrl", "false"}, {"iqcorr_ctrl", "true"}}}};
    EXPECT_EQ(p["live_settings"], expected);
}

TEST_F(Sdrplay, RspDuoTunersAndGains)
{
    // A single RSPduo tuner is named twice, in the device arguments with mode=ST and in the
    // antennas. Both tuners use mode=DT and leave the antennas empty.
    const J hiz = sp::module().get_player_settings(settings({{"model", "RSPduo"}, {"input_channels", "Tuner 1 Hi-Z"}}));
    EXPECT_EQ(hiz["live_settings"]["device_args"], "driver=sdrplay,mode=ST,antenna=Tuner 1 Hi-Z");
    EXPECT_EQ(hiz["live_settings"]["antennas"], (J{{"0", "Tuner 1 Hi-Z"}}));
    // Two limits meet here: the gain reduction of 70 is held at 59 on both channels, and the 8 MHz
    // bandwidth drops to 2 MHz because both tuners run.
    const J both = sp::module().get_player_settings(settings({{"model", "RSPduo"}, {"input_channels", "Both Tuners"},
                                                               {"device_id", " 1234 "}, {"agc", false},
                                                               {"if_gain_reduction_db", 70}, {"bandwidth_mhz", 8}}));
    EXPECT_EQ(both["live_settings"]["device_args"], "driver=sdrplay,serial=1234,mode=DT");
    EXPECT_EQ(both["live_settings"]["antennas"], J::object());
    EXPECT_EQ(both["live_settings"]["gains"], (J{{"0", {{"RFGR", 0}, {"IFGR", 59}}}, {"1", {{"RFGR", 0}, {"IFGR", 59}}}}));
    EXPECT_EQ(both["sampling_rate_hf_hz"], 2000000);
    // describe narrows the choices to the settings: six bandwidths with both tuners, ten with the
    // default input.
    EXPECT_EQ(sp::describe(settings({{"model", "RSPduo"}, {"input_channels", "Both Tuners"}}))->BANDWIDTHS.size(), 6u);
    EXPECT_EQ(sp::describe(settings({{"model", "RSPduo"}}))->BANDWIDTHS.size(), 10u);
    // 10 is raised to the lower limit of 20, 35.9 loses its fraction, and unreadable text gives
    // 40. AGC has to be off, or no IFGR would be sent.
    const struct {
        J ifgr;
        int sent;
    } ifgr[] = {{10, 20}, {35.9, 35}, {"x", 40}};
    for (const auto& c : ifgr)
        EXPECT_EQ(sp::module().get_player_settings(settings({{"agc", false}, {"if_gain_reduction_db", c.ifgr}}))
                      ["live_settings"]["gains"]["0"]["IFGR"],
                  c.sent)
            << c.ifgr.dump();
    // The setpoint is held between -60 and 0 and cut towards zero, so -30.7 becomes "-30";
    // unreadable text gives the same value.
    const struct {
        J stored;
        const char* sent;
    } setpoint[] = {{5, "0"}, {-70, "-60"}, {-30.7, "-30"}, {"x", "-30"}};
    for (const auto& c : setpoint)
        EXPECT_EQ(sp::module().get_player_settings(settings({{"agc_setpoint_dbfs", c.stored}}))["live_settings"]["settings"]["agc_setpoint"],
                  c.sent);
    EXPECT_EQ(sp::module().get_player_settings(settings({{"center_frequency_mhz", 1.125}}))["center_frequency_hz"], 1125000);
}

TEST_F(Sdrplay, LnaStatesFollowBandSocketAndHdr)
{
    // A band's lower edge belongs to that band: the RSP1A allows 6 at 59.9 MHz but 9 at 60.0. HDR
    // changes the maximum only on a valid HDR frequency, so 1.0 MHz stays at 27 with the switch on
    // while 1.125 MHz drops to 21.
    const struct {
        const char* model;
        J overrides;
        int maximum;
    } cases[] = {
        {"RSP1A", {{"center_frequency_mhz", 59.9}}, 6},
        {"RSP1A", {{"center_frequency_mhz", 60.0}}, 9},
        {"RSP1A", {{"center_frequency_mhz", 1000.0}}, 8},
        {"RSP1", {{"center_frequency_mhz", 500}}, 3},
        {"RSP2", {{"center_frequency_mhz", 100}, {"input_channels", "Hi-Z"}}, 4},
        {"RSP2", {{"center_frequency_mhz", 420}, {"input_channels", "Antenna B"}}, 5},
        {"RSPdx", {{"center_frequency_mhz", 1.0}, {"input_channels", "Antenna C"}}, 18},
        {"RSPdx", {{"center_frequency_mhz", 55}, {"input_channels", "Antenna C"}}, 24},
        {"RSPdx", {{"center_frequency_mhz", 1.0}, {"hdr", true}}, 27},
        {"RSPdx", {{"center_frequency_mhz", 1.125}, {"hdr", true}}, 21},
        {"RSPdx", {{"center_frequency_mhz", 1.125}, {"hdr", false}}, 27},
        {"RSPdx", {{"center_frequency_mhz", "abc"}}, 27},
    };
    for (const auto& c : cases) {
        // Copied because the model key is added, and the table row is const.
        J s = c.overrides;
        s["model"] = c.model;
        EXPECT_EQ(model(c.model).lna_state_max(s), c.maximum) << c.model << " " << c.overrides.dump();
    }
    const J rsp1a{{"model", "RSP1A"}, {"center_frequency_mhz", 100}};
    // At 100 MHz the RSP1A allows up to 9, so 20 becomes 9. Negative and unreadable states become
    // 0, and 5.9 is cut to 5.
    for (const auto& [stored, state] : std::vector<std::pair<J, int>>{{20, 9}, {-3, 0}, {5.9, 5}, {"abc", 0}}) {
        J s = rsp1a;
        s["lna_state"] = stored;
        EXPECT_EQ(model("RSP1A").lna_state(s), state) << stored.dump();
    }
    // Blanks are trimmed but case counts: "hi-z" matches no input and falls back to Antenna A.
    EXPECT_EQ(model("RSP2").antenna(J{{"input_channels", " Hi-Z "}}), "Hi-Z");
    EXPECT_EQ(model("RSP2").antenna(J{{"input_channels", "hi-z"}}), "Antenna A");
    // The sliders method narrows the range to the chosen input, while the model's own SLIDERS list
    // keeps the widest one.
    EXPECT_EQ(model("RSP2").sliders(J{{"input_channels", "Hi-Z"}})[0].maximum, 4);
    EXPECT_EQ(model("RSP2").SLIDERS[0].maximum, 8);
}

TEST_F(Sdrplay, NotesRatesHdrAndDetection)
{
    EXPECT_EQ(model("RSP1A").frequency_notes(J{{"bandwidth_mhz", 8}}), std::vector<std::string>{"  Data width at 8 MHz: 12 bits."});
    const auto off = model("RSPdx").frequency_notes(J::object());
    // ASSERT guards the index 1 read on the next line.
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[1], "  HDR Mode is OFF. The switch is on the Input page.");
    EXPECT_EQ(model("RSPdx").frequency_notes(J{{"hdr", true}, {"center_frequency_mhz", 1.0}})[1],
              "  HDR Mode is ON but inactive. Valid HDR center frequencies are:\n  135, 175, 220, 250, 340, 475, 516, "
              "875, 1125 and 1900 kHz");
    EXPECT_EQ(model("RSPdx").frequency_notes(J{{"hdr", true}, {"center_frequency_mhz", "1.125"}})[1],
              "  HDR Mode is ON and active.");
    // A match allows for less than half a hertz: 1.1250004 MHz is 0.4 Hz off and passes, 1.1250006
    // is 0.6 Hz off and doesn't.
    EXPECT_EQ(sp::hdr_frequency_mhz(J(1.1250004)), 1.125);
    EXPECT_EQ(sp::hdr_frequency_mhz(J(1.1250006)), std::nullopt);
    EXPECT_EQ(sp::hdr_frequency_mhz(J(0.8750001)), 0.875);
    EXPECT_EQ(sp::hdr_frequency_mhz(J("inf")), std::nullopt);
    // Ties go to the lower bandwidth, as with 3 between 2 and 4. 12 stops at 10, and negative or
    // unreadable values give 0.0625.
    for (const auto& [bw, nearest] : std::vector<std::pair<J, double>>{
             {1.5, 1.0}, {3, 2.0}, {7, 6.0}, {9, 8.0}, {12, 10.0}, {-5, 0.0625}, {"x", 0.0625}})
        EXPECT_EQ(sp::nearest_bandwidth_mhz(bw), nearest) << bw.dump();
    EXPECT_EQ(sp::adc_bits(J(6.048)), 14);
    EXPECT_EQ(sp::adc_bits(J(8.064)), 12);
    EXPECT_EQ(sp::adc_bits(J(10.0)), 10);
    EXPECT_EQ(sp::bandwidth_title(J(0.0625)), "62.5 kHz");
    EXPECT_EQ(sp::bandwidth_title(J(3)), "3 MHz");
    EXPECT_EQ(sp::bandwidth_title(J("2")), "2 MHz");
    EXPECT_EQ(sp::bandwidth_title(J("x")), "0 MHz");
    // The label is searched for the model name. RSPdx-R2 must not be cut short to RSPdx, and text
    // after the serial number must not disturb the match.
    EXPECT_EQ(sp::detected_model(J{{"label", "SDRplay Dev0 RSP1A 1234567"}}), "RSP1A");
    EXPECT_EQ(sp::detected_model(J{{"label", "SDRplay Dev1 RSPduo 99 - Dual Tuner"}}), "RSPduo");
    EXPECT_EQ(sp::detected_model(J{{"label", "SDRplay Dev0 RSPdx-R2 1"}}), "RSPdx-R2");
    EXPECT_EQ(sp::detected_model(J{{"label", "SDRplay Dev0"}}), std::nullopt);
    EXPECT_EQ(sp::detected_model(J::object()), std::nullopt);
    // Four bytes per frame give 2,000,000 x 4 = 8,000,000. With both tuners 8 MHz is first lowered
    // to 2, and the two channels make it 16,000,000.
    EXPECT_EQ(sp::bytes_per_second(J{{"bandwidth_mhz", 2}}), 8000000.0);
    EXPECT_EQ(sp::bytes_per_second(J{{"model", "RSPduo"}, {"input_channels", "Both Tuners"}, {"bandwidth_mhz", 8}}),
              16000000.0);
    EXPECT_EQ(sp::bytes_per_second(J{{"bandwidth_mhz", ""}}), 0.0);
}

TEST_F(Sdrplay, ChecksInOrder)
{
    const struct {
        J overrides;
        // 2000 MHz itself is valid. A null frequency counts as no number here and isn't replaced
        // by the default.
        std::optional<std::string> message;
    } cases[] = {
        {{{"center_frequency_mhz", 2000}}, std::nullopt},
        {{{"center_frequency_mhz", 2000.5}}, "Center Frequency must be between 0 and 2000 MHz."},
        {{{"center_frequency_mhz", nullptr}}, "Center Frequency is not a number."},
        {{{"bandwidth_mhz", ""}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", "-inf"}}, "Bandwidth is not a number."},
        {{{"device_id", "1,mode=DT"}}, "Device ID is not a serial number."},
        {{{"analysis_type", ""}}, "No live analysis is selected. Choose one on the Frequency panel."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sp::module().validate_settings(settings(c.overrides)), c.message) << c.overrides.dump();
}

}  // namespace
