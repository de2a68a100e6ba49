// FFT geometry of a recording for every raster kind, and its refusals.
#include "base/import_constants.h"
#include "analysis/import_generator.h"

#include <gtest/gtest.h>

namespace {

using import_generator::build_geometry;
using Record = json_value::Json;

// One row of the table. Rate, centre and the usable limits are in Hz, while first and last are
// channel frequencies in kHz. The tag is the suffix that picks the raster's keys, so one method
// can have two rows, as f10k does for 10k and 9k.
struct RasterCase {
    const char* name;
    const char* method;
    std::int64_t rate;
    std::int64_t centre;
    long long first_usable, last_usable;
    const char* tag;
    long long first, last, channels, first_slot, last_slot;
};

class GeometryTable : public ::testing::TestWithParam<RasterCase> {};

TEST_P(GeometryTable, ChannelsAndSlots)
{
    const auto& c = GetParam();
    // Each case starts from fresh parameters, because build_geometry writes its results into them.
    Record p = import_constants::parameters_for(c.method);
    const auto [ok, message] = build_geometry(p, c.rate, c.centre, 1, "IQ");
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(message, "");
    // The usable part is narrower than the recording. At 192 kHz around 1 MHz the spectrum runs
    // from 904000 to 1096000 Hz, and 915000 to 1086000 Hz is usable.
    EXPECT_EQ(p["fft_first_full_usable_khz_hz"], c.first_usable);
    EXPECT_EQ(p["fft_last_full_usable_khz_hz"], c.last_usable);
    const std::string tag = c.tag;
    EXPECT_EQ(p["frequency_range_" + tag + "_khz"], (Record{{"first", c.first}, {"last", c.last}}));
    // Both ends count: (1710 - 500) / 10 + 1 = 122. Where the range is no multiple of the step the
    // division rounds down, as for f5k: (7489 - 5515) / 5 gives 394, plus 1 is 395.
    EXPECT_EQ(p["num_channels_" + tag], c.channels);
    if (c.first_slot >= 0) {
        // A slot is the distance from bin 0 in bins. For f10k_192k_10k that is (920000 - 904000) /
        // 50 = 320, and for ffm, with bins of 10 kHz, (93200000 - 93000000) / 10000 = 20.
        EXPECT_EQ(p["fft_first_slot_" + tag], c.first_slot);
        EXPECT_EQ(p["fft_last_slot_" + tag], c.last_slot);
    }
}

// -1 slots: the case names no slots
INSTANTIATE_TEST_SUITE_P(
    Examples, GeometryTable,
    ::testing::Values(
        RasterCase{"f10k_2M_10k", "f10k", 2000000, 1000000, 11000, 1990000, "10k", 500, 1710, 122, 10000, 34200},
        RasterCase{"f10k_2M_9k", "f10k", 2000000, 1000000, 11000, 1990000, "9k", 531, 1701, 131, 10620, 34020},
        RasterCase{"f10k_192k_10k", "f10k", 192000, 1000000, 915000, 1086000, "10k", 920, 1080, 17, 320, 3520},
        RasterCase{"f10k_192k_9k", "f10k", 192000, 1000000, 915000, 1086000, "9k", 918, 1080, 19, 280, 3520},
        RasterCase{"ffm", "ffm", 10000000, 98000000, 93200000, 102800000, "fm", 93200, 102800, 97, 20, 980},
        RasterCase{"fnoaa", "fnoaa", 2000000, 162500000, 161625000, 163375000, "fm", 162400, 162550, 7, 360, 420},
        RasterCase{"foirt", "foirt", 10000000, 70000000, 65011000, 74990000, "fm", 65750, 74000, 276, -1, -1},
        RasterCase{"f5k", "f5k", 2000000, 6500000, 5511000, 7490000, "sw", 5515, 7489, 395, 150, 19890},
        RasterCase{"f1k", "f1k", 2000000, 6500000, 5511000, 7490000, "sw", 5511, 7490, 1980, 110, 19900},
        RasterCase{"one_10k", "f10k", 24000, 1000000, 999000, 1002000, "10k", 1000, 1000, 1, 240, 240},
        RasterCase{"one_9k", "f10k", 24000, 1000000, 999000, 1002000, "9k", 999, 999, 1, 220, 220}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Geometry, StoresTheRecordingAndBin0)
{
    Record p = import_constants::parameters_for("f10k");
    ASSERT_TRUE(build_geometry(p, 2400000, 1000000, 2, "WAV-RCVR").first);
    EXPECT_EQ(p["file_format"], "WAV-RCVR");
    EXPECT_EQ(p["num_iq_channels"], 2);
    EXPECT_EQ(p["center_frequency_hz"], 1000000);
    // Bin 0 is the centre minus half the rate, 1000000 - 1200000, and may be negative. The usable
    // part still begins at a positive frequency, and the slot of 500 kHz counts from the negative
    // start: (500000 + 200000) / 50 = 14000.
    EXPECT_EQ(p["fft_frequency_start_hz"], -200000);
    EXPECT_EQ(p["fft_first_full_usable_khz_hz"], 10000);
    EXPECT_EQ(p["fft_first_slot_10k"], 14000);
}

TEST(Geometry, Refusals)
{
    Record p = import_constants::parameters_for("f10k");
    // The range in the message is the centre plus and minus half the rate: 5 MHz and 96 kHz either
    // way.
    EXPECT_EQ(build_geometry(p, 192000, 5000000, 1, "IQ"),
              std::make_pair(false, std::string("Error: Medium Wave not in frequency range of recording "
                                                "(4.904-5.096 MHz)")));
    p = import_constants::parameters_for("f10k");
    EXPECT_EQ(build_geometry(p, 16000, 1000000, 1, "IQ"),
              std::make_pair(false, std::string("Error: Available bandwidth is too small for import")));
    // The refused call has still stored its limits. They have crossed, 1003000 above 998000, which
    // leaves no room for a channel.
    EXPECT_EQ(p["fft_first_full_usable_khz_hz"], 1003000);
    EXPECT_EQ(p["fft_last_full_usable_khz_hz"], 998000);
}

}  // namespace
