/*
 * Checks how measured rows become coloured pixel lines and how the zoom levels above and below the
 * plain one are built. Small grids come from the fixture; a Style turns their intervals into a
 * value table, hour flags are derived from the table's dates, and render_rows draws both into a
 * wide and a narrow RGB buffer. The colour and row tests mostly read single pixels back through
 * draw() and Drawn, while the pyramid tests look at the tables before any drawing. Several tests
 * split the work into pieces and require the result to match the undivided one, which holds only
 * if the caller passes the right context along.
 */
#include "overview/image_maker.h"
#include "analysis/carrier_count.h"

#include "overview_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace overview_fixture;
using image_maker::Rgb;

const json_value::Json& scheme() { return constants::analysis_color_scheme; }

// Keeps the rendered lines together with the channel count, which is needed to find a pixel
// because the buffers are flat.
struct Drawn {
    image_maker::Lines lines;
    int channels;
    Rgb wide(std::size_t line, int x) const
    {
        const std::uint8_t* p = lines.wide.data() + (line * channels * 7 + x) * 3;
        return {p[0], p[1], p[2]};
    }
    // Same addressing as wide(), but with 3 pixels per channel; pixel 2 is the separator.
    Rgb narrow(std::size_t line, int x) const
    {
        const std::uint8_t* p = lines.narrow.data() + (line * channels * 3 + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// The zoom-8 level of the whole grid, drawn in this process.
Drawn draw(const data_container::DataContainer& dc, const std::string& selection = "a", int zoom_y = 8,
           const info_data::ViewSettings* view = nullptr)
{
    image_maker::Style style(dc, "analysis_10k", selection, 1, view, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto hours = image_maker::hour_change_flags(table.dates);
    // The table and the hour flags are named locals, so both outlive the render_rows call that
    // works from them.
    return {image_maker::render_rows(style.render_arguments(table, zoom_y, hours)), style.num_channels};
}

// The expected colours follow from value = (snr - 3) * 511 / 27, cut to an integer. SNR 16 gives
// 246, which is the green of the centre. SNR 20 gives 321: the centre is full at 255 and the outer
// pixels take the remaining 321 - 256 = 65. SNR 30 reaches 511, where both are full, and 45 looks
// the same because the value is capped.
TEST(Colours, DefaultSchemeOneChannel)
{
    struct Case {
        float snr;
        Rgb centre, outer;
    };
    const Case cases[] = {
        {10, {132, 132, 132}, {0, 0, 0}},  // below the highlight: grey, outer pixels still dark
        {15, {227, 227, 227}, {0, 0, 0}},  // exactly db_hil: value 227.1 truncates below the threshold
        {16, {0, 246, 0}, {0, 0, 0}},
        {20, {0, 255, 0}, {0, 65, 0}},
        {30, {0, 255, 0}, {0, 255, 0}},
        {45, {0, 255, 0}, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        auto dc = container({{at("10:00:00"), {c.snr}}});
        const Drawn d = draw(*dc);
        ASSERT_EQ(d.lines.lines, 1u);
        EXPECT_EQ(d.wide(0, 3), c.centre) << c.snr;
        EXPECT_EQ(d.wide(0, 1), c.outer) << c.snr;
        EXPECT_EQ(d.wide(0, 0), (Rgb{0, 0, 0})) << "separators keep the background";
        EXPECT_EQ(d.narrow(0, 0), c.centre);
        EXPECT_EQ(d.narrow(0, 2), (Rgb{0, 0, 0}));
    }
}

// A hidden channel is still drawn, in a dim colour of its own, so the columns after it do not
// shift. With two tables selected, the pixel takes the colour of the table that is louder in that
// channel.
TEST(Colours, HiddenChannelAndDualChannels)
{
    auto hidden = container({{at("10:00:00"), {35, 35}}}, 530, 1, {540});
    const Drawn h = draw(*hidden);
    EXPECT_EQ(h.wide(0, 3), (Rgb{0, 255, 0}));
    EXPECT_EQ(h.wide(0, 7 + 3), (Rgb{63, 47, 0}));

    // SNR giving value 200.5, clear of float rounding at the index boundary
    const float v200 = static_cast<float>(3 + 200.5 * 27 / 511);
    // Channel 0 is louder in the first table (v200 against 4) and channel 1 in the second (v200
    // against 5), so one row covers both outcomes.
    auto dual = container({{at("10:00:00"), {v200, 5}, false, {4, v200}}}, 530, 2);
    const Drawn d = draw(*dual, "ab");
    EXPECT_EQ(d.wide(0, 3), (Rgb{80, 80, 200}));
    EXPECT_EQ(d.wide(0, 7 + 3), (Rgb{200, 0, 0}));
    // channel 2 alone is drawn from table 1 with channel 2's colours
    const Drawn b = draw(*dual, "b");
    EXPECT_EQ(b.wide(0, 7 + 3), (Rgb{200, 0, 0}));
}

// A NaN must not reach the integer conversion, where its result would be undefined in C++. It is
// drawn as the lowest value, black, and the neighbouring channel is unaffected.
TEST(Colours, NonFiniteValuesTakeIndexZero)
{
    auto dc = container({{at("10:00:00"), {std::nanf(""), 40}}});
    const Drawn d = draw(*dc);
    EXPECT_EQ(d.wide(0, 3), (Rgb{0, 0, 0}));
    EXPECT_EQ(d.wide(0, 10), (Rgb{0, 255, 0}));
}

TEST(Colours, HighlightThresholdEdges)
{
    // (15 - 3) * 511 / (30 - 3) = 227.111. The next two cases have an upper limit equal to or
    // below the lower one, where the division would be by zero or negative, and the result is 0.
    EXPECT_NEAR(image_maker::highlight_threshold({3, 15, 30}), 227.111, 1e-3);
    EXPECT_EQ(image_maker::highlight_threshold({10, 12, 10}), 0);
    EXPECT_EQ(image_maker::highlight_threshold({10, 12, 5}), 0);
}

TEST(RowRenderer, GapBandBeforeABlockAndNoneBeforeTheFirstRow)
{
    auto dc = container({{at("10:00:00"), {10}, true}, {at("10:00:10"), {10}}, {at("10:20:00"), {10}, true}});
    const Drawn d = draw(*dc);
    ASSERT_EQ(d.lines.lines, 3u + 64u);
    EXPECT_EQ(d.wide(1, 3), (Rgb{132, 132, 132}));
    for (std::size_t line : {2, 30, 65})
        for (int x : {0, 3, 6}) {
            EXPECT_EQ(d.wide(line, x), (Rgb{60, 60, 60})) << line;
            EXPECT_EQ(d.narrow(line, x % 3), (Rgb{60, 60, 60})) << line;
        }
    EXPECT_EQ(d.wide(66, 3), (Rgb{132, 132, 132}));
}

TEST(RowRenderer, HourLinesShowInTheSeparators)
{
    auto dc = container({{at("10:59:00"), {10}}, {at("11:00:00"), {10}}, {at("12:00:00"), {10}, true}});
    const Drawn d = draw(*dc);
    EXPECT_EQ(d.wide(1, 0), (Rgb{100, 100, 255}));
    EXPECT_EQ(d.wide(1, 6), (Rgb{100, 100, 255}));
    EXPECT_EQ(d.wide(1, 3), (Rgb{132, 132, 132}));
    EXPECT_EQ(d.narrow(1, 2), (Rgb{100, 100, 255}));
    // a block start carries no hour line
    EXPECT_EQ(d.wide(2 + 64, 0), (Rgb{0, 0, 0}));
}

// Drawing in pieces needs two things from the caller: the date of the row before the piece, and
// the number of lines already drawn.
TEST(RowRenderer, DrawnInPiecesEqualsDrawnWhole)
{
    auto dc = container(minutes(40, 5));
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto hours = image_maker::hour_change_flags(table.dates);
    const auto whole = image_maker::render_rows(style.render_arguments(table, 8, hours));
    for (std::size_t split : {1u, 5u, 6u, 17u}) {
        std::vector<std::uint8_t> wide;
        long line = 0;
        for (const auto& [a, b] : {std::pair{std::size_t{0}, split}, std::pair{split, table.size()}}) {
            const auto part = table.rows(a, b);
            // Without the preceding date, the first row of the second piece could not be flagged
            // when the hour changes exactly at the split.
            const auto h = image_maker::hour_change_flags(
                part.dates, a ? std::optional<image_maker::DateTime>(table.dates[a - 1]) : std::nullopt);
            const auto lines = image_maker::render_rows(style.render_arguments(part, 8, h), line);
            wide.insert(wide.end(), lines.wide.begin(), lines.wide.end());
            // Counts lines rather than rows, because a gap band makes a piece longer than its
            // number of rows.
            line += static_cast<long>(lines.lines);
        }
        EXPECT_EQ(wide, whole.wide) << split;
    }
}

// A lone first row has nothing to compare with and stays 0. In the last case 10:59 is followed by
// 10:01 a day later, which is the same hour of day and gives 0; the 11:00 after it gives 1.
TEST(HourFlags, OnlyTheHourOfDayCounts)
{
    const image_maker::DateTime one[] = {at("10:59:00")};
    EXPECT_EQ(image_maker::hour_change_flags(one), std::vector<std::uint8_t>{0});
    EXPECT_EQ(image_maker::hour_change_flags(one, at("09:59:00")), std::vector<std::uint8_t>{1});
    const image_maker::DateTime days[] = {at("10:59:00"), at("10:01:00") + std::chrono::days(1), at("11:00:00")};
    EXPECT_EQ(image_maker::hour_change_flags(days), (std::vector<std::uint8_t>{0, 0, 1}));
}

// A spec holds the zoom, the number of halvings and the number of doublings, with zoom 8 as the
// undivided table: 32 is two doublings, 1 is three halvings. Zoom 32 is dropped from 150 rows on
// and zoom 16 from 300. A single row can be neither halved nor doubled, and no rows give no
// levels.
TEST(Pyramid, LevelSpecs)
{
    using S = image_maker::LevelSpec;
    EXPECT_TRUE(image_maker::level_specs(0).empty());
    EXPECT_EQ(image_maker::level_specs(1), (std::vector<S>{S{8, 0, 0}}));
    EXPECT_EQ(image_maker::level_specs(2), (std::vector<S>{{32, 0, 2}, {16, 0, 1}, {8, 0, 0}, {4, 1, 0}}));
    EXPECT_EQ(image_maker::level_specs(149).size(), 6u);
    EXPECT_EQ(image_maker::level_specs(150).front().zoom_y, 16);
    EXPECT_EQ(image_maker::level_specs(299).size(), 5u);
    EXPECT_EQ(image_maker::level_specs(300), (std::vector<S>{{8, 0, 0}, {4, 1, 0}, {2, 2, 0}, {1, 3, 0}}));
}

// Rows are merged in pairs and the louder value is chosen per channel: the first pair yields 30
// from row 1 and 20 from row 0. The pair keeps its first row's date, and is a block start if
// either row is, here row 1. The fifth row has no partner and is dropped, so a one-row table
// halves to nothing.
TEST(Pyramid, HalvingKeepsTheLouderRowAndItsBlockFlag)
{
    auto dc = container({{at("10:00:00"), {10, 20}},
                         {at("10:01:00"), {30, 5}, true},
                         {at("10:02:00"), {1, 1}},
                         {at("10:03:00"), {2, 2}},
                         {at("10:04:00"), {3, 3}}});
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto half = image_maker::make_half_res_table(table);
    ASSERT_EQ(half.size(), 2u);
    EXPECT_EQ(half.dates[1], at("10:02:00"));
    EXPECT_TRUE(*half.new_block.row(0));
    EXPECT_EQ(half.data.row(0)[0], table.data.row(1)[0]);
    EXPECT_EQ(half.data.row(0)[1], table.data.row(0)[1]);
    EXPECT_EQ(image_maker::make_half_res_table(table.rows(0, 1)).size(), 0u);
}

// The steps are a half and a quarter of the distance between the first two dates. At 3
// microseconds the half stays at 1.5, but the quarter comes out as a whole 1 instead of 0.75.
TEST(Pyramid, DoublingTimeSteps)
{
    struct Case {
        long long apart_us;
        double first, second;
    };
    for (const Case& c : {Case{10000000, 5.0, 2.5}, Case{7000000, 3.5, 1.75}, Case{3, 0.0000015, 0.000001},
                          Case{2001000, 1.0005, 0.50025}}) {
        const image_maker::DateTime d[] = {at("10:00:00"), at("10:00:00") + std::chrono::microseconds(c.apart_us)};
        const auto steps = image_maker::doubling_time_steps(d);
        EXPECT_DOUBLE_EQ(steps[0], c.first);
        EXPECT_DOUBLE_EQ(steps[1], c.second);
    }
}

TEST(Pyramid, LevelsOfThirteenRows)
{
    auto dc = container(minutes(13, 3));
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const auto specs = image_maker::level_specs(table.size());
    const auto steps = image_maker::doubling_time_steps(table.dates);
    const auto levels = image_maker::level_tables(table, specs, steps);
    std::vector<std::size_t> sizes;
    for (const auto& l : levels)
        sizes.push_back(l.size());
    // Two doublings give 13 * 4 = 52 rows and one gives 26; halving goes 13, 6, 3, 1, losing the
    // odd row each time.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{52, 26, 13, 6, 3, 1}));
    // zoom 32: d0, d0 + s2, d0 + s1, d0 + s1 + s2
    EXPECT_EQ(levels[0].dates[1], image_maker::add_seconds(table.dates[0], steps[1]));
    EXPECT_EQ(levels[0].dates[2], image_maker::add_seconds(table.dates[0], steps[0]));
    EXPECT_EQ(levels[0].dates[4], table.dates[1]);
}

// Three halvings merge 8 rows into one, so groups must start at multiples of 8 to pair the same
// rows as the whole table. No time steps are passed because the level has no doublings.
TEST(Pyramid, MadeInGroupsEqualsMadeWhole)
{
    auto dc = container(minutes(16, 2));
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    const auto table = style.value_table(*style.intervals, 0);
    const image_maker::LevelSpec one[] = {{1, 3, 0}};
    const auto whole = image_maker::level_tables(table, one, {}).front();
    const auto a = image_maker::level_tables(table.rows(0, 8), one, {}).front();
    const auto b = image_maker::level_tables(table.rows(8, 16), one, {}).front();
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole.dates[1], b.dates[0]);
    EXPECT_EQ(whole.data.row(1)[1], b.data.row(0)[1]);
    EXPECT_EQ(whole.data.row(0)[0], a.data.row(0)[0]);
}

TEST(Style, VisibleMaskAndKey)
{
    auto dc = container({{at("10:00:00"), {1, 2, 3}}}, 530, 1, {540, 545});
    image_maker::Style style(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    // The channels lie at 530, 540 and 550, so hiding 540 clears the middle one, while 545 matches
    // none and has no effect.
    EXPECT_EQ(*style.visible_mask, (std::vector<std::uint8_t>{1, 0, 1}));
    info_data::ViewSettings view = info_data::ViewSettings::of(dc->analysis_10k);
    view.set_contrast(5, 20, 40);
    image_maker::Style other(*dc, "analysis_10k", "a", 1, &view, scheme());
    // The key has to change with the contrast, or images drawn with different settings would be
    // taken for the same; equal settings must give equal keys.
    EXPECT_FALSE(style.key == other.key);
    image_maker::Style same(*dc, "analysis_10k", "a", 1, nullptr, scheme());
    EXPECT_TRUE(style.key == same.key);
    EXPECT_THROW(image_maker::Style(*dc, "analysis_nothing", "a", 1, nullptr, scheme()), std::invalid_argument);
}

} // namespace

namespace {

// A strongest-carrier grid whose dominant carrier moves every third row.
std::unique_ptr<data_container::DataContainer> carrier_grid(int rows)
{
    auto dc = container({});
    auto& g = dc->analysis_10k_cc;
    g.khz_first = 530;
    g.khz_last = 540;
    g.khz_per_channel = 10;
    g.num_channels = 2;
    g.contrast = {3, 15, 30};
    g.has_carriers = true;
    for (int r = 0; r < rows; ++r) {
        carrier_count::CarrierArrays c;
        // Each channel owns MAX_COUNT consecutive slots. Unused ones hold minus infinity and NaN,
        // so they cannot win as the strongest carrier; only the first slot of each channel is
        // filled below.
        c.snr.assign(2 * carrier_count::MAX_COUNT, -INFINITY);
        c.offset.assign(2 * carrier_count::MAX_COUNT, NAN);
        for (int ch = 0; ch < 2; ++ch) {
            c.snr[ch * carrier_count::MAX_COUNT] = 20;
            // Integer division keeps the offset constant for three rows: rows 0 to 2 give 0, rows
            // 3 to 5 give 10, plus the channel number.
            c.offset[ch * carrier_count::MAX_COUNT] = static_cast<float>(r / 3 * 10 + ch);
        }
        g.append_data(at("10:00:00") + std::chrono::minutes(r), false, {-100, -90}, {-120, -120}, std::nullopt,
                      std::nullopt, c);
    }
    return dc;
}

// The tone depends on the rows before, since it switches when the dominant carrier moves.
TEST(Style, CarrierTonesOfABatchAreThoseOfTheWholeGrid)
{
    auto dc = carrier_grid(20);
    image_maker::Style style(*dc, "analysis_10k_cc", "a", 1, nullptr, scheme());
    EXPECT_EQ(style.color_lut->size(), 5 * image_maker::LUT_TABLE_BYTES);
    const std::span<const image_maker::Row> rows(*style.intervals);
    const auto whole = style.value_table(rows, 0);
    // Row 10 lies inside the run of rows 9 to 11, so the batch starts mid-run and its tone cannot
    // be told from its own rows. The second argument gives the batch's position in the grid.
    const auto batch = style.value_table(rows.subspan(10), 10);
    ASSERT_TRUE(whole.tone && batch.tone);
    // Ten rows of two channels make the 20 tones compared, against the whole table from row 10 on.
    EXPECT_TRUE(std::equal(batch.tone.data(), batch.tone.data() + 20, whole.tone.row(10)));
    std::set<int> tones(whole.tone.data(), whole.tone.data() + 40);
    EXPECT_GT(tones.size(), 1u) << "the runs alternate between two tables";
}

} // namespace
