// Carrier views generated with diversity data: the real worker on a
// two-channel recording, the view's file filled row by row.
#include "carrierview/cv_generator.h"

#include "analysis/analysis_modes.h"
#include "analysis/cv_diversity_store.h"
#include "recordings/sdr_wav_header.h"
#include "temp_dir.h"
#include "test_deadline.h"

#include "synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono;
using cv_diversity_store::DiversityFile;
using cv_generator::Generator;
using cv_generator::Record;
using cv_generator::TimeRange;
namespace fs = std::filesystem;

const std::string SPECTRUM(analysis_modes::SPECTRUM);
const Record SETTINGS = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// 60 s of two channels at 24 kS/s around 1 MHz: channel A has a tone at
// +1001 Hz, channel B one at +1004 Hz. The view of 1001 kHz, 100 Hz wide at
// 1 Hz, made with an SDR offset of 1 Hz, has A's tone in column 50 and B's
// in column 53. The companion data have a file, so a data folder.
struct Fixture {
    TempDir dir;
    data_container::DataContainer container;
    info_data::InfoData info;
    std::string data_dir;
    cv_tools::DateTime start;
    Record parameters = {{"resolution_hz", 1},  {"resolution_seconds", 10},      {"bandwidth_hz", 100},
                         {"iq_channel_selection", "ab"}, {"marker_width", 3}, {"diversity_data", true}};

    Fixture()
    {
        synth::Recording r;
        r.format = synth::Format::AuxiXml;
        r.signal.sampling_rate_hz = 24000;
        r.signal.num_iq_channels = 2;
        r.signal.frames = 24000 * 60;
        r.signal.tones = {{1001.0, 0.3, 0.0, 0}, {1004.0, 0.2, 0.5, 1}};
        r.signal.noise_rms = 0.001;
        const fs::path path = synth::write_recording(dir.path(), r);
        start = r.start;
        container.sampling_rate_hz = 24000;
        container.center_frequency_hz = 1000000;
        container.num_iq_channels = 2;
        container.advanced_settings = SETTINGS;
        data_container::FileInfo file(path.filename().string(), start, r.signal.frames,
                                      *sdr_wav_header::SdrWavHeader(path, SETTINGS).format);
        file.path = path.string();
        container.file_list = {file, data_container::FileInfo(std::nullopt, start + seconds(60), 0)};
        info.relocate((dir.path() / "X.orl").string());
        data_dir = *info.carrier_view_data_dir();
    }

    Generator generator()
    {
        return Generator(container, info, [](const std::string&, const Record&) { return Record(1.0); });
    }
    Record& storage() { return info.get_carrierview_datastorage(SPECTRUM); }
    std::size_t files() const
    {
        std::error_code error;
        if (!fs::is_directory(data_dir, error))
            return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(data_dir), fs::directory_iterator()));
    }
};

Record poll_to_end(Generator& g)
{
    while (!test_deadline::passed()) {
        const Record answer = g.poll_result();
        if (answer[0] != "WAIT" && answer[0] != "GREW")
            return answer;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return Record();
}

std::size_t peak(const std::vector<float>& values, std::size_t row, std::size_t width)
{
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(row * width);
    return static_cast<std::size_t>(std::max_element(first, first + static_cast<std::ptrdiff_t>(width)) - first);
}

// The view's file has a row for every row of the view, as wide, with each
// channel's peak where the view's grey row has it.
void expect_file_of_view(const Fixture& f, const Record& entry)
{
    ASSERT_TRUE(entry.contains("diversity"));
    const auto path = cv_diversity_store::path_of(entry, f.data_dir);
    ASSERT_TRUE(path);
    const DiversityFile file(*path);
    const std::size_t rows = entry["date_list"].size();
    Record copy = entry;
    const cv_rows::CarrierViewRows view(copy);
    ASSERT_EQ(file.size(), rows);
    ASSERT_EQ(file.width(), view.width());
    const auto decoded = file.read(0, rows);
    for (std::size_t r = 0; r < rows; ++r) {
        EXPECT_EQ(peak(decoded.magnitude_a, r, view.width()), entry["max_index_list"][r]) << r;
        EXPECT_EQ(peak(decoded.magnitude_b, r, view.width()), entry["max_index_list_b"][r]) << r;
        EXPECT_EQ(file.sdr_offset_hz(r), 1.0);
    }
}

TEST(CarrierViewDiversityData, ARunWritesTheViewsFileAndAnExtensionCopiesIt)
{
    Fixture f;
    Generator g = f.generator();
    const TimeRange range{f.start + seconds(20), f.start + seconds(50)};  // rows at 20, 30, 40 s
    ASSERT_TRUE(g.start(SPECTRUM, {1001}, f.parameters, range, "", "", false).first);
    const Record answer = poll_to_end(g);
    ASSERT_EQ(answer[0], "DONE") << answer.dump();
    const std::string key = answer[2][0];
    EXPECT_NE(key.find("_div_"), std::string::npos);
    const Record entry = f.storage().at(key);
    ASSERT_EQ(entry["date_list"].size(), 3u);
    EXPECT_EQ(entry["max_index_list"][0], 50);
    EXPECT_EQ(entry["max_index_list_b"][0], 53);
    EXPECT_EQ(entry["diversity"]["format"], 1);
    EXPECT_EQ(cv_tools::get_datakey_from_storage(entry), key);
    expect_file_of_view(f, entry);

    // A row before the first: a new view with a file of its own, the old
    // view's records copied below the new row.
    Generator h = f.generator();
    ASSERT_TRUE(h.start_extension(SPECTRUM, key, {f.start + seconds(5), range.end}, "", "", false).first);
    const Record longer = poll_to_end(h);
    ASSERT_EQ(longer[0], "DONE") << longer.dump();
    const Record widened = f.storage().at(longer[2][0].get<std::string>());
    ASSERT_EQ(widened["date_list"].size(), 4u);
    EXPECT_NE(widened["diversity"]["file"], entry["diversity"]["file"]);
    expect_file_of_view(f, widened);
    const DiversityFile old_file(*cv_diversity_store::path_of(entry, f.data_dir));
    EXPECT_EQ(DiversityFile(*cv_diversity_store::path_of(widened, f.data_dir)).payloads(1, 4), old_file.payloads(0, 3));

    // The old view's file goes with the next save; the new one stays.
    ASSERT_EQ(f.files(), 2u);
    ASSERT_FALSE(f.info.save());
    EXPECT_FALSE(fs::exists(old_file.path()));
    EXPECT_EQ(f.files(), 1u);
}

TEST(CarrierViewDiversityData, AGrowingViewAppendsToItsFile)
{
    Fixture f;
    const std::string key = "1001kHz_1_10_100_div_live";
    {
        Generator g = f.generator();
        g.start_growing(SPECTRUM, 1001, f.parameters, f.start + seconds(10), key);
        g.finish();
        ASSERT_EQ(poll_to_end(g)[0], "DONE");
    }
    const Record& entry = f.storage().at(key);
    EXPECT_EQ(entry["date_list"].size(), 5u);  // rows at 10 .. 50 s
    expect_file_of_view(f, entry);
}

TEST(CarrierViewDiversityData, ARunWithoutDiversityDataWritesNoFile)
{
    Fixture f;
    f.parameters["diversity_data"] = false;
    Generator g = f.generator();
    ASSERT_TRUE(g.start(SPECTRUM, {1001}, f.parameters, {f.start + seconds(20), f.start + seconds(40)}, "", "", false)
                    .first);
    const Record answer = poll_to_end(g);
    ASSERT_EQ(answer[0], "DONE") << answer.dump();
    const Record& entry = f.storage().at(answer[2][0].get<std::string>());
    EXPECT_EQ(entry["date_list"].size(), 2u);
    EXPECT_FALSE(entry.contains("diversity"));
    EXPECT_EQ(f.files(), 0u);
}

}  // namespace
