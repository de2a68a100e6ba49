/*
 * Checks the WiNRADiO module, which holds several receiver models and offers a different list of
 * them on Linux and on Windows. Each model has its own bandwidths, attenuation steps, tuning
 * ranges, analysis types and switches, and translation and validation go through the model named
 * in the settings. Stored values are snapped or replaced before translation, while validation
 * reports a frequency the model can't reach.
 */
#include "devices/sdr_device_winradio.h"

#include "devices_fixture.h"

#include <gtest/gtest.h>

using J = json_value::Json;
namespace wr = sdr_device_winradio;

namespace {

class Winradio : public DevicesFixture {
protected:
    // Starts from the module's DEFAULTS, so a case names only the keys it changes.
    J settings(J overrides = J::object()) const { return usable(wr::module().DEFAULTS, overrides); }
    static const wr::Model& model(const char* key) { return wr::get_model(J{{"model", key}}); }
};

TEST_F(Winradio, ModelsOfEachSystem)
{
    const auto linux_models = wr::models_for("Linux");
    const auto windows_models = wr::models_for("Windows");
    // The counts are asserted because the lines below index into both lists.
    ASSERT_EQ(linux_models.size(), 6u);
    EXPECT_EQ(linux_models.back()->MODEL_KEY, "G31DDC");
    ASSERT_EQ(windows_models.size(), 5u);
    // The same position in the two lists differs in its switches: without a dither switch the
    // defaults must not contain the key either.
    EXPECT_FALSE(linux_models[0]->has_switch("dither"));
    EXPECT_TRUE(windows_models[0]->has_switch("dither"));
    EXPECT_FALSE(linux_models[0]->defaults().contains("dither"));
    EXPECT_EQ(windows_models[0]->defaults(),
              (J{{"model", "G33DDC"}, {"device_id", "AUTO"}, {"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 2.0},
                 {"data_width", "24-bit"}, {"attenuation", 0}, {"analysis_type", "f10k"}, {"preamp", false},
                 {"dither", false}, {"noise_blanker", false}, {"preselector", true}}));
    EXPECT_EQ(windows_models[0]->MODELS.size(), 5u);
}

TEST_F(Winradio, RatesBitsAttenuationAndReach)
{
    // The limit is the model's own: 64 becomes 5.0 on the G33DDC but 66.666667 on the G65DDC.
    // Unreadable and infinite values both give 0.025.
    EXPECT_EQ(model("G33DDC").nearest_bandwidth_mhz(1.125), 1.0);
    EXPECT_EQ(model("G33DDC").nearest_bandwidth_mhz(64), 5.0);
    EXPECT_EQ(model("G65DDC").nearest_bandwidth_mhz(64), 66.666667);
    EXPECT_EQ(model("G33DDC").nearest_bandwidth_mhz("x"), 0.025);
    EXPECT_EQ(model("G33DDC").nearest_bandwidth_mhz("inf"), 0.025);
    // The sample width depends on model and bandwidth: the G39DDC drops from 32 to 16 bits between
    // 1.25 and 1.666667 MHz, while the G33DDC still has 32 at 3.333333.
    EXPECT_EQ(model("G39DDC").native_bits(1.666667), 16);
    EXPECT_EQ(model("G39DDC").native_bits(1.25), 32);
    EXPECT_EQ(model("G33DDC").native_bits(3.333333), 32);
    // Attenuation is rounded down to the model's step, 3 dB on the G33DDC and 6 dB on the G39DDC:
    // 10 becomes 9, 17 becomes 12 and 5 becomes 0. 25 is held at 21, and anything negative or
    // unreadable becomes 0.
    const struct {
        const char* model;
        J stored;
        int attenuation;
    } att[] = {{"G33DDC", 10, 9}, {"G33DDC", 7.9, 6}, {"G33DDC", 25, 21}, {"G33DDC", -5, 0}, {"G33DDC", "x", 0},
               {"G39DDC", 20, 18}, {"G39DDC", 17, 12}, {"G39DDC", 5, 0}, {"G39DDC", "nan", 0}};
    for (const auto& c : att)
        EXPECT_EQ(model(c.model).attenuation(J{{"attenuation", c.stored}}), c.attenuation) << c.model << c.stored.dump();
    // 88 MHz is the inclusive end of the first G65DDC range, and 100 falls in the gap before the
    // second one at 118.
    EXPECT_TRUE(model("G65DDC").reaches(88.0));
    EXPECT_FALSE(model("G65DDC").reaches(100.0));
    EXPECT_FALSE(model("G33DDC").reaches(50.0));
    EXPECT_EQ(model("G65DDC").ANALYSIS_TYPES.size(), 8u);
    // The G33DDC doesn't offer ffm, so the stored choice falls back to f10k; the G65DDC keeps it
    // after trimming.
    EXPECT_EQ(model("G33DDC").analysis_type(J{{"analysis_type", "ffm"}}), "f10k");
    EXPECT_EQ(model("G65DDC").analysis_type(J{{"analysis_type", " ffm "}}), "ffm");
    EXPECT_EQ(model("G33DDC").bytes_per_frame(J{{"data_width", " 24-bit "}}), 6);
    EXPECT_EQ(model("G33DDC").bytes_per_frame(J::object()), 4);
    // Model keys are matched by case, and an unknown key yields the G33DDC.
    EXPECT_EQ(wr::get_model(J{{"model", "g35ddc"}}).MODEL_KEY, "G33DDC");
}

TEST_F(Winradio, TranslationWithThePreselectorFollowingTheBand)
{
    const J p = wr::module().get_player_settings(settings());
    EXPECT_EQ(p["sampling_rate_hf_hz"], 2000000);
    EXPECT_EQ(p["live_recording"]["iq_bits"], 24);
    EXPECT_EQ(p["live_recording"]["name_prefix"], "g33ddc");
    EXPECT_EQ(p["live_settings"]["device_args"], "driver=g33ddc");
    EXPECT_EQ(p["live_settings"]["hardware_key"], "WR-G33DDC");
    EXPECT_EQ(p["live_settings"]["gains"], (J{{"0", {{"ATT", 0}, {"PREAMP", 0}}}}));
    // The preselector spans the band in hertz: 1 MHz plus and minus half of 2 MHz.
    EXPECT_EQ(p["live_settings"]["settings"]["preselectors"], "0,2000000");
    // The rate of 1666667 is odd and its half is cut to 833333, so the edges are 10000000 - 833333
    // = 9166667 and 10000000 + 833333 = 10833333.
    const J band = wr::module().get_player_settings(
        settings({{"center_frequency_mhz", 10}, {"bandwidth_mhz", 1.666667}}));
    EXPECT_EQ(band["sampling_rate_hf_hz"], 1666667);
    EXPECT_EQ(band["live_settings"]["settings"]["preselectors"], "9166667,10833333");
    // With the switch off the filter range opens up to 190 MHz, the top of the G65DDC's coverage.
    EXPECT_EQ(wr::module().get_player_settings(settings({{"model", "G65DDC"}, {"preselector", false}}))
                  ["live_settings"]["settings"]["preselectors"],
              "0,190000000");
    // The stored switch is ignored for the G39DDC, and no preselectors key is sent at all.
    const J g39 = wr::module().get_player_settings(settings({{"model", "G39DDC"}, {"preselector", true}}));
    EXPECT_FALSE(g39["live_settings"]["settings"].contains("preselectors"));
    EXPECT_EQ(wr::bytes_per_second(J{{"bandwidth_mhz", 2.0}, {"data_width", "24-bit"}}), 12000000.0);
}

TEST_F(Winradio, ChecksInOrder)
{
    // The refusal names the model and lists its ranges, so the same check reads differently per
    // model. The empty last row shows that the defaults pass by themselves.
    const struct {
        J overrides;
        std::optional<std::string> message;
    } cases[] = {
        {{{"model", "G65DDC"}, {"center_frequency_mhz", 100}},
         "The G65DDC does not tune to 100 MHz. It covers 0.001-88 or 118-190 MHz."},
        {{{"center_frequency_mhz", 60}}, "The G33DDC does not tune to 60 MHz. It covers 0.009-49.995 MHz."},
        {{{"center_frequency_mhz", "x"}}, "Center Frequency is not a number."},
        {{{"bandwidth_mhz", "nan"}}, "Bandwidth is not a number."},
        {{{"bandwidth_mhz", 0.02}}, "Bandwidth must be at least 21 kHz for an analysis to have any channels in it."},
        {{{"device_id", "a=b"}}, "Device ID is not a serial number."},
        {{{"analysis_type", ""}}, "No live analysis is selected. Choose one on the Frequency panel."},
        {J::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wr::module().validate_settings(settings(c.overrides)), c.message) << c.overrides.dump();
}

}  // namespace
