/*
 * Checks how two diversity channels are combined with a pair of complex weights, from single
 * magnitudes up to drawn pictures. The tests go up in layers: combined_magnitude on rows in
 * memory, combined_rows on a file, CombinedView, which keeps what it has combined and appends as
 * the view grows, and the tiles drawn from it. Rows that the view has but its file lacks must come
 * out as zeros. A range can also be combined from a drawing source and handed back through
 * add_combined, in row order, so several tests hold that path against a view combining the same
 * rows itself.
 */
#include "carrierview/cv_diversity.h"

#include "base/constants.h"
#include "carrierview/cv_tiles.h"
#include "carrierview/cv_tools.h"
#include "diversity_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <thread>

namespace {

using namespace cv_diversity;
using cv_diversity_store::Rows;
using diversity_view::View;

// Shared by the views and by the expected SNR values, which depend on it through snr_factor; two
// views can be compared only if they use the same contrast.
const info_data::Contrast CONTRAST{3, 20, 40};

// Random rows of both channels; phases over the whole circle.
Rows random_rows(std::size_t rows, std::size_t width)
{
    // The fixed seed gives the same sequence on each run, so a failing pixel index can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> magnitude(0.0f, 2.0f);
    std::uniform_real_distribution<float> phase(-std::numbers::pi_v<float>, std::numbers::pi_v<float>);
    Rows r{rows, width, {}, {}, {}};
    // The three vectors grow together, row after row: index i is bin i % width of row i / width in
    // all of them.
    for (std::size_t i = 0; i < rows * width; ++i) {
        r.magnitude_a.push_back(magnitude(random));
        r.magnitude_b.push_back(magnitude(random));
        r.phase_ab.push_back(phase(random));
    }
    return r;
}

// Every row of a channel.
struct ChannelRows {
    // Holds width values per row, laid end to end, while snr and max_index hold one value per row.
    std::vector<std::uint8_t> grey;
    std::vector<float> snr;
    std::vector<std::int32_t> max_index;
};

ChannelRows rows_of(const cv_compose::Channel& c)
{
    ChannelRows out;
    // Copying through the row accessors lets a slice of a view be compared with a channel built
    // from a drawing source, value by value.
    for (std::size_t r = 0; r < c.rows; ++r) {
        out.grey.insert(out.grey.end(), c.grey(r), c.grey(r) + c.width);
        out.snr.push_back(c.snr(r));
        out.max_index.push_back(c.max_index(r));
    }
    return out;
}

// How a row drawn as nothing looks: all of its values 0.
bool nothing(const cv_compose::Channel& c, std::size_t row)
{
    for (std::size_t x = 0; x < c.width; ++x)
        if (c.grey(row)[x] != 0)
            return false;
    return c.snr(row) == 0.0f && c.max_index(row) == 0;
}

TEST(CombinedMagnitude, AgreesWithTheComplexSumOfTheChannels)
{
    const Rows rows = random_rows(3, 500);
    const std::complex<double> j(0, 1);
    // A plain sum, a difference, a turned B with A halved, and both weights complex with a gain
    // above 1.
    const Weights cases[] = {{1.0, 1.0}, {1.0, -1.0}, {0.5, std::polar(1.0, 2.0)}, {std::polar(0.7, -2.9), 3.0 * j}};
    for (const Weights& w : cases) {
        const auto m = combined_magnitude(rows, w);
        ASSERT_EQ(m.size(), 1500u);
        for (std::size_t i = 0; i < m.size(); ++i) {
            // phase_ab is the phase of A relative to B, so A carries the whole angle and B stays
            // real. With both magnitudes 1, a phase of pi and weights {1, 1} the sum is 0.
            const std::complex<double> a = std::polar(double(rows.magnitude_a[i]), double(rows.phase_ab[i]));
            const double expected = std::abs(w.first * a + w.second * double(rows.magnitude_b[i]));
            // single precision throughout: a few units of 2^-24 of the terms' size
            const double scale = std::abs(w.first) * rows.magnitude_a[i] + std::abs(w.second) * rows.magnitude_b[i];
            // The tolerance follows the size of the terms, not of the result: when two terms of
            // 1.5 cancel, the result is near 0 but the rounding error is still that of values
            // around 1.5, so 3e-6 is allowed.
            ASSERT_NEAR(m[i], expected, 1e-6 * scale) << w.first << " " << w.second << " pixel " << i;
        }
    }
}

TEST(CombinedMagnitude, OneChannelAloneAndANull)
{
    const Rows rows = random_rows(2, 300);
    const auto a = combined_magnitude(rows, {1.0, 0.0});
    const auto b = combined_magnitude(rows, {0.0, 1.0});
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], rows.magnitude_a[i], 4e-7 * rows.magnitude_a[i]) << i;  // |e^(j phase)| within rounding
        // B is the phase reference and is not turned, so with weights {0, 1} it must come back
        // exactly, unlike A above.
        EXPECT_EQ(b[i], rows.magnitude_b[i]) << i;
    }
    // Equal magnitudes in phase under opposite weights must cancel to exactly 0, even at 1e-9,
    // where a leftover would be easy to miss with a tolerance.
    const Rows equal{1, 3, {0.25f, 1.5f, 1e-9f}, {0.25f, 1.5f, 1e-9f}, {0.0f, 0.0f, 0.0f}};
    for (const float m : combined_magnitude(equal, {1.0, -1.0}))
        EXPECT_EQ(m, 0.0f);
}

TEST(CombinedMagnitude, ACommonRotationChangesNothingAndAScaleOnlyScales)
{
    const Rows rows = random_rows(2, 400);
    const Weights w{0.8, std::polar(1.3, 1.1)};
    const auto plain = combined_magnitude(rows, w);
    const std::complex<double> turn = std::polar(1.0, 2.3);
    // Turning both weights by the same angle turns the whole sum, which leaves its magnitude
    // alone; only the angle between the weights matters.
    const auto turned = combined_magnitude(rows, {w.first * turn, w.second * turn});
    const auto scaled = combined_magnitude(rows, {w.first * 4.0, w.second * 4.0});
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // 0.8 and 1.3 are the magnitudes of the two weights, so this is the size of the terms
        // before any cancellation.
        const double scale = 0.8 * rows.magnitude_a[i] + 1.3 * rows.magnitude_b[i];
        EXPECT_NEAR(turned[i], plain[i], 1e-6 * scale) << i;
        EXPECT_NEAR(scaled[i], 4 * plain[i], 4e-6 * scale) << i;
    }
}

TEST(CombinedRows, AScaleLeavesGreyPeaksAndSnrAsTheyWere)
{
    TempDir dir;
    // The view itself has no rows here; combined_rows works from the file alone, 20 rows of 64
    // bins.
    const View v(dir, 0, 20, 64);
    const cv_diversity_store::DiversityFile file(v.path());
    const CombinedRows plain = combined_rows(file, {1.0, 0.5});
    // Both weights are 8 times those above, so their ratio, and with it the shape of each row, is
    // unchanged.
    const CombinedRows scaled = combined_rows(file, {8.0, 4.0});
    ASSERT_EQ(plain.rows, 20u);
    EXPECT_EQ(plain.max_index, scaled.max_index);
    // Scaled magnitudes may round to the neighbouring grey, so a difference of one step is
    // accepted, while the peak bins must be identical.
    for (std::size_t i = 0; i < plain.grey.size(); ++i)
        EXPECT_LE(std::abs(plain.grey[i] - scaled.grey[i]), 1) << i;
    for (std::size_t r = 0; r < plain.rows; ++r)
        EXPECT_NEAR(plain.snr_db[r], scaled.snr_db[r], 1e-3) << r;
}

TEST(CombinedRows, RangesAreCutToTheFile)
{
    TempDir dir;
    // A's carrier is in bin 5 and B's in bin 20, so the peak index tells which channel the weights
    // let through.
    const View v(dir, 0, 300, 32, 5, 20);
    const cv_diversity_store::DiversityFile file(v.path());
    const CombinedRows all = combined_rows(file, {1.0, 0.0});
    ASSERT_EQ(all.rows, 300u);
    EXPECT_EQ(all.grey.size(), 300u * 32);
    EXPECT_EQ(all.max_index, std::vector<std::int32_t>(300, 5));  // A's carrier, in both chunks
    // Rows are made as a channel's rows are, whatever chunk they were read in.
    const auto expected = cv_tools::grey_rows(combined_magnitude(file.read(250, 260), {1.0, 0.0}), 32);
    // Row 250 starts at grey value 250 * 32 = 8000 of the full result.
    EXPECT_TRUE(std::equal(expected.grey.begin(), expected.grey.end(), all.grey.begin() + 250 * 32));
    EXPECT_EQ(std::vector<double>(all.snr_db.begin() + 250, all.snr_db.begin() + 260), expected.snr_db);

    // The stop of 400 is cut to the 300 rows of the file, leaving 290 to 299. With A weighted 0
    // the peak is B's, in bin 20.
    const CombinedRows cut = combined_rows(file, {0.0, 1.0}, 290, 400);
    EXPECT_EQ(cut.rows, 10u);
    EXPECT_EQ(cut.max_index, std::vector<std::int32_t>(10, 20));
    // An empty range, a reversed one and one starting at the file's end all give no rows, yet the
    // width stays that of the file.
    for (const auto& [start, stop] : {std::pair<std::size_t, std::size_t>{5, 5}, {7, 3}, {300, 310}}) {
        const CombinedRows none = combined_rows(file, {1.0, 1.0}, start, stop);
        EXPECT_EQ(none.rows, 0u);
        EXPECT_EQ(none.width, 32u);
        EXPECT_TRUE(none.grey.empty() && none.max_index.empty() && none.snr_db.empty());
    }
}

TEST(CombinedView, AViewOfNoRows)
{
    TempDir dir;
    const View v(dir, 0, 0, 16);
    CombinedView view(v.rows, {1.0, 1.0}, CONTRAST);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.width(), 0u);
    const auto channels = view.channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].rows, 0u);
    EXPECT_EQ(channels[0].width, 0u);
    // The stores of an empty channel exist and are merely empty, so they can be dereferenced
    // without a null check.
    EXPECT_TRUE(channels[0].grey_store->empty() && channels[0].snr_store->empty() &&
                channels[0].max_index_store->empty());
}

TEST(CombinedView, WithoutItsFileEveryRowIsNothing)
{
    TempDir dir;
    const View v(dir, 100, 0, 16);  // named, never written
    v.rows->write_image();
    cv_rows::Json plain_entry = v.entry;
    // The second entry names no diversity data at all; it must behave just like one whose file was
    // never written.
    plain_entry.erase("diversity");
    const std::shared_ptr<const cv_rows::CarrierViewRows> plain =
        std::make_shared<cv_rows::CarrierViewRows>(plain_entry, v.data_dir);
    for (const auto& rows : {std::shared_ptr<const cv_rows::CarrierViewRows>(v.rows), plain}) {
        CombinedView view(rows, {1.0, 1.0}, CONTRAST);
        const auto channel = view.channels("a").at(0);
        ASSERT_EQ(channel.rows, 100u);
        ASSERT_EQ(channel.width, 16u);
        for (std::size_t r = 0; r < 100; ++r)
            ASSERT_TRUE(nothing(channel, r)) << r;
        // None of rows 10 to 19 is in a file, so all ten are counted as missing, and channels()
        // has to supply them as rows of zeros with the view's width.
        const CombinedSource source = view.drawing_source("combined", 10, 20);
        EXPECT_TRUE(source.span.records.empty());
        EXPECT_EQ(source.span.width, 16u);
        EXPECT_EQ(source.missing, 10u);
        const auto drawn = source.channels();
        ASSERT_EQ(drawn.size(), 1u);
        ASSERT_EQ(drawn[0].rows, 10u);
        EXPECT_EQ(drawn[0].width, 16u);
        for (std::size_t r = 0; r < 10; ++r)
            EXPECT_TRUE(nothing(drawn[0], r)) << r;
    }
}

TEST(CombinedView, AFileShorterThanTheViewIsReadOnceAndTheRestIsNothing)
{
    TempDir dir;
    View v(dir, 1000, 300, 24, 3, 9);
    CombinedView view(v.rows, {0.0, 1.0}, CONTRAST);
    const auto first = view.channels().at(0);
    ASSERT_EQ(first.rows, 1000u);
    // The 700 rows past the file's end count as combined too, so later growth starts at row 1000
    // and does not come back to them.
    EXPECT_EQ(view.combined(), 1000u);
    const cv_diversity_store::DiversityFile file(v.path());
    const CombinedRows expected = combined_rows(file, {0.0, 1.0});
    const ChannelRows got = rows_of(first);
    EXPECT_TRUE(std::equal(expected.grey.begin(), expected.grey.end(), got.grey.begin()));
    for (std::size_t r = 0; r < 300; ++r) {
        ASSERT_EQ(got.max_index[r], 9) << r;
        // The view keeps the SNR as the contrast factor, narrowed to float, not in dB; the
        // expected value must take the same steps to compare equal.
        ASSERT_EQ(got.snr[r], static_cast<float>(cv_tools::snr_factor(expected.snr_db[r], CONTRAST))) << r;
    }
    for (std::size_t r = 300; r < 1000; ++r)
        ASSERT_TRUE(nothing(first, r)) << r;

    // Grown by 10 rows: those are nothing too, and the file is not read again.
    std::filesystem::remove(v.path());
    v.add(10);
    const auto grown = view.channels().at(0);
    ASSERT_EQ(grown.rows, 1010u);
    for (std::size_t r = 1000; r < 1010; ++r)
        EXPECT_TRUE(nothing(grown, r)) << r;
    // What was handed out before is as it was.
    EXPECT_EQ(rows_of(first).grey, got.grey);
    EXPECT_EQ(first.rows, 1000u);
}

TEST(CombinedView, DrawingSourcesCoverTheFileAndCountTheRest)
{
    TempDir dir;
    const View v(dir, 50, 30, 8, 2, 6);
    CombinedView view(v.rows, {1.0, 0.0}, CONTRAST);
    struct Case {
        std::size_t start, stop, records, missing;
    };
    // The file ends at row 30: 25 to 40 splits into 5 records (25 to 29) and 10 missing rows (30
    // to 39), and 35 to 50 has only missing ones.
    for (const Case& c : {Case{0, 20, 20, 0}, Case{25, 40, 5, 10}, Case{35, 50, 0, 15}}) {
        const CombinedSource source = view.drawing_source("combined", c.start, c.stop);
        EXPECT_EQ(source.span.records.size(), c.records) << c.start;
        EXPECT_EQ(source.missing, c.missing) << c.start;
        EXPECT_EQ(source.span.width, 8u);
        // What a worker makes of it is what the view makes of those rows.
        const auto from_source = rows_of(source_of(source_record(source)).channels().at(0));
        // The source goes through source_record and source_of above, so anything lost in that
        // round trip would show up against the view's own rows.
        const auto from_view = rows_of(view.channels().at(0).slice(c.start, c.stop));
        EXPECT_EQ(from_source.grey, from_view.grey) << c.start;
        EXPECT_EQ(from_source.snr, from_view.snr) << c.start;
        EXPECT_EQ(from_source.max_index, from_view.max_index) << c.start;
    }
    EXPECT_EQ(view.combined(), 50u);
}

TEST(CombinedView, PutLeavesRoomForMore)
{
    TempDir dir;
    const View v(dir, 1, 0, 4);
    const auto put = [](CombinedView& view, std::size_t n) {
        view._put(std::vector<std::uint8_t>(n * 4, 7), 4, std::vector<std::int32_t>(n, 1), std::vector<float>(n, 0.5f));
    };
    // Capacity becomes the larger of twice the old one and the rows needed: 100 + 1 rows give 200,
    // but 100 + 150 exceed the doubled 200 and give 250.
    for (const auto& [more, capacity] : {std::pair<std::size_t, std::size_t>{1, 200}, {150, 250}}) {
        CombinedView view(v.rows, {1.0, 1.0}, CONTRAST);
        put(view, 100);
        EXPECT_EQ(view.capacity(), 100u);
        const auto before = view.channels().at(0);  // the view has 1 row: nothing to combine
        put(view, more);
        EXPECT_EQ(view.capacity(), capacity) << more;
        EXPECT_EQ(view.combined(), 100 + more);
        EXPECT_EQ(before.rows, 100u);
        // The last pixel of the earlier channel must still be readable after the view has moved to
        // a larger store, as drawing may still be using it.
        EXPECT_EQ(before.grey(99)[3], 7);
    }
}

TEST(CombinedView, RowsAWorkerCombinedFollowOnOrAreRefused)
{
    TempDir dir;
    const View v(dir, 300, 300, 12, 3, 8);
    CombinedView view(v.rows, {1.0, 1.0}, CONTRAST);
    const auto part = [&](std::size_t start, std::size_t stop) {
        return view.drawing_source("combined", start, stop).channels().at(0);
    };
    view.add_combined(0, part(0, 256));
    EXPECT_EQ(view.combined(), 256u);
    // Taking rows from 512 on would leave 256 to 511 unfilled, so the call must throw and leave
    // the count at 256; the right part is then still accepted.
    try {
        view.add_combined(512, part(0, 10));
        FAIL() << "rows that do not follow on were taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "rows from 512 on, after 256 combined");
    }
    EXPECT_EQ(view.combined(), 256u);
    view.add_combined(256, part(256, 300));
    EXPECT_EQ(view.combined(), 300u);
    // A second view combines the same 300 rows from the file by itself, as the reference for the
    // rows put together from parts.
    CombinedView here(v.rows, {1.0, 1.0}, CONTRAST);
    EXPECT_EQ(rows_of(view.channels().at(0)).grey, rows_of(here.channels().at(0)).grey);
}

// --- drawn as pictures -------------------------------------------------------

QImage pixels(cv_tiles::CarrierViewTiles& tiles, int zoom_y)
{
    return tiled_image::picture_image(tiles.picture(1, zoom_y, 1).first);
}

void draw(cv_tiles::CarrierViewTiles& tiles)
{
    // Results are only picked up by polling, so this loops until poll() reports the end or 4000
    // waits of 5 ms, about 20 s, have passed. The assertion after it leaves only this helper, not
    // the calling test.
    for (int i = 0; i < 4000 && !tiles.poll(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(tiles.drawing());
}

TEST(CombinedViewPictures, DrawnInThePoolAsHereAndGrowingAfterwards)
{
    TempDir dir;
    View v(dir, 600, 560, 40);  // three pool parts, the last running past the file's end
    const auto style = cv_compose::make_style(constants::carrier_view_color_scheme, 2, "combined", true, 3);
    const Weights w{1.0, std::polar(0.8, 1.0)};
    // Each set of tiles gets its own CombinedView, because a shared one would hand the rows
    // combined for one to the other and the comparison would prove nothing.
    const auto here_view = std::make_shared<CombinedView>(v.rows, w, CONTRAST);
    const auto pooled_view = std::make_shared<CombinedView>(v.rows, w, CONTRAST);
    cv_tiles::CarrierViewTiles here(here_view, "combined", style);
    // Declared before the tiles that are given its address, so it is destroyed after them.
    multiprocessing_pool::Pool pool(2);  // ended with the test: other tests count worker processes
    cv_tiles::CarrierViewTiles pooled(pooled_view, "combined", style, &pool);
    EXPECT_TRUE(pooled.drawing());
    v.add(5);  // gained while the parts are out
    draw(pooled);
    EXPECT_EQ(pooled.size(), 605u);
    EXPECT_EQ(pooled_view->combined(), 605u);  // the workers' rows, then the 5 here
    // Both views share the rows in v, but these tiles were made when there were 600 and must be
    // told to take in the 5 added since.
    here.grow();
    for (int zoom_y : cv_tiles::ZOOM_LEVELS)
        EXPECT_EQ(pixels(pooled, zoom_y), pixels(here, zoom_y)) << zoom_y;
    const auto a = rows_of(here_view->channels().at(0));
    const auto b = rows_of(pooled_view->channels().at(0));
    EXPECT_EQ(a.grey, b.grey);
    EXPECT_EQ(a.snr, b.snr);
    EXPECT_EQ(a.max_index, b.max_index);
}

TEST(CombinedViewPictures, AMissingFileDrawsNothingInThePool)
{
    TempDir dir;
    const View v(dir, 300, 0, 20);
    const auto style = cv_compose::make_style(constants::carrier_view_color_scheme, 2, "combined", true, 3);
    const auto view = std::make_shared<CombinedView>(v.rows, Weights{1.0, 1.0}, CONTRAST);
    multiprocessing_pool::Pool pool(2);
    cv_tiles::CarrierViewTiles pooled(view, "combined", style, &pool);
    draw(pooled);
    EXPECT_EQ(pooled.size(), 300u);
    const QImage image = pixels(pooled, 1);
    ASSERT_EQ(image.width(), 20);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // black, or an hour line
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(100, 100, 255)) << x << " " << y;
        }
}

}  // namespace
