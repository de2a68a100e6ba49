// The player's Max and Opt asked of the carrier view on screen: a stored view
// with diversity data answers within the call; without a view on screen, or
// where the view does not cover the measurement, the samples are measured.
#include "analysis/cv_diversity_store.h"
#include "base/helpers_dates.h"
#include "overview/overview_widget.h"
#include "player/player_controller.h"
#include "stored_carrier_view.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>

namespace fs = std::filesystem;
using window_frame_fixture::copy_of_document;
using window_frame_fixture::Frame;
using window_frame_fixture::start_with;
using Value = json_value::Json;
namespace store = cv_diversity_store;

namespace {

struct CarrierViewDiversity : testing::Test {
    QTemporaryDir dir;
    Frame f;
    void SetUp() override
    {
        start_with(f, copy_of_document(fs::path(dir.path().toStdString())));
        f.window->dc->num_iq_channels = 2;
        f.window->dc->iq_channel_selection = "ab";
        f.window->player->demodulator = "SAM";
    }
    void TearDown() override
    {
        f.window->close();
        f.clock.advance(0.2);
    }
    Value& storage() { return f.window->info_data->get_carrierview_datastorage(*f.window->active_analysis_name); }

    // The fixture's stored view of both channels (1000 kHz, 400 bins of
    // 0.5 Hz, rows 10 s apart from 2024-01-15 00:00:05) with diversity data:
    // a carrier in the middle bin, A twice B and 40 degrees ahead.
    void store_view_with_diversity_data()
    {
        Value entry = stored_carrier_view::stored_entry("ab");
        entry["diversity"] = store::new_entry_value();
        const std::size_t width = 400;
        std::vector<store::Payload> payloads;
        for (std::size_t r = 0; r < entry["date_list"].size(); ++r) {
            std::vector<std::complex<float>> a(width), b(width);
            a[width / 2] = std::polar(0.5f, static_cast<float>(40 * std::numbers::pi / 180));
            b[width / 2] = 0.25f;
            payloads.push_back(store::encode_row(a, b, 1));
        }
        const auto data_dir = f.window->info_data->carrier_view_data_dir();
        ASSERT_TRUE(data_dir);
        store::DiversityFile file(*store::path_of(entry, data_dir));
        ASSERT_TRUE(file.append(0, payloads, std::vector<double>(payloads.size(), 0.0), width));
        storage()["div"] = entry;
    }

    // Max of 1000 kHz over the view's first two rows; the records the
    // callback had by the time the call returned.
    std::vector<Value> max_at_once(double norm_frequency_khz = 1000)
    {
        std::vector<Value> results;
        f.window->player->measure_diversity("max", norm_frequency_khz,
                                            helpers::string_to_date("2024-01-15 00:00:00.000000"), 20,
                                            [&](const Value& result) { results.push_back(result); });
        return results;
    }
};

}  // namespace

TEST_F(CarrierViewDiversity, TheViewOnScreenAnswersAtOnceAndTheSamplesAreReadOtherwise)
{
    store_view_with_diversity_data();
    f.window->carrier_view_open(*f.window->active_analysis_name, "div");
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->is_carrier_view() && f.front() == nullptr; }));

    auto results = max_at_once();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].dump(), R"({"norm_frequency_khz":1000.0,"success":true,"status":"","balance":2.0,)"
                                 R"("phase":40.0,"source":"carrier view"})");

    // another channel is not the view's: the recording has no samples of
    // that day, which the samples' measurement says at once
    results = max_at_once(1010);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("status"), "Not enough data");
    EXPECT_FALSE(results[0].contains("source"));

    f.window->close_carrier_view();
    results = max_at_once();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].contains("source")) << results[0];
}
