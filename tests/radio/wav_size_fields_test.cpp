#include "radio/wav_size_fields.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using wav_size_fields::SizeFields;

std::vector<std::uint8_t> bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// The fields of the file at `path`, opened as the recorder opens its file
// (for reading and writing), never waiting on a FIFO.
std::optional<SizeFields> open_fields(const std::string& path)
{
    return SizeFields::open(file_access::Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), path);
}

}  // namespace

// A file libsndfile writes without its own header updates: after each block
// the sizes say what is there, so another reader sees every frame so far.
TEST(WavSizeFields, KeepTheHeaderOfAFileBeingWrittenCurrent)
{
    for (const int channels : {1, 2}) {
        TempDir dir;
        const auto path = (dir.path() / "rec.wav").string();
        SF_INFO info{};
        info.samplerate = 24000;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        auto fields = open_fields(path);
        ASSERT_TRUE(fields) << channels;
        const std::vector<float> block(300 * static_cast<std::size_t>(channels), 0.25f);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_EQ(sf_writef_float(out, block.data(), 300), 300);
            ASSERT_TRUE(fields->update(std::uint64_t(k) * 300 * 2 * channels));
            SF_INFO seen{};
            SNDFILE* in = sf_open(path.c_str(), SFM_READ, &seen);
            ASSERT_NE(in, nullptr);
            sf_close(in);
            EXPECT_EQ(seen.frames, 300 * k) << channels;
            const auto b = bytes_of(path);
            EXPECT_EQ(u32_at(b, 4), b.size() - 8);
            EXPECT_EQ(u32_at(b, 40), b.size() - 44);
        }
        fields.reset();
        const auto before_close = bytes_of(path);
        sf_close(out);
        EXPECT_EQ(bytes_of(path), before_close);  // libsndfile's own header at the end says the same
    }
}

// Anything but a WAV header whose "data" chunk ends the file is left alone.
TEST(WavSizeFields, RefuseFilesThatAreNoWavHeaderAlone)
{
    const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                           'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                           0xc0, 0x5d, 0, 0, 0x80, 0xbb, 0, 0, 2, 0, 16, 0,
                                           'd', 'a', 't', 'a', 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool taken;
    };
    std::vector<Case> cases = {
        {"a header alone", wav, true},
        {"samples after it", wav, false},
        {"no data chunk", std::vector<std::uint8_t>(wav.begin(), wav.end() - 8), false},
        {"not RIFF", wav, false},
        {"not WAVE", wav, false},
        {"a chunk longer than the file", wav, false},
        {"empty", {}, false},
    };
    cases[1].bytes.insert(cases[1].bytes.end(), {1, 2});
    cases[3].bytes[0] = 'X';
    cases[4].bytes[11] = 'X';
    cases[5].bytes[16] = 200;
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = (dir.path() / "f.wav").string();
        write_bytes(path, c.bytes);
        EXPECT_EQ(open_fields(path).has_value(), c.taken) << c.what;
        EXPECT_EQ(bytes_of(path), c.bytes) << c.what;
    }
    EXPECT_FALSE(open_fields((dir.path() / "missing.wav").string()));
    EXPECT_FALSE(open_fields(dir.path().string()));  // a folder
    const auto fifo = dir.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(open_fields(fifo.string()));  // refused, never waited on
}

// Sizes past 32 bits cannot be written: the caller is told and the header stays.
TEST(WavSizeFields, SizesPastFourGibibytesAreRefused)
{
    TempDir dir;
    const auto path = (dir.path() / "rec.wav").string();
    SF_INFO info{};
    info.samplerate = 24000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    auto fields = open_fields(path);
    ASSERT_TRUE(fields);
    EXPECT_TRUE(fields->update(0xFFFFFFFFull - 36));
    EXPECT_EQ(u32_at(bytes_of(path), 4), 0xFFFFFFFFu);
    EXPECT_FALSE(fields->update(0xFFFFFFFFull - 35));
    EXPECT_EQ(u32_at(bytes_of(path), 4), 0xFFFFFFFFu);
    fields.reset();
    sf_close(out);
    const auto closed = bytes_of(path);  // libsndfile's own header at the close: no samples
    ASSERT_EQ(closed.size(), 44u);
    EXPECT_EQ(u32_at(closed, 4), 36u);
    EXPECT_EQ(u32_at(closed, 40), 0u);
}
