/*
 * Checks what the SdrWavHeader constructor reads from a recording's file name, header bytes, size
 * and modification time. A typical test builds bytes with synth, stores them through put() under a
 * chosen name, constructs SdrWavHeader on the path with optional JSON settings and compares the
 * public fields. Three outcomes are kept apart: a format that is set, an empty format with no
 * exception (other fields may still hold what was read), and a thrown HeaderError. Results that
 * depend on local time need a ScopedTz alive while the header is read, and those that depend on
 * the modification time need utime() after the file is written and before it is read.
 */
#include "recordings/sdr_wav_header.h"

#include "synth.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

using sdr_wav_header::HeaderError;
using sdr_wav_header::SdrWavHeader;
using sdr_wav_header::UtcTime;
using json = json_value::Json;
using namespace std::chrono;

namespace {

// Builds an expected time to the microsecond, the finest step these tests compare. The date
// becomes a day count first and the clock parts are added to it as durations, so no time zone
// enters, whatever ScopedTz is in force.
UtcTime utc(int y, int mo, int d, int h, int mi, int s, int us = 0)
{
    return UtcTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// Settings that read the wall-clock time in a file name as UTC and leave the frame count to the
// header. Tests that pass no settings get local time instead: in NameRules 19:22:33 then means
// 17:22:33 UTC.
const json kUtc = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", false}};

// Silence serves as sample data because these tests compare header facts and byte counts, not
// sample values.
synth::Bytes zeros(std::size_t n) { return synth::Bytes(n, 0); }

// Fixture whose files live below `dir`, the folder supplied by TempDirTest. Several tests write
// one name again and again, so a header must be constructed before the next put() to the same
// name.
class HeaderTest : public TempDirTest {
protected:
    // Writes `bytes` under `name` and returns the full path. The name is part of the test input,
    // since its ending, its text and even its parent folder can decide how the file is read.
    // Writing also renews the modification time, so a utime() call has to follow put().
    std::filesystem::path put(const std::string& name, const synth::Bytes& bytes)
    {
        auto p = dir / name;
        // Names such as 2023_06_29/19-22-33_1000000Hz.wav carry a folder that must exist before
        // the file can be written. A folder that is already there is no error.
        std::filesystem::create_directories(p.parent_path());
        synth::write_file(p, bytes);
        return p;
    }
    // A two-channel (one I/Q channel) 16-bit WAV of 1000 frames at `rate`.
    synth::Bytes wav(std::vector<std::pair<std::string, synth::Bytes>> chunks, std::int64_t rate = 48000, bool rf64 = false,
                     int channels = 2)
    {
        synth::WavParts parts;
        parts.rf64 = rf64;
        parts.sample_rate = rate;
        parts.channels = channels;
        parts.chunks = std::move(chunks);
        // The byte count follows the channel count so that the length stays at 1000 frames: 1000 *
        // 2 * 2 = 4000 bytes for two channels, 2000 bytes for one.
        parts.data = zeros(1000 * 2 * channels);
        return synth::wav_bytes(parts);
    }
};

}  // namespace

// ---- record and detection ----------------------------------------------------

TEST_F(HeaderTest, MissingFileFails)
{
    // A missing file surfaces as the filesystem's own exception, not as HeaderError, so a caller
    // can tell "not there" from "malformed".
    EXPECT_THROW(SdrWavHeader(dir / "nothing.wav"), std::filesystem::filesystem_error);
}

// Stores the same valid bytes under two names. The ending is matched without regard to case, so
// CAPS.WAV is parsed, while x.wav.bak ends in .bak and its contents are not interpreted.
TEST_F(HeaderTest, EndingDecidesTheParser)
{
    const auto body = wav({{"rcvr", synth::rcvr_chunk_body(1000000, 3, 0)}});
    EXPECT_EQ(SdrWavHeader(put("CAPS.WAV", body)).format, "Perseus SDR");
    const SdrWavHeader other(put("x.wav.bak", body));
    EXPECT_FALSE(other.format);
    // The fields of an uninterpreted file differ in how they say "nothing": the duration is a
    // plain 0.0 and the I/Q channel count is 1, whereas the frame count is an empty optional. The
    // file size is filled in regardless.
    EXPECT_EQ(other.duration_seconds, 0.0);
    EXPECT_EQ(other.file_size_bytes, static_cast<std::int64_t>(body.size()));
    EXPECT_FALSE(other.frames);
    EXPECT_EQ(other.num_iq_channels, 1);
}

TEST_F(HeaderTest, DurationIsRoundedToHundredths)
{
    // 1000 frames of 16-bit one-channel I/Q at 3 samples per second
    const SdrWavHeader h(put("iq_pcm16_sr3_dt20240315-180000z.raw", zeros(4000)));
    // The name gives 16-bit values and no channel field, so a frame is 2 values of 2 bytes: 4000 /
    // 4 = 1000 frames. At 3 per second that is 333.333... seconds, kept as 333.33.
    EXPECT_EQ(h.frames, 1000);
    EXPECT_DOUBLE_EQ(h.duration_seconds, 333.33);
    EXPECT_EQ(h.bytes_per_datavalue, 2);
}

// ---- WAV and RF64 --------------------------------------------------------------

TEST_F(HeaderTest, RcvrChunkWinsOverFormatChunk)
{
    // The receiver chunk carries centre 7200000, rate index 3 and the Unix time 1710525600, which
    // is 2024-03-15 18:00:00 UTC. The format chunk says 48000 Hz, so the expected 1000000 can come
    // from the index alone: 125000 * 2^3.
    const auto body = wav({{"rcvr", synth::rcvr_chunk_body(7200000, 3, 1710525600)}});
    const SdrWavHeader h(put("a.wav", body));
    EXPECT_EQ(h.format, "Perseus SDR");
    EXPECT_EQ(h.sampling_rate_hz, 1000000);
    EXPECT_EQ(h.center_frequency_hz, 7200000);
    EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0));
    EXPECT_EQ(h.data_start_pos, 12 + 24 + 20 + 8);  // fmt (8+16), rcvr (8+12), data header
    EXPECT_EQ(h.frames, 1000);
    EXPECT_EQ(h.subtype, "PCM_16");
    EXPECT_EQ(h.bytes_per_datavalue, 2);
    EXPECT_EQ(h.num_iq_channels, 1);
}

// The rate is 125000 doubled once per index step, so index 4 gives 2000000 and index 11 gives
// 256000000. The format chunk matters in the 1600000 Hz case, where index 5 is read as Jaguar at
// that rate instead of Perseus at 4000000.
TEST_F(HeaderTest, RcvrRateIndexTable)
{
    struct Case { std::uint32_t index; std::int64_t fmt_rate; const char* format; std::int64_t rate; };
    const Case cases[] = {
        {0, 48000, "Perseus SDR", 125000},    {4, 48000, "Perseus SDR", 2000000},
        {5, 1600000, "Jaguar", 1600000},      {5, 48000, "Perseus SDR", 4000000},
        {11, 48000, "Perseus SDR", 256000000},
    };
    for (const auto& c : cases) {
        const SdrWavHeader h(put("r.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, c.index, 0)}}, c.fmt_rate)));
        EXPECT_EQ(h.format, c.format) << c.index;
        EXPECT_EQ(h.sampling_rate_hz, c.rate) << c.index;
        EXPECT_EQ(h.datetimeutc, utc(1970, 1, 1, 0, 0, 0));
    }
    // a rate beyond 64 bits, and a receiver chunk in a one-channel file, are not recordings
    EXPECT_FALSE(SdrWavHeader(put("r.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, 47, 0)}}))).format);
    // The last argument makes the WAV one-channel. Index 3 is valid in itself, so it is the
    // missing second channel that leaves the file unrecognised. Index 47 above fails for its size:
    // 125000 * 2^47 is about 1.76e19, more than the 9.2e18 a signed 64-bit number can hold.
    EXPECT_FALSE(SdrWavHeader(put("r.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, 3, 0)}}, 48000, false, 1))).format);
}

// Shows that a known receiver chunk is enough for a format even if the sample encoding has no
// fixed width to report. The format tag overrides the 8-bit kind, and the 200 data bytes still
// make 100 frames of two one-byte values.
TEST_F(HeaderTest, SubtypeWithoutByteWidthKeepsTheFormat)
{
    synth::WavParts parts;
    parts.kind = synth::SampleKind::PCM_U8;
    parts.format_tag = 6;  // A-law
    parts.chunks = {{"rcvr", synth::rcvr_chunk_body(1, 3, 0)}};
    parts.data = zeros(200);
    const SdrWavHeader h(put("alaw.wav", synth::wav_bytes(parts)));
    EXPECT_EQ(h.format, "Perseus SDR");
    EXPECT_EQ(h.subtype, "ALAW");
    EXPECT_FALSE(h.bytes_per_datavalue);
    EXPECT_EQ(h.frames, 100);
    // its length cannot come from the file size
    const json ignore = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", true}};
    // Reads the file written above once more, now asking for the length from the file size. That
    // needs bytes per value, which this subtype does not have, so the request is refused instead
    // of answered with a guess.
    EXPECT_THROW(SdrWavHeader(dir / "alaw.wav", ignore), HeaderError);
}

TEST_F(HeaderTest, Rf64IsWalkedLikeRiff)
{
    const SdrWavHeader h(put("b.wav", wav({{"rcvr", synth::rcvr_chunk_body(1000000, 3, 0)}}, 48000, true)));
    EXPECT_EQ(h.format, "Perseus SDR");
    EXPECT_EQ(h.frames, 1000);
    // RF64 puts a 36-byte chunk (8 bytes of header, 28 of body) in front of the format chunk. The
    // data therefore starts at 100, against 64 for the same chunks in RIFF.
    EXPECT_EQ(h.data_start_pos, 12 + 36 + 24 + 20 + 8);
}

// Separates two kinds of incomplete file: one that libsndfile will not open, which throws, and one
// that it opens but whose chunk walk runs out of file, which yields an object without a format.
TEST_F(HeaderTest, FileEndingInsideItsChunksIsNotRecognised)
{
    // Cut before its data chunk, libsndfile refuses the file outright.
    const auto full = wav({{"rcvr", synth::rcvr_chunk_body(1000000, 3, 0)}});
    // The first cut, at byte 39, falls three bytes into the header of the receiver chunk; the
    // second, at byte 50, falls six bytes into its body.
    for (std::size_t cut : {12 + 24 + 3, 12 + 24 + 8 + 6}) {
        const synth::Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(SdrWavHeader(put("cut.wav", part)), HeaderError) << cut;
    }
    // A chunk that libsndfile reads with a pad byte puts the walk (which skips
    // no pad byte) on a header whose size runs past the end: not readable yet.
    auto padded = wav({{"rcvr", synth::rcvr_chunk_body(1000000, 3, 0)}, {"junk", zeros(4)}});
    // Offset 60 is the size field of "junk", changed from 4 to 3 while its four bytes stay in
    // place. The walk then lands at 67, one byte before "data", and takes the size from 'a' and
    // the first three bytes of 4000: 61 A0 0F 00, or 1024097. That is far beyond the end of a file
    // of about 4 kB.
    synth::put_u32(padded, 12 + 24 + 20 + 4, 3);
    const SdrWavHeader h(put("pad.wav", padded));
    EXPECT_FALSE(h.format);
    EXPECT_FALSE(h.frames);
    EXPECT_FALSE(h.data_start_pos);
    EXPECT_EQ(h.center_frequency_hz, 1000000);  // set before the walk stopped
}

// Covers the XML form in its plain shape. The date is written day first, and the centre and rate
// come from the attributes, not from the 48000 Hz of the format chunk.
TEST_F(HeaderTest, XmlAuxi)
{
    for (int bits : {16, 32}) {
        const SdrWavHeader h(put("s.wav", wav({{"auxi", synth::auxi_xml_body(6070000, 500000, "29-06-2023 19:22:33", bits)}})));
        EXPECT_EQ(h.format, "SDR Console");
        EXPECT_EQ(h.center_frequency_hz, 6070000);
        EXPECT_EQ(h.sampling_rate_hz, 500000);
        EXPECT_EQ(h.datetimeutc, utc(2023, 6, 29, 19, 22, 33));
        // 3.0517578125e-05 is 1/32768. The bit depth that decides it is the one stated in the XML:
        // the WAV itself holds the same 16-bit samples in both rounds of the loop.
        EXPECT_EQ(h.scale_factor, bits == 32 ? 3.0517578125e-05 : 1.0);
    }
    // exactly the 42 bytes of the XML declaration is not the XML form
    auto decl = synth::auxi_xml_body(1, 1, "", 16);
    decl.resize(42);
    EXPECT_FALSE(SdrWavHeader(put("s.wav", wav({{"auxi", decl}}))).format);
    // an XML form without an attribute is malformed
    auto bad = synth::auxi_xml_body(1, 1, "29-06-2023 19:22:33", 16);
    // The first 120 bytes are long enough to count as the XML form but end before the needed
    // attributes. That makes the chunk malformed and throws, unlike the 42-byte case, which is
    // merely not recognised.
    EXPECT_THROW(SdrWavHeader(put("s.wav", wav({{"auxi", synth::Bytes(bad.begin(), bad.begin() + 120)}}))), HeaderError);
}

// The chunk read as XML: each attribute from the first element that carries
// it, entities decoded, either quote; junk around and between the elements
// (text that is no XML, NULs, a broken tag) passed over.
TEST_F(HeaderTest, XmlAuxiAsXml)
{
    // Holds the needed attributes except UTC, so a case can place the date in the same element, in
    // another one, twice or nowhere.
    const std::string rest = " SampleRate=\"500000\" BitsPerSample=\"16\" RadioCenterFreq=\"6070000\"";
    const std::string tail = std::string("</SDR-XML-Root>\n") + std::string(40, '\0');
    // One XML text and its expected result. An empty `date` switches the case to the refusal
    // branch, where `refusal` is looked for inside the message. The members are filled in order,
    // so a case with its own centre has to spell out the empty refusal first.
    struct Case {
        const char* what;
        std::string xml;
        std::optional<UtcTime> date;  // none: malformed, with this message
        const char* refusal = "";
        std::int64_t centre = 6070000;
    };
    // Two dates tell which element supplied UTC: the cases that offer both expect one of them and
    // would fail if the other were taken.
    const UtcTime june = utc(2023, 6, 29, 19, 22, 33), february = utc(2023, 2, 1, 3, 4, 5);
    // Decoding comes before number parsing, so "5&#48;0000" reads as 500000 and "&#55;" as 7. A
    // tag that is no proper XML loses its attributes together, which is why the unquoted UTC is
    // reported as lacking RadioCenterFreq. A tab or line end in a value turns into one blank but
    // is not trimmed: "19:22:33\t"-like endings leave "33 " as the seconds, and a leading blank
    // leaves " 29" as the day. Attribute names must match in case, so `utc` does not stand in for
    // UTC.
    const Case cases[] = {
        {"as written", "\n<SDR-XML-Root><Definition" + rest + " UTC=\"29-06-2023 19:22:33\"></Definition>" + tail, june},
        {"single quotes", "<Definition SampleRate='500000' BitsPerSample='16' RadioCenterFreq='6070000' "
                          "UTC='29-06-2023 19:22:33'/>", june},
        {"a double quote in single quotes", "<D Note='say \"hi\" &amp; go'" + rest + " UTC='29-06-2023 19:22:33'/>", june},
        {"entities", "<D SampleRate=\"5&#48;0000\" BitsPerSample=\"16\" RadioCenterFreq=\"&#x36;070000\" "
                     "UTC=\"29&#x2D;06-2023&#32;19:22:33\" Name=\"&lt;&gt;&apos;&quot;\"/>", june},
        {"an entity in the centre", "<D" + rest.substr(0, rest.find(" RadioCenterFreq")) + " RadioCenterFreq=\"&#55;\" "
                                    "UTC=\"29-06-2023 19:22:33\"/>", june, "", 7},
        {"junk before", "\n#!junk < > \x01<?pi?><!-- no --></x><Definition" + rest + " UTC=\"29-06-2023 19:22:33\">", june},
        {"junk after", "<Definition" + rest + " UTC=\"29-06-2023 19:22:33\"/>" + tail + "\x01 more <junk", june},
        {"spread over two elements", "<A UTC=\"29-06-2023 19:22:33\"/>\x02<B" + rest + "/>", june},
        {"the first element wins", "<A UTC=\"01-02-2023 03:04:05\"/><B" + rest + " UTC=\"29-06-2023 19:22:33\"/>", february},
        {"a broken tag is passed over", "<A UTC=\"29-06-2023 19:22:33\" <B" + rest + " UTC=\"01-02-2023 03:04:05\">", february},
        {"an attribute twice is no XML", "<A UTC=\"29-06-2023 19:22:33\" UTC=\"x\"/><B" + rest + " UTC=\"01-02-2023 03:04:05\">",
         february},
        {"an undeclared entity is no XML", "<A UTC=\"29-06-2023&nbsp;19:22:33\"/><B" + rest + " UTC=\"01-02-2023 03:04:05\">",
         february},
        {"an unquoted value is no XML", "<Definition" + rest + " UTC=29-06-2023>", std::nullopt,
         "lacks RadioCenterFreq"},
        {"a line end in a value is a blank", "<Definition" + rest + " UTC=\"29-06-2023\n19:22:33\"/>", june},
        {"so is a tab", "<Definition" + rest + " UTC=\"29-06-2023\t19:22:33 \"/>", std::nullopt,
         "XML auxi UTC is not a whole number: 33 "},
        {"the value stands in its quotes", "<Definition" + rest + " UTC=\" 29-06-2023 19:22:33\"/>", std::nullopt,
         "XML auxi UTC is not a whole number:  29"},
        {"no closing quote", "<Definition" + rest + " UTC=\"" + std::string(60000, '1'), std::nullopt,
         "lacks RadioCenterFreq"},
        {"no end of the tag", "<Definition" + rest + " UTC=\"29-06-2023 19:22:33\"", std::nullopt,
         "lacks RadioCenterFreq"},
        {"no UTC", "<Definition" + rest + " UTC2=\"29-06-2023 19:22:33\"/><E utc=\"1-1-2000 0:0:0\"/>", std::nullopt,
         "lacks UTC"},
    };
    for (const auto& c : cases) {
        const auto path = put("x.wav", wav({{"auxi", synth::auxi_xml_text(c.xml)}}));
        if (!c.date) {
            try {
                // The braces matter: `SdrWavHeader(path);` as a statement would declare a new
                // variable called path instead of reading the file.
                SdrWavHeader{path};
                // Reached if the constructor returns normally. Without it a malformed text that
                // was read after all would pass unnoticed.
                ADD_FAILURE() << c.what << ": read";
            } catch (const HeaderError& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
            }
            continue;
        }
        const SdrWavHeader h(path);
        EXPECT_EQ(h.format, "SDR Console") << c.what;
        EXPECT_EQ(h.datetimeutc, c.date) << c.what;
        EXPECT_EQ(h.center_frequency_hz, c.centre) << c.what;
        EXPECT_EQ(h.sampling_rate_hz, 500000) << c.what;
    }
}

// The date splits at the first separators in turn.
TEST_F(HeaderTest, XmlAuxiDate)
{
    // As in XmlAuxiAsXml, the other attributes are held valid, so a refusal can be put down to the
    // date text.
    const std::string rest = " SampleRate=\"500000\" BitsPerSample=\"16\" RadioCenterFreq=\"6070000\"";
    // The day ends at the first dash, the month at the second, the year at the first blank, the
    // hour and minute at the next colons, and the seconds take the rest. "+1-+2-2023 -0:4:5" thus
    // gives 1, 2, 2023, 0, 4 and 5. A surplus separator stays inside a part and makes it no whole
    // number.
    const struct {
        std::string utc;
        std::optional<UtcTime> date;  // none: malformed
    } cases[] = {
        {"29-06-2023 19:22:33", utc(2023, 6, 29, 19, 22, 33)},
        {"+1-+2-2023 -0:4:5", utc(2023, 2, 1, 0, 4, 5)},  // parts may carry a sign
        {"29-06-2023 19:22:33:44", std::nullopt},         // the seconds part is "33:44"
        {"29-06-2023-1 19:22:33", std::nullopt},          // the year part is "2023-1"
        {"29-06-2023  19:22:33", std::nullopt},           // the hour part is " 19"
        {"", std::nullopt},
        {std::string(4000, '-'), std::nullopt},  // was cubic in the dashes
    };
    for (const auto& c : cases) {
        const auto path = put("x.wav", wav({{"auxi", synth::auxi_xml_text("\n<Definition" + rest + " UTC=\"" + c.utc + "\">")}}));
        // Shortens the label, because one of the inputs is 4000 dashes long and would flood a
        // failure message.
        const std::string label = c.utc.substr(0, 40);
        if (!c.date) {
            EXPECT_THROW(SdrWavHeader{path}, HeaderError) << label;
            continue;
        }
        const SdrWavHeader h(path);
        EXPECT_EQ(h.format, "SDR Console") << label;
        EXPECT_EQ(h.datetimeutc, c.date) << label;
    }
}

// A number that is well formed but too large is treated differently from text that is no number:
// the file is left unrecognised and nothing is thrown. The rule is tried on an attribute that is a
// number and on the year inside the date.
TEST_F(HeaderTest, XmlAuxiNumbersBeyond64BitsLeaveTheFileUnrecognised)
{
    // In UTF-16 these digits take about 120 kB, well below the size that HugeXmlAuxiIsIgnored
    // finds passed over, so the text is really parsed.
    const std::string digits(60000, '7');
    for (const std::string& xml :
         {"\n<D RadioCenterFreq=\"" + digits + "\" SampleRate=\"1\" UTC=\"1-1-2000 0:0:0\" BitsPerSample=\"16\">",
          "\n<D RadioCenterFreq=\"1\" SampleRate=\"1\" UTC=\"1-1-" + digits + " 0:0:0\" BitsPerSample=\"16\">"}) {
        const SdrWavHeader h(put("x.wav", wav({{"auxi", synth::auxi_xml_text(xml)}})));
        EXPECT_FALSE(h.format);
    }
}

// An XML chunk of (1 << 20) + 2 bytes is skipped, not refused, although it begins with the same
// valid attributes as in XmlAuxi.
TEST_F(HeaderTest, HugeXmlAuxiIsIgnored)
{
    auto body = synth::auxi_xml_body(6070000, 500000, "29-06-2023 19:22:33", 16);
    body.resize((1 << 20) + 2, ' ');
    const SdrWavHeader h(put("big.wav", wav({{"auxi", body}})));
    EXPECT_FALSE(h.format);
    // The data position shows that the walk stepped over the big chunk and went on to "data": 12 +
    // 24 + 8 + 1048578 + 8 = 1048630.
    EXPECT_EQ(h.data_start_pos, 12 + 24 + 8 + static_cast<std::int64_t>(body.size()) + 8);
}

// The size of the chunk selects the fixed layout: 164 bytes for WinRad, 72 for SpectraVue.
TEST_F(HeaderTest, FixedAuxiForms)
{
    struct Case { std::size_t size; int year; const char* format; };
    // The 164-byte form depends on its year: 2001 is accepted, 2000 and 3000 are not. The 72-byte
    // form has no such lower bound at 2001, as 1990 shows.
    const Case cases[] = {{164, 2001, "WinRad"}, {164, 2000, nullptr}, {164, 3000, nullptr},
                          {72, 1990, "SpectraVue"}, {72, 2024, "SpectraVue"}};
    for (const auto& c : cases) {
        const SdrWavHeader h(put("w.wav", wav({{"auxi", synth::auxi_fixed_body(c.size, c.year, 6, 29, 19, 22, 33, 250, 909000)}})));
        // Checked ahead of the format because the centre is kept even if the year rules the file
        // out.
        EXPECT_EQ(h.center_frequency_hz, 909000) << c.size << " " << c.year;
        if (!c.format) {
            EXPECT_FALSE(h.format) << c.year;
            continue;
        }
        EXPECT_EQ(h.format, c.format);
        // The chunk stores milliseconds, so 250 becomes 250000 microseconds.
        EXPECT_EQ(h.datetimeutc, utc(c.year, 6, 29, 19, 22, 33, 250000));
    }
    // month 13 is no date
    EXPECT_FALSE(SdrWavHeader(put("w.wav", wav({{"auxi", synth::auxi_fixed_body(72, 2020, 13, 1, 0, 0, 0, 0, 1)}}))).format);
    // another auxi size ends the walk unrecognised
    EXPECT_FALSE(SdrWavHeader(put("w.wav", wav({{"auxi", zeros(100)}}))).format);
}

// With this master size the 164-byte form takes its length from the end of the file and disregards
// the data chunk's own size.
TEST_F(HeaderTest, WinRadLengthFromFileSizeWhenMasterSizeIsFFFFFFF8)
{
    // The extra "elad" chunk stands between the receiver chunk and the data, so the start of the
    // samples has to be found by walking and cannot be assumed.
    synth::WavParts parts;
    parts.master_size = 0xFFFFFFF8U;
    parts.chunks = {{"auxi", synth::auxi_fixed_body(164, 2020, 1, 2, 3, 4, 5, 0, 1000)}, {"elad", zeros(6)}};
    parts.data = zeros(4 * 300);
    auto bytes = synth::wav_bytes(parts);
    // The size field is the four bytes directly before the 1200 data bytes. With 0 written there,
    // the 300 frames expected below can only be 1200 / 4.
    synth::put_u32(bytes, bytes.size() - 1200 - 4, 0);  // data size says nothing
    const SdrWavHeader h(put("w.wav", bytes));
    EXPECT_EQ(h.format, "WinRad");
    EXPECT_EQ(h.frames, 300);
    // One more byte leaves 1201, which is no whole number of 4-byte frames, and the file is then
    // not recognised. Compare IgnoreHeaderLengthTakesFramesFromSize, where a remainder is simply
    // dropped.
    bytes.push_back(0);
    EXPECT_FALSE(SdrWavHeader(put("w.wav", bytes)).format);
}

// Both chunks are valid by themselves: the first would give Perseus at 1000000 Hz and centre 1.
// The order in the file decides, so the walk must not stop at the first receiver chunk it
// understands.
TEST_F(HeaderTest, LaterReceiverChunkOverridesEarlier)
{
    const SdrWavHeader h(put("m.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, 3, 0)},
                                          {"auxi", synth::auxi_xml_body(6070000, 192000, "01-02-2023 03:04:05", 16)}})));
    EXPECT_EQ(h.format, "SDR Console");
    EXPECT_EQ(h.sampling_rate_hz, 192000);
    EXPECT_EQ(h.center_frequency_hz, 6070000);
}

TEST_F(HeaderTest, IgnoreHeaderLengthTakesFramesFromSize)
{
    synth::WavParts parts;
    parts.chunks = {{"rcvr", synth::rcvr_chunk_body(1, 3, 0)}};
    // 43 bytes hold ten 4-byte frames and a remainder of 3, so the expected 10 also shows that the
    // division rounds down.
    parts.data = zeros(4 * 10 + 3);
    auto bytes = synth::wav_bytes(parts);
    synth::put_u32(bytes, bytes.size() - 43 - 4, 0);  // header states 0 frames
    const auto path = put("p.wav", bytes);
    const json ignore = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", true}};
    // The same file is read under both settings, so the difference between 10 and 0 comes from the
    // flag alone.
    EXPECT_EQ(SdrWavHeader(path, ignore).frames, 10);
    EXPECT_EQ(SdrWavHeader(path, kUtc).frames, 0);
}

// Runs plain WAVs without a receiver chunk through the name rules. Leaving the settings out means
// local time, except that the Z in the SDRSharp names fixes UTC under either setting. The number
// needs its "Hz": baseband_1000000_ is not recognised.
TEST_F(HeaderTest, NameRules)
{
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");  // two hours ahead in summer
    struct Case {
        std::string name;
        json settings;
        const char* format;
        UtcTime start;
        const char* info;
    };
    const Case cases[] = {
        {"baseband_1000000Hz_19-22-33_29-06-2023.wav", json(), "SDR++", utc(2023, 6, 29, 17, 22, 33), ""},
        {"baseband_1000000Hz_19-22-33_29-06-2023.wav", kUtc, "SDR++", utc(2023, 6, 29, 19, 22, 33), ""},
        {"baseband_1000000_19-22-33_29-06-2023.wav", kUtc, nullptr, {}, ""},
        {"sdrconnect_iq_20230629_192233_1000000Hz.wav", kUtc, "SDRconnect", utc(2023, 6, 29, 19, 22, 33), ""},
        {"sdrconnect_iq_20230629_192233_1000000Hz.wav", json(), "SDRconnect", utc(2023, 6, 29, 17, 22, 33), ""},
        {"SDRSharp_20230629_192233Z_1000000Hz_IQ.wav", json(), "SDR#", utc(2023, 6, 29, 19, 22, 33), "old format?"},
        {"SDRSharp_20230629_192233Z_1000000Hz_IQ.wav", kUtc, "SDR#", utc(2023, 6, 29, 19, 22, 33), "old format?"},
        {"2023_06_29/19-22-33_1000000Hz.wav", kUtc, "SDR#", utc(2023, 6, 29, 19, 22, 33), "date from filename & path"},
        {"music.wav", kUtc, nullptr, {}, ""},
    };
    for (const auto& c : cases) {
        const SdrWavHeader h(put(c.name, wav({})), c.settings);
        EXPECT_EQ(h.format.has_value(), c.format != nullptr) << c.name;
        // An unrecognised name has no further expectations; the start in its table row is just a
        // filler.
        if (!c.format) continue;
        EXPECT_EQ(h.format, c.format) << c.name;
        EXPECT_EQ(h.center_frequency_hz, 1000000) << c.name;
        EXPECT_EQ(h.datetimeutc, c.start) << c.name;
        EXPECT_EQ(h.info, c.info) << c.name;
        EXPECT_EQ(h.frames, 1000) << c.name;
    }
    // local time-only names take the offset in force at the modification time
    const auto path = put("2023_06_29/19-22-33_1000000Hz.wav", wav({}));
    const struct utimbuf summer{1688068800, 1688068800};  // 2023-06-29 20:00 UTC
    // A fatal check, since the expectation after it would mean nothing with the wrong modification
    // time.
    ASSERT_EQ(utime(path.c_str(), &summer), 0);
    EXPECT_EQ(SdrWavHeader(path).datetimeutc, utc(2023, 6, 29, 17, 22, 33));
    const struct utimbuf winter{1703851200, 1703851200};  // 2023-12-29 12:00 UTC
    ASSERT_EQ(utime(path.c_str(), &winter), 0);
    // The date stays 29 June, but the December modification time brings the winter offset of one
    // hour: 19:22:33 becomes 18:22:33 instead of 17:22:33.
    EXPECT_EQ(SdrWavHeader(path).datetimeutc, utc(2023, 6, 29, 18, 22, 33));
    // a map without the time mode is malformed input for the name rules
    EXPECT_THROW(SdrWavHeader(put("baseband_1Hz_19-22-33_29-06-2023.wav", wav({})), json::object()), HeaderError);
}

// Neither folder name is a full year_month_day, so the date has to come from the modification
// time. The `info` text tells this apart from the "date from filename & path" case in NameRules.
TEST_F(HeaderTest, TimeOnlyNameTakesItsDateFromTheModificationTime)
{
    // With a zone equal to UTC the calendar day of the modification time is the same in local time
    // and in UTC.
    ScopedTz tz("UTC0");
    for (const char* folder : {"recordings", "2023_06"}) {
        const auto path = put(std::string(folder) + "/19-22-33_1000000Hz.wav", wav({}, 1000));  // 1 s long
        const struct utimbuf t{1710525600, 1710525600};  // 2024-03-15 18:00:00
        ASSERT_EQ(utime(path.c_str(), &t), 0);
        const SdrWavHeader h(path, kUtc);
        EXPECT_EQ(h.format, "SDR#");
        EXPECT_EQ(h.info, "date from filename");
        // The name keeps the clock time and the modification time gives just the day, even though
        // 19:22:33 lies after the 18:00:00 at which the file was last changed.
        EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 19, 22, 33));
    }
}

// The name alone would be read as SDR++ at 5 Hz. A receiver chunk that was understood takes
// precedence, so its centre of 9 stays.
TEST_F(HeaderTest, ReceiverChunkKeepsItsValuesOverTheName)
{
    const SdrWavHeader h(put("baseband_5Hz_19-22-33_29-06-2023.wav", wav({{"rcvr", synth::rcvr_chunk_body(9, 3, 0)}})), kUtc);
    EXPECT_EQ(h.format, "Perseus SDR");
    EXPECT_EQ(h.center_frequency_hz, 9);
}

// ---- raw files -----------------------------------------------------------------

TEST_F(HeaderTest, LinradFlagsTable)
{
    struct Case { std::uint32_t flags; const char* subtype; const char* format; std::int64_t frames; };
    // A raw file has no stated length, so frames are whole units of the 4003 bytes behind the
    // header: 4003 / 4 = 1000 for 16 bits, 4003 / 6 = 667 for 24 bits, 4003 / 8 = 500 for floats.
    // The 18-bit form packs two frames into 9 bytes, so 4003 / 9 = 444 groups give 888 frames,
    // although 4.5 bytes per frame would suggest 889.
    const Case cases[] = {
        {36, "PCM_16", "Linrad", 1000},      {45, "PCM_24", "Linrad", 667},
        {33, "LINRAD_18", "Linrad_L18", 888}, {100, "FLOAT", "Linrad", 500},
        {200, "PCM_16", "Linrad", 1000},     {44, "PCM_U8", "Linrad", 2001},
        {128, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        auto bytes = synth::linrad_header(1710525600.5, 7.2, c.flags, 1, 96000);
        // 41 bytes is the header; the odd 4003 behind it leaves a remainder for the wider sample
        // kinds.
        bytes.resize(41 + 4003);
        const SdrWavHeader h(put("l.raw", bytes));
        EXPECT_EQ(h.format.has_value(), c.format != nullptr) << c.flags;
        // Position, start and centre are compared before the format is looked at, because they are
        // set for the unrecognised flags 128 too.
        EXPECT_EQ(h.data_start_pos, 41);
        EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0, 500000));
        EXPECT_EQ(h.center_frequency_hz, 7200000);
        if (!c.format) continue;
        EXPECT_EQ(h.format, c.format) << c.flags;
        EXPECT_EQ(h.subtype, c.subtype) << c.flags;
        EXPECT_EQ(h.frames, c.frames) << c.flags;
        EXPECT_EQ(h.sampling_rate_hz, 96000);
    }
}

TEST_F(HeaderTest, LinradChannelsAndLength)
{
    struct Case { std::uint32_t flags; std::uint32_t channels; std::size_t data; const char* format; int nch; std::int64_t frames; };
    // Two channels count as dual and halve the frames: 8000 / 8 = 1000. A count of 3 is read as
    // one channel, giving 8000 / 4 = 2000. In the 18-bit form a dual frame fills 9 bytes, so 67
    // bytes hold 7 frames, while one channel gets two frames from each 9, so 71 bytes hold 14. A
    // header without samples is a valid recording of 0 frames.
    const Case cases[] = {
        {36, 2, 8000, "Linrad-dual", 2, 1000}, {36, 3, 8000, "Linrad", 1, 2000},
        {33, 2, 9 * 7 + 4, "Linrad-dual_L18", 2, 7}, {33, 1, 9 * 7 + 8, "Linrad_L18", 1, 14},
        {36, 1, 0, "Linrad", 1, 0},
    };
    for (const auto& c : cases) {
        auto bytes = synth::linrad_header(0, 1, c.flags, c.channels, 48000);
        bytes.resize(41 + c.data);
        const SdrWavHeader h(put("l.raw", bytes));
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.num_iq_channels, c.nch);
        EXPECT_EQ(h.frames, c.frames);
        EXPECT_EQ(h.duration_seconds, c.data == 0 ? 0.0 : h.duration_seconds);
    }
}

// A plain cast to an integer would cut the product to 1000999. The P22 test expects such a cut for
// its centre, so the two formats must not share one conversion.
TEST_F(HeaderTest, LinradCentreIsRoundedToTheNearestHertz)
{
    // 1.001 MHz times 1e6 is 1000999.9999999999
    EXPECT_EQ(SdrWavHeader(put("l.raw", synth::linrad_header(0, 1.001, 36, 1, 48000))).center_frequency_hz, 1001000);
}

// Raw files have no distinctive ending, so bytes that make no sense as a Linrad header mean "not a
// recording" and do not throw. This covers times and centres that are not numbers or far too
// large, a rate of 0, a header cut at 30 of its 41 bytes, and an empty file.
TEST_F(HeaderTest, LinradNonsenseAndShortFilesAreUnrecognised)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto good = synth::linrad_header(0, 1, 36, 1, 48000);
    const synth::Bytes cases[] = {
        synth::linrad_header(nan, 1, 36, 1, 48000),
        synth::linrad_header(1e300, 1, 36, 1, 48000),
        synth::linrad_header(0, nan, 36, 1, 48000),
        synth::linrad_header(0, 1e30, 36, 1, 48000),
        synth::linrad_header(0, 1, 36, 1, 0),
        synth::Bytes(good.begin(), good.begin() + 30),
        synth::Bytes{0xFF, 0xFF},
        synth::Bytes{},
    };
    for (const auto& bytes : cases) {
        const SdrWavHeader h(put("n.raw", bytes));
        EXPECT_FALSE(h.format);
        EXPECT_EQ(h.duration_seconds, 0.0);
    }
    EXPECT_FALSE(SdrWavHeader(put("n.raw", synth::Bytes(100, 7))).format);  // no marker
}

// A gqrx name supplies time, centre and rate, and the contents are taken as float I/Q from byte 0.
// The 805 bytes hold 100 frames of 8 bytes, with 5 left over.
TEST_F(HeaderTest, GqrxName)
{
    ScopedTz tz("EST5");
    const std::string name = "gqrx_20240315_180000_7200000_2000000_fc.raw";
    const SdrWavHeader u(put(name, zeros(8 * 100 + 5)), kUtc);
    EXPECT_EQ(u.format, "raw_iq");
    EXPECT_EQ(u.datetimeutc, utc(2024, 3, 15, 18, 0, 0));
    EXPECT_EQ(u.center_frequency_hz, 7200000);
    EXPECT_EQ(u.sampling_rate_hz, 2000000);
    EXPECT_EQ(u.frames, 100);
    EXPECT_EQ(u.subtype, "FLOAT");
    EXPECT_EQ(u.data_start_pos, 0);
    // Reads the same file without settings. In the EST5 zone, five hours behind UTC, 18:00 on the
    // clock is 23:00 UTC.
    EXPECT_EQ(SdrWavHeader(dir / name).datetimeutc, utc(2024, 3, 15, 23, 0, 0));
    // Once a name counts as gqrx, a missing rate or a centre such as 72x is malformed and throws,
    // where a Linrad header that makes no sense is just not recognised.
    EXPECT_THROW(SdrWavHeader(put("gqrx_20240315_180000_7200000.raw", zeros(8))), HeaderError);
    EXPECT_THROW(SdrWavHeader(put("gqrx_20240315_180000_72x_48000.raw", zeros(8))), HeaderError);
    // a Linrad header under a gqrx name is read by the name
    EXPECT_EQ(SdrWavHeader(put(name, synth::linrad_header(0, 1, 36, 1, 48000)), kUtc).format, "raw_iq");
}

TEST_F(HeaderTest, IqNames)
{
    ScopedTz tz("EST5");
    struct Case { const char* name; std::size_t size; const char* subtype; int nch; std::int64_t frames; UtcTime start; };
    // Frames follow from kind and channels: 8000 bytes make 1000 frames of two 16-bit I/Q
    // channels, 4000 frames of signed 8-bit I/Q and 500 frames of doubles. A trailing z in either
    // case means UTC; without it the time is local, so 18:00 becomes 23:00. The fields may come in
    // another order, an unknown xx5 is passed over, and a repeated cf does no harm.
    const Case cases[] = {
        {"iq_pcm16_ch2_cf1000000_sr2000000_dt20240315-180000z.raw", 8000, "PCM_16", 2, 1000, utc(2024, 3, 15, 18, 0, 0)},
        {"IQ_PCM16_CH2_CF1000000_SR2000000_DT20240315-180000Z.raw", 8000, "PCM_16", 2, 1000, utc(2024, 3, 15, 18, 0, 0)},
        {"iq_pcm16_ch2_cf1000000_sr2000000_dt20240315-180000.raw", 8000, "PCM_16", 2, 1000, utc(2024, 3, 15, 23, 0, 0)},
        {"iq_pcms8_cf1000000_sr2000000_xx5_dt20240315-180000z.raw", 8000, "PCM_S8", 1, 4000, utc(2024, 3, 15, 18, 0, 0)},
        {"iq_double_sr2000000_cf1000000_cf1000000_dt20240315-180000z.raw", 8000, "DOUBLE", 1, 500, utc(2024, 3, 15, 18, 0, 0)},
    };
    for (const auto& c : cases) {
        const SdrWavHeader h(put(c.name, zeros(c.size)));
        EXPECT_EQ(h.format, "raw_iq") << c.name;
        EXPECT_EQ(h.subtype, c.subtype) << c.name;
        EXPECT_EQ(h.num_iq_channels, c.nch) << c.name;
        EXPECT_EQ(h.frames, c.frames) << c.name;
        EXPECT_EQ(h.datetimeutc, c.start) << c.name;
        EXPECT_EQ(h.center_frequency_hz, 1000000) << c.name;
        EXPECT_EQ(h.sampling_rate_hz, 2000000) << c.name;
    }
    // These names are left unrecognised without an exception: a kind that is not known, a channel
    // count of 0, no rate, and a rate too large for 64 bits.
    for (const char* name : {"iq_pcm8_sr48000_dt20240315-180000z.raw", "iq_pcm16_ch0_sr48000_dt20240315-180000z.raw",
                             "iq_pcm16_dt20240315-180000z.raw", "iq_pcm16_cf5.raw",
                             "iq_pcm16_sr99999999999999999999_dt20240315-180000z.raw"})
        EXPECT_FALSE(SdrWavHeader(put(name, zeros(800))).format) << name;
    // Fields whose text cannot be read as what they announce throw instead, here a channel count
    // of x and a date in the wrong shape.
    EXPECT_THROW(SdrWavHeader(put("iq_pcm16_chx_sr48000.raw", zeros(8))), HeaderError);
    EXPECT_THROW(SdrWavHeader(put("iq_pcm16_sr48000_dt2024-1800.raw", zeros(8))), HeaderError);
    // without a date the recording ends at its modification time
    const auto path = put("iq_pcm16_sr1000.raw", zeros(4 * 2500));
    // 10000 bytes are 2500 frames, which last 2.5 s at 1000 Hz. Counted back from 18:00:00 this
    // gives the start at 17:59:57.5.
    const struct utimbuf t{1710525600, 1710525600};
    ASSERT_EQ(utime(path.c_str(), &t), 0);
    EXPECT_EQ(SdrWavHeader(path).datetimeutc, utc(2024, 3, 15, 17, 59, 57, 500000));
}

// ---- facts out of range ------------------------------------------------------------

// Rates beyond the widest recording the readers take (256 MHz), centre
// frequencies beyond 1 THz and recordings that would end after 9999 are
// refused with a message naming the file; the last ones inside are read.
TEST_F(HeaderTest, FactsOutOfRangeAreRefusedNamingTheFile)
{
    const double last_start = 253402300790;  // 9999-12-31 23:59:50
    // Linrad header with 16-bit samples and one channel, hence 4 bytes per frame behind the 41
    // header bytes. The start is free to the second, which the cases at the end of the year 9999
    // need.
    const auto linrad = [](double start, double mhz, std::uint32_t rate, std::size_t frames) {
        auto bytes = synth::linrad_header(start, mhz, 36, 1, rate);
        bytes.resize(41 + 4 * frames);
        return bytes;
    };
    // The 80 bytes behind the 128-byte header are ten frames of 32-bit I/Q. The rate is 250000 *
    // 2^index, so index 10 lands exactly on the limit of 256000000.
    const auto p22 = [](std::uint32_t index, double centre) {
        auto bytes = synth::p22_header(1710525600, 1, 0, index, centre);
        bytes.resize(128 + 80);
        return bytes;
    };
    const auto auxi = [&](std::int64_t centre, std::int64_t rate, const std::string& utc_text) {
        return wav({{"auxi", synth::auxi_xml_body(centre, rate, utc_text, 16)}});
    };
    struct Case {
        std::string name;
        synth::Bytes bytes;
        const char* refusal;  // none: read
    };
    // The limits are inclusive: 256000000 Hz and a centre of 1000000000000 Hz of either sign are
    // read, one more is refused. The late recordings start 10 s before the year ends. 10000 frames
    // at 1000 Hz last exactly 10 s and are refused, 9990 last 9.99 s and are read. 999999 frames
    // at 100000 Hz last 9.99999 s, which rounds to 10.00 and is refused. The WAV cases hold 1000
    // frames, so 50 Hz means 20 s and 101 Hz means 9.90 s.
    const Case cases[] = {
        {"console.wav", auxi(6070000, -48000, "29-06-2023 19:22:33"), "sampling rate -48000 Hz lies outside"},
        {"rcvr12.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, 12, 0)}}), "sampling rate 512000000 Hz"},
        {"rcvr46.wav", wav({{"rcvr", synth::rcvr_chunk_body(1, 46, 0)}}), "sampling rate 8796093022208000000 Hz"},
        {"rate36.p22", p22(36, 1e6), "sampling rate 17179869184000000 Hz"},
        {"rate10.p22", p22(10, 1e6), nullptr},
        {"iq_pcm16_sr256000001_dt20240315-180000z.raw", zeros(800), "sampling rate 256000001 Hz"},
        {"iq_pcm16_sr256000000_dt20240315-180000z.raw", zeros(800), nullptr},
        {"centre.wav", auxi(9223372036854775807, 48000, "29-06-2023 19:22:33"), "centre frequency 9223372036854775807 Hz"},
        {"centre.p22", p22(0, 9.2e18), "centre frequency 9200000000000000000 Hz"},
        {"gqrx_20240315_180000_-1000000000001_2000000_fc.raw", zeros(800), "centre frequency -1000000000001 Hz"},
        {"gqrx_20240315_180000_-1000000000000_2000000_fc.raw", zeros(800), nullptr},
        {"gqrx_20240315_180000_1000000000000_2000000_fc.raw", zeros(800), nullptr},
        {"late.raw", linrad(last_start, 1, 1000, 10000), "the recording would end after 9999-12-31"},
        {"late.raw", linrad(last_start, 1, 1000, 9990), nullptr},
        // the length rounded to hundredths would end past the year
        {"late.raw", linrad(last_start, 1, 100000, 999999), "the recording would end after 9999-12-31"},
        {"late.wav", auxi(6070000, 50, "31-12-9999 23:59:50"), "the recording would end after 9999-12-31"},
        {"late.wav", auxi(6070000, 101, "31-12-9999 23:59:50"), nullptr},
    };
    for (const auto& c : cases) {
        const auto path = put(c.name, c.bytes);
        if (!c.refusal) {
            EXPECT_TRUE(SdrWavHeader(path, kUtc).format) << c.name;
            continue;
        }
        try {
            SdrWavHeader(path, kUtc);
            ADD_FAILURE() << c.name << " read";
        } catch (const HeaderError& e) {
            const std::string text = e.what();
            // rfind with start position 0 can match at the very beginning and nowhere else, so
            // this demands that the message open with the path of the file.
            EXPECT_EQ(text.rfind(path.string() + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
    }
}

// A text of the file quoted in a message is cut to 200 characters: a
// 400000-character date once went whole into the batch log.
TEST_F(HeaderTest, QuotedTextsAreCut)
{
    // The two attributes that stay valid here; the loop below puts the long text into UTC in one
    // round and into SampleRate in the other.
    const std::string rest = " RadioCenterFreq=\"1\" BitsPerSample=\"16\"";
    // "\xe9" becomes U+00E9 in UTF-16, two bytes once read
    const std::string long_text = "\xe9" + std::string(400000, '7');
    // The leading é is what makes the text no whole number and so forces a message. Sevens alone
    // would be a number beyond 64 bits, which leaves the file unrecognised without a word, as
    // XmlAuxiNumbersBeyond64BitsLeaveTheFileUnrecognised shows.
    for (const std::string& attributes : {" SampleRate=\"1\" UTC=\"" + long_text + "\"",
                                          " SampleRate=\"" + long_text + "\" UTC=\"1-1-2000 0:0:0\""}) {
        const auto path = put("x.wav", wav({{"auxi", synth::auxi_xml_text("\n<D" + rest + attributes + ">")}}));
        try {
            SdrWavHeader{path};
            ADD_FAILURE() << "read";
        } catch (const HeaderError& e) {
            const std::string text = e.what();
            // é and 199 sevens, then the ellipsis
            const std::string quoted = "\u00e9" + std::string(199, '7') + "\u2026";
            // The cut counts characters, not bytes. With é taking two bytes and the ellipsis
            // three, the quoted part is 2 + 199 + 3 = 204 bytes long and must end the message.
            EXPECT_EQ(text.substr(text.size() - quoted.size()), quoted);
            EXPECT_LT(text.size(), 300u);
        }
    }
}

// ---- WiNRADiO --------------------------------------------------------------------

TEST_F(HeaderTest, DdcNames)
{
    // Five hours behind UTC and without summer time, so 14:05:30 in a name is 19:05:30 UTC when it
    // is read as local time.
    ScopedTz tz("EST5");
    struct Case { const char* name; json settings; bool recognised; UtcTime start; };
    const UtcTime local = utc(2021, 3, 15, 19, 5, 30), as_utc = utc(2021, 3, 15, 14, 5, 30);
    // The name is matched without regard to case and may end in -^ and exactly three digits. One
    // digit, four digits, letters or nothing after the -^ are not accepted. Neither is a second
    // "mhz", nor a frequency that is a valid number but as large as 1e300.
    const Case cases[] = {
        {"g33-7.2mhz_21-03-15_14'05'30.ddc", json(), true, local},
        {"g33-7.2mhz_21-03-15_14'05'30.ddc", kUtc, true, as_utc},
        {"G33-7.2MHz_21-03-15_14'05'30.DDC", kUtc, true, as_utc},
        {"g33-7.2mhz_21-03-15_14'05'30-^001.ddc", kUtc, true, as_utc},
        {"g33-7.2mhz_21-03-15_14'05'30-^002.ddc", kUtc, true, as_utc},
        {"g33-7.2mhz_21-03-15_14'05'30-^1.ddc", kUtc, false, {}},
        {"g33-7.2mhz_21-03-15_14'05'30-^0001.ddc", kUtc, false, {}},
        {"g33-7.2mhz_21-03-15_14'05'30-^abc.ddc", kUtc, false, {}},
        {"g33-7.2mhz_21-03-15_14'05'30-^.ddc", kUtc, false, {}},
        {"g33-7.2mhz_mhz_21-03-15_14'05'30.ddc", kUtc, false, {}},
        {"g33-1e300mhz_21-03-15_14'05'30.ddc", kUtc, false, {}},
    };
    for (const auto& c : cases) {
        const SdrWavHeader h(put(c.name, wav({})), c.settings);
        EXPECT_EQ(h.format.has_value(), c.recognised) << c.name;
        if (!c.recognised) continue;
        EXPECT_EQ(h.format, "WiNRADIO-DDC");
        EXPECT_EQ(h.center_frequency_hz, 7200000) << c.name;
        EXPECT_EQ(h.datetimeutc, c.start) << c.name;
        EXPECT_EQ(h.frames, 1000);
        // The file has no receiver chunk, so the data follows the format chunk directly, at byte
        // 44.
        EXPECT_EQ(h.data_start_pos, 12 + 24 + 8);
    }
}

// The counterpart of the WinRad test, for .ddc files and the master size 0xFFFFFFFF. 1000 bytes
// make 250 frames, and a single stray byte, which leaves no whole number of frames, makes the file
// unrecognised.
TEST_F(HeaderTest, DdcLengthFromSizeWhenMasterSizeIsFFFFFFFF)
{
    synth::WavParts parts;
    parts.master_size = 0xFFFFFFFFU;
    parts.data = zeros(1000);
    auto bytes = synth::wav_bytes(parts);
    const SdrWavHeader h(put("x-1mhz_21-03-15_14'05'30.ddc", bytes), kUtc);
    EXPECT_EQ(h.format, "WiNRADIO-DDC");
    EXPECT_EQ(h.frames, 250);
    bytes.push_back(0);
    EXPECT_FALSE(SdrWavHeader(put("x-1mhz_21-03-15_14'05'30.ddc", bytes), kUtc).format);
}

namespace {

// Describes a block-structured recording of 32-bit I/Q. If `frames` is no multiple of `per_block`,
// the last block is partly filled, which is the case both callers rely on.
synth::Recording rxw_recording(std::int64_t frames, std::int64_t per_block)
{
    synth::Recording r;
    r.format = synth::Format::Rxw;
    r.kind = synth::SampleKind::PCM_32;
    r.signal.sampling_rate_hz = 1000000;
    r.signal.frames = frames;
    r.rxw_frames_per_block = per_block;
    r.center_frequency_hz = 7200000;
    r.start = utc(2024, 3, 15, 18, 0, 0, 250000);
    return r;
}

}  // namespace

TEST_F(HeaderTest, RxwBlockFile)
{
    // 2500 frames at 1000 per block need three blocks, the last one half full. The expected 2500
    // shows that the reader does not count the last block as a whole one.
    const auto path = synth::write_recording(dir, rxw_recording(2500, 1000));
    const SdrWavHeader h(path);
    EXPECT_EQ(h.format, "WiNRADIO-RXW-G33");
    EXPECT_EQ(h.sampling_rate_hz, 1000000);
    EXPECT_EQ(h.frames, 2500);
    EXPECT_EQ(h.data_start_pos, 4096);
    EXPECT_EQ(h.center_frequency_hz, 7200000);
    EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0, 250000));
    EXPECT_EQ(h.subtype, "PCM_32");
    EXPECT_EQ(h.bytes_per_datavalue, 4);
    // Reads the finished file back into memory so that the cases below can each spoil one spot of
    // a copy and leave the rest valid.
    auto bytes = synth::Bytes(std::filesystem::file_size(path));
    {
        std::ifstream f(path, std::ios::binary);
        f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto wrong_id = bytes;
    synth::put_u32(wrong_id, 4, 1);
    const SdrWavHeader w(put("w.rxw", wrong_id));
    EXPECT_FALSE(w.format);
    // The data position is reported even though the identification does not match, so it must not
    // be taken as a sign of a recognised file.
    EXPECT_EQ(w.data_start_pos, 4096);
    auto code8 = bytes;
    synth::put_u16(code8, 4096 + 8, 8);
    EXPECT_FALSE(SdrWavHeader(put("c.rxw", code8)).format);
    auto too_many = bytes;
    // The place right behind the last block: 4096, plus three times the 136 bytes a block has
    // besides its samples, plus 2500 frames of 8 bytes, which is 24504. It depends on the frame
    // and block counts passed to rxw_recording above and has to change with them.
    const std::uint64_t end_at = 4096 + 3 * (32 + 104) + 2500 * 8;
    synth::put_u32(too_many, end_at + 56, 0xFFFFFFF0U);
    EXPECT_THROW(SdrWavHeader(put("m.rxw", too_many)), HeaderError);
    // Sixty bytes keep the right identification but not the rest of the header, so this is a
    // damaged file of a known kind and throws.
    EXPECT_THROW(SdrWavHeader(put("s.rxw", synth::Bytes(bytes.begin(), bytes.begin() + 60))), HeaderError);
    auto one = rxw_recording(700, 1000);
    one.file_name = "one.rxw";
    EXPECT_EQ(SdrWavHeader(synth::write_recording(dir, one)).frames, 700);  // end block 0: one block
}

// Needs no files and so no fixture. The input counts steps of 100 ns: ten of them are a
// microsecond, nine are cut off. Ten steps before the epoch must give the last microsecond of
// 1969, so times before 1970 are valid as well.
TEST(FiletimeTest, Conversions)
{
    using sdr_wav_header::_filetime_to_datetime;
    const std::int64_t epoch = 116444736000000000LL;
    EXPECT_EQ(_filetime_to_datetime(epoch), utc(1970, 1, 1, 0, 0, 0));
    EXPECT_EQ(_filetime_to_datetime(epoch + 9), utc(1970, 1, 1, 0, 0, 0));
    EXPECT_EQ(_filetime_to_datetime(epoch + 10), utc(1970, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(_filetime_to_datetime(epoch - 10), utc(1969, 12, 31, 23, 59, 59, 999999));
    EXPECT_FALSE(_filetime_to_datetime(INT64_MAX));  // after the year 9999
}

// ---- P22 -------------------------------------------------------------------------

TEST_F(HeaderTest, P22)
{
    struct Case { std::uint8_t single, dual; std::uint32_t index; double cf; std::size_t data; const char* format; std::int64_t rate, frames; };
    // The two flags decide between formats: 1 and 0 give P22, a dual flag of 1 gives P22-dual with
    // either value of the other, and 0/0 or a dual flag of 2 give nothing. A frame is 8 bytes, or
    // 16 if dual, so 8005 bytes hold 1000. The rate is 250000 * 2^index, and index 46 would exceed
    // 64 bits. An infinite centre is not recognised.
    const Case cases[] = {
        {1, 0, 0, 1000000.7, 8 * 1000 + 5, "P22", 250000, 1000},
        {1, 1, 1, -5.5, 16 * 1000, "P22-dual", 500000, 1000},
        {0, 1, 3, 0, 0, "P22-dual", 2000000, 0},
        {0, 0, 0, 0, 80, nullptr, 0, 0},
        {0, 2, 0, 0, 80, nullptr, 0, 0},
        {1, 0, 46, 0, 80, nullptr, 0, 0},
        {1, 0, 0, std::numeric_limits<double>::infinity(), 80, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        auto bytes = synth::p22_header(1710525600, c.single, c.dual, c.index, c.cf);
        bytes.resize(128 + c.data);
        const SdrWavHeader h(put("r.p22", bytes));
        EXPECT_EQ(h.format.has_value(), c.format != nullptr) << c.index;
        if (!c.format) continue;
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.sampling_rate_hz, c.rate);
        EXPECT_EQ(h.frames, c.frames);
        // The centre is cut toward zero and not rounded: 1000000.7 becomes 1000000 and -5.5
        // becomes -5.
        EXPECT_EQ(h.center_frequency_hz, static_cast<std::int64_t>(c.cf));
        EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0));
        EXPECT_EQ(h.data_start_pos, 128);
        EXPECT_EQ(h.bytes_per_datavalue, 4);
    }
    auto lower_magic = synth::p22_header(0, 1, 0, 0, 0);
    // Unlike file endings, the mark at the start of the file is matched by exact case.
    lower_magic[0] = 'p';
    EXPECT_FALSE(SdrWavHeader(put("l.p22", lower_magic)).format);
    // The .p22 ending already announces the format, so a file shorter than its 128-byte header is
    // malformed, whether it stops after 2 bytes or after 60.
    EXPECT_THROW(SdrWavHeader(put("s.p22", synth::Bytes{'P', '2'})), HeaderError);
    const auto head = synth::p22_header(0, 1, 0, 0, 0);
    EXPECT_THROW(SdrWavHeader(put("s.p22", synth::Bytes(head.begin(), head.begin() + 60))), HeaderError);
}

// ---- every writer kind is recognised as written -------------------------------------

TEST_F(HeaderTest, SynthRecordingsReadBackTheirHeaders)
{
    using synth::Format;
    const Format formats[] = {Format::Rcvr, Format::AuxiXml, Format::Auxi164, Format::Auxi72, Format::SdrPlusPlus,
                              Format::SdrConnect, Format::SdrSharp, Format::SdrSharpTime, Format::Linrad, Format::Gqrx,
                              Format::Iq, Format::Ddc, Format::Rxw, Format::P22};
    for (Format f : formats) {
        for (bool rf64 : {false, true}) {
            synth::Recording r;
            r.format = f;
            r.rf64 = rf64;
            r.signal.sampling_rate_hz = 250000;
            r.signal.frames = 600;
            // Selects a sample kind that fits the format: the reader takes gqrx contents as floats
            // and reports 4 bytes per value for the RXW and P22 files.
            r.kind = f == Format::Gqrx ? synth::SampleKind::FLOAT
                     : (f == Format::Rxw || f == Format::P22) ? synth::SampleKind::PCM_32
                                                               : synth::SampleKind::PCM_16;
            r.center_frequency_hz = 7200000;
            // The two containers go to separate folders, so files with the same default name do
            // not replace each other between the rounds.
            const auto path = synth::write_recording(dir / (rf64 ? "rf64" : "riff"), r);
            const SdrWavHeader h(path, kUtc);
            ASSERT_TRUE(h.format) << path;
            EXPECT_EQ(h.frames, 600) << path;
            EXPECT_EQ(h.sampling_rate_hz, 250000) << path;
            EXPECT_EQ(h.center_frequency_hz, 7200000) << path;
            // No start is set on the recording, so this is the start time synth uses by default. A
            // change to that default has to be followed here.
            EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0)) << path;
        }
    }
}

// A WAV recording past 4 GiB is RF64 without --rf64, read back at its full
// length; just below the limit it stays RIFF. The samples are a hole of the
// file (sparse), so no test writes gigabytes.
TEST_F(HeaderTest, SynthRecordingsPastFourGiBAreRf64)
{
    using synth::Format;
    // Makes a recording description without writing it, so that lengths of several gigabytes cost
    // nothing until the file is extended.
    const auto with_frames = [](Format f, std::int64_t rate, std::int64_t frames) {
        synth::Recording r;
        r.format = f;
        r.signal.sampling_rate_hz = rate;
        r.signal.frames = frames;
        return r;
    };
    for (Format f : {Format::Rcvr, Format::AuxiXml, Format::Auxi164, Format::Auxi72, Format::SdrPlusPlus,
                     Format::SdrConnect, Format::SdrSharp, Format::SdrSharpTime, Format::Ddc}) {
        // the most 16-bit frames (4 bytes each) a RIFF file of this head holds
        const std::uint64_t head = synth::recording_head(with_frames(f, 2000000, 1)).size();
        // The RIFF size field counts the bytes after its first eight, so a file can reach
        // 0xFFFFFFFF + 8 bytes. With a head of 64 bytes that leaves 4294967239 for samples, or
        // 1073741809 whole frames; one more frame has to turn the container into RF64.
        const std::int64_t most = static_cast<std::int64_t>((0xFFFFFFFFull + 8 - head) / 4);
        struct Case {
            std::int64_t rate, frames;
            const char* container;
        };
        // The limit is tested on both sides, and then with 600 s at 2 MHz: 1200000000 frames or
        // 4.8e9 bytes, a length that no 32-bit size field can state.
        for (const Case c : {Case{2000000, most, "RIFF"}, Case{2000000, most + 1, "RF64"},
                             Case{2000000, 600 * 2000000LL, "RF64"}}) {
            const synth::Recording r = with_frames(f, c.rate, c.frames);
            const synth::Bytes bytes = synth::recording_head(r);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.container) << c.frames;
            const auto path = dir / "big" / synth::default_file_name(r);
            // Clears away the file of the previous round before the next one is written into the
            // same folder.
            std::filesystem::remove_all(dir / "big");
            put("big/" + path.filename().string(), bytes);
            // Extends the file from its bare head to the length the head announces. Without this
            // step the header would promise samples that are not in the file.
            std::filesystem::resize_file(path, bytes.size() + 4 * static_cast<std::uint64_t>(c.frames));
            const SdrWavHeader h(path, kUtc);
            ASSERT_TRUE(h.format) << path;
            EXPECT_EQ(h.frames, c.frames) << path;
        }
    }
}

// ---- further worked examples -------------------------------------------------------

TEST_F(HeaderTest, WavChunkWalkExamples)
{
    // a receiver chunk behind the data chunk is never seen
    auto behind = wav({});
    // Appends a complete receiver chunk by hand: the name, the size 12 in little-endian order,
    // then the body.
    for (std::uint8_t c : std::string("rcvr")) behind.push_back(c);
    const auto rcvr = synth::rcvr_chunk_body(5000, 3, 0);
    behind.insert(behind.end(), {12, 0, 0, 0});
    behind.insert(behind.end(), rcvr.begin(), rcvr.end());
    // Corrects the master size to cover the appended chunk, so that it belongs to the container
    // and is missed purely because it stands behind "data".
    synth::put_u32(behind, 4, static_cast<std::uint32_t>(behind.size() - 8));
    const SdrWavHeader b(put("behind.wav", behind));
    EXPECT_FALSE(b.format);
    EXPECT_FALSE(b.center_frequency_hz);

    // with the master size 0xFFFFFFFF a 164-byte auxi is the ordinary case
    synth::WavParts parts;
    parts.master_size = 0xFFFFFFFFU;
    parts.chunks = {{"auxi", synth::auxi_fixed_body(164, 2020, 1, 2, 3, 4, 5, 0, 1000)}};
    parts.data = zeros(4 * 300);
    auto bytes = synth::wav_bytes(parts);
    // With 0xFFFFFFF8 as the master size the same stray byte would leave the file unrecognised.
    // Here the length comes from the data chunk, so the size of the file has no say.
    bytes.push_back(0);  // a stray byte does not matter here
    const SdrWavHeader w(put("w.wav", bytes));
    EXPECT_EQ(w.format, "WinRad");
    EXPECT_EQ(w.frames, 300);
    EXPECT_EQ(w.datetimeutc, utc(2020, 1, 2, 3, 4, 5));
}

TEST_F(HeaderTest, PlainWavsAreNotRecordings)
{
    // every stream field is set, but no rule recognises the file
    const SdrWavHeader music(put("music.wav", wav({})), kUtc);
    // Readers of the header must test `format`: a frame count and a rate are present for ordinary
    // music as well.
    EXPECT_FALSE(music.format);
    EXPECT_EQ(music.frames, 1000);
    EXPECT_EQ(music.sampling_rate_hz, 48000);
    EXPECT_EQ(music.num_iq_channels, 1);
    EXPECT_EQ(music.subtype, "PCM_16");
    EXPECT_EQ(music.data_start_pos, 12 + 24 + 8);
    // a one-channel WAV holds no I/Q channel
    const SdrWavHeader mono(put("mono.wav", wav({}, 48000, false, 1)), kUtc);
    EXPECT_FALSE(mono.format);
    // Two WAV channels make one I/Q channel, so a single one makes none. This 0 differs from the 1
    // that an uninterpreted file reports.
    EXPECT_EQ(mono.num_iq_channels, 0);
}

TEST_F(HeaderTest, LengthFromSizeOnlyForReceiverChunksAndSdrPlusPlus)
{
    // 10 frames in the file, the data chunk states 5
    struct Case { const char* name; bool rcvr; bool ignore; std::int64_t frames; };
    // The flag works for a receiver chunk but is disregarded for an SDRconnect name, which keeps
    // the 5 frames of the header. An SDR++ name goes the other way and takes the 10 frames of the
    // file even though the flag is false.
    const Case cases[] = {
        {"p.wav", true, false, 5},
        {"p.wav", true, true, 10},
        {"sdrconnect_iq_20230629_192233_1000000Hz.wav", false, false, 5},
        {"sdrconnect_iq_20230629_192233_1000000Hz.wav", false, true, 5},
        {"baseband_1000000Hz_19-22-33_29-06-2023.wav", false, false, 10},
    };
    for (const auto& c : cases) {
        synth::WavParts parts;
        if (c.rcvr) parts.chunks = {{"rcvr", synth::rcvr_chunk_body(1, 3, 0)}};
        parts.data = zeros(4 * 10);
        auto bytes = synth::wav_bytes(parts);
        // Overwrites the size field in front of the 40 data bytes with 20, which is 5 frames of 4
        // bytes.
        synth::put_u32(bytes, bytes.size() - 40 - 4, 4 * 5);
        const json settings = {{"filenametime_mode", "UTC"}, {"ignore_wav_header_recording_length", c.ignore}};
        const SdrWavHeader h(put(c.name, bytes), settings);
        EXPECT_TRUE(h.format) << c.name;
        EXPECT_EQ(h.frames, c.frames) << c.name << " " << c.ignore;
    }
}

TEST_F(HeaderTest, DdcNamesThatDoNotReadLeaveTheFileUnopened)
{
    // the body is no WAV at all: opening it would fail
    for (const char* name : {"g33-7.2mhz_21-03-15_14'05'30-^abc.ddc", "g33-7.2mhz_21-03-15_14'05'30-^.ddc",
                             "g33-7.2_21-03-15_14'05'30.ddc"}) {
        // A return without an exception is the actual check: the name has to be judged before the
        // contents are touched.
        const SdrWavHeader h(put(name, synth::Bytes(100, 'x')), kUtc);
        EXPECT_FALSE(h.format) << name;
    }
}

TEST_F(HeaderTest, DdcContainerExamples)
{
    // an RF64 container is accepted like RIFF
    const SdrWavHeader rf64(put("g33-7.2mhz_21-03-15_14'05'30.ddc", wav({}, 48000, true)), kUtc);
    EXPECT_EQ(rf64.format, "WiNRADIO-DDC");
    EXPECT_EQ(rf64.frames, 1000);
    EXPECT_EQ(rf64.data_start_pos, 12 + 36 + 24 + 8);
    // a chunk that libsndfile reads with a pad byte puts the walk (which skips
    // no pad byte) past the end before "data": not readable yet
    auto padded = wav({{"junk", zeros(4)}});
    // Offset 40 is the size field of "junk". As in FileEndingInsideItsChunksIsNotRecognised,
    // stating 3 for four bytes makes the walk arrive one byte early and misread the next header.
    synth::put_u32(padded, 12 + 24 + 4, 3);
    const SdrWavHeader cut(put("g33-7.2mhz_21-03-15_14'05'30.ddc", padded), kUtc);
    EXPECT_FALSE(cut.format);
    EXPECT_FALSE(cut.frames);
    EXPECT_FALSE(cut.data_start_pos);
    // The centre comes from the name and is set before the walk, so it survives the failure.
    EXPECT_EQ(cut.center_frequency_hz, 7200000);
}

TEST_F(HeaderTest, RxwFileWithAnotherIdIsNotRecognisedWhateverItsLength)
{
    // The sizes include 0 and 3, so the identification has to be compared without reading past the
    // end of a very short file.
    for (std::size_t size : {0, 3, 10, 71, 200}) {
        const SdrWavHeader h(put("short.rxw", synth::Bytes(size, 'x')));
        EXPECT_FALSE(h.format) << size;
        EXPECT_EQ(h.data_start_pos, 4096) << size;
    }
    // with the id, a header cut short is malformed
    synth::Bytes rdx(60, 0);
    rdx[0] = 'R', rdx[1] = 'D', rdx[2] = 'X';
    EXPECT_THROW(SdrWavHeader(put("short.rxw", rdx)), HeaderError);
}

TEST_F(HeaderTest, NameRuleThatFailsLateKeepsWhatItRead)
{
    // the wall-clock time is read before the frequency part is looked for
    struct Case { const char* name; std::optional<std::int64_t> hz; std::optional<UtcTime> start; };
    // The order differs between the rules. The sdrconnect and SDRSharp names keep their time if
    // the frequency lacks its "Hz", while the baseband and the time-only names keep their
    // frequency if the date or time part does not fit. A start that is present therefore does not
    // mean that the file was recognised.
    const Case cases[] = {
        {"sdrconnect_iq_20230629_192233.wav", std::nullopt, utc(2023, 6, 29, 19, 22, 33)},
        {"sdrconnect_iq_20230629_192233_1000000.wav", std::nullopt, utc(2023, 6, 29, 19, 22, 33)},
        {"sdrconnect_iq_2023_192233_1000000Hz.wav", std::nullopt, std::nullopt},
        {"baseband_1000000Hz_19-22-33.wav", 1000000, std::nullopt},
        {"SDRSharp_20230629_192233Z_1000000_IQ.wav", std::nullopt, utc(2023, 6, 29, 19, 22, 33)},
        {"19-22_1000000Hz.wav", 1000000, std::nullopt},
    };
    for (const auto& c : cases) {
        const SdrWavHeader h(put(c.name, wav({})), kUtc);
        EXPECT_FALSE(h.format) << c.name;
        EXPECT_EQ(h.center_frequency_hz, c.hz) << c.name;
        EXPECT_EQ(h.datetimeutc, c.start) << c.name;
    }
}

// A round trip in which writer and reader share one zone. The default start of 18:00 UTC is 13:00
// in EST5, and reading that as local time must lead back to 18:00.
TEST_F(HeaderTest, SynthNamesInLocalTimeReadBackWithoutSettings)
{
    ScopedTz tz("EST5");
    using synth::Format;
    for (Format f : {Format::SdrPlusPlus, Format::SdrConnect, Format::SdrSharp, Format::SdrSharpTime, Format::Gqrx,
                     Format::Iq, Format::Ddc}) {
        synth::Recording r;
        r.format = f;
        r.kind = f == Format::Gqrx ? synth::SampleKind::FLOAT : synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = 250000;
        r.signal.frames = 600;
        // If the names were written in UTC while the reader took them as local, a time in the name
        // would come back five hours late, at 23:00.
        r.local_time_names = true;
        const auto path = synth::write_recording(dir, r);
        const SdrWavHeader h(path);
        ASSERT_TRUE(h.format) << path;
        EXPECT_EQ(h.datetimeutc, utc(2024, 3, 15, 18, 0, 0)) << path;
    }
}
