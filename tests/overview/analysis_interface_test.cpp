/*
 * Checks how the views of an analysis turn pixels and zoom into dates, frequencies and signal
 * values, and back. Three kinds are covered: channel grids, a carrier view with rows at a fixed
 * interval, and a spectrum that takes its coordinates from a geometry handed to it. Small
 * containers are built by hand so that the expected numbers can be worked out from rows and
 * channels. The interfaces answer from the container they were made with, so each test keeps it
 * alive beside them.
 */
#include "overview/analysis_interface.h"
#include "overview/image_maker.h"
#include "overview/tiled_image.h"
#include "base/preferences.h"

#include "temp_dir.h"

#include "linear_geometry.h"
#include "overview_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <tuple>

namespace {

using namespace overview_fixture;
using analysis_interface::AnalysisInterface10kHighRes;
using analysis_interface::create_interface;

// Two channels, 530 and 540 kHz, and three rows. The last row comes 1190 s after the second, a gap
// that the grid's list of dates has to fill with lines.
std::unique_ptr<data_container::DataContainer> gap_grid()
{
    auto dc = container({{at("10:00:00"), {10, 20}}, {at("10:00:10"), {30, 5}}, {at("10:20:00"), {1, 2}, true}});
    dc->sampling_rate_hz = 1.2e6;
    dc->center_frequency_hz = 1.1e6;
    dc->append_file("a.wav", at("09:59:00"), 1000);
    dc->append_file(std::nullopt, at("11:00:00"), 0);
    dc->analysis_10k.frequency_list_khz = std::vector<double>{530, 540};
    return dc;
}

// Gives access to members that only the grid has. The cast throws std::bad_cast if the interface
// is of another kind.
AnalysisInterface10kHighRes& grid(analysis_interface::InterfaceBase& i)
{
    return dynamic_cast<AnalysisInterface10kHighRes&>(i);
}

TEST(AnalysisInterface, FactoryAndViewSettings)
{
    auto dc = gap_grid();
    // An unknown analysis name gives a null pointer from both lookups, not an exception.
    EXPECT_EQ(create_interface("analysis_nothing", *dc), nullptr);
    EXPECT_EQ(analysis_interface::interface_class("analysis_nothing"), nullptr);
    EXPECT_EQ(analysis_interface::interface_class("analysis_9k_cc")->scale_module, analysis_interface::Raster::f9k);
    auto i = create_interface("analysis_10k", *dc);
    // view() has to return the same object each time, since settings changed through it would
    // otherwise be lost.
    EXPECT_EQ(&i->view(), &i->view());
    EXPECT_EQ(i->get_contrast(), (info_data::Contrast{3, 15, 30}));
    i->set_contrast(5, 20, 40);
    EXPECT_EQ(i->get_contrast(), (info_data::Contrast{5, 20, 40}));
    // The default from the import stays as it was after set_contrast, so a view can go back to it.
    EXPECT_EQ(i->get_contrast_import_default(), (info_data::Contrast{3, 15, 30}));
    EXPECT_EQ(i->get_broadcast_band(), "MW");
    EXPECT_EQ(i->context_actions().size(), 5u);

    auto shared = std::make_shared<info_data::ViewSettings>(info_data::ViewSettings::of(dc->analysis_10k));
    auto j = create_interface("analysis_9k", *dc, {}, shared);
    // Settings handed in are used in place and not copied, so several interfaces can share one
    // view.
    EXPECT_EQ(&j->view(), shared.get());
    EXPECT_EQ(j->slot_step_khz, 9);
    EXPECT_EQ(j->highest_zoom_factor, 8);
    // On a grid a bookmark has to match: 1008 is found, while 1007, only 1 kHz beside it, finds
    // nothing.
    EXPECT_EQ(i->find_bookmark({999, 1008}, 1008, 3), 1008);
    EXPECT_EQ(i->find_bookmark({999, 1008}, 1007, 1), std::nullopt);
}

// A grid's scales are drawn for the span the view asks for, as that part of
// the whole scale; one reaching the picture's end keeps the overhang the
// whole scale has there (ten channels right, the labels' margin below).
TEST(AnalysisInterface, GridScalesForASpanArePartsOfTheWholeScales)
{
    using analysis_interface::Span;
    auto dc = container(minutes(40, 118));
    auto owner = create_interface("analysis_10k", *dc);
    auto& i = grid(*owner);
    EXPECT_TRUE(i.windowed_scales());
    const json_value::Json markers = {{"1440", {"red"}}};
    for (const double zoom : {1.0, 3.0}) {
        const QImage top = i.scale_image_top_bottom("top", 30, zoom, markers);
        // A channel is 7 pixels wide at zoom 1 and 21 at zoom 3, so 118 channels give pictures of
        // 826 and 2478 pixels.
        const int channel = static_cast<int>(7 * zoom), picture = 118 * channel;
        // Each case pairs a span with the columns expected of the whole scale. The last span stops
        // 2 pixels short of the picture, at zoom 1 from 526 to 824, and still gets everything up
        // to the end of the scale.
        for (const auto& [span, from, to] : {std::tuple{Span{100, 500}, 100, 500},
                                             std::tuple{Span{0, 1.0 * picture}, 0, top.width()},
                                             std::tuple{Span{picture - 300.0, picture - 2.0}, picture - 300, top.width()}}) {
            const auto part = i.get_scale_top_bottom("top", 30, zoom, markers, span);
            // Compared pixel by pixel with a cut from the whole scale, so labels and markers must
            // sit in the same place however the scale is divided.
            EXPECT_EQ(tiled_image::picture_image(part->picture()), top.copy(from, 0, to - from, 30))
                << zoom << " " << span.start << "-" << span.end;
        }
    }
    for (const double zoom : {8.0, 16.0}) {
        const QImage left = i.scale_image_left_right("left", 50, zoom, {});
        // A date takes one pixel at zoom 8 and two at zoom 16.
        const int lines = static_cast<int>(i.date_list.size()) * static_cast<int>(zoom) / 8;
        // Without labels below the last line, the second case would have no overhang to check.
        ASSERT_GT(left.height(), lines);  // labels reach below the last line
        for (const auto& [span, from, to] : {std::tuple{Span{10, 60}, 10, 60},
                                             std::tuple{Span{lines - 20.0, 1.0 * lines}, lines - 20, left.height()}}) {
            const auto part = i.get_scale_left_right("left", 50, zoom, {}, {}, span);
            EXPECT_EQ(tiled_image::picture_image(part->picture()), left.copy(0, from, 50, to - from))
                << zoom << " " << span.start << "-" << span.end;
        }
    }
}

// A grid as wide as the widest recording (256001 channels of the 1 kHz
// raster) gets a scale as wide as the span asked for.
TEST(AnalysisInterface, WidestGridScaleIsDrawnForTheSpanOnly)
{
    // Only the width matters here, so the rows made for the 10 kHz analysis are reused as 1 kHz
    // ones. Channels 0 to 256000 count both ends, which makes 256001.
    auto dc = container(minutes(2, 256001), 0);
    dc->analysis_list = {"analysis_1k"};
    dc->analysis_1k.data = dc->analysis_10k.data;
    dc->analysis_1k.khz_first = 0;
    dc->analysis_1k.khz_last = 256000;
    dc->analysis_1k.khz_per_channel = 1;
    dc->analysis_1k.num_channels = 256001;
    auto owner = create_interface("analysis_1k", *dc);
    const auto part = owner->get_scale_top_bottom("top", 30, 3, {}, analysis_interface::Span{600000, 604000});
    // The span runs from 600000 to 604000, so the picture is 4000 pixels wide, however far into
    // the scale it lies.
    EXPECT_EQ(part->size(), QSize(4000, 30));
}

TEST(AnalysisInterface, DateListAndLines)
{
    auto dc = gap_grid();
    auto owner = create_interface("analysis_10k", *dc);
    auto& i = grid(*owner);
    ASSERT_EQ(i.date_list.size(), 67u);
    const auto step = image_maker::add_seconds(at("10:00:10"), 1190.0 / 65);
    EXPECT_EQ(i.date_list[2], step);
    EXPECT_EQ(i.date_list.back(), at("10:20:00"));
    // At zoom 8 a line is one pixel high, so positions equal indexes into date_list.
    EXPECT_EQ(i.get_image_pos_y(at("10:20:00"), 8), 66);
    EXPECT_EQ(i.get_date(66, 8), at("10:20:00"));
    EXPECT_EQ(i.get_date(1, 8), at("10:00:10"));
    EXPECT_EQ(i.get_date(67, 8), std::nullopt);
    EXPECT_EQ(i.get_date(33, 4), at("10:20:00"));
    EXPECT_EQ(i.get_image_pos_y(at("10:00:10"), 4), 0);
    // Halves go to the even line: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(i.get_date(2.5, 8), i.date_list[2]);
    EXPECT_EQ(i.get_date(3.5, 8), i.date_list[4]);
    EXPECT_EQ(i.get_date(-1, 16), i.date_list[0]);
    EXPECT_EQ(i.get_date(-2, 16), std::nullopt);
    // The count follows the three stored rows and not the 67 lines: 3 * 32 / 8 = 12, and 3 / 8 is
    // cut to 0 at zoom 1.
    EXPECT_EQ(i.get_num_lines(32), 12);
    EXPECT_EQ(i.get_num_lines(1), 0);
    // Unlike get_date, this index is held within the list: a time before the first line gives 0
    // and one after the last gives 66. In between the line at or before the time counts.
    EXPECT_EQ(i.get_dataset_index_screen(at("09:00:00")), 0u);
    EXPECT_EQ(i.get_dataset_index_screen(at("10:00:05")), 0u);
    EXPECT_EQ(i.get_dataset_index_screen(at("10:00:10")), 1u);
    EXPECT_EQ(i.get_dataset_index_screen(at("12:00:00")), 66u);
    const QImage scale = i.scale_image_left_right("left", 50, 4, {});
    // 67 lines at half a pixel each need 33.5 pixels, so at least 34.
    EXPECT_GE(scale.height(), 34);
    // A time inside the gap answers the stored row before it, as a pointer into the container's
    // own data and not to one of the lines added for the gap.
    EXPECT_EQ(i.get_dataset_bydate(at("10:10:00")), &(*dc->analysis_10k.data)[1]);
}

TEST(AnalysisInterface, RepeatedDatesAnswerTheLastEntryNotAfter)
{
    auto dc = container({{at("10:00:00"), {1}}, {at("10:00:10"), {1}}, {at("10:00:10"), {1}}, {at("10:00:20"), {1}}});
    auto owner = create_interface("analysis_10k", *dc);
    // Entries 1 and 2 have the same date, and the later one is the answer.
    EXPECT_EQ(grid(*owner).get_dataset_index_screen(at("10:00:10")), 2u);
}

TEST(AnalysisInterface, ChannelsAndPositions)
{
    auto dc = gap_grid();
    auto owner = create_interface("analysis_10k", *dc);
    auto& i = grid(*owner);
    // At zoom 1 the channel 530 covers positions from 0 up to 7 and 540 those from 7 up to 14. The
    // right edge itself is outside.
    EXPECT_EQ(i.get_frequency_khz(-0.5, 1), std::nullopt);
    EXPECT_EQ(i.get_frequency_khz(6.99, 1), 530);
    EXPECT_EQ(i.get_frequency_khz(14, 1), std::nullopt);
    // Zoom 3/7 makes a channel 3 pixels wide, so 3 is the first pixel of the second one. The
    // product 7 * 3/7 must not come out as a channel too wide or too narrow.
    EXPECT_EQ(i.get_frequency_khz(3, 3.0 / 7), 540);
    // Positions are the middle of a channel: (1 + 0.5) * 7 = 10.5. A frequency between two
    // channels takes the lower one, and one above the last channel has no position.
    EXPECT_EQ(i.get_image_pos_x(540, 1), 10.5);
    EXPECT_EQ(i.get_image_pos_x(534, 1), 3.5);
    EXPECT_EQ(i.get_image_pos_x(541, 1), std::nullopt);
    // The flag chooses the direction, true for up. A frequency outside the list goes to its
    // nearest end, also when the direction points further away.
    EXPECT_EQ(i.get_next_frequency(535, true), 540);
    EXPECT_EQ(i.get_next_frequency(535, false), 530);
    EXPECT_EQ(i.get_next_frequency(900, true), 540);
    EXPECT_EQ(i.get_next_frequency(100, false), 530);
    EXPECT_EQ(i.get_next_frequency(std::nullopt), std::nullopt);
    EXPECT_EQ(i.get_slot_index(539.99), 0u);
    // Comparisons with NaN are all false, so it needs an answer of its own before it can become an
    // index.
    EXPECT_EQ(i.get_slot_index(NAN), std::nullopt);
    EXPECT_FALSE(i.is_hidden_slot(540));
    // The call toggles: the first hides the channel and the second shows it again. The last check
    // asks the view, where that state is kept.
    i.set_slot_state(540);
    EXPECT_TRUE(i.is_hidden_slot(540));
    i.set_slot_state(540);
    EXPECT_FALSE(i.view().is_hidden(540));
}

TEST(AnalysisInterface, SnrBetweenRowsAndChannelsHeld)
{
    auto dc = gap_grid();
    auto owner = create_interface("analysis_10k", *dc);
    auto& i = grid(*owner);
    // Values are interpolated in time between rows: 2.5 s of the 10 s from 10 to 30 give 10 + 0.25
    // * 20 = 15.
    EXPECT_DOUBLE_EQ(*i.get_snr_for_date(530, at("10:00:00") + std::chrono::milliseconds(2500)), 15);
    EXPECT_DOUBLE_EQ(*i.get_snr_for_date(530, at("10:00:00")), 10);
    // -999 marks a time or a frequency without a value. The empty optional below means that the
    // recording holds nothing for the receiving channel asked for.
    EXPECT_EQ(i.get_snr_for_date(530, at("12:00:00")), -999);
    EXPECT_EQ(i.get_snr_for_date(700, at("10:00:00")), -999);
    EXPECT_EQ(i.get_snr_for_date(530, at("10:00:00"), "b"), std::nullopt);
    // With nothing stored for channel b, the value handed in by the carrier view is returned.
    EXPECT_EQ(i.get_carrier_view_snr(530, at("10:00:00"), "b", 7.5), 7.5);
    EXPECT_EQ(i._stored_suffix("combined"), "");
    // The interface shows its container as const. The cast changes the selection in place, so the
    // same interface can be asked under several of them.
    auto& mutable_dc = const_cast<data_container::DataContainer&>(i.data_container);
    mutable_dc.iq_channel_selection = "ab";
    // With both channels recorded, those of b are stored under a name ending in _b. With b alone
    // the plain name holds b, and asking for a finds nothing.
    EXPECT_EQ(i._stored_suffix("b"), "_b");
    mutable_dc.iq_channel_selection = "b";
    EXPECT_EQ(i._stored_suffix("a"), std::nullopt);
    EXPECT_EQ(i._stored_suffix("b"), "");
}

} // namespace

namespace {

using analysis_interface::CarrierViewEntry;

// Makes a carrier view of one entry: a row every 10 s, a range of 20 Hz around 1000.5 kHz, and the
// given resolution and dates.
std::unique_ptr<analysis_interface::CarrierViewInterface> carrier_view(const data_container::DataContainer& dc,
                                                                      double resolution_hz,
                                                                      std::vector<DateTime> dates)
{
    auto entry = std::make_shared<const CarrierViewEntry>(CarrierViewEntry{std::move(dates), 10, resolution_hz, 20, 1000.5});
    return analysis_interface::create_interface_carrier_view(dc, {entry});
}

TEST(CarrierViewInterface, RowsWindowsAndLines)
{
    auto dc = gap_grid();
    auto cv = carrier_view(*dc, 0.25, {at("12:00:00"), at("12:00:10"), at("12:00:20")});
    // A row reaches back by half of its measuring time, which is 1 / 0.25 Hz = 4 s, so 2 s before
    // the first row still belong to it and 3 s do not.
    EXPECT_EQ(cv->get_dataset_index(at("11:59:58")), 0u);
    EXPECT_EQ(cv->get_dataset_index(at("11:59:57")), std::nullopt);
    EXPECT_EQ(cv->get_dataset_index(at("12:00:15")), 1u);
    // After the last row its interval of 10 s counts, as that is longer than the 2 s. The end at
    // 12:00:30 is excluded.
    EXPECT_EQ(cv->get_dataset_index(at("12:00:29") + std::chrono::milliseconds(900)), 2u);
    EXPECT_EQ(cv->get_dataset_index(at("12:00:30")), std::nullopt);
    // At zoom 3 a row is 3 pixels high: 15 s give 1.5 * 3 = 4.5, cut to 4. A time just before the
    // first row is held at 0.
    EXPECT_EQ(cv->get_image_pos_y(at("12:00:15"), 3), 4);
    EXPECT_EQ(cv->get_image_pos_y(at("12:00:25"), 3), 7);
    EXPECT_EQ(cv->get_image_pos_y(at("12:00:29"), 3), 8);
    EXPECT_EQ(cv->get_image_pos_y(at("11:59:59"), 3), 0);
    EXPECT_EQ(cv->get_date(3, 3), at("12:00:10"));
    // Pixels within a row are interpolated: position 4 is a third of the way from the second row
    // to the third, 3.333333 s after it.
    EXPECT_EQ(cv->get_date(4, 3), at("12:00:13") + std::chrono::microseconds(333333));
    // The last row has no next one to interpolate towards, so its pixels all give its own date.
    EXPECT_EQ(cv->get_date(7, 3), at("12:00:20"));
    EXPECT_EQ(cv->get_date(9, 3), std::nullopt);
    // One pixel above the top still has a date, a third of an interval before the first row, but a
    // whole row above has none.
    EXPECT_EQ(cv->get_date(-1, 3), at("11:59:56") + std::chrono::microseconds(666667));
    EXPECT_EQ(cv->get_date(-3, 3), std::nullopt);
    EXPECT_EQ(cv->get_num_lines(3), 9);
    // The view shows one carrier, so its frequency is the answer at any position.
    EXPECT_EQ(cv->get_frequency_khz(1e6, 1), 1000.5);
    EXPECT_FALSE(cv->channel_raster());
    EXPECT_EQ(cv->context_actions().size(), 4u);
    EXPECT_EQ(cv->analysis, nullptr);
    EXPECT_EQ(cv->scale_image_top_bottom("top", 30, 2, {}).width(), 160);  // 20 Hz / 0.25 Hz x 2

    auto wide = carrier_view(*dc, 0.025, {at("12:00:00"), at("12:00:10"), at("12:00:20")});
    // At 0.025 Hz the measuring time is 40 s. Its half, 20 s, is longer than the interval of 10 s
    // and now sets both ends: 11:59:40 is still inside, 12:00:40 is the first time outside.
    EXPECT_EQ(wide->get_dataset_index(at("11:59:40")), 0u);
    EXPECT_EQ(wide->get_dataset_index(at("12:00:40")), std::nullopt);
    // A view without rows answers with nothing and zero lines.
    auto empty = carrier_view(*dc, 0.25, {});
    EXPECT_EQ(empty->get_dataset_index(at("12:00:00")), std::nullopt);
    EXPECT_EQ(empty->get_date(0, 1), std::nullopt);
    EXPECT_EQ(empty->get_num_lines(2), 0);
}

TEST(CarrierViewInterface, RefusesAnEntryWithoutResolutions)
{
    auto dc = gap_grid();
    // The scale's width is the range divided by the resolution, so a resolution of 0 is refused
    // when the view is made and not when it is drawn. An empty list of entries is refused as well.
    EXPECT_THROW(carrier_view(*dc, 0, {at("12:00:00")}), std::invalid_argument);
    EXPECT_THROW(analysis_interface::create_interface_carrier_view(*dc, {}), std::invalid_argument);
}

} // namespace

namespace {

using analysis_interface::SpectrumInterface;

// Gives each test default preferences. HOME points to an empty folder before SetUp runs, as
// members are built first, and the store is dropped before and after so that no values pass from
// one test to another.
class SpectrumTest : public ::testing::Test {
protected:
    void SetUp() override { preferences::detail::drop_store(); }
    void TearDown() override { preferences::detail::drop_store(); }
    TempDir home;
    // Declared after the folder whose path it takes, and so destroyed before it.
    ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(SpectrumTest, FixedAnswersAndDefaults)
{
    auto dc = gap_grid();
    auto i = create_interface("analysis_spectrum", *dc);
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->per_channel_settings() || i->exports() || i->neighbour_channels() || i->channel_raster());
    EXPECT_TRUE(i->windowed_scales() && i->free_tuning());
    // There are no channels to step to, so the frequency comes back unchanged.
    EXPECT_EQ(i->get_next_frequency(1234, false), 1234);
    EXPECT_FALSE(i->is_hidden_slot(1440));
    EXPECT_EQ(i->get_slot_index(1440), std::nullopt);
    EXPECT_EQ(i->get_dataset_bydate(at("10:00:00")), nullptr);
    EXPECT_EQ(i->get_snr_for_date(1440, at("10:00:00")), std::nullopt);
    EXPECT_EQ(i->get_carrier_view_snr(1440, at("10:00:00"), "a", 12.5), 12.5);
    EXPECT_EQ(i->get_contrast_import_default(), (info_data::Contrast{3, 15, 30}));
    EXPECT_EQ(analysis_interface::view_defaults("analysis_spectrum", *dc).hidden_channels_khz.size(), 0u);
    // Hz are rounded to whole ones before the division: 999.6 becomes 1000 and so exactly 1 kHz,
    // while 1439970 keeps its 1439.97.
    EXPECT_EQ(SpectrumInterface::_khz(1440000.4), 1440);
    EXPECT_EQ(SpectrumInterface::_khz(1439970), 1439.97);
    EXPECT_EQ(SpectrumInterface::_khz(999.6), 1);
    // An interface can be made without a geometry, but asking it for anything measured in pixels
    // throws.
    EXPECT_THROW(i->get_num_lines(1), std::logic_error) << "no geometry was handed over";
}

TEST_F(SpectrumTest, CoordinatesBookmarksAndWindowedScales)
{
    auto dc = gap_grid();
    std::shared_ptr<const spectrum_geometry::Geometry> g = std::make_shared<LinearGeometry>();
    auto i = create_interface("analysis_spectrum", *dc, {g});
    auto& s = dynamic_cast<SpectrumInterface&>(*i);
    EXPECT_EQ(s.tuning_step_hz(1), 100);  // finest 100 Hz, 5 px at 10 Hz a pixel = 50 Hz
    // At 10 Hz a pixel from 500 kHz, position 94013 is 1440.13 kHz, which the tuning step of 100
    // Hz rounds to 1440.1.
    EXPECT_EQ(i->get_frequency_khz(94013, 1), 1440.1);
    EXPECT_EQ(i->get_image_pos_x(499.99, 1), std::nullopt);
    // The first frequency lies in the middle of the first pixel, hence 0.5, and one just below it
    // has no position.
    EXPECT_EQ(i->get_image_pos_x(500, 1), 0.5);
    EXPECT_EQ(i->get_date(1000, 1), std::nullopt);
    EXPECT_EQ(i->get_date(0, 1), at("10:00:00"));
    EXPECT_EQ(i->get_date(-1, 1), std::nullopt);
    EXPECT_EQ(i->get_image_pos_y(at("09:59:59"), 1), std::nullopt);
    // The nearest bookmark wins if it is close enough: at zoom 1 one 80 Hz away is found and one
    // 90 Hz away is not.
    EXPECT_EQ(i->find_bookmark({1440.08, 1440.09}, 1440, 1), 1440.08);
    EXPECT_EQ(i->find_bookmark({1440.09}, 1440, 1), std::nullopt);
    // Both are 50 Hz away, and the first in the list is taken.
    EXPECT_EQ(i->find_bookmark({1439.95, 1440.05}, 1440, 1), 1439.95);
    EXPECT_EQ(i->find_bookmark({}, 1440, 1), std::nullopt);
    const auto top = i->get_scale_top_bottom("top", 30, 1, {}, analysis_interface::Span{100, 500});
    EXPECT_EQ(top->width(), 400);
    const auto left = i->get_scale_left_right("left", 50, 1, {}, {}, analysis_interface::Span{0, 300});
    EXPECT_EQ(left->height(), 300);
    // The whole scale is never drawn for a spectrum, so a call without a span throws.
    EXPECT_THROW(i->get_scale_top_bottom("top", 30, 1, {}), std::logic_error);
}

} // namespace
