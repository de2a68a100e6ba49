/*
 * Pins down the default parameter sets of the analysis methods and how parameters_for lays a
 * caller's options over them. Order of keys and kind of number are part of what is checked,
 * because the sets are compared as written text, where 1 and 1.0 differ. The defaults are shared
 * by all callers through DefaultParameters(), so callers must get copies that they can change
 * freely.
 */
#include "base/import_constants.h"
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Json = json_value::Json;
using import_constants::DefaultParameters;
using import_constants::parameters_for;

// Keys in stored order, not sorted, so a comparison also fails when two keys change places.
std::vector<std::string> keys_of(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// A set whose analysis_name differs from its own key would point to another method, as a copied
// set easily does.
TEST(ImportConstants, MethodsInOrderWithTheirOwnIdentifiers)
{
    const std::vector<std::string> methods = {"f10k", "f9k", "fmw", "fmwc", "f5k", "f1k", "ffm", "ffm50", "foirt", "fnoaa"};
    EXPECT_EQ(keys_of(DefaultParameters()), methods);
    for (const auto& m : methods)
        EXPECT_EQ(DefaultParameters()[m]["analysis_name"], m);
}

TEST(ImportConstants, SetsHoldTheirKeysInOrderWithKindsKept)
{
    // Whole text on purpose: it catches a moved key, an integer turned real
    // (calibration_sdr_clock_deviation stays 1.0) and a null turned into an empty string.
    EXPECT_EQ(json_writer::dumps(DefaultParameters()["f10k"]),
              "{\"time_interval_ms\": 7500, \"measurements_per_minute\": 120, \"fft_resolution_hz\": 50, "
              "\"off_channel_includes_khz\": [], \"dbw_width_multiplier\": 3, \"noise_bandwidth_khz\": 3, "
              "\"contrast_minimum_10k\": 4, \"contrast_highlight_10k\": 18, \"contrast_maximum_10k\": 24, "
              "\"hidden_channels_10k_khz\": [540, 630, 720, 810, 900, 990, 1080, 1170, 1260, 1350, 1440, 1530], "
              "\"calibration_method\": \"OFF\", \"calibration_interval_minutes\": 5, "
              "\"calibration_measurements_per_interval\": 2, \"calibration_reference1_hz\": 460000, "
              "\"calibration_reference2_hz\": 1766400, \"calibration_sdr_clock_deviation\": 1.0, "
              "\"calibration_manual_deviation_absolute\": 0.0, \"calibration_manual_deviation_linear\": 0.0, "
              "\"calibration_preset_name\": null, \"analysis_name\": \"f10k\", \"iq_channel_selection\": \"ab\", "
              "\"title\": \"\", \"file_suffix\": \"\", \"khz_per_channel\": 10}");
    EXPECT_EQ(json_writer::dumps(DefaultParameters()["fnoaa"]),
              "{\"time_interval_ms\": 7500, \"measurements_per_minute\": 600, \"fft_resolution_hz\": 2500, "
              "\"dbw_width_multiplier\": 5, \"noise_bandwidth_khz\": 500, \"contrast_minimum_fm\": 10, "
              "\"contrast_highlight_fm\": 16, \"contrast_maximum_fm\": 22, \"calibration_method\": \"OFF\", "
              "\"calibration_interval_minutes\": 5, \"calibration_measurements_per_interval\": 2, "
              "\"calibration_reference1_hz\": 162300000, \"calibration_reference2_hz\": 162600000, "
              "\"calibration_sdr_clock_deviation\": 1.0, \"calibration_manual_deviation_absolute\": 0.0, "
              "\"calibration_manual_deviation_linear\": 0.0, \"calibration_preset_name\": null, "
              "\"analysis_name\": \"fnoaa\", \"iq_channel_selection\": \"ab\", \"title\": \"\", "
              "\"file_suffix\": \"\", \"khz_per_channel\": 25}");

    // Per-method values that differ from their neighbours.
    const auto& d = DefaultParameters();
    EXPECT_EQ(d["f9k"]["khz_per_channel"], 10);
    // Ten times coarser than the 50 of f10k, though khz_per_channel is the same.
    EXPECT_EQ(d["f9k"]["fft_resolution_hz"], 500);
    EXPECT_EQ(d["f1k"]["contrast_maximum_sw"], 48);
    EXPECT_EQ(d["foirt"]["calibration_reference1_hz"], 65500000);
    // Missing altogether, unlike f10k, which has the key with an empty list.
    EXPECT_FALSE(d["f5k"].contains("off_channel_includes_khz"));
}

TEST(ImportConstants, CarrierCountSetIsTheMediumWaveSetPlusCarrierKeys)
{
    const auto& d = DefaultParameters();
    auto fmw_keys = keys_of(d["fmw"]);
    // The carrier keys must come last and in this order; the shared keys before them keep the
    // order of fmw.
    fmw_keys.insert(fmw_keys.end(), {"carrier_window_hz", "carrier_fft_resolution_hz", "carrier_min_separation_hz",
                                     "carrier_snr_floor_db"});
    EXPECT_EQ(keys_of(d["fmwc"]), fmw_keys);
    EXPECT_EQ(d["fmwc"]["analysis_name"], "fmwc");
    // The kind is checked apart from the value, since it decides whether the number is written
    // with a decimal point.
    EXPECT_TRUE(d["fmwc"]["carrier_window_hz"].is_number_integer());
    EXPECT_TRUE(d["fmwc"]["carrier_min_separation_hz"].is_number_float());
    EXPECT_EQ(json_writer::dumps(d["fmwc"]["carrier_fft_resolution_hz"]), "0.1");
}

TEST(ImportConstants, ParametersForLaysOnlyOptionsTheMethodHasOverACopy)
{
    EXPECT_EQ(parameters_for("f10k"), DefaultParameters()["f10k"]);
    Json mine = parameters_for("f10k", Json::object());
    // Changes a list nested in the copy; the default must keep its 12 entries, which a shallow
    // copy would not ensure.
    mine["hidden_channels_10k_khz"].push_back(1);
    EXPECT_EQ(DefaultParameters()["f10k"]["hidden_channels_10k_khz"].size(), 12u);

    // contrast_minimum_9k is no key of ffm and is dropped, while contrast_minimum_fm replaces the
    // default in its old place.
    const Json fm = parameters_for("ffm", {{"contrast_minimum_9k", 7}, {"contrast_minimum_fm", 6}});
    EXPECT_EQ(fm["contrast_minimum_fm"], 6);
    EXPECT_FALSE(fm.contains("contrast_minimum_9k"));
    EXPECT_EQ(keys_of(fm), keys_of(DefaultParameters()["ffm"]));

    // A known key can still have its value turned down: Passive doesn't take effect for f5k, which
    // stays at OFF.
    EXPECT_EQ(parameters_for("f5k", {{"calibration_method", "Passive"}})["calibration_method"], "OFF");
    // A list given by the caller replaces the default as a whole; entries are not merged.
    EXPECT_EQ(parameters_for("fmw", {{"hidden_channels_9k_khz", {531}}})["hidden_channels_9k_khz"], Json({531}));

    // An unknown method has no set to start from and throws, so a misspelt name can't pass as an
    // empty set.
    EXPECT_THROW(parameters_for("f7k"), Json::out_of_range);
}

} // namespace
