// File Monitor's facts about single recordings, its folder rules and its
// descriptions, on recordings written by tools/synth.
#include "devices/file_monitor.h"

#include "analysis/import_generator.h"
#include "devices_fixture.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

using J = json_value::Json;
namespace fm = file_monitor;
namespace fs = std::filesystem;
using std::chrono::microseconds;

namespace {

// 2024-03-15 at the given time of day, UTC
synth::UtcTime at(int hour, int minute, double second)
{
    return synth::UtcTime{std::chrono::seconds{1710460800 + hour * 3600 + minute * 60}} +
           microseconds(std::llround(second * 1e6));
}

struct Rec {
    std::string name;
    synth::UtcTime start = at(10, 0, 0);
    double seconds = 1.0;
    std::int64_t rate = 100;
    std::int64_t centre = 1000000;
    int channels = 1;
};

fs::path write(const fs::path& dir, const Rec& rec)
{
    synth::Recording r;
    r.format = synth::Format::Linrad;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = rec.rate;
    r.signal.num_iq_channels = rec.channels;
    r.signal.frames = std::llround(rec.seconds * static_cast<double>(rec.rate));
    r.center_frequency_hz = rec.centre;
    r.start = rec.start;
    r.file_name = rec.name;
    return synth::write_recording(dir, r);
}

void set_mtime(const fs::path& path, double seconds)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void write_bytes(const fs::path& path, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
}

fm::FileInfo info_of(std::string format, int channels, std::string path = "/rec/rec.raw")
{
    fm::FileInfo i;
    i.path = std::move(path);
    i.format = std::move(format);
    i.num_iq_channels = channels;
    i.center_frequency_hz = 1000000;
    i.sampling_rate_hz = 192000;
    return i;
}

class FileMonitorFacts : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        fm::clear_cache();
        fm::set_geometry_check(&import_generator::build_geometry);
    }
    TempDir dir;
};

TEST_F(FileMonitorFacts, HeadersAreReadOncePerFileAndAgainWhenTheFileIsReplaced)
{
    const fs::path path = write(dir.path(), {"rec.raw"});
    const auto first = fm::read_info(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format, "Linrad");
    EXPECT_EQ(first->bytes_per_frame, 4);
    EXPECT_EQ(first->date, at(10, 0, 0));
    EXPECT_EQ(fm::read_info(path), first);
    // another spelling of the same file answers the record made first
    const auto other = fm::read_info(dir.path() / "." / ".." / dir.path().filename() / "rec.raw");
    EXPECT_EQ(other, first);
    EXPECT_EQ(other->path, path.string());
    // settings are not part of the key
    EXPECT_EQ(fm::read_info(path, J{{"filenametime_mode", "UTC"}}), first);
    EXPECT_EQ(fm::cache_size(), 1u);

    // a new file under the same name is another recording
    const fs::path staged = write(dir.path(), {"staged.raw", at(11, 0, 0), 1.0, 200});
    fs::rename(staged, path);
    const auto replaced = fm::read_info(path);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->sampling_rate_hz, 200);
    EXPECT_EQ(replaced->date, at(11, 0, 0));

    // cut shorter than its data start: dropped, not answered from the cache
    fs::resize_file(path, 10);
    EXPECT_FALSE(fm::read_info(path));
    EXPECT_EQ(fm::cache_size(), 1u);
}

TEST_F(FileMonitorFacts, WhatCannotBeReadYetIsNotCached)
{
    EXPECT_FALSE(fm::read_info(dir.path() / "missing.raw"));
    write_bytes(dir.path() / "empty.raw", 0);
    EXPECT_FALSE(fm::read_info(dir.path() / "empty.raw"));
    const fs::path whole = write(dir.path(), {"whole.raw"});
    fm::clear_cache();
    std::string bytes(fs::file_size(whole), '\0');
    std::ifstream(whole, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const fs::path growing = dir.path() / "growing.raw";
    std::ofstream(growing, std::ios::binary) << bytes.substr(0, 20);  // half a header
    EXPECT_FALSE(fm::read_info(growing));
    EXPECT_EQ(fm::cache_size(), 0u);
    std::ofstream(growing, std::ios::binary | std::ios::app) << bytes.substr(20);
    EXPECT_TRUE(fm::read_info(growing));
}

TEST_F(FileMonitorFacts, AFullCacheIsEmptiedWhole)
{
    const fs::path path = write(dir.path(), {"rec.raw"});
    ASSERT_TRUE(fm::read_info(path));
    // links are paths of their own, so each is a record of its own
    for (std::size_t i = 1; i < fm::CACHE_LIMIT; ++i)
        fs::create_hard_link(path, dir.path() / ("link" + std::to_string(i) + ".raw"));
    for (std::size_t i = 1; i < fm::CACHE_LIMIT; ++i)
        ASSERT_TRUE(fm::read_info(dir.path() / ("link" + std::to_string(i) + ".raw")));
    EXPECT_EQ(fm::cache_size(), fm::CACHE_LIMIT);
    const fs::path further = write(dir.path(), {"further.raw"});
    ASSERT_TRUE(fm::read_info(further));
    EXPECT_EQ(fm::cache_size(), 1u);
}

TEST_F(FileMonitorFacts, AdvancedSettingsFollowTheImportsTimeModeAndAlwaysMeasureWavs)
{
    EXPECT_EQ(fm::advanced_settings(), (J{{"filenametime_mode", "LOCAL"}, {"ignore_wav_header_recording_length", true}}));
    for (const auto& [stored, expected] : std::vector<std::pair<J, std::string>>{
             {"UTC", "UTC"}, {"LOCAL", "LOCAL"}, {"GPS", "LOCAL"}, {42, "LOCAL"}}) {
        preferences::set_pref("import", "parameters",
                              J{{"advanced_settings",
                                 {{"filenametime_mode", stored}, {"ignore_wav_header_recording_length", false}}}});
        const J s = fm::advanced_settings();
        EXPECT_EQ(s["filenametime_mode"], expected) << stored;
        EXPECT_EQ(s["ignore_wav_header_recording_length"], true);
    }
}

TEST_F(FileMonitorFacts, FramesAreWholeFramesBeyondTheDataStart)
{
    fm::FileInfo info = info_of("Linrad", 1, (dir.path() / "f.raw").string());
    info.data_start_pos = 44;
    info.bytes_per_frame = 4;
    for (const auto& [size, frames] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {10, 0}, {44, 0}, {47, 0}, {48, 1}, {44 + 4 * 192000, 192000}}) {
        write_bytes(info.path, size);
        EXPECT_EQ(info.frames_now(), frames) << size;
    }
    EXPECT_DOUBLE_EQ(info.duration_now(), 1.0);
    fs::remove(info.path);
    EXPECT_EQ(info.frames_now(), 0);
}

TEST_F(FileMonitorFacts, ChannelsFollowTheFormatName)
{
    EXPECT_EQ(info_of("Linrad-dual", 2).channels(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(info_of("P22-dual", 2).channels(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(info_of("Linrad", 1).channels(), (std::vector<std::size_t>{0}));
    EXPECT_EQ(info_of("SDR Console", 2).channels(), (std::vector<std::size_t>{0}));
}

TEST_F(FileMonitorFacts, UnsupportedRecordingsAreNamedWithTheirReason)
{
    const struct {
        const char* format;
        int channels;
        std::optional<std::string> reason;
    } cases[] = {
        {"WiNRADIO-RXW-G33", 1, "rec.raw is a G33DDC block recording, which cannot be read before it is complete."},
        {"WiNRADIO-RXW-G33", 3, "rec.raw is a G33DDC block recording, which cannot be read before it is complete."},
        {"Linrad_L18", 1, "rec.raw is a compressed Linrad recording, which File Monitor cannot follow."},
        {"Linrad-dual_L18", 2, "rec.raw is a compressed Linrad recording, which File Monitor cannot follow."},
        {"Linrad", 3, "rec.raw has 3 I/Q channels; at most two can be monitored."},
        {"SDR Console", 2,
         "rec.raw holds two I/Q channels in a format Ostrela plays back as one. Record a single channel for File "
         "Monitor."},
        {"Linrad-dual", 2, std::nullopt},
        {"SDR Console", 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fm::unsupported_reason(info_of(c.format, c.channels)), c.reason) << c.format << c.channels;
}

TEST_F(FileMonitorFacts, IncompatibilityListsEveryDifferenceInOrder)
{
    const auto reference = info_of("Linrad", 1);
    EXPECT_EQ(fm::incompatibility(reference, reference), std::nullopt);
    auto rate = reference;
    auto slow = reference;
    rate.sampling_rate_hz = 192000;
    slow.sampling_rate_hz = 96000;
    EXPECT_EQ(fm::incompatibility(slow, rate), "bandwidth 0.192 MHz instead of 0.096 MHz");
    auto all = info_of("SDR Console", 2);
    all.center_frequency_hz = 7250000;
    all.sampling_rate_hz = 2000000;
    EXPECT_EQ(fm::incompatibility(reference, all),
              "centre frequency 7.25 MHz instead of 1 MHz, bandwidth 2 MHz instead of 0.192 MHz, format SDR Console "
              "instead of Linrad, 2 I/Q channels instead of 1");
    auto none = reference;
    none.center_frequency_hz.reset();
    EXPECT_EQ(fm::incompatibility(none, none), std::nullopt);
    EXPECT_EQ(fm::incompatibility(reference, none), "centre frequency unknown instead of 1 MHz");
}

TEST_F(FileMonitorFacts, AnalysisErrorAsksTheImportGeometry)
{
    auto mw = info_of("Linrad", 1);
    mw.sampling_rate_hz = 2000000;
    EXPECT_EQ(fm::analysis_error("f10k", mw), std::nullopt);
    EXPECT_EQ(fm::analysis_error("ffm", mw), "Error: Available bandwidth is too small for import");

    for (const auto& [channels, selection] : std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "ab"}, {3, "a"}}) {
        J seen;
        fm::set_geometry_check([&](J& p, std::int64_t, std::int64_t, int, const std::string&) {
            seen = p;
            throw std::runtime_error("no geometry");
            return std::pair<bool, std::string>{true, ""};
        });
        EXPECT_EQ(fm::analysis_error("f5k", info_of("Linrad-dual", channels)), "no geometry");
        EXPECT_EQ(seen["iq_channel_selection"], selection);
        EXPECT_EQ(seen["analysis_name"], "f5k");
        EXPECT_EQ(seen["calibration_method"], "OFF");
    }
    fm::set_geometry_check({});
    EXPECT_THROW(fm::analysis_error("f10k", mw), std::logic_error);
}

TEST_F(FileMonitorFacts, MhzDropsTrailingZeros)
{
    for (const auto& [hz, text] : std::vector<std::pair<double, std::string>>{{7250000, "7.25 MHz"},
                                                                              {192000, "0.192 MHz"},
                                                                              {10000000, "10 MHz"},
                                                                              {1234567.8, "1.234568 MHz"},
                                                                              {0, "0 MHz"},
                                                                              {100000000, "100 MHz"}})
        EXPECT_EQ(fm::mhz(hz), text) << hz;
}

// ---- folder rules ---------------------------------------------------------------

TEST_F(FileMonitorFacts, CandidatesAreNonEmptyRecordingFilesNewestFirst)
{
    write_bytes(dir.path() / "A.WAV", 100);
    write_bytes(dir.path() / "b.wav", 100);
    write_bytes(dir.path() / "c.rxw", 100);
    write_bytes(dir.path() / "d.txt", 100);
    fs::create_directory(dir.path() / "e.wav");
    write_bytes(dir.path() / "f.wav", 0);
    set_mtime(dir.path() / "A.WAV", 1000);
    set_mtime(dir.path() / "b.wav", 2000);
    const std::string folder = dir.path().string();
    EXPECT_EQ(fm::candidates(folder),
              (std::vector<std::string>{(dir.path() / "b.wav").string(), (dir.path() / "A.WAV").string()}));
    EXPECT_EQ(fm::candidate_mtimes(folder).at((dir.path() / "b.wav").string()), 2000.0);
    set_mtime(dir.path() / "A.WAV", 2000);  // equal times: the greater path first
    EXPECT_EQ(fm::candidates(folder).front(), (dir.path() / "b.wav").string());
    EXPECT_TRUE(fm::candidates((dir.path() / "nowhere").string()).empty());
}

TEST_F(FileMonitorFacts, NewestPrefersTheRfRecordingOfTheLatestStart)
{
    const fs::path rf = write(dir.path(), {"rf.raw", at(10, 0, 0), 0.01, 2000000});
    const fs::path af = write(dir.path(), {"af.raw", at(10, 0, 0), 0.01, 48000});
    set_mtime(af, 1003);
    set_mtime(rf, 1000);
    EXPECT_EQ(fm::newest(dir.path().string())->path, rf.string());
    const fs::path later = write(dir.path(), {"af.raw", at(10, 0, 1), 0.01, 48000});
    set_mtime(later, 1003);
    fm::clear_cache();
    EXPECT_EQ(fm::newest(dir.path().string())->path, later.string());
}

TEST_F(FileMonitorFacts, NewestMeasuresItsWindowFromTheNewestReadableFile)
{
    write_bytes(dir.path() / "unreadable.raw", 10);
    const fs::path next = write(dir.path(), {"next.raw", at(9, 0, 0)});
    const fs::path old = write(dir.path(), {"old.raw", at(11, 0, 0)});
    set_mtime(dir.path() / "unreadable.raw", 1000);
    set_mtime(next, 997);
    set_mtime(old, 991);  // 6 s before the newest readable file: outside the window
    EXPECT_EQ(fm::newest(dir.path().string())->path, next.string());
    EXPECT_EQ(fm::cache_size(), 1u);  // no header read beyond the window
    EXPECT_FALSE(fm::newest((dir.path() / "nowhere").string()));
}

class Chain : public FileMonitorFacts {
protected:
    // A 10:00:00 + a s, B 10:10:02 + 600 s, C 10:20:04 (newest)
    std::vector<std::string> chain(double a_seconds, double b_start = 602)
    {
        TempDir d;
        write(d.path(), {"a.raw", at(10, 0, 0), a_seconds});
        write(d.path(), {"b.raw", at(10, 0, b_start), 600});
        write(d.path(), {"x.raw", at(10, 15, 0), 10, 100, 7000000});  // another band between
        write(d.path(), {"y.raw", at(10, 5, 0), 10, 48});             // an audio file beside
        const auto c = fm::read_info(write(d.path(), {"c.raw", at(10, 20, 4), 1}));
        std::vector<std::string> names;
        for (const auto& i : fm::chain_before(*c, d.path().string()))
            names.push_back(fs::path(i->path).filename().string());
        fm::clear_cache();
        return names;
    }
};

TEST_F(Chain, FilesWithinTheGapOfEachOtherAreOneRecording)
{
    EXPECT_EQ(chain(600), (std::vector<std::string>{"a.raw", "b.raw"}));
    EXPECT_EQ(chain(595), (std::vector<std::string>{"b.raw"}));  // 7 s before B starts
    EXPECT_EQ(chain(597), (std::vector<std::string>{"b.raw"}));  // exactly 5 s
    EXPECT_EQ(chain(597.1), (std::vector<std::string>{"a.raw", "b.raw"}));  // 4.9 s
    EXPECT_EQ(chain(600, 1200), (std::vector<std::string>{}));  // B overlaps C by far
}

TEST_F(FileMonitorFacts, ContinuationIsAStartAfterTheCurrentEnd)
{
    const auto current = fm::read_info(write(dir.path(), {"current.raw", at(10, 0, 0), 600}));
    for (const auto& [start, expected] : std::vector<std::pair<synth::UtcTime, bool>>{
             {at(10, 9, 56), true}, {at(10, 9, 55), false}, {at(11, 0, 0), true}, {at(10, 0, 0), false}}) {
        fm::FileInfo next = *current;
        next.date = start;
        EXPECT_EQ(fm::continuation(*current, next), expected);
    }
}

TEST_F(FileMonitorFacts, ResolveTurnsAConfiguredPathIntoTheRecordingItsFilesAndMode)
{
    EXPECT_EQ(fm::clean_path(nullptr), "");
    EXPECT_EQ(fm::clean_path(false), "");
    EXPECT_EQ(fm::clean_path("  /a/b \t"), "/a/b");
    const auto message = [](const J& path) {
        try {
            fm::resolve(path);
        } catch (const fm::MonitorError& e) {
            return std::string(e.what());
        }
        return std::string("resolved");
    };
    EXPECT_EQ(message(""), "No file or folder to monitor is set. Enter one on the SDR Device page.");
    EXPECT_EQ(message((dir.path() / "nowhere").string()), (dir.path() / "nowhere").string() + "\ndoes not exist.");
    EXPECT_EQ(message(dir.path().string()),
              "There is no I/Q recording in\n" + dir.path().string() +
                  "\nyet. File Monitor takes the centre frequency and the bandwidth from the recording, so the "
                  "recording program has to have started one.");
    write_bytes(dir.path() / "notes.raw", 10);
    EXPECT_EQ(message((dir.path() / "notes.raw").string()),
              (dir.path() / "notes.raw").string() + "\nis not an I/Q recording Ostrela can read.");
    fs::remove(dir.path() / "notes.raw");

    write(dir.path(), {"a.raw", at(10, 0, 0), 600});
    const fs::path c = write(dir.path(), {"c.raw", at(10, 10, 2), 1});
    const auto folder = fm::resolve("  " + dir.path().string() + " ");
    EXPECT_EQ(folder.mode, fm::MODE_FOLDER);
    EXPECT_EQ(folder.path, dir.path().string());
    EXPECT_EQ(folder.folder(), dir.path().string());
    ASSERT_EQ(folder.files.size(), 2u);
    EXPECT_EQ(folder.newest()->path, c.string());
    EXPECT_EQ(fm::resolve(dir.path().string(), false).files.size(), 1u);

    const auto file = fm::resolve(c.string());
    EXPECT_EQ(file.mode, fm::MODE_FILE);
    EXPECT_EQ(file.files.size(), 1u);
    EXPECT_EQ(file.folder(), dir.path().string());

    // a block recording named directly is read, and refused for its kind; it is never a candidate
    TempDir other;
    synth::Recording rxw;
    rxw.format = synth::Format::Rxw;
    rxw.kind = synth::SampleKind::PCM_32;
    rxw.signal.sampling_rate_hz = 100000;
    rxw.signal.frames = 4096;
    rxw.file_name = "g33.rxw";
    const fs::path block = synth::write_recording(other.path(), rxw);
    EXPECT_EQ(message(block.string()), "g33.rxw is a G33DDC block recording, which cannot be read before it is complete.");
    EXPECT_TRUE(fm::candidates(other.path().string()).empty());
}

// ---- descriptions ---------------------------------------------------------------

TEST_F(FileMonitorFacts, SummaryDescribesTheRecordingAndItsEarlierFiles)
{
    const auto empty = fm::summary("");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.error, "No file or folder to monitor is set. Enter one on the SDR Device page.");

    const fs::path a = write(dir.path(), {"a.raw", at(10, 0, 0), 600, 100, 7250000});
    const auto file = fm::summary(a.string());
    EXPECT_FALSE(file.error);
    EXPECT_EQ(file.rows, (std::vector<std::pair<std::string, std::string>>{{"Monitoring", "File (this recording only)"},
                                                                           {"Recording", "a.raw"},
                                                                           {"Format", "Linrad"},
                                                                           {"Center Frequency", "7.25 MHz"},
                                                                           {"Bandwidth", "0.0001 MHz"},
                                                                           {"Started", "2024-03-15 10:00:00 UTC"}}));
    EXPECT_EQ(fm::summary(dir.path().string()).rows.back(),
              (std::pair<std::string, std::string>{"Earlier Files", "none"}));
    write(dir.path(), {"b.raw", at(10, 10, 2), 600, 100, 7250000});
    EXPECT_EQ(fm::summary(dir.path().string()).rows.back().second, "1 file of the same recording");
    write(dir.path(), {"c.raw", at(10, 20, 4), 1, 100, 7250000});
    const auto folder = fm::summary(dir.path().string());
    ASSERT_EQ(folder.rows.size(), 7u);
    EXPECT_EQ(folder.rows[0].second, "Folder (follows the newest recording)");
    EXPECT_EQ(folder.rows.back().second, "2 files of the same recording");
}

TEST_F(FileMonitorFacts, FileDetailsDescribeWhatCanBeMonitoredAndLeaveTheRestAlone)
{
    const fs::path rec = write(dir.path(), {"rec.raw", at(10, 0, 0), 0.001, 2000000, 7250000});
    fm::UtcTime date{};
    std::string description = "kept";
    EXPECT_TRUE(fm::file_details(rec.string(), date, description));
    EXPECT_EQ(date, at(10, 0, 0));
    EXPECT_EQ(description, "Linrad 7.25 MHz 2 MSPS");
    EXPECT_EQ(fm::describe(*fm::read_info(rec)), "Linrad, 7.25 MHz, 2 MHz bandwidth, started 2024-03-15 10:00:00 UTC");

    write_bytes(dir.path() / "text.wav", 300);
    const fm::UtcTime before = at(1, 0, 0);
    date = before;
    description = "kept";
    EXPECT_FALSE(fm::file_details((dir.path() / "text.wav").string(), date, description));
    EXPECT_EQ(date, before);
    EXPECT_EQ(description, "kept");

    EXPECT_EQ(fm::browser_filters(), (std::vector<std::string>{"*.[wW][aA][vV]", "*.[rR][aA][wW]", "*.[dD][dD][cC]",
                                                               "*.[pP]22"}));
}

}  // namespace
