// Max and Opt taken from a view's diversity rows: which rows and bins cover a
// measurement, the band each row's SDR offset puts it in, and the records the
// estimators fill from synthetic spectra.
#include "carrierview/cv_diversity_measure.h"

#include "analysis/cv_diversity_store.h"
#include "base/helpers_dates.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>

namespace {

namespace m = cv_diversity_measure;
namespace store = cv_diversity_store;
using m::Json;
using DateTime = m::DateTime;
using Spectrum = std::vector<std::complex<float>>;
using namespace std::chrono_literals;

const DateTime T = DateTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 15)) + 20h;

std::complex<float> polar(double magnitude, double degrees)
{
    return std::complex<float>(std::polar(magnitude, degrees * std::numbers::pi / 180));
}

// A view of channel 1000 kHz with diversity data kept in a temporary data
// folder: `dates` one per row; rows are written separately, so the file may
// hold fewer.
struct View {
    TempDir dir;
    Json entry;
    std::string data_dir = (dir.path() / "analysis.cvd").string();

    View(double resolution_hz, const std::vector<DateTime>& dates)
    {
        entry = {{"norm_frequency_khz", 1000},
                 {"resolution_hz", resolution_hz},
                 {"diversity", store::new_entry_value()},
                 {"date_list", Json::array()}};
        for (const DateTime d : dates)
            entry["date_list"].push_back(helpers::date_to_string(d));
    }
    // Rows of `width` bins: row r's channels from spectra(r), made with
    // sdr_offsets_hz[r].
    void write(std::size_t width, const std::vector<double>& sdr_offsets_hz,
               const std::function<std::pair<Spectrum, Spectrum>(std::size_t row)>& spectra)
    {
        std::vector<store::Payload> payloads;
        for (std::size_t r = 0; r < sdr_offsets_hz.size(); ++r) {
            const auto [a, b] = spectra(r);
            payloads.push_back(store::encode_row(a, b, 1));
        }
        store::DiversityFile file(*store::path_of(entry, data_dir));
        ASSERT_TRUE(file.append(0, payloads, sdr_offsets_hz, width));
    }
    // `rows` rows of one carrier: A twice B and 40 degrees ahead, in the bin
    // at `carrier_bin`; nothing elsewhere.
    void write_carrier(std::size_t width, std::size_t rows, std::size_t carrier_bin)
    {
        write(width, std::vector<double>(rows, 0.0), [&](std::size_t) {
            Spectrum a(width), b(width);
            a[carrier_bin] = polar(0.5, 40);
            b[carrier_bin] = polar(0.25, 0);
            return std::pair{a, b};
        });
    }
};

// Rows dated every second from T + 1 s: with 0.5 Hz bins each row's window
// is 2 s, T + 1 s the first whose window starts at T.
std::vector<DateTime> every_second(int n)
{
    std::vector<DateTime> dates;
    for (int i = 1; i <= n; ++i)
        dates.push_back(T + std::chrono::seconds(i));
    return dates;
}

TEST(CarrierViewDiversityMeasure, RowsCoveredAreThoseWhoseWindowLiesInTheSecondsAndInTheFile)
{
    View full(0.5, every_second(10));
    full.write_carrier(8, 10, 4);
    View short_file(0.5, every_second(10));  // the file holds the first three rows only
    short_file.write_carrier(8, 3, 4);
    const struct {
        const char* name;
        const View& view;
        DateTime date;
        int seconds;
        std::optional<std::pair<std::size_t, std::size_t>> rows;  // (first, count)
    } cases[] = {
        {"rows at both bounds exactly", full, T, 3, std::pair{0u, 2u}},
        {"one row only", full, T, 2, std::nullopt},
        {"a moment later: the first row starts too early", full, T + 1us, 3, std::nullopt},
        {"a moment earlier: the last row ends too late", full, T - 1us, 3, std::nullopt},
        {"inside the view", full, T + 3s, 6, std::pair{3u, 5u}},
        {"beyond the last row", full, T + 9s, 6, std::nullopt},
        {"a window longer than the seconds", full, T, 1, std::nullopt},
        {"rows of the file", short_file, T + 1s, 4, std::pair{1u, 2u}},
        {"fewer than two rows of the file", short_file, T + 2s, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto covered = m::_covered_rows(c.view.entry, c.view.data_dir, c.date, c.seconds, 0, 0, 0.25);
        ASSERT_EQ(covered.has_value(), c.rows.has_value()) << c.name;
        if (c.rows) {
            EXPECT_EQ(std::get<1>(*covered), c.rows->first) << c.name;
            EXPECT_EQ(std::get<2>(*covered).size(), c.rows->second) << c.name;
        }
        // what is covered is measured, what is not answers none
        EXPECT_EQ(m::strongest_carrier_settings(c.view.entry, c.view.data_dir, 1000, c.date, c.seconds, 0, 0)
                      .has_value(),
                  c.rows.has_value())
            << c.name;
    }
}

TEST(CarrierViewDiversityMeasure, TheBandMayReachExactlyToTheOutermostBins)
{
    // width 8 at 0.5 Hz: the rows span -2.0 Hz to +1.5 Hz around their middle
    View view(0.5, every_second(4));
    view.write_carrier(8, 4, 4);
    const struct {
        double centre_hz, half_width_hz;
        bool covered;
    } cases[] = {
        {-0.5, 1.5, true},  {0.0, 1.5, true},   {-0.51, 1.5, false}, {0.01, 1.5, false},
        {-1.75, 0.25, true}, {1.25, 0.25, true}, {1.3, 0.25, false},  {0.0, 2.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m::_covered_rows(view.entry, view.data_dir, T, 5, 0, c.centre_hz, c.half_width_hz).has_value(),
                  c.covered)
            << c.centre_hz << " ± " << c.half_width_hz;

    const auto rows = m::_rows(view.entry, view.data_dir, 1000, T, 5, 0, 0.25, 0.25);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, 4u);
    EXPECT_EQ(rows->width, 8u);
    EXPECT_EQ(rows->resolution_hz, 0.5);
    EXPECT_EQ(rows->offset_hz.front(), -2.25);
    EXPECT_EQ(rows->offset_hz[7], 1.25);

    // Max without a bandwidth keeps 0.5 Hz: the centre ± 0.25 Hz must lie inside
    EXPECT_TRUE(m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 5, 0, 1.25));
    EXPECT_FALSE(m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 5, 0, 1.3));
    EXPECT_FALSE(m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 5, 0, 1.25, 0.6));
}

TEST(CarrierViewDiversityMeasure, EachRowIsMeasuredAtItsOwnSdrOffset)
{
    // rows made with SDR offsets 0, 0.5 and 1 Hz; the measurement's is 0.5 Hz:
    // the carrier lies 0.5 Hz higher in the first row and 0.5 Hz lower in the last
    View view(0.5, every_second(3));
    const std::vector<double> sdr_offsets{0.0, 0.5, 1.0};
    view.write(16, sdr_offsets, [](std::size_t r) {
        Spectrum a(16), b(16);
        a[9 - r] = polar(0.5, 40);
        b[9 - r] = polar(0.25, 0);
        return std::pair{a, b};
    });
    const auto rows = m::_rows(view.entry, view.data_dir, 1000, T, 4, 0.5, 0, 0.25);
    ASSERT_TRUE(rows);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(rows->offset_hz[r * 16 + 9 - r], 0.0) << r;
    const auto max = m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 4, 0.5, 0);
    ASSERT_TRUE(max);
    EXPECT_EQ(max->at("success"), true) << *max;
    EXPECT_EQ(max->at("balance"), 2.0);
    EXPECT_EQ(max->at("phase"), 40.0);
    // at an SDR offset of 0 the band lies 0.5 Hz below the carrier in every row
    const auto missed = m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 4, 0, 0);
    ASSERT_TRUE(missed);
    EXPECT_EQ(missed->at("status"), "No signal on either channel");
}

TEST(CarrierViewDiversityMeasure, TheCarrierTakesTheBinsWithinHalfTheBandAndAtLeastTheNearest)
{
    m::_ViewRows rows;
    rows.resolution_hz = 0.5;
    rows.rows = 2;
    rows.width = 4;
    for (std::size_t r = 0; r < 2; ++r)
        for (double a : {1.0, 3.0, 4.0, 12.0}) {
            rows.spectrum_a.push_back(polar(a, 90));
            rows.spectrum_b.push_back(polar(1.0, 0));
        }
    const struct {
        double centre_hz, bandwidth_hz, strength_a, strength_b;
    } cases[] = {
        {0.5, 0.1, 3.0, 1.0},              // on a bin, narrower than it: that bin
        {0.75, 0.1, 5.0, std::sqrt(2.0)},  // halfway between two: both
        {0.5, 1.0, std::sqrt(26.0), std::sqrt(3.0)},
    };
    for (const auto& c : cases) {
        rows.offset_hz.clear();
        for (std::size_t r = 0; r < 2; ++r)
            for (int k = 0; k < 4; ++k)
                rows.offset_hz.push_back(k * 0.5 - c.centre_hz);
        const auto carrier = m::_carrier(rows, c.bandwidth_hz);
        EXPECT_NEAR(carrier.strength_ch1, c.strength_a, 1e-6) << c.centre_hz << " " << c.bandwidth_hz;
        EXPECT_NEAR(carrier.strength_ch2, c.strength_b, 1e-6) << c.centre_hz << " " << c.bandwidth_hz;
        EXPECT_NEAR(carrier.phase, 90.0, 1e-4);
    }
}

TEST(CarrierViewDiversityMeasure, MaxOfACarrierATwiceBAhead40Degrees)
{
    View view(0.5, every_second(10));
    view.write_carrier(8, 10, 4);
    const auto max = m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 10, 0, 0);
    ASSERT_TRUE(max);
    EXPECT_EQ(max->dump(), R"({"norm_frequency_khz":1000.0,"success":true,"status":"","balance":2.0,)"
                           R"("phase":40.0,"source":"carrier view"})");

    // a covered measurement answers even where the estimator finds nothing
    View silent(0.5, every_second(10));
    silent.write(8, std::vector<double>(10, 0.0), [](std::size_t) { return std::pair{Spectrum(8), Spectrum(8)}; });
    const auto nothing = m::strongest_carrier_settings(silent.entry, silent.data_dir, 1000, T, 10, 0, 0);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->dump(), R"({"norm_frequency_khz":1000.0,"success":false,)"
                               R"("status":"No signal on either channel","balance":0,"phase":0,)"
                               R"("source":"carrier view"})");
    EXPECT_EQ(m::_qrm_result(1000).dump(), R"({"norm_frequency_khz":1000.0,"success":false,)"
                                           R"("status":"Not enough data","balance":0,"phase":0,)"
                                           R"("coherence":0.0,"clamped":false,"source":"carrier view"})");
}

TEST(CarrierViewDiversityMeasure, NoDataFolderAnotherChannelOrNoDiversityDataAnswerNone)
{
    View view(0.5, every_second(10));
    view.write_carrier(200, 10, 100);
    ASSERT_TRUE(m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 10, 0, 0));
    Json without = view.entry;
    without.erase("diversity");
    const struct {
        const char* name;
        const Json& entry;
        std::optional<std::string> data_dir;
        double khz;
    } cases[] = {
        {"no data folder", view.entry, std::nullopt, 1000},
        {"another channel", view.entry, view.data_dir, 999},
        {"no diversity data", without, view.data_dir, 1000},
        {"the file not there", view.entry, view.data_dir + "-moved", 1000},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m::strongest_carrier_settings(c.entry, c.data_dir, c.khz, T, 10, 0, 0)) << c.name;
        EXPECT_FALSE(m::minimum_qrm_settings(c.entry, c.data_dir, c.khz, T, 10, 0, 0)) << c.name;
        EXPECT_FALSE(m::minimum_noise_passband_settings(c.entry, c.data_dir, c.khz, T, 10, 0, 0, 0, 0)) << c.name;
    }
}

TEST(CarrierViewDiversityMeasure, RowsThatDoNotDecodeCountAsNotCovered)
{
    View view(0.5, every_second(4));
    store::DiversityFile file(*store::path_of(view.entry, view.data_dir));
    const std::vector<store::Payload> garbage(4, store::Payload{1, 2, 3, 4});
    ASSERT_TRUE(file.append(0, garbage, std::vector<double>(4, 0.0), 8));
    EXPECT_FALSE(m::strongest_carrier_settings(view.entry, view.data_dir, 1000, T, 5, 0, 0));
}

// Noise that both antennas receive, B = SHARED·A, under each antenna's own
// weaker noise, and a carrier in the middle bin A twice B at +40 degrees.
const std::complex<double> SHARED = std::polar(0.5, -60 * std::numbers::pi / 180);

void write_shared_noise(View& view, std::size_t width, std::size_t rows, bool carrier)
{
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    view.write(width, std::vector<double>(rows, 0.0), [&](std::size_t) {
        Spectrum a(width), b(width);
        for (std::size_t k = 0; k < width; ++k) {
            const std::complex<double> shared(0.01 * normal(random), 0.01 * normal(random));
            a[k] = std::complex<float>(shared) + std::complex<float>(1e-4f * normal(random), 1e-4f * normal(random));
            b[k] = std::complex<float>(SHARED * shared) +
                   std::complex<float>(1e-4f * normal(random), 1e-4f * normal(random));
        }
        if (carrier) {
            a[width / 2] += polar(0.5, 40);
            b[width / 2] += polar(0.25, 0);
        }
        return std::pair{a, b};
    });
}

// What is left of the shared noise after the setting combines the channels.
double shared_noise_left(const Json& result)
{
    const double phase = result.at("phase").get<double>() * std::numbers::pi / 180;
    const Json& balance = result.at("balance");
    double gain_a = 1, gain_b = 1;
    if (balance.get<double>() > 1)
        gain_a = 1 / balance.get<double>();
    else if (balance.get<double>() < -1)
        gain_b = -1 / balance.get<double>();
    const auto w_b = std::polar(gain_b, phase);
    return std::abs(gain_a + w_b * SHARED) / (gain_a + gain_b * std::abs(SHARED));
}

TEST(CarrierViewDiversityMeasure, OptAroundACarrierCancelsTheSharedNoiseOfAFineView)
{
    View fine(0.5, every_second(10));
    write_shared_noise(fine, 200, 10, true);
    const auto opt = m::minimum_qrm_settings(fine.entry, fine.data_dir, 1000, T, 10, 0, 0);
    ASSERT_TRUE(opt);
    ASSERT_EQ(opt->at("success"), true) << *opt;
    EXPECT_LT(shared_noise_left(*opt), 0.03) << *opt;
    std::vector<std::string> keys;
    for (const auto& [key, value] : opt->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"norm_frequency_khz", "success", "status", "balance", "phase",
                                              "coherence", "clamped", "source"}));
    EXPECT_EQ(opt->at("source"), "carrier view");

    // 1 Hz bins: the ring would lie nearer the carrier than ten of them, so
    // the samples are read, though the rows cover the seconds and the ring
    View coarse(1, every_second(10));
    write_shared_noise(coarse, 200, 10, true);
    EXPECT_TRUE(m::_covered_rows(coarse.entry, coarse.data_dir, T, 10, 0, 0, 45.0));
    EXPECT_FALSE(m::minimum_qrm_settings(coarse.entry, coarse.data_dir, 1000, T, 10, 0, 0));
    // the ring must lie inside the rows
    EXPECT_FALSE(m::minimum_qrm_settings(fine.entry, fine.data_dir, 1000, T, 10, 0, 5.5));
}

TEST(CarrierViewDiversityMeasure, OptBesideThePassbandCancelsTheSharedNoise)
{
    // 1 Hz bins, -350..349 Hz: a 200 Hz passband centred 40 Hz above the
    // carrier is measured out to 300 Hz either side of its middle
    View view(1, every_second(10));
    write_shared_noise(view, 700, 10, false);
    const auto opt = m::minimum_noise_passband_settings(view.entry, view.data_dir, 1000, T, 10, 0, 5, 40, 200);
    ASSERT_TRUE(opt);
    ASSERT_EQ(opt->at("success"), true) << *opt;
    EXPECT_LT(shared_noise_left(*opt), 0.03) << *opt;
    EXPECT_EQ(opt->at("source"), "carrier view");
    EXPECT_FALSE(m::minimum_noise_passband_settings(view.entry, view.data_dir, 1000, T, 10, 0, 5, 40, 210));
}

}  // namespace
