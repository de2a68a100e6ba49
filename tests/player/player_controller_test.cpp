#include "base/helpers_dates.h"
#include "player/player_controller.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "radio/ostrelaRadio.h"
#include "base/temporary_files.h"
#include "file_system_profile.h"
#include "fuse_image.h"
#include "parked_writer.h"
#include "base/swept_folders.h"
#include "radio/take_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace pc = player_controller;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own program data folder.
class PlayerParametersStore : public testing::Test {
protected:
    TempDir home_;
    ScopedEnv env_{"HOME", home_.path().string()};
    fs::path file() const { return osapi_directories::get_player_parameters_path(); }
};

TEST(PlayerParametersKey, OneDecimalOfTheBinaryValue)
{
    const struct {
        double khz;
        const char* key;
    } cases[] = {{1000, "1000.0"}, {999.5, "999.5"}, {7123.45, "7123.4"}, {531.06, "531.1"},
                 {0.04, "0.0"},    {15770.0, "15770.0"}, {6000.25, "6000.2"}};
    for (const auto& c : cases)
        EXPECT_EQ(pc::player_parameters_key(c.khz), c.key) << c.khz;
}

TEST(PlayerParameters, OneSharedEntryPerTenthOfAKilohertz)
{
    pc::PlayerParameters map;
    const auto entry = map.entry(1000);
    (*entry)["bandwidth"] = 7000;
    EXPECT_EQ(map.entry(1000.0), entry);
    EXPECT_EQ(map.entry(1000.04), entry);
    EXPECT_NE(map.entry(1000.1), entry);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.to_json().dump(), R"({"1000.0":{"bandwidth":7000},"1000.1":{}})");

    // A key written twice is one entry with the last value, where the key first stood.
    json_value::Json twice = json_value::Json::object();
    twice["999.0"] = json_value::Json::object();
    twice["531.0"] = json_value::Json::object();
    twice["999.0"] = {{"center", 1}};
    auto from = pc::PlayerParameters::from_json(json_writer::loads(R"({"999.0": {}, "531.0": {}, "999.0": {"center": 1}})"));
    EXPECT_EQ(from.size(), 2u);
    EXPECT_EQ(*from.entry(999), twice["999.0"]);
    EXPECT_EQ(from.to_json(), twice);
}

TEST_F(PlayerParametersStore, RoundTripInTheSharedLayout)
{
    auto loaded = pc::load_player_parameters();
    EXPECT_EQ(loaded.player_parameters.size(), 0u);
    EXPECT_FALSE(loaded.damaged);
    pc::save_player_parameters(loaded.player_parameters);
    EXPECT_EQ(read_all(file()), "{}");

    // Members the store does not know stay as written; the file's order is kept.
    write_all(file(), R"({"999.5": {"center": -1750.5, "z": [1, 2]}, "531.0": {"name": "K\u00f6ln", "cochannel": true}})");
    loaded = pc::load_player_parameters();
    auto& map = loaded.player_parameters;
    EXPECT_EQ((*map.entry(999.5))["center"], -1750.5);
    (*map.entry(7123.45))["bandstops"] = json_value::Json::array({json_value::Json::array({100, 50})});
    pc::save_player_parameters(map);
    const std::string expected = R"({"999.5": {"center": -1750.5, "z": [1, 2]}, "531.0": {"name": "K\u00f6ln", )"
                                 R"("cochannel": true}, "7123.4": {"bandstops": [[100, 50]]}})";
    EXPECT_EQ(read_all(file()), expected);
    EXPECT_EQ(pc::load_player_parameters().player_parameters.to_json(), map.to_json());
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

// A number no setting can be is as good as absent: a NaN was once written back for good.
TEST_F(PlayerParametersStore, MembersHoldingNumbersThatAreNotFiniteAreLeftOut)
{
    write_all(file(), R"({"999.0": {"center": NaN, "bandstops": [[100, Infinity], [3000, 200]], "width": 7000, )"
                      R"("nce": {"x": -Infinity, "y": 1}, "z": [[[NaN]]]}})");
    auto loaded = pc::load_player_parameters();
    EXPECT_FALSE(loaded.damaged);
    EXPECT_EQ(loaded.player_parameters.to_json().dump(),
              R"({"999.0":{"bandstops":[[3000,200]],"width":7000,"nce":{"y":1},"z":[]}})");
    pc::save_player_parameters(loaded.player_parameters);
    EXPECT_EQ(read_all(file()), R"({"999.0": {"bandstops": [[3000, 200]], "width": 7000, "nce": {"y": 1}, "z": []}})");
}

// A damaged file stays as it is until the first save keeps it aside.
TEST_F(PlayerParametersStore, DamagedFileStartsAnEmptyMapAndIsKeptAsideByTheSave)
{
    const char* damaged[] = {"{\"1000.0\": {", "[1, 2]", "{\"1000.0\": 3}", "\xef\xbb\xbf{}", ""};
    int n = 1;
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        write_all(file(), text);
        auto loaded = pc::load_player_parameters();
        EXPECT_TRUE(loaded.damaged);
        EXPECT_EQ(loaded.player_parameters.size(), 0u);
        EXPECT_EQ(read_all(file()), text);
        loaded.player_parameters.entry(1000.0);
        const fs::path aside = file().parent_path() / ("player_parameters_corrupted" + std::to_string(n++) + ".json");
        EXPECT_EQ(pc::save_player_parameters(loaded.player_parameters), aside);
        EXPECT_EQ(read_all(aside), text);
        EXPECT_EQ(pc::load_player_parameters().player_parameters.size(), 1u);
        EXPECT_EQ(pc::save_player_parameters(loaded.player_parameters), std::nullopt) << "kept once";
    }
}

using helpers::DateTime;
using namespace std::chrono_literals;

DateTime at(int hour, int minute, int second)
{
    return DateTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2)) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Stored values the radio cannot take read as their defaults, so the start
// of the player never throws on one (an FM de-emphasis "abc" once did, at
// every start).
TEST_F(PlayerParametersStore, StoredRadioSettingsTheRadioCannotTakeReadAsTheirDefaults)
{
    preferences::detail::drop_store();
    write_all(osapi_directories::get_preferences_path(),
              R"({"player": {"fm_pre-emphasis": "abc", "prefetch_cushion_seconds": 99, "balance": 0.5,)"
              R"( "sound_device_keep_open": true, "sound_device": 5}, "interface": {"server_port": 8080.5}})");
    const auto s = pc::stored_radio_settings();
    EXPECT_EQ(s.fm_preemphasis, "50\u00b5s");
    EXPECT_EQ(s.prefetch_cushion_seconds, 12);  // to the nearest end
    EXPECT_TRUE(s.sound_device_keep_open);
    EXPECT_EQ(s.sound_device, "");
    EXPECT_EQ(s.server_port, 8765);
    EXPECT_DOUBLE_EQ(s.volume_left, 1 - 0.5 / 3.5);
    EXPECT_EQ(s.volume_right, 1);
    ostrelaRadio::ostrelaRadio radio;
    EXPECT_NO_THROW(radio.set_fm_preemphasis(s.fm_preemphasis));
    EXPECT_NO_THROW(radio.set_prefetch_cushion_seconds(s.prefetch_cushion_seconds));

    preferences::set_pref("player", "fm_pre-emphasis", "75\u00b5s");
    EXPECT_EQ(pc::stored_radio_settings().fm_preemphasis, "75\u00b5s");
    preferences::detail::drop_store();
}

TEST(RecorderNames, FileNameFromFrequencyAndDate)
{
    const struct {
        double khz;
        const char* name;
    } cases[] = {{531, "0531kHz__20240102_030405.wav"},       {999.5, "999.5kHz__20240102_030405.wav"},
                 {15770, "15770kHz__20240102_030405.wav"},     {6.25, "6.25kHz__20240102_030405.wav"},
                 {29999.9, "29999.9kHz__20240102_030405.wav"}, {30000, "30.000000MHz__20240102_030405.wav"},
                 {87500, "87.500000MHz__20240102_030405.wav"}};
    for (const auto& c : cases)
        EXPECT_EQ(pc::recording_file_name(c.khz, at(3, 4, 5) + 999ms), c.name) << c.khz;
    // the calendar's end (beyond 2262 once through nanoseconds)
    EXPECT_EQ(pc::recording_file_name(531, helpers::string_to_date("9999-12-31 23:59:59.999999")),
              "0531kHz__99991231_235959.wav");
}

TEST(RecorderNames, StationNameFitForAFileName)
{
    const struct {
        const char* name;
        std::optional<std::string> cleaned;
    } cases[] = {{" Voice of X: News...", "Voice-of-X--News"},
                 {"Radio Nacional", "Radio-Nacional"},
                 {"a<b>c\"d/e\\f|g?h*i\tj\x01k", "a-b-c-d-e-f-g-h-i-j-k"},
                 {"\xc2\xa0K\xc3\xb6ln\xe2\x80\x83" "Eins\xe3\x80\x80", "K\xc3\xb6ln-Eins"},
                 {"  ...  ", std::nullopt},
                 {"", std::nullopt},
                 {"v1.0.", "v1.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(pc::selected_station_name(std::make_pair(531.0, std::string(c.name)), 531), c.cleaned) << c.name;
    EXPECT_EQ(pc::selected_station_name(std::make_pair(540.0, std::string("Radio")), 531), std::nullopt);
    EXPECT_EQ(pc::selected_station_name(std::nullopt, 531), std::nullopt);
}

TEST(RecorderNames, ProposalPutsTheStationIntoItsSlot)
{
    const fs::path khz = fs::path("/rec") / pc::recording_file_name(531, at(3, 4, 5));
    auto p = pc::propose_recording_name(khz, pc::selected_station_name(std::make_pair(531.0, " Voice of X: News..."), 531));
    EXPECT_EQ(p.name, "0531kHz_Voice-of-X--News_20240102_030405");
    EXPECT_EQ(p.selection, std::make_pair(std::size_t(8), std::size_t(24)));

    p = pc::propose_recording_name(khz, std::nullopt);
    EXPECT_EQ(p.name, "0531kHz__20240102_030405");
    EXPECT_EQ(p.cursor, 8u);
    EXPECT_FALSE(p.selection);

    // Positions count characters, not bytes.
    p = pc::propose_recording_name(fs::path("/rec") / pc::recording_file_name(87500, at(3, 4, 5)), "K\xc3\xb6ln");
    EXPECT_EQ(p.name, "87.500000MHz_K\xc3\xb6ln_20240102_030405");
    EXPECT_EQ(p.selection, std::make_pair(std::size_t(13), std::size_t(17)));

    p = pc::propose_recording_name("/rec/renamed.wav", "Radio");
    EXPECT_EQ(p.name, "renamed");
    EXPECT_FALSE(p.selection);
}

TEST(DiversityInterval, BoundByTheLastEntryAndTheFirst)
{
    // a live analysis: the newest file may still grow, the interval ends 1 s before it begins
    data_container::DataContainer dc;
    dc.sampling_rate_hz = 2e6;
    for (int minute : {0, 5, 10})
        dc.append_file("f" + std::to_string(minute) + ".wav", at(20, minute, 0), 600'000'000);
    const std::optional<DateTime> none;
    const struct {
        bool live;
        std::optional<DateTime> date;
        std::optional<DateTime> start;
    } cases[] = {{false, at(20, 12, 30), at(20, 9, 39)}, {false, at(20, 3, 0), at(20, 3, 0)},
                 {true, at(20, 3, 0), at(20, 9, 39)},    {false, none, at(20, 9, 39)}};
    for (const auto& c : cases)
        EXPECT_EQ(pc::diversity_measurement_date(&dc, c.live, c.date, 20), c.start);

    // a document's list ends with its closing entry at the recording's end:
    // one file is measured up to 21 s before that end
    data_container::DataContainer single;
    single.sampling_rate_hz = 2e6;
    single.append_file("f.wav", at(20, 0, 0), 600'000'000);
    single.append_file(std::nullopt, at(20, 10, 0), 0);
    EXPECT_EQ(pc::diversity_measurement_date(&single, false, at(20, 5, 0), 20), at(20, 5, 0));
    EXPECT_EQ(pc::diversity_measurement_date(&single, false, at(20, 9, 59), 20), at(20, 9, 39));
    // The bound may fall on the first file's begin, not before it.
    single.file_list.front().date = at(20, 9, 39);
    EXPECT_EQ(pc::diversity_measurement_date(&single, false, none, 20), at(20, 9, 39));
    single.file_list.front().date = at(20, 9, 40);
    EXPECT_EQ(pc::diversity_measurement_date(&single, false, none, 20), none);
    single.sampling_rate_hz = 0;
    EXPECT_EQ(pc::diversity_measurement_date(&single, false, none, 20), none);
    EXPECT_EQ(pc::diversity_measurement_date(nullptr, false, none, 20), none);
}

} // namespace

// ---- audio recorder: saving and discarding ----

namespace {

// A 16-bit WAV of a 440 Hz tone, written the way the output stage writes
// recordings (or in another of libsndfile's formats).
void write_recording(const fs::path& path, int sample_rate, int channels, sf_count_t frames,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5F * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i / channels) / sample_rate));
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    ASSERT_EQ(sf_close(file), 0);
}

struct ReadBack {
    int format = 0;
    int sample_rate = 0;
    int channels = 0;
    sf_count_t frames = 0;
};

std::optional<ReadBack> read_back(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::vector<float> samples(static_cast<std::size_t>(4096 * info.channels));
    sf_count_t frames = 0;
    for (sf_count_t n; (n = sf_readf_float(file, samples.data(), 4096)) > 0;)
        frames += n;
    sf_close(file);
    return ReadBack{info.format & SF_FORMAT_TYPEMASK, info.samplerate, info.channels, frames};
}

} // namespace

namespace {

// The file at `path` as the take's own, as the output stage reports the
// file it made and, at its end, what it wrote.
std::optional<pc::RecordingFileId> take_of(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return pc::RecordingFileId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                               true, static_cast<std::uint64_t>(status.st_size), read_all(path).substr(0, 64), std::nullopt};
}

} // namespace

TEST(RecorderSave, UnknownFormatsCountAsWav)
{
    EXPECT_EQ(pc::recorder_format("FLAC"), pc::RecorderFormat::FLAC);
    EXPECT_EQ(pc::recorder_format("MP3"), pc::RecorderFormat::MP3);
    for (const char* other : {"WAV", "", "flac", "OGG"})
        EXPECT_EQ(pc::recorder_format(other), pc::RecorderFormat::WAV) << other;
}

TEST(RecorderSave, MovesOrConvertsAndRemovesTheWav)
{
    struct Case {
        pc::RecorderFormat format;
        const char* file_name;
        int type;
        int sample_rate;
        int channels;
        sf_count_t frames;
        sf_count_t frame_tolerance;  // MP3 frames are 1152 samples; the decoder may pad the last
    };
    const Case cases[] = {
        {pc::RecorderFormat::WAV, "saved.wav", SF_FORMAT_WAV, 48000, 1, 30000, 0},
        {pc::RecorderFormat::FLAC, "saved.flac", SF_FORMAT_FLAC, 48000, 2, 30000, 0},
        {pc::RecorderFormat::FLAC, "saved.flac", SF_FORMAT_FLAC, 12000, 1, 7001, 0},
        {pc::RecorderFormat::MP3, "saved.mp3", SF_FORMAT_MPEG, 48000, 1, 30000, 1152},
        {pc::RecorderFormat::MP3, "saved.mp3", SF_FORMAT_MPEG, 24000, 2, 24000, 1152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name + std::string(" ") + std::to_string(c.sample_rate));
        TempDir recordings;
        TempDir save_folder;
        const auto wav = recordings.path() / "0531kHz__20240102_030405.wav";
        write_recording(wav, c.sample_rate, c.channels, c.frames);
        const auto outcome = pc::save_recording(wav, take_of(wav), save_folder.path(), "saved", c.format);
        EXPECT_FALSE(outcome.problem) << outcome.problem->text;
        EXPECT_EQ(outcome.saved_file_name, c.file_name);
        EXPECT_FALSE(fs::exists(wav));
        const auto saved = read_back(save_folder.path() / c.file_name);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->format, c.type);
        EXPECT_EQ(saved->sample_rate, c.sample_rate);
        EXPECT_EQ(saved->channels, c.channels);
        EXPECT_LE(std::abs(saved->frames - c.frames), c.frame_tolerance) << saved->frames;
    }
}

TEST(RecorderSave, EmptyFolderMeansTheRecordingsOwnAndTheProposedWavNameStays)
{
    TempDir recordings;
    const auto wav = recordings.path() / "0531kHz__20240102_030405.wav";
    write_recording(wav, 8000, 1, 800);
    const auto kept = pc::save_recording(wav, take_of(wav), {}, "0531kHz__20240102_030405", pc::RecorderFormat::WAV);
    EXPECT_FALSE(kept.problem);
    EXPECT_EQ(kept.saved_file_name, "0531kHz__20240102_030405.wav");  // the last recording for the log editor
    EXPECT_TRUE(fs::exists(wav));

    const auto renamed = pc::save_recording(wav, take_of(wav), {}, "0531kHz_Radio_20240102_030405", pc::RecorderFormat::WAV);
    EXPECT_FALSE(renamed.problem);
    EXPECT_EQ(renamed.saved_file_name, "0531kHz_Radio_20240102_030405.wav");
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(read_back(recordings.path() / "0531kHz_Radio_20240102_030405.wav")->frames, 800);
}

// A converted file is the take's only when its header tells the take's
// rate, channels and length and every frame decodes: a STREAMINFO that
// lies (as one misplaced on FUSE FAT does) or a file cut short is not.
TEST(RecorderSave, AConvertedFileReadsBackAsTheTakeOnlyWhenHeaderAndFramesAgree)
{
    enum class Damage { none, rate, length, cut };
    struct Case {
        const char* what;
        pc::RecorderFormat format;
        pc::SoundShape take;
        Damage damage;
        bool whole;
    };
    const Case cases[] = {
        {"FLAC as written", pc::RecorderFormat::FLAC, {24000, 1, 36000}, Damage::none, true},
        {"FLAC, another rate in its header", pc::RecorderFormat::FLAC, {24000, 1, 36000}, Damage::rate, false},
        {"FLAC, another length in its header", pc::RecorderFormat::FLAC, {24000, 1, 36000}, Damage::length, false},
        {"FLAC cut short", pc::RecorderFormat::FLAC, {24000, 1, 36000}, Damage::cut, false},
        {"FLAC of one channel for a take of two", pc::RecorderFormat::FLAC, {24000, 2, 36000}, Damage::none, false},
        {"FLAC of another rate than the take's", pc::RecorderFormat::FLAC, {48000, 1, 36000}, Damage::none, false},
        {"FLAC shorter than the take", pc::RecorderFormat::FLAC, {24000, 1, 36001}, Damage::none, false},
        {"MP3 as written", pc::RecorderFormat::MP3, {24000, 1, 36000}, Damage::none, true},
        {"MP3 two of its frames short", pc::RecorderFormat::MP3, {24000, 1, 36000 + 2 * 1152}, Damage::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const bool mp3 = c.format == pc::RecorderFormat::MP3;
        const auto path = dir.path() / (mp3 ? "saved.mp3" : "saved.flac");
        write_recording(path, 24000, 1, 36000,
                        mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        std::string bytes = read_all(path);
        // STREAMINFO after "fLaC" and its block's header: the sample rate
        // in the 20 bits from its byte 10, the sample count in its last 32
        // of 36 bits from byte 14
        if (!mp3) {
            ASSERT_EQ(bytes.substr(0, 4), "fLaC");
        }
        if (c.damage == Damage::rate) {
            constexpr unsigned rate = 67776;
            bytes[18] = static_cast<char>(rate >> 12);
            bytes[19] = static_cast<char>((rate >> 4) & 0xff);
            bytes[20] = static_cast<char>(((rate & 0xf) << 4) | (bytes[20] & 0x0f));
        } else if (c.damage == Damage::length) {
            bytes[25] = static_cast<char>(bytes[25] ^ 0x40);
        } else if (c.damage == Damage::cut) {
            bytes.resize(bytes.size() * 2 / 3);
        }
        if (c.damage != Damage::none)
            write_all(path, bytes);
        EXPECT_EQ(pc::reads_back_as(path, c.take, c.format), c.whole);
    }
}

// A converted save is judged against the frames the output stage wrote to
// the take's file, not against what its header counts (a header that
// wrapped past 4 GiB, one a dead drive left short): one that holds fewer is
// no copy, and the WAV stays.
TEST(RecorderSave, AConversionHoldsTheFramesTheTakeWasWrittenWith)
{
    struct Case {
        pc::RecorderFormat format;
        std::int64_t written;
        bool saved;
    };
    const Case cases[] = {
        {pc::RecorderFormat::FLAC, 8000, true},
        {pc::RecorderFormat::FLAC, 8000 + 65536, false},
        {pc::RecorderFormat::MP3, 8000, true},
        {pc::RecorderFormat::MP3, 8000 + 65536, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        TempDir recordings;
        const auto wav = recordings.path() / "rec.wav";
        write_recording(wav, 8000, 1, 8000);
        auto take = take_of(wav);
        take->frames = c.written;
        const auto outcome = pc::save_recording(wav, take, recordings.path(), "saved", c.format);
        EXPECT_EQ(!outcome.problem, c.saved);
        EXPECT_EQ(fs::exists(wav), !c.saved);
        if (!c.saved) {
            EXPECT_EQ(names_in_folder(recordings.path()), std::vector<std::string>{"rec.wav"});
        }
    }
}

TEST(RecorderSave, TakenNameLeavesBothFilesAndAsksAgain)
{
    TempDir recordings;
    const auto wav = recordings.path() / "rec.wav";
    write_recording(wav, 8000, 1, 800);
    write_all(recordings.path() / "taken.flac", "mine");
    const auto outcome = pc::save_recording(wav, take_of(wav), recordings.path(), "taken", pc::RecorderFormat::FLAC);
    ASSERT_TRUE(outcome.problem);
    EXPECT_EQ(outcome.problem->title, "Recording already exists");
    EXPECT_EQ(outcome.problem->text, "The recording " + (recordings.path() / "taken.flac").string() +
                                         " already exists.\nTry again with a different name.");
    EXPECT_TRUE(outcome.problem->exists);
    EXPECT_FALSE(outcome.saved_file_name);
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_EQ(read_all(recordings.path() / "taken.flac"), "mine");
}

TEST(RecorderSave, FailedConversionOrMoveKeepsTheWavAndSaysWhereItIs)
{
    struct Case {
        pc::RecorderFormat format;
        const char* extension;
        bool damaged_wav;  // conversion fails reading; otherwise the target folder is missing
    };
    const Case cases[] = {
        {pc::RecorderFormat::FLAC, ".flac", true},
        {pc::RecorderFormat::MP3, ".mp3", true},
        {pc::RecorderFormat::FLAC, ".flac", false},
        {pc::RecorderFormat::WAV, ".wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.damaged_wav ? " damaged" : " no folder"));
        TempDir recordings;
        const auto wav = recordings.path() / "rec.wav";
        if (c.damaged_wav)
            write_all(wav, "RIFF and nothing else");
        else
            write_recording(wav, 8000, 1, 800);
        const auto target_folder = c.damaged_wav ? recordings.path() : recordings.path() / "missing";
        const auto before = read_all(wav);
        const auto outcome = pc::save_recording(wav, take_of(wav), target_folder, "saved", c.format);
        ASSERT_TRUE(outcome.problem);
        EXPECT_EQ(outcome.problem->title, "Error");
        const fs::path target = target_folder / ("saved" + std::string(c.extension));
        // a move names the file and the system's reason
        const std::string why = c.format == pc::RecorderFormat::WAV
                                    ? "\ncannot move " + wav.string() + " to " + target.string() +
                                          ": No such file or directory"
                                    : "";
        EXPECT_EQ(outcome.problem->text, "Could not save audio file to \"" + target.string() + "\"." + why +
                                             "\nThe recording is kept as \"" + wav.string() + "\".");
        EXPECT_FALSE(outcome.problem->exists);
        EXPECT_FALSE(outcome.saved_file_name);
        EXPECT_EQ(read_all(wav), before);
        EXPECT_FALSE(fs::exists(target_folder / ("saved" + std::string(c.extension))));
    }
}

TEST(RecorderSave, DiscardDeletesTheRecording)
{
    TempDir recordings;
    const auto wav = recordings.path() / "rec.wav";
    write_recording(wav, 8000, 1, 800);
    const auto discarded = pc::save_recording(wav, take_of(wav), recordings.path(), std::nullopt, pc::RecorderFormat::MP3);
    EXPECT_FALSE(discarded.problem);
    EXPECT_FALSE(discarded.saved_file_name);
    EXPECT_TRUE(fs::is_empty(recordings.path()));

    const auto again = pc::save_recording(wav, take_of(wav), recordings.path(), std::nullopt, pc::RecorderFormat::WAV);
    ASSERT_TRUE(again.problem);
    EXPECT_EQ(again.problem->title, "Error");
    EXPECT_EQ(again.problem->text, "Could not delete file \"" + wav.string() + "\".");
    EXPECT_FALSE(again.problem->exists);
}

// Discard, a move and a conversion take only the take's own file: one put
// at its name in its place stays, neither removed nor saved.
TEST(RecorderSave, OnlyTheTakesOwnFileIsSavedOrRemoved)
{
    const struct {
        std::optional<std::string> name;
        pc::RecorderFormat format;
        const char* saved;
    } cases[] = {
        {std::nullopt, pc::RecorderFormat::FLAC, nullptr},
        {"saved", pc::RecorderFormat::WAV, "saved.wav"},
        {"saved", pc::RecorderFormat::FLAC, "saved.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "Discard");
        TempDir recordings;
        const auto wav = recordings.path() / "rec.wav";
        write_recording(wav, 8000, 1, 800);
        const auto take = take_of(wav);
        const fs::path moved = recordings.path() / "moved.wav";
        fs::rename(wav, moved);
        write_recording(wav, 8000, 1, 800);  // the user's, of the same bytes
        const std::string users = read_all(wav);
        const auto outcome = pc::save_recording(wav, take, recordings.path(), c.name, c.format);
        ASSERT_TRUE(outcome.problem);
        EXPECT_EQ(outcome.problem->text,
                  c.saved ? "Could not save audio file to \"" + (recordings.path() / c.saved).string() + "\".\n\"" +
                                wav.string() + "\" is no longer the recording: it is left as it is."
                          : "Could not delete file \"" + wav.string() + "\".");
        EXPECT_FALSE(outcome.saved_file_name);
        EXPECT_EQ(read_all(wav), users);
        EXPECT_EQ(names_in_folder(recordings.path()), (std::vector<std::string>{"moved.wav", "rec.wav"}));
    }
}

// The file a move renames or copies is the one judged the take's: a file
// put at the take's name in the moment between is put back, and the save
// says the take is no longer there.
TEST(RecorderSave, AFilePutAtTheTakesNameWhileItIsMovedGoesBack)
{
    static fs::path at_take;
    static bool swap = false;
    static bool across = false;
    static decltype(temporary_files::file_system_calls.rename_noreplace) inner_rename = nullptr;
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "copied across volumes" : "renamed");
        TempDir recordings;
        at_take = recordings.path() / "rec.wav";
        write_recording(at_take, 8000, 1, 800);
        const auto take = take_of(at_take);
        const std::string takes = read_all(at_take);
        const ScopedFileSystem file_system(FileSystemProfile{"ext4"});
        auto& calls = temporary_files::file_system_calls;
        inner_rename = calls.rename_noreplace;
        swap = true;
        across = copied;
        calls.rename_noreplace = [](int from_folder, const char* from, int to_folder, const char* to) {
            if (std::exchange(swap, false)) {
                fs::rename(at_take, at_take.parent_path() / "moved.wav");
                write_all(at_take, "the user's");
                if (across) {
                    errno = EXDEV;
                    return -1;
                }
            }
            return inner_rename(from_folder, from, to_folder, to);
        };
        const auto outcome = pc::save_recording(at_take, take, recordings.path(), "saved", pc::RecorderFormat::WAV);
        ASSERT_TRUE(outcome.problem);
        EXPECT_EQ(outcome.problem->text, "Could not save audio file to \"" + (recordings.path() / "saved.wav").string() +
                                             "\".\n\"" + at_take.string() +
                                             "\" is no longer the recording: it is left as it is.");
        EXPECT_FALSE(outcome.saved_file_name);
        EXPECT_EQ(names_in_folder(recordings.path()), (std::vector<std::string>{"moved.wav", "rec.wav"}));
        EXPECT_EQ(read_all(at_take), "the user's");
        EXPECT_EQ(read_all(recordings.path() / "moved.wav"), takes);
    }
}

// Where inode numbers name a place (FUSE FAT), a file put at the take's
// name may have the take's number: the size and first bytes the take wrote
// tell it apart, and a take whose end is not known takes no file.
TEST(RecorderSave, AFileWithTheTakesInodeNumberIsNotTheTakeUnlessItHoldsWhatTheTakeWrote)
{
    const struct {
        const char* what;
        void (*change)(pc::RecordingFileId&);
    } cases[] = {
        {"another size", [](pc::RecordingFileId& t) { t.size += 2; }},
        {"other first bytes", [](pc::RecordingFileId& t) { t.head[40] ^= 1; }},
        {"its end not reported", [](pc::RecordingFileId& t) { t.written = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir recordings;
        const auto wav = recordings.path() / "rec.wav";
        write_recording(wav, 8000, 1, 800);
        const std::string users = read_all(wav);
        auto take = *take_of(wav);
        c.change(take);
        const auto outcome = pc::save_recording(wav, take, recordings.path(), std::nullopt, pc::RecorderFormat::WAV);
        ASSERT_TRUE(outcome.problem);
        EXPECT_EQ(outcome.problem->text, "Could not delete file \"" + wav.string() + "\".");
        EXPECT_EQ(read_all(wav), users);
    }
}

// A change of the audio rate mid-take makes a second file: the take's
// question answers both, Save naming the later one with a suffix, Discard
// leaving no file of the take.
TEST(RecorderSave, EveryFileOfATakeIsSavedUnderItsNameOrDiscarded)
{
    const struct {
        std::optional<std::string> name;
        pc::RecorderFormat format;
        std::vector<std::string> left;
    } cases[] = {
        {"saved", pc::RecorderFormat::WAV, {"saved.wav", "saved_2.wav"}},
        {"saved", pc::RecorderFormat::FLAC, {"saved.flac", "saved_2.flac"}},
        {"rec", pc::RecorderFormat::WAV, {"rec.wav", "rec_2.wav"}},  // the proposal kept
        {std::nullopt, pc::RecorderFormat::WAV, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("Discard"));
        TempDir recordings;
        std::vector<pc::TakePart> parts;
        for (const auto& [file_name, rate] : {std::pair{"rec.wav", 24000}, std::pair{"rec_2.wav", 48000}}) {
            write_recording(recordings.path() / file_name, rate, 1, rate / 10);
            parts.push_back({recordings.path() / file_name, *take_of(recordings.path() / file_name), {}, {}});
        }
        const auto outcome = pc::save_take(parts, recordings.path(), c.name, c.format);
        EXPECT_FALSE(outcome.problem) << outcome.problem->text;
        EXPECT_EQ(names_in_folder(recordings.path()), c.left);
        EXPECT_EQ(outcome.saved_file_name, c.name ? std::optional(c.left[0]) : std::nullopt);
        for (std::size_t i = 0; i < c.left.size(); ++i) {
            const auto back = read_back(recordings.path() / c.left[i]);
            ASSERT_TRUE(back) << c.left[i];
            EXPECT_EQ(back->sample_rate, i == 0 ? 24000 : 48000);
            EXPECT_EQ(back->frames, back->sample_rate / 10);
        }
    }
}

// A save tells the share of the take done as it converts, block by block,
// and as each file is done, for the progress the window shows.
TEST(RecorderSave, ASaveTellsTheShareOfTheTakeDone)
{
    for (const auto format : {pc::RecorderFormat::FLAC, pc::RecorderFormat::WAV}) {
        SCOPED_TRACE(format == pc::RecorderFormat::WAV ? "moved" : "converted");
        TempDir recordings;
        std::vector<pc::TakePart> parts;
        for (const char* file_name : {"rec.wav", "rec_2.wav"}) {
            write_recording(recordings.path() / file_name, 8000, 1, 40000);  // ten blocks of the converter
            parts.push_back({recordings.path() / file_name, *take_of(recordings.path() / file_name), {}, {}});
        }
        std::vector<double> told;
        const auto outcome =
            pc::save_take(parts, recordings.path(), "saved", format, [&](double done) { told.push_back(done); });
        EXPECT_FALSE(outcome.problem) << outcome.problem->text;
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::ranges::is_sorted(told));
        EXPECT_EQ(told.back(), 1.0);
        EXPECT_NE(std::ranges::find(told, 0.5), told.end());  // the first file done
        if (format == pc::RecorderFormat::WAV)
            EXPECT_EQ(told, (std::vector{0.5, 1.0}));
        else
            EXPECT_GE(std::ranges::count_if(told, [](double d) { return d > 0 && d < 0.5; }), 5);
    }
}

// A later file's name taken moves nothing; a file of the user's put at a
// part's name in its place stays, the rest of the take is done, and that is
// told.
TEST(RecorderSave, ATakesLaterFileNeverTakesAUsersFile)
{
    const auto two_parts = [](const fs::path& folder) {
        std::vector<pc::TakePart> parts;
        for (const char* file_name : {"rec.wav", "rec_2.wav"}) {
            write_recording(folder / file_name, 8000, 1, 800);
            parts.push_back({folder / file_name, *take_of(folder / file_name), {}, {}});
        }
        return parts;
    };
    {
        TempDir recordings;
        const auto parts = two_parts(recordings.path());
        write_all(recordings.path() / "saved_2.flac", "mine");
        const auto outcome = pc::save_take(parts, recordings.path(), "saved", pc::RecorderFormat::FLAC);
        ASSERT_TRUE(outcome.problem);
        EXPECT_TRUE(outcome.problem->exists);
        EXPECT_EQ(outcome.problem->text, "The recording " + (recordings.path() / "saved_2.flac").string() +
                                             " already exists.\nTry again with a different name.");
        EXPECT_EQ(names_in_folder(recordings.path()),
                  (std::vector<std::string>{"rec.wav", "rec_2.wav", "saved_2.flac"}));
        EXPECT_EQ(read_all(recordings.path() / "saved_2.flac"), "mine");
    }
    for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("saved")}) {
        SCOPED_TRACE(name ? "a conversion" : "Discard");
        TempDir recordings;
        const auto parts = two_parts(recordings.path());
        const fs::path later = parts[1].path;
        fs::rename(later, recordings.path() / "moved.wav");
        write_recording(later, 8000, 1, 800);  // the user's, of the same bytes
        const std::string users = read_all(later);
        const auto outcome = pc::save_take(parts, recordings.path(), name, pc::RecorderFormat::FLAC);
        ASSERT_TRUE(outcome.problem);
        EXPECT_FALSE(outcome.problem->exists);
        EXPECT_EQ(outcome.problem->text,
                  name ? "Could not save audio file to \"" + (recordings.path() / "saved_2.flac").string() + "\".\n\"" +
                             later.string() + "\" is no longer the recording: it is left as it is."
                       : "Could not delete file \"" + later.string() + "\".");
        EXPECT_EQ(read_all(later), users);
        EXPECT_FALSE(fs::exists(parts[0].path));
        EXPECT_EQ(fs::exists(recordings.path() / "saved.flac"), name.has_value());
        EXPECT_FALSE(fs::exists(recordings.path() / "saved_2.flac"));
    }
}

// A take saved under a new name is on the drive when the answer says so:
// flushed, renamed and its folder flushed, with or without a no-replace
// rename.
TEST(RecorderSave, ASavedTakeIsFlushedRenamedAndItsFolderFlushed)
{
    static std::vector<std::string> events;
    static decltype(temporary_files::file_system_calls.rename_noreplace) inner_rename = nullptr;
    for (const FileSystemProfile& profile : {FileSystemProfile{"ext4"}, FileSystemProfile{"FUSE", EINVAL, EPERM}}) {
        SCOPED_TRACE(profile.name);
        TempDir recordings;
        const auto wav = recordings.path() / "rec.wav";
        write_recording(wav, 8000, 1, 800);
        const ScopedFileSystem file_system(profile);
        auto& calls = temporary_files::file_system_calls;
        events.clear();
        inner_rename = calls.rename_noreplace;
        calls.rename_noreplace = [](int from_folder, const char* from, int to_folder, const char* to) {
            const int answer = inner_rename(from_folder, from, to_folder, to);
            if (answer == 0)
                events.push_back("renamed " + (to_folder == AT_FDCWD ? fs::path(to)
                                                                     : fs::read_symlink("/proc/self/fd/" +
                                                                                        std::to_string(to_folder)) / to)
                                                  .string());
            return answer;
        };
        calls.sync = [](int fd) {
            events.push_back("synced " + fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
            return ::fsync(fd);
        };
        const auto outcome = pc::save_recording(wav, take_of(wav), recordings.path(), "saved", pc::RecorderFormat::WAV);
        ASSERT_FALSE(outcome.problem) << outcome.problem->text;
        // what the save did in the recordings' folder (the swept list is written elsewhere)
        std::erase_if(events, [&](const std::string& e) { return e.find(recordings.path().string()) == std::string::npos; });
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front(), "synced " + wav.string());
        EXPECT_EQ(events.back(), "synced " + recordings.path().string());
        if (profile.rename_noreplace == 0) {
            EXPECT_EQ(events, (std::vector<std::string>{"synced " + wav.string(),
                                                        "renamed " + (recordings.path() / "saved.wav").string(),
                                                        "synced " + recordings.path().string()}));
        }
    }
}

// A long station's name is cut to fit the folder's longest file name, after
// a whole grapheme cluster, with the channel, date, time and slot whole.
TEST(RecorderNames, ALongStationIsCutToFitTheLongestFileName)
{
    const fs::path take = "/rec/0999kHz__20240101_120000.wav";
    const std::string station = "R\xc3\xa1" "dio " + std::string(300, 'x');
    const auto p = pc::propose_recording_name(take, station, 255);
    EXPECT_LE(p.name.size() + std::string(".flac").size(), 255u);
    EXPECT_TRUE(p.name.starts_with("0999kHz_R\xc3\xa1" "dio xxx")) << p.name;
    EXPECT_TRUE(p.name.ends_with("x_20240101_120000")) << p.name;
    ASSERT_TRUE(p.selection);
    EXPECT_EQ(p.selection->first, 8u);
    EXPECT_EQ(p.selection->second, p.cursor);
    // a two-byte character that does not fit whole is left out whole
    const auto cut = pc::propose_recording_name(take, std::string(3, 'y') + "\xc3\xa1", 24 + 5 + 4);
    EXPECT_EQ(cut.name, "0999kHz_yyy_20240101_120000");
    // nor is a letter parted from its mark: 75 of 300 "e" + U+0301 fill
    // 225 of the 226 bytes left, and the next "e" stays out with its mark
    std::string marked;
    for (int i = 0; i < 300; ++i)
        marked += "e\xcc\x81";
    const auto whole = pc::propose_recording_name(take, marked, 255);
    EXPECT_EQ(whole.name, "0999kHz_" + marked.substr(0, 225) + "_20240101_120000");
    EXPECT_EQ(whole.cursor, 8u + 150u);
    // a take of 12 files: room for the last one's "_12" too
    const auto twelve = pc::propose_recording_name(take, station, 255, 12);
    EXPECT_EQ(twelve.name.size(), 255u - std::string("_12.flac").size());
    EXPECT_TRUE(twelve.name.ends_with("x_20240101_120000")) << twelve.name;
}

// A station as long as a file name and a change of the audio rate mid-take:
// the proposal leaves room for the later file's suffix and the longest
// extension, so each format saves the whole take under it.
TEST(RecorderSave, ATakeInTwoFilesWithALongStationIsSavedWholeUnderItsProposal)
{
    for (const auto& [format, extension] : {std::pair{pc::RecorderFormat::WAV, ".wav"},
                                            std::pair{pc::RecorderFormat::FLAC, ".flac"},
                                            std::pair{pc::RecorderFormat::MP3, ".mp3"}}) {
        SCOPED_TRACE(extension);
        TempDir recordings;
        std::vector<pc::TakePart> parts;
        for (const auto& [file_name, rate] : {std::pair{"0531kHz__20240102_030405.wav", 24000},
                                              std::pair{"0531kHz__20240102_030405_2.wav", 48000}}) {
            write_recording(recordings.path() / file_name, rate, 1, rate / 10);
            parts.push_back({recordings.path() / file_name, *take_of(recordings.path() / file_name), {}, {}});
        }
        const long name_max = ::pathconf(recordings.path().c_str(), _PC_NAME_MAX);
        ASSERT_GT(name_max, 0);
        const auto proposal = pc::propose_recording_name(parts[0].path, std::string(250, 's'),
                                                         static_cast<std::size_t>(name_max), parts.size());
        const auto outcome = pc::save_take(parts, recordings.path(), proposal.name, format);
        EXPECT_FALSE(outcome.problem) << outcome.problem->text;
        const std::vector<std::string> saved{proposal.name + extension, proposal.name + "_2" + extension};
        EXPECT_EQ(names_in_folder(recordings.path()), saved);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const auto back = read_back(recordings.path() / saved[i]);
            ASSERT_TRUE(back) << saved[i];
            EXPECT_EQ(back->sample_rate, i == 0 ? 24000 : 48000);
            EXPECT_LE(std::abs(back->frames - back->sample_rate / 10), format == pc::RecorderFormat::MP3 ? 1152 : 0);
        }
    }
}

// A name that fits the take's first file but not its later one's suffix
// moves nothing and is asked again, as a taken one is.
TEST(RecorderSave, ANameTooLongForALaterFileMovesNothingAndAsksAgain)
{
    TempDir recordings;
    std::vector<pc::TakePart> parts;
    for (const char* file_name : {"rec.wav", "rec_2.wav"}) {
        write_recording(recordings.path() / file_name, 8000, 1, 800);
        parts.push_back({recordings.path() / file_name, *take_of(recordings.path() / file_name), {}, {}});
    }
    const std::string name(255 - std::string(".wav").size(), 'n');
    const auto outcome = pc::save_take(parts, recordings.path(), name, pc::RecorderFormat::WAV);
    ASSERT_TRUE(outcome.problem);
    EXPECT_TRUE(outcome.problem->exists);
    EXPECT_EQ(outcome.problem->title, "Recording name too long");
    EXPECT_EQ(outcome.problem->text,
              "The file name " + name + "_2.wav is too long for its folder.\nTry again with a shorter name.");
    EXPECT_FALSE(outcome.saved_file_name);
    EXPECT_EQ(names_in_folder(recordings.path()), (std::vector<std::string>{"rec.wav", "rec_2.wav"}));
}

// Takes of 3 s written onto a FUSE drive as the recorder writes them,
// through one open file, and saved there: two moved, each whole; one
// converted, whole at the take's rate or, where the drive misplaces the
// encoder's rewrites (fusefat: its STREAMINFO told another rate), refused
// with the take kept whole and no broken file left.
TEST(RecorderSave, TakesOnFuseDrivesAreSavedWhole)
{
    for (const FuseKind kind : {FuseKind::fat, FuseKind::exfat}) {
        SCOPED_TRACE(FuseImage::name(kind));
        TempDir dir;
        FuseImage image(kind, dir.path());
        if (!image.why_not().empty())
            GTEST_SKIP() << image.why_not();
        for (const auto& [format, saved] : {std::pair{pc::RecorderFormat::WAV, "first.wav"},
                                            std::pair{pc::RecorderFormat::WAV, "second.wav"},
                                            std::pair{pc::RecorderFormat::FLAC, "third.flac"}}) {
            std::string path = (image.root() / "rec.wav").string();
            const file_access::Fd root = file_access::open_folder(image.root());
            auto take = take_file::TakeFile::create(root.get(), path);
            ASSERT_TRUE(take) << std::strerror(errno);
            SF_INFO info{};
            info.samplerate = 24000;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* file = take->open_sound(info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
            const std::vector<float> block(800, 0.25F);
            for (int k = 0; k < 90; ++k)
                ASSERT_EQ(sf_writef_float(file, block.data(), 800), 800) << std::strerror(take->error()) << sf_strerror(file);
            ASSERT_EQ(sf_close(file), 0);
            ASSERT_EQ(take->sync(), 0);
            const pc::RecordingFileId id{static_cast<std::uint64_t>(take->status().st_dev),
                                         static_cast<std::uint64_t>(take->status().st_ino), true, take->size(),
                                         take->head(), std::nullopt};
            take.reset();
            const auto outcome = pc::save_recording(path, id, image.root(), fs::path(saved).stem().string(), format);
            if (outcome.problem && format == pc::RecorderFormat::FLAC) {
                EXPECT_TRUE(outcome.problem->text.starts_with("Could not save audio file")) << outcome.problem->text;
                EXPECT_FALSE(fs::exists(image.root() / saved));
                const auto kept = read_back(path);
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->frames, 72000);
                continue;
            }
            ASSERT_FALSE(outcome.problem) << outcome.problem->text;
            const auto back = read_back(image.root() / saved);
            ASSERT_TRUE(back) << saved;
            EXPECT_EQ(back->sample_rate, 24000) << saved;
            EXPECT_EQ(back->frames, 72000) << saved;
            EXPECT_FALSE(fs::exists(path)) << saved;
        }
    }
}

// Where the file system has no no-replace rename and no hard links (FAT and
// exFAT through FUSE), each format is saved through a placeholder of its
// own at the name; a file or a folder the user puts there in its place
// stays, the name is taken as one taken before, and the recording is kept.
TEST(RecorderSave, EachFormatIsSavedWhereTheFileSystemHasNoNoReplaceRenameAndNeverOverAUsersFile)
{
    const FileSystemProfile fuse{"no no-replace rename, no hard links (FUSE)", EINVAL, EPERM};
    const std::pair<pc::RecorderFormat, const char*> formats[] = {
        {pc::RecorderFormat::WAV, "saved.wav"}, {pc::RecorderFormat::FLAC, "saved.flac"}, {pc::RecorderFormat::MP3, "saved.mp3"}};
    enum class Users { none, file, folder };
    for (const auto& [format, file_name] : formats) {
        for (const Users users : {Users::none, Users::file, Users::folder}) {
            SCOPED_TRACE(file_name + std::string(users == Users::file     ? ", the user's file in the placeholder's place"
                                                 : users == Users::folder ? ", the user's folder there"
                                                                          : ""));
            TempDir recordings;
            const auto wav = recordings.path() / "rec.wav";
            const auto target = recordings.path() / file_name;
            write_recording(wav, 8000, 1, 800);
            const std::string recorded = read_all(wav);
            const ScopedFileSystem file_system(fuse, [&] {
                if (users == Users::none)
                    return;
                fs::remove(target);
                if (users == Users::file)
                    write_all(target, "mine");
                else
                    fs::create_directory(target);
            });
            const auto outcome = pc::save_recording(wav, take_of(wav), recordings.path(), "saved", format);
            EXPECT_EQ(file_system.placeholders(), 1);
            if (users != Users::none) {
                // a name taken while it is saved is as one taken before
                ASSERT_TRUE(outcome.problem);
                EXPECT_EQ(outcome.problem->title, "Recording already exists");
                EXPECT_TRUE(outcome.problem->exists);
                EXPECT_FALSE(outcome.saved_file_name);
                if (users == Users::file)
                    EXPECT_EQ(read_all(target), "mine");
                else
                    EXPECT_TRUE(fs::is_directory(target));
                EXPECT_EQ(read_all(wav), recorded);
                EXPECT_EQ(names_in_folder(recordings.path()), (std::vector<std::string>{"rec.wav", file_name}));
            } else {
                EXPECT_FALSE(outcome.problem) << outcome.problem->text;
                EXPECT_EQ(outcome.saved_file_name, file_name);
                const auto saved = read_back(target);
                ASSERT_TRUE(saved);
                EXPECT_LE(std::abs(saved->frames - 800), format == pc::RecorderFormat::MP3 ? 1152 : 0) << saved->frames;
                EXPECT_EQ(names_in_folder(recordings.path()), std::vector<std::string>{file_name});
            }
        }
    }
}

// What a save killed with -9 while it converts leaves in the recordings'
// folder (its FLAC's temporary a few kilobytes into it; where the drive has
// no no-replace rename, the placeholder at the name and its marker too), on
// a kernel file system and on FUSE drives, goes with the sweep of the next
// start; the take stays.
TEST(RecorderSave, WhatAKilledConversionLeftGoesAtTheNextStart)
{
    enum class Stop { encoding_4k, encoding_20k, placeholder_created, placeholder_made };
    for (const std::optional<FuseKind> drive : {std::optional<FuseKind>(), std::optional(FuseKind::fat),
                                                std::optional(FuseKind::exfat)}) {
        for (const Stop stop : {Stop::encoding_4k, Stop::encoding_20k, Stop::placeholder_created, Stop::placeholder_made}) {
            SCOPED_TRACE((drive ? FuseImage::name(*drive) : "a kernel file system") +
                         (", stop " + std::to_string(static_cast<int>(stop))));
            TempDir outside;
            std::optional<FuseImage> image;
            if (drive) {
                image.emplace(*drive, outside.path());
                if (!image->why_not().empty())
                    GTEST_SKIP() << image->why_not();
            }
            const auto recordings = (image ? image->root() : fs::canonical(outside.path())) / "recordings" / "night";
            fs::create_directories(recordings);
            const auto wav = recordings / "0999kHz__20240101_120000.wav";
            write_recording(wav, 24000, 1, 72000);
            const auto take = take_of(wav);
            const bool encoding = stop == Stop::encoding_4k || stop == Stop::encoding_20k;
            ParkedWriter killed(
                [&] {
                    // a FUSE drive has its placeholders of its own; a kernel one answers as FUSE does
                    const FileSystemProfile profile =
                        drive || encoding ? FileSystemProfile{"as it is"} : FileSystemProfile{"FUSE", EINVAL, EPERM};
                    const ScopedFileSystem file_system(profile, stop == Stop::placeholder_made ? &ParkedWriter::park : nullptr,
                                                       stop == Stop::placeholder_created ? &ParkedWriter::park : nullptr);
                    pc::save_recording(wav, take, recordings, "kept_x", pc::RecorderFormat::FLAC);
                },
                encoding ? std::optional<rlim_t>(stop == Stop::encoding_4k ? 4096 : 20000) : std::nullopt);
            ASSERT_TRUE(killed.ready());
            killed.kill();
            ASSERT_GE(names_in_folder(recordings).size(), 2u) << "what the conversion made beside the take";
            swept_folders::sweep([](int folder) { return temporary_files::remove_stale_at(folder).held > 0; });
            EXPECT_EQ(names_in_folder(recordings), std::vector<std::string>{wav.filename().string()});
        }
    }
}
