/*
 * Pins down how a series of carrier lists becomes one tone per row, and how a colour scheme
 * becomes a table of pixel bytes. JSON lists go through padded into flat arrays with five places
 * per channel; tones then compares the strongest carrier of neighbouring rows and alternates
 * between two tones when it jumps. pixel_colors is checked apart from that, by reading single
 * entries of its table. Rows are built in memory by small helpers, and the tests share no state.
 */
#include "analysis/carrier_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using carrier_count::CarrierArrays;
using Json = json_value::Json;

// Supplies the members that tones works on. The type is local to these tests, so tones has to be a
// template over the row type. An unset optional means no carriers for that channel.
struct Row {
    std::vector<double> signal, noise, signal_b, noise_b;
    std::optional<CarrierArrays> carriers, carriers_b;
};

// One channel's row whose strongest carrier lies at offset (none: no carrier).
Row row_1ch(std::optional<double> offset, double snr = 10.0)
{
    Row r;
    r.signal = {0.0};
    r.noise = {0.0};
    // One channel with an empty list: without an offset, padded fills its places with -inf and
    // NaN, which is how a row without a carrier looks to tones.
    Json list = Json::array({Json::array()});
    if (offset)
        list[0].push_back(Json::array({*offset, snr}));
    r.carriers = carrier_count::padded(list, 1);
    return r;
}

std::vector<int> tones_of(const std::vector<Row>& rows, std::size_t channels, double db_min, const char* channel)
{
    const auto t = carrier_count::tones(std::span<const Row>(rows), channels, db_min, channel);
    return {t.begin(), t.end()};
}

TEST(CarrierCount, BaseAnalysis)
{
    EXPECT_EQ(carrier_count::base_analysis("analysis_9k_cc"), "analysis_9k");
    EXPECT_EQ(carrier_count::base_analysis("analysis_10k_cc"), "analysis_10k");
    EXPECT_EQ(carrier_count::base_analysis("analysis_5k"), "analysis_5k");
}

TEST(CarrierCount, PaddedFillsAndCuts)
{
    // A null list still gives full arrays, 3 channels times 5 places. An SNR of -inf keeps an
    // empty place below a finite threshold.
    const CarrierArrays none = carrier_count::padded(nullptr, 3);
    ASSERT_EQ(none.snr.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_TRUE(std::isinf(none.snr[i]) && none.snr[i] < 0);
        EXPECT_TRUE(std::isnan(none.offset[i]));
    }
    Json seven = Json::array();
    for (int k = 0; k < 7; ++k)
        seven.push_back(Json::array({k + 0.5, 30.0 - k}));
    // four entries for three channels; channel 1 null, channel 2 empty
    const Json list = Json::array({seven, nullptr, Json::array(), Json::array({Json::array({1.0, 2.0})})});
    const CarrierArrays p = carrier_count::padded(list, 3);
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(p.offset[k], k + 0.5f);
        EXPECT_FLOAT_EQ(p.snr[k], 30.0f - k);
    }
    // Places 5 to 14 belong to channels 1 and 2: null and an empty list are filled alike, and the
    // pair of the fourth entry does not land here.
    for (std::size_t i = 5; i < 15; ++i)
        EXPECT_TRUE(std::isnan(p.offset[i]));
    EXPECT_FLOAT_EQ(p.offset[4], 4.5f);  // the 6th and 7th pairs are dropped

    // A pair must hold two numbers; a single element or a string throws instead of being padded.
    EXPECT_THROW(carrier_count::padded(Json::array({Json::array({Json::array({1.0})})}), 1), std::invalid_argument);
    EXPECT_THROW(carrier_count::padded(Json::array({Json::array({Json::array({1.0, "x"})})}), 1),
                 std::invalid_argument);
}

TEST(CarrierCount, DominantOffsetLooksAtFirstPlaceOnly)
{
    const CarrierArrays p = carrier_count::padded(
        Json::array({Json::array({Json::array({3.0, 6.0})}), Json::array({Json::array({4.0, 5.9})}),
                     Json::array({Json::array({5.0, 5.9}), Json::array({7.0, 8.0})})}),
        3);
    const auto d = carrier_count::dominant_offsets(p.snr, p.offset, 6.0);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_FLOAT_EQ(d[0], 3.0f);    // equal to db_min counts
    EXPECT_TRUE(std::isnan(d[1]));  // a tenth below does not
    EXPECT_TRUE(std::isnan(d[2]));  // only the first place counts
}

TEST(CarrierCount, TonesFollowChangesOfTheStrongestCarrier)
{
    struct Case {
        std::vector<std::optional<double>> offsets;
        std::vector<int> tones;
    };
    // The first row gets tone 1, and a jump of more than 1.0 Hz from the row before switches
    // between 1 and 2. In the first case 12.9 to 14.0 is 1.1 Hz and gives 2, the row without a
    // carrier keeps 2, 14.5 is too near to switch, and 12.5 brings back 1. The 3.3 case rests on
    // 32-bit values, where the difference comes out just above the limit.
    const Case cases[] = {
        {{12.5, 12.9, 14.0, std::nullopt, 14.5, 12.5}, {1, 1, 2, 2, 2, 1}},
        {{0.0, 0.8, 1.6, 2.4, 3.2, 4.0}, {1, 1, 1, 1, 1, 1}},  // slow drift never changes
        {{12.5, 13.5}, {1, 1}},                                 // exactly 1.0 Hz in 32 bits
        {{3.3, 4.3}, {1, 2}},                                   // 1.00000024 Hz as 32-bit floats
        {{12.3, 13.3}, {1, 1}},                                 // exactly 1.0 Hz as 32-bit floats
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        for (const auto& o : c.offsets)
            rows.push_back(row_1ch(o));
        EXPECT_EQ(tones_of(rows, 1, 6.0, "a"), c.tones);
        // channel "b" reads carriers_b: none here, so tone 3 throughout
        EXPECT_EQ(tones_of(rows, 1, 6.0, "b"), std::vector<int>(c.tones.size(), 3));
    }
    // A channel name other than a, b or ab gives tone 1 here in spite of a jump of 8 Hz.
    EXPECT_EQ(tones_of({row_1ch(1.0), row_1ch(9.0)}, 1, 6.0, "x"), (std::vector<int>{1, 1}));
    EXPECT_TRUE(tones_of({}, 1, 6.0, "a").empty());
}

TEST(CarrierCount, AppendingRowsKeepsEarlierTones)
{
    // These rows get the tones 1, 2, 2, 1, and the two appended later get 2, 2. A tone may depend
    // on earlier rows but not on later ones.
    std::vector<Row> rows;
    for (double o : {1.0, 5.0, 5.5, 9.0})
        rows.push_back(row_1ch(o));
    const auto before = tones_of(rows, 1, 0.0, "a");
    for (double o : {1.0, 1.2})
        rows.push_back(row_1ch(o));
    const auto after = tones_of(rows, 1, 0.0, "a");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST(CarrierCount, BothChannelsRestartOnASwitchOfTheLouderChannel)
{
    auto row = [](double sa, double sb, double oa, double ob) {
        Row r;
        r.signal = {sa};
        r.noise = {0.0};
        r.signal_b = {sb};
        r.noise_b = {0.0};
        r.carriers = carrier_count::padded(Json::array({Json::array({Json::array({oa, 20.0})})}), 1);
        r.carriers_b = carrier_count::padded(Json::array({Json::array({Json::array({ob, 20.0})})}), 1);
        return r;
    };
    // A louder, A changes carrier, tie goes to A, B louder (restart at 3 even far
    // from A's carrier), B changes carrier, B unchanged
    const std::vector<Row> rows = {row(10, 5, 1.0, 50.0), row(10, 5, 5.0, 50.0), row(7, 7, 5.0, 90.0),
                                   row(5, 10, 5.0, 90.0), row(5, 10, 5.0, 70.0), row(5, 10, 5.0, 70.5)};
    EXPECT_EQ(tones_of(rows, 1, 6.0, "ab"), (std::vector<int>{1, 2, 2, 3, 4, 4}));
    // Channel b alone takes no notice of which channel is louder: its carrier goes from 50 to 90
    // and then to 70, giving 3, 4 and 3 again.
    EXPECT_EQ(tones_of(rows, 1, 6.0, "b"), (std::vector<int>{3, 3, 4, 4, 3, 3}));
}

// Gives the signal and highlight keys one colour, then overwrites highlight0 with green so that a
// highlight pixel can be told from a signal pixel.
Json scheme(std::array<double, 3> bg, std::array<double, 3> signal)
{
    Json s = Json::object();
    s["scheme_id"] = 0;
    s["sc_use_dual_channel_colors"] = false;
    for (const char* k : {"signal0", "highlight0", "signal1", "highlight1", "signal2", "highlight2"})
        s[std::string("sc0_") + k] = signal;
    s["sc0_highlight0"] = {0.0, 1.0, 0.0};
    s["sc0_background"] = bg;
    return s;
}

// Reads one RGB triple from the flat table, ordered by table, 512 values, 3 tones and 3 bytes;
// tone counts from 0 here. Table 1, v 128, tone 0 starts at byte (512 + 128) * 9 = 5760. The index
// is not checked against the size of t.
std::array<int, 3> entry(const std::vector<std::uint8_t>& t, int table, int v, int tone)
{
    const std::uint8_t* p = t.data() + ((table * 512 + v) * 3 + tone) * 3;
    return {p[0], p[1], p[2]};
}

TEST(CarrierCount, PixelColours)
{
    const auto t = carrier_count::pixel_colors(scheme({0, 0, 0}, {1.0, 1.0, 1.0}), false, "a");
    ASSERT_EQ(t.size(), 5u * 512 * 3 * 3);
    using C = std::array<int, 3>;
    const C black{0, 0, 0};
    for (int tone = 0; tone < 3; ++tone)
        EXPECT_EQ(entry(t, 1, 0, tone), black);
    // Tone 0 takes the grey of v itself, while tone 1 is still black at 128 and has 254 at 255,
    // which fits 2 * (v - 128).
    EXPECT_EQ(entry(t, 1, 128, 0), (C{128, 128, 128}));
    EXPECT_EQ(entry(t, 1, 128, 1), black);
    EXPECT_EQ(entry(t, 1, 255, 0), (C{255, 255, 255}));
    EXPECT_EQ(entry(t, 1, 255, 1), (C{254, 254, 254}));
    EXPECT_EQ(entry(t, 1, 255, 2), black);
    for (int tone = 0; tone < 3; ++tone)
        EXPECT_EQ(entry(t, 3, 511, tone), (C{255, 255, 255}));
    EXPECT_EQ(entry(t, 2, 511, 0), (C{0, 255, 0}));  // highlight table: the highlight colour
    for (int v = 0; v <= 128; ++v)
        for (int tone = 0; tone < 3; ++tone)
            EXPECT_EQ(entry(t, 0, v, tone), black);
    // Tone 0 has the same colour at 255 and at 511. Tone 1 is black at 255 and has half that
    // colour at 511, rounded down: 63 gives 31 and 47 gives 23.
    EXPECT_EQ(entry(t, 0, 255, 0), (C{63, 47, 0}));
    EXPECT_EQ(entry(t, 0, 255, 1), black);
    EXPECT_EQ(entry(t, 0, 511, 0), (C{63, 47, 0}));
    EXPECT_EQ(entry(t, 0, 511, 1), (C{31, 23, 0}));
    EXPECT_EQ(entry(t, 0, 511, 2), black);
}

} // namespace
