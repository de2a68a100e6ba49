/*
 * Writes synthetic recordings to a temporary directory and reads them back through the readers
 * that get_data_file and get_planned_data_file choose. The same signal description drives both the
 * writer and synth::expected, so what comes back can be compared float for float. A sequential
 * reader has to be given a seek before its first read, then moves on with each read; a planned
 * reader is given its windows up front and reads them by index. Broad tests run over the formats,
 * and narrower ones look at positions, limits, errors and buffer ownership inside single readers.
 */
#include "recordings/sdr_data_file.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace sdr_data_file;
using sdr_wav_header::SdrWavHeader;
using synth::Format;
using synth::SampleKind;
using json = json_value::Json;

namespace {

const json kUtc = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// Only describes a recording; nothing is written until synth::write_recording gets it. Tests keep
// the object, because its signal is needed again to compute the expected values.
synth::Recording recording(Format format, SampleKind kind, int channels, std::int64_t frames = 1000)
{
    synth::Recording r;
    r.format = format;
    r.kind = kind;
    r.signal.sampling_rate_hz = 250000;
    r.signal.num_iq_channels = channels;
    r.signal.frames = frames;
    r.signal.tones = {{12345.0, 0.6, 0.3, 0}, {-40000.0, 0.3, 1.0, 1}};
    r.signal.noise_rms = 0.01;
    // A fixed seed makes the noise repeat, without which the exact comparisons with
    // synth::expected would fail.
    r.signal.seed = 7;
    // With the usual 1000 frames this gives several blocks and a shorter last one, so reads have
    // block boundaries to cross.
    r.rxw_frames_per_block = 300;
    return r;
}

// values of frames [first, first + count) of one channel (or all with -1)
std::vector<float> channel(const std::vector<float>& all, int channels, int pick)
{
    if (pick < 0) return all;
    std::vector<float> out;
    for (std::size_t i = 0; i < all.size(); i += 2 * channels) {
        out.push_back(all[i + 2 * pick]);
        out.push_back(all[i + 2 * pick + 1]);
    }
    return out;
}

// Copies the values, since a reader with a reused buffer may overwrite what a Samples shows on its
// next read.
std::vector<float> got(const Samples& s) { return {s.values().begin(), s.values().end()}; }

// Full scale the reader returns values at, and one quantisation step there.
std::pair<double, double> scale_and_step(SampleKind kind)
{
    switch (kind) {
    case SampleKind::PCM_S8: case SampleKind::PCM_U8: return {1.0, 0x1.0p-7};
    case SampleKind::PCM_16: return {1.0, 0x1.0p-15};
    case SampleKind::PCM_24: return {1.0, 0x1.0p-23};
    // 18-bit values come back 256 times smaller than full scale: 2^-8 divided by the 2^17 steps of
    // one sign gives a step of 2^-25.
    case SampleKind::LINRAD_18: return {0x1.0p-8, 0x1.0p-25};
    // PCM_32 lands here too: its own step of 2^-31 is finer than a float32 can hold near full
    // scale, so float rounding sets the tolerance.
    default: return {1.0, 0x1.0p-24};  // float32 rounding at |v| < 1
    }
}

struct Case {
    Format format;
    SampleKind kind;
    int channels;
    bool rf64 = false;
};

// Serves both as the trace label and as a directory below dir. The slashes nest it, and each case
// needs a name of its own so that recordings don't mix.
std::string name_of(const Case& c)
{
    return std::to_string(static_cast<int>(c.format)) + "/" + synth::subtype_name(c.kind) + "/" + std::to_string(c.channels) +
           (c.rf64 ? "/rf64" : "");
}

// Not a full product of formats and sample kinds: each format is paired only with the kinds and
// channel counts listed for it here.
std::vector<Case> every_case()
{
    std::vector<Case> cases;
    for (SampleKind k : {SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_32, SampleKind::PCM_U8, SampleKind::FLOAT,
                         SampleKind::DOUBLE})
        for (int ch : {1, 2}) cases.push_back({Format::Rcvr, k, ch});
    cases.push_back({Format::Rcvr, SampleKind::PCM_16, 2, true});
    for (Format f : {Format::AuxiXml, Format::Auxi164, Format::Auxi72, Format::SdrPlusPlus, Format::SdrConnect,
                     Format::SdrSharp, Format::SdrSharpTime})
        cases.push_back({f, SampleKind::PCM_16, 1});
    for (SampleKind k : {SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_U8, SampleKind::FLOAT, SampleKind::LINRAD_18})
        for (int ch : {1, 2}) cases.push_back({Format::Linrad, k, ch});
    cases.push_back({Format::Gqrx, SampleKind::FLOAT, 1});
    for (SampleKind k : {SampleKind::PCM_S8, SampleKind::PCM_16, SampleKind::PCM_24, SampleKind::PCM_32, SampleKind::PCM_U8,
                         SampleKind::FLOAT, SampleKind::DOUBLE})
        for (int ch : {1, 2}) cases.push_back({Format::Iq, k, ch});
    for (int ch : {1, 2}) cases.push_back({Format::Ddc, SampleKind::PCM_16, ch});
    cases.push_back({Format::Ddc, SampleKind::FLOAT, 1, true});
    cases.push_back({Format::Rxw, SampleKind::PCM_32, 1});
    for (int ch : {1, 2}) cases.push_back({Format::P22, SampleKind::PCM_32, ch});
    return cases;
}

}  // namespace

class ReaderTest : public TempDirTest {};

// Every format and sample kind reads back the values written, from any frame,
// in every shape, synchronously and with read-ahead.
TEST_F(ReaderTest, EveryFormatReadsBackWhatWasWritten)
{
    for (const Case& c : every_case()) {
        SCOPED_TRACE(name_of(c));
        auto r = recording(c.format, c.kind, c.channels);
        r.rf64 = c.rf64;
        const auto path = synth::write_recording(dir / name_of(c), r);
        const SdrWavHeader header(path, kUtc);
        // The name found here is passed to the factory below, so recognising the format is tested
        // together with reading it.
        ASSERT_TRUE(header.format);
        ASSERT_EQ(header.frames, r.signal.frames);
        ASSERT_EQ(header.num_iq_channels, c.channels);
        const auto [scale, step] = scale_and_step(c.kind);

        // Read-ahead on and off, with and without a reused buffer, gives four readers per case,
        // and all must return the same values.
        for (std::optional<std::int64_t> prefetch : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{64}}) {
            for (bool reuse : {false, true}) {
                auto reader = get_data_file(path, *header.format, kUtc, prefetch, reuse, 3);
                // whole file in one read, then reads that follow on, then jumps
                reader->seek(0);
                const Samples all = reader->read(1000, "ab");
                ASSERT_EQ(all.rows, 1000);
                ASSERT_EQ(all.columns, 2 * c.channels);
                const auto want_all = synth::expected(r.signal, c.kind, 0, 1000);
                ASSERT_EQ(got(all), want_all);
                for (std::int64_t f = 0; f < 1000; f += 97)
                    for (int ch = 0; ch < c.channels; ++ch) {
                        const auto z = synth::ideal(r.signal, f, ch);
                        EXPECT_NEAR(all.at(f, 2 * ch), z.real() * scale, step);
                        EXPECT_NEAR(all.at(f, 2 * ch + 1), z.imag() * scale, step);
                    }
                // A seek of -1 means no seek, so the read goes on from where the one before it
                // ended.
                struct Step { std::int64_t seek; std::int64_t count; const char* mode; };
                // The first three reads run on from 333 to 434, 484 and 491. The step at 998 ends
                // exactly at the end of the file and is followed by a jump back to 1, so reaching
                // the end must not leave the reader stuck. The last step stops at 1000, which the
                // failing read after the loop relies on.
                const Step steps[] = {{333, 101, "a"}, {-1, 50, "b"}, {-1, 7, "ab"}, {5, 10, "a"}, {-1, 10, "a"},
                                      {998, 2, "b"}, {1, 1, "ab"}, {999, 1, "a"}};
                std::int64_t at = 0;
                for (const Step& s : steps) {
                    if (s.seek >= 0) {
                        reader->seek(s.seek);
                        at = s.seek;
                    }
                    const Samples part = reader->read(s.count, s.mode);
                    // A one-channel file returns its only channel for any of the modes, so nothing
                    // is picked out there.
                    const int pick = (c.channels == 1 || std::string(s.mode) == "ab") ? -1 : (std::string(s.mode) == "a" ? 0 : 1);
                    EXPECT_EQ(got(part), channel(synth::expected(r.signal, c.kind, at, s.count), c.channels, pick))
                        << "at " << at << " count " << s.count << " mode " << s.mode;
                    // The result is flat only when one channel was taken out of two; a one-channel
                    // file keeps its two columns even in mode a.
                    EXPECT_EQ(part.flat, pick >= 0);
                    // Follows the reader's own position, from which the expected values of the
                    // next step are computed.
                    at += s.count;
                }
                EXPECT_THROW(reader->read(1), OSTRReadBeyondFileEndException);
                EXPECT_THROW(reader->seek(1000), OSTRSeekBeyondFileEndException);
                reader->close();
            }
        }
    }
}

TEST_F(ReaderTest, GenericReaderBoundsAndStates)
{
    auto r = recording(Format::Iq, SampleKind::PCM_16, 2, 100);
    const auto path = synth::write_recording(dir, r);
    for (std::optional<std::int64_t> prefetch : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{16}}) {
        auto reader = get_data_file(path, "raw_iq", nullptr, prefetch);
        EXPECT_THROW(reader->read(1), OSTRFileNotOpenException);
        EXPECT_THROW(reader->seek(100), OSTRSeekBeyondFileEndException);
        EXPECT_THROW(reader->seek(-1), std::invalid_argument);
        // A frame is 8 bytes here, so this frame number times the frame size does not fit in 64
        // bits. The bound has to be checked in frames before a byte offset is computed.
        EXPECT_THROW(reader->seek(INT64_MAX / 2), OSTRSeekBeyondFileEndException);
        reader->seek(90);
        EXPECT_THROW(reader->read(11), OSTRReadBeyondFileEndException);
        EXPECT_THROW(reader->read(-1), std::invalid_argument);
        // Reads the ten frames from 90, which shows that the two refused reads above did not move
        // the position.
        EXPECT_EQ(got(reader->read(10, "ab")), synth::expected(r.signal, SampleKind::PCM_16, 90, 10));
        reader->seek(99);
        // A read of zero frames is allowed, returns no rows and leaves the position at 99, as the
        // next read shows.
        const Samples none = reader->read(0);
        EXPECT_EQ(none.rows, 0);
        EXPECT_EQ(got(reader->read(1, "ab")), synth::expected(r.signal, SampleKind::PCM_16, 99, 1));
        reader->close();
        // A second close must do no harm.
        reader->close();
        EXPECT_THROW(reader->read(1), OSTRFileNotOpenException);
        reader->seek(3);  // opens again
        EXPECT_EQ(got(reader->read(2, "ab")), synth::expected(r.signal, SampleKind::PCM_16, 3, 2));
    }
    // This file was never written, so the error comes from the file system. The next one exists
    // but is not recognised, which is reported as a failed open.
    EXPECT_THROW(get_data_file(dir / "music.wav.raw", "raw_iq", nullptr), std::filesystem::filesystem_error);
    synth::write_file(dir / "plain.raw", synth::Bytes(100, 1));
    EXPECT_THROW(get_data_file(dir / "plain.raw", "raw_iq", nullptr), OSTRFileOpenFailedException);
}

TEST_F(ReaderTest, NativeReadFailureCarriesThePathAndItsCause)
{
    auto r = recording(Format::Iq, SampleKind::PCM_16, 1, 100);
    const auto path = synth::write_recording(dir, r);
    for (std::optional<std::int64_t> prefetch : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{16}}) {
        auto reader = get_data_file(path, "raw_iq", nullptr, prefetch);
        reader->seek(0);
        // Frames are 4 bytes here, so 40 bytes leave the first 10 of 100 frames, and the read of
        // 50 runs out of data the reader still expects.
        std::filesystem::resize_file(path, 40);  // the file shrinks under the reader
        try {
            reader->read(50);
            FAIL() << "reading bytes that are gone must fail";
        } catch (const OSTRFileReadFailedException& e) {
            // rfind with position 0 tests whether the text starts with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": ", 0), 0u) << e.what();
            // what the user is told: the file and, in words, what is wrong with it
            EXPECT_EQ(e.path(), path.string());
            EXPECT_EQ(e.why(), "it ends before the part being played; it may have been cut short or still be "
                               "being written");
            try {
                // The system error must stay attached as the nested exception, so that a caller
                // can still get at the cause.
                std::rethrow_if_nested(e);
                FAIL() << "no cause attached";
            } catch (const std::system_error&) {
            }
        }
        // the position did not move: what is still there reads
        EXPECT_EQ(got(reader->read(10)), synth::expected(r.signal, SampleKind::PCM_16, 0, 10));
        // Restores the full file for the next pass, which would otherwise open one of only 10
        // frames.
        synth::write_recording(dir, r);
    }
}

TEST_F(ReaderTest, ReusedBufferIsOverwrittenByTheNextRead)
{
    auto r = recording(Format::Iq, SampleKind::PCM_16, 2, 100);
    const auto path = synth::write_recording(dir, r);
    auto reader = get_data_file(path, "raw_iq", nullptr, std::nullopt, true);
    reader->seek(0);
    const Samples ab = reader->read(10, "ab");
    // Mode a picks one channel out of the decoded frames, and the result owns its memory. The full
    // read before it only points into the reader's buffer, which this read fills again with frames
    // 10 to 19.
    const Samples flat = reader->read(10, "a");
    const std::vector<float> flat_copy = got(flat);
    EXPECT_FALSE(ab.owner);
    EXPECT_TRUE(flat.owner);
    EXPECT_EQ(got(ab), synth::expected(r.signal, SampleKind::PCM_16, 10, 10));  // overwritten by the second read
    reader->read(10, "ab");
    EXPECT_EQ(got(flat), flat_copy);
    // a smaller read reuses the buffer, a larger one makes a new one
    const float* first = reader->read(5, "ab").data;
    EXPECT_EQ(reader->read(3, "ab").data, first);
    // Checks no more than that there is data, since a new buffer might get any address, even the
    // old one.
    EXPECT_NE(reader->read(40, "ab").data, nullptr);
}

TEST_F(ReaderTest, ReadAheadCapAndFactoryChoices)
{
    // The limit is the byte cap divided by the product of the last two arguments: 1048576 / (4 *
    // 8) = 32768. In the cases below, 1000 / 16 rounds down to 62, a result of 0 is raised to 1, a
    // cap of 0 means no limit, and a request for 0 frames stays 0.
    EXPECT_EQ(cap_prefetch_frames(100000, 1048576, 4, 8), 32768);
    EXPECT_EQ(cap_prefetch_frames(48000, 1000, 2, 8), 62);
    EXPECT_EQ(cap_prefetch_frames(48000, 10, 2, 8), 1);
    EXPECT_EQ(cap_prefetch_frames(48000, 0, 2, 8), 48000);
    EXPECT_EQ(cap_prefetch_frames(0, 1000, 2, 8), 0);
    // Type 0 is also the fallback, as the unlisted ULAW and a missing subtype show.
    for (const char* s : {"PCM_16", "PCM_24", "PCM_32", "ULAW"}) EXPECT_EQ(value_type_for(std::string(s)), 0);
    EXPECT_EQ(value_type_for(std::nullopt), 0);
    EXPECT_EQ(value_type_for(std::string("PCM_U8")), 1);
    EXPECT_EQ(value_type_for(std::string("FLOAT")), 2);
    EXPECT_EQ(value_type_for(std::string("DOUBLE")), 3);
    EXPECT_FALSE(supports_planned_read("Linrad_L18"));
    EXPECT_FALSE(supports_planned_read("Linrad-dual_L18"));
    EXPECT_FALSE(supports_planned_read("WiNRADIO-RXW-G33"));
    EXPECT_TRUE(supports_planned_read("Linrad"));

    const auto path = synth::write_recording(dir, recording(Format::Linrad, SampleKind::PCM_16, 1, 100));
    EXPECT_EQ(get_data_file(path, "Linrad", nullptr)->prefetch_frame_count(), 0);
    EXPECT_EQ(get_data_file(path, "Linrad", nullptr, std::nullopt, false, 8, 16)->prefetch_frame_count(), 0);
    // One frame is 4 bytes, so 1000 / (2 * 4) = 125 frames replace the 4800 asked for. Without a
    // request there is no read-ahead, whatever the cap.
    EXPECT_EQ(get_data_file(path, "Linrad", nullptr, 4800, false, 2, 1000)->prefetch_frame_count(), 125);
    // The file itself is plain 16-bit Linrad, so the refusal follows from the format name alone.
    EXPECT_FALSE(get_planned_data_file(path, "Linrad_L18", nullptr, {{0, 10}}));
    EXPECT_FALSE(get_planned_data_file(path, "WiNRADIO-RXW-G33", nullptr, {{0, 10}}));
    EXPECT_TRUE(get_planned_data_file(path, "Linrad", nullptr, {{0, 10}}));
}

TEST_F(ReaderTest, FactoryChoosesTheReaderByFormatName)
{
    const auto plain = synth::write_recording(dir / "p", recording(Format::Linrad, SampleKind::PCM_16, 1, 100));
    const auto l18 = synth::write_recording(dir / "l1", recording(Format::Linrad, SampleKind::LINRAD_18, 1, 100));
    const auto l18_dual = synth::write_recording(dir / "l2", recording(Format::Linrad, SampleKind::LINRAD_18, 2, 100));
    const auto rxw = synth::write_recording(dir / "r", recording(Format::Rxw, SampleKind::PCM_32, 1, 700));
    enum Kind { Generic, Linrad18, Winradio };
    struct Case { std::filesystem::path path; const char* format; std::optional<std::int64_t> prefetch; Kind kind; std::int64_t prefetch_frames; };
    const Case cases[] = {
        {rxw, "WiNRADIO-RXW-G33", 4800, Winradio, 0},
        {rxw, "WiNRADIO-RXW-G39", std::nullopt, Winradio, 0},
        {l18, "Linrad_L18", std::nullopt, Linrad18, 0},
        {l18, "Linrad_L18", 4800, Linrad18, 4800},  // no memory cap for packed data
        {l18_dual, "Linrad-dual_L18", 4800, Linrad18, 4800},
        {plain, "Linrad", std::nullopt, Generic, 0},
        {plain, "Linrad", 4800, Generic, 125},
        {plain, "Linrad-dual", 4800, Generic, 125},
        {plain, "Linrad_L18x", std::nullopt, Generic, 0},  // must end in _L18
        {plain, "P22", std::nullopt, Generic, 0},
        {plain, "WiNRADIO-DDC", std::nullopt, Generic, 0},
    };
    for (const auto& c : cases) {
        auto reader = get_data_file(c.path, c.format, nullptr, c.prefetch, false, 2, 1000);
        SampleReader* r = reader.get();
        // The three casts are checked in both directions, so exactly one may succeed; deriving one
        // of these readers from another would break the test.
        EXPECT_EQ(dynamic_cast<detail::OSTRDataFile*>(r) != nullptr, c.kind == Generic) << c.format;
        EXPECT_EQ(dynamic_cast<detail::OSTRDataFile_Linrad18*>(r) != nullptr, c.kind == Linrad18) << c.format;
        EXPECT_EQ(dynamic_cast<detail::WinradioDataFile*>(r) != nullptr, c.kind == Winradio) << c.format;
        // The one-channel file opened as Linrad-dual still gives 125. Frames of 8 bytes would give
        // 62, so the frame size comes from the header and not from the name.
        EXPECT_EQ(r->prefetch_frame_count(), c.prefetch_frames) << c.format;
    }
    auto g33 = get_data_file(rxw, "WiNRADIO-RXW-G33", nullptr);
    // The same file is opened under both names, and only the name decides the block suffix size.
    // No frames are read with the second one.
    EXPECT_EQ(dynamic_cast<detail::WinradioDataFile&>(*g33).block_suffix_size, 104);
    auto g39 = get_data_file(rxw, "WiNRADIO-RXW-G39", nullptr);
    EXPECT_EQ(dynamic_cast<detail::WinradioDataFile&>(*g39).block_suffix_size, 108);
    // a file the header does not recognise cannot be opened, whatever the name says
    const auto junk = dir / "junk.raw";
    synth::write_file(junk, synth::Bytes(100, 7));
    EXPECT_THROW(get_data_file(junk, "Linrad", nullptr), OSTRFileOpenFailedException);
    EXPECT_THROW(get_data_file(junk, "Linrad_L18", nullptr), OSTRFileOpenFailedException);
}

// ---- Linrad packed 18-bit ---------------------------------------------------------------

TEST_F(ReaderTest, Linrad18PositionsAtGroups)
{
    auto one = recording(Format::Linrad, SampleKind::LINRAD_18, 1, 100);
    const auto p1 = synth::write_recording(dir / "1", one);
    detail::OSTRDataFile_Linrad18 r1(p1, std::nullopt);
    // Nine bytes hold four 18-bit values, which with one channel is two frames. Frame 5 is the
    // second of the group starting at frame 4, so the position is 2 * 9 = 18 bytes into the data
    // with one frame to skip.
    r1.seek(5);
    EXPECT_EQ(r1.file_pos, 41 + 18);
    EXPECT_EQ(r1.overhead_frames_front, 1);
    EXPECT_EQ(got(r1.read(10)), synth::expected(one.signal, SampleKind::LINRAD_18, 5, 10));
    // Frames 5 to 14 need the groups covering 4 to 15, which leaves one decoded frame too many at
    // the back. The next frame, 15, is in that same last group, so the position steps back to its
    // start at 7 * 9 = 63.
    EXPECT_EQ(r1.overhead_frames_back, 1);
    EXPECT_EQ(r1.file_pos, 41 + 63);
    EXPECT_EQ(r1.overhead_frames_front, 1);
    EXPECT_EQ(got(r1.read(10)), synth::expected(one.signal, SampleKind::LINRAD_18, 15, 10));
    r1.seek(4);
    r1.read(10);
    // The read from 4 ends at frame 14, the start of a group, so this time the same position goes
    // with nothing to skip.
    EXPECT_EQ(r1.file_pos, 41 + 63);
    EXPECT_EQ(r1.overhead_frames_front, 0);
    r1.seek(90);
    EXPECT_THROW(r1.read(11), OSTRReadBeyondFileEndException);
    // The refused read leaves the position at the group of frame 90.
    EXPECT_EQ(r1.file_pos, 41 + 45 * 9);
    EXPECT_EQ(got(r1.read(10)), synth::expected(one.signal, SampleKind::LINRAD_18, 90, 10));
    EXPECT_THROW(r1.seek(100), OSTRSeekBeyondFileEndException);

    auto two = recording(Format::Linrad, SampleKind::LINRAD_18, 2, 100);
    const auto p2 = synth::write_recording(dir / "2", two);
    detail::OSTRDataFile_Linrad18 r2(p2, std::nullopt);
    r2.seek(3);
    // With two channels a group is still two frames, but 18 bytes long. Frame 3 is the second of
    // group 1, and after four more frames, frame 7 is the second of group 3, at 54.
    EXPECT_EQ(r2.file_pos, 41 + 18);
    const Samples a = r2.read(4, "a");
    EXPECT_EQ(got(a), channel(synth::expected(two.signal, SampleKind::LINRAD_18, 3, 4), 2, 0));
    EXPECT_EQ(r2.file_pos, 41 + 54);
    EXPECT_EQ(r2.overhead_frames_front, 1);
    const Samples ab = r2.read(4, "ab");
    EXPECT_EQ(ab.rows, 4);
    EXPECT_EQ(ab.columns, 4);
    EXPECT_EQ(got(ab), synth::expected(two.signal, SampleKind::LINRAD_18, 7, 4));

    // nine zero bytes are four half steps, not 0
    auto zero = synth::linrad_header(0, 1, 33, 1, 48000);
    // Fills up with nine zero bytes after the 41-byte header: one group, so two frames of one
    // channel.
    zero.resize(41 + 9);
    synth::write_file(dir / "z.raw", zero);
    detail::OSTRDataFile_Linrad18 rz(dir / "z.raw", std::nullopt);
    rz.seek(0);
    EXPECT_EQ(got(rz.read(2)), std::vector<float>(4, 0x1.0p-26f));
    EXPECT_THROW(detail::OSTRDataFile_Linrad18(p1, std::nullopt).read(1), OSTRFileNotOpenException);
}

// ---- WiNRADiO RXW -----------------------------------------------------------------------------

TEST_F(ReaderTest, RxwBlocks)
{
    auto r = recording(Format::Rxw, SampleKind::PCM_32, 1, 1000);
    r.rxw_frames_per_block = 300;  // blocks of 300, 300, 300, 100
    const auto path = synth::write_recording(dir, r);
    detail::WinradioDataFile f("WiNRADIO-RXW-G33", path);
    ASSERT_EQ(f.frames, 1000);
    ASSERT_EQ(f.block_list.size(), 4u);
    // Block 0 has its samples at 4128 and holds 300 frames of 8 bytes. Its 104-byte suffix and the
    // 32 bytes in front of the next block's samples come between.
    EXPECT_EQ(f.block_list[1].offset, 4128 + 2400 + 104 + 32);
    EXPECT_EQ(f.block_list[3].frame_pos, 900);
    auto want = [&](std::int64_t at, std::int64_t n) { return synth::expected(r.signal, SampleKind::PCM_32, at, n); };
    // The reader stays in block 0 with no frames left instead of entering block 1, so it is the
    // next read that has to move on.
    f.seek(300);  // lands at the end of block 0
    EXPECT_EQ(f.current_block_index, 0u);
    EXPECT_EQ(f.current_block_remaining_frames, 0);
    EXPECT_EQ(got(f.read(5)), want(300, 5));
    f.seek(250);
    EXPECT_EQ(got(f.read(50)), want(250, 50));  // exactly the rest of block 0
    EXPECT_EQ(f.current_block_remaining_frames, 0);
    EXPECT_EQ(got(f.read(10)), want(300, 10));
    f.seek(299);
    // Takes the last frame of block 0, all of blocks 1 and 2, and the first frame of block 3: 1 +
    // 300 + 300 + 1 = 602.
    EXPECT_EQ(got(f.read(602, "b")), want(299, 602));  // across three blocks
    f.seek(950);
    f.seek(10);  // backwards over several blocks
    EXPECT_EQ(f.current_block_index, 0u);
    EXPECT_EQ(got(f.read(1)), want(10, 1));
    f.seek(999);
    EXPECT_EQ(got(f.read(1)), want(999, 1));
    EXPECT_THROW(f.read(1), OSTRReadBeyondFileEndException);
    EXPECT_THROW(f.seek(1000), OSTRSeekBeyondFileEndException);
    f.close();
    f.close();

    // conversion: -2^31 is -1.0, 2^30 is 0.5
    synth::Bytes bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    synth::put_u32(bytes, 4128, 0x80000000U);
    synth::put_u32(bytes, 4132, 0x40000000U);
    synth::write_file(dir / "c.rxw", bytes);
    detail::WinradioDataFile c("WiNRADIO-RXW-G33", dir / "c.rxw");
    c.seek(0);
    const Samples first = c.read(1);
    EXPECT_EQ(first.at(0, 0), -1.0f);
    EXPECT_EQ(first.at(0, 1), 0.5f);

    // a block table beyond the file is refused before anything is allocated
    auto broken = bytes;
    // Skips the 4096 bytes at the front, four blocks with 32 + 104 bytes around their samples, and
    // 1000 frames of 8 bytes, which gives 12640, just past the last block.
    const std::size_t end_block = 4096 + 4 * 136 + 1000 * 8;
    synth::put_u32(broken, end_block + 56, 0xFFFFFFF0U);
    synth::write_file(dir / "b.rxw", broken);
    EXPECT_THROW(detail::WinradioDataFile("WiNRADIO-RXW-G33", dir / "b.rxw"), OSTRFileOpenFailedException);
}

// ---- plan-driven reader of one file --------------------------------------------------------

TEST_F(ReaderTest, PlannedDataFile)
{
    auto r = recording(Format::Rcvr, SampleKind::PCM_24, 2, 1000);
    const auto path = synth::write_recording(dir, r);
    auto want = [&](std::int64_t at, std::int64_t n) { return synth::expected(r.signal, SampleKind::PCM_24, at, n); };
    // 995 + 6 is one frame past the end, and one bad window is enough to refuse the whole plan
    // before anything is read.
    EXPECT_THROW(PlannedDataFile(path, nullptr, {{0, 10}, {995, 6}}), OSTRReadBeyondFileEndException);
    EXPECT_THROW(PlannedDataFile(path, nullptr, {{0, 0}}), OSTRReadBeyondFileEndException);
    // A negative start is an invalid argument, not a read beyond the end.
    EXPECT_THROW(PlannedDataFile(path, nullptr, {{-5, 5}}), std::invalid_argument);
    try {
        // Caught by hand and not with EXPECT_THROW, because the message is checked as well.
        PlannedDataFile(path, nullptr, {});
        ADD_FAILURE() << "an empty plan was opened";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "planio_file_open: empty plan");
    }
    for (bool reuse : {false, true}) {
        PlannedDataFile f(path, nullptr, {{0, 100}, {200, 50}, {995, 5}}, 4, reuse);
        EXPECT_EQ(got(f.read(0, "ab")), want(0, 100));
        EXPECT_EQ(got(f.read(1, "ab")), want(200, 50));
        EXPECT_EQ(got(f.read(2, "ab")), want(995, 5));
        // Window 1 is read again after window 2, so windows may be repeated and taken in any
        // order; each result is copied by got before the next read.
        EXPECT_EQ(got(f.read(1, "a")), channel(want(200, 50), 2, 0));
        EXPECT_EQ(got(f.read(1, "b")), channel(want(200, 50), 2, 1));
        EXPECT_THROW(f.read(3), std::out_of_range);
        f.close();
        f.close();
        // A planned reader has no seek to open it again, so after close its reads fail.
        EXPECT_THROW(f.read(0), OSTRFileNotOpenException);
    }
}

TEST(SyntheticSignal, ImpulsesLandEveryNFramesFromTheMiddleOfTheFirst)
{
    synth::Signal s;
    s.frames = 100;
    s.impulse_every = 10;
    s.impulse_amplitude = 3.0;
    // Thirty frames cover three impulses, at 5, 15 and 25. The other frames must be zero, so a
    // default Signal may add nothing of its own.
    for (std::int64_t f = 0; f < 30; ++f)
        EXPECT_NEAR(std::abs(synth::ideal(s, f, 0)), f % 10 == 5 ? 3.0 : 0.0, 1e-12) << f;
}
