/*
 * Tests how pairs of complex FFT rows are stored as compact records, from the codec up to the file
 * on disk. encode_row turns two rows into a compressed payload of level and phase codes,
 * DiversityFile appends payloads together with their offsets, and decode_rows or read gives
 * magnitudes and phases back. Many checks open a second DiversityFile on the same path, because
 * that shows what reached the disk and not what the first object remembers. The row helpers are
 * seeded, so a test can build the same payload twice and compare bytes.
 */
#include "analysis/cv_diversity_store.h"

#include "damaged_orcd.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace cv_diversity_store;
using C = std::complex<float>;

namespace {

constexpr double PI = std::numbers::pi;

// A value of |X| / n at `level_db` for an FFT of n.
C at_level(double level_db, std::size_t n = 1024) { return C(static_cast<float>(std::pow(10.0, level_db / 20) * n), 0); }

// The same seed gives the same row again, which the byte comparisons of files and payloads depend
// on.
std::vector<C> noise_row(std::size_t width, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> d(0, 100);
    std::vector<C> row(width);
    for (auto& x : row)
        x = C(d(gen), d(gen));
    return row;
}

// Channel b uses the seed plus 1000, so the two channels differ and have a varying phase between
// them.
Payload row_payload(std::size_t width, unsigned seed) { return encode_row(noise_row(width, seed), noise_row(width, seed + 1000), 1024); }

// Row i is built from seed + i, so payloads(1, 8, 3) equals the third row of payloads(3, 8). In
// the same way offsets(1, 0.2) matches the third entry of offsets(3).
std::vector<Payload> payloads(std::size_t count, std::size_t width, unsigned seed = 1)
{
    std::vector<Payload> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(row_payload(width, seed + static_cast<unsigned>(i)));
    return out;
}

std::vector<double> offsets(std::size_t count, double first = 0.0)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(first + 0.1 * static_cast<double>(i));
    return out;
}

std::string contents(const fs::path& path) { return read_text(path); }

}  // namespace

// --- codec ---------------------------------------------------------------------

TEST(DiversityCodec, LevelCodesAtTheEndsOfTheRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double half_step = LEVEL_STEP_DB / 2;
    struct Case {
        C value;
        std::uint16_t code;
    };
    // Codes count steps of 1/256 dB up from -240 dB, which puts 0 dB at 61440. A level of 16.0 dB
    // would need 65536, one more than 16 bits hold, so it and louder values stay at 65535. Zero,
    // NaN and levels under the floor give 0.
    const Case cases[] = {
        {C(0, 0), 0},
        {at_level(LEVEL_FLOOR_DB + 0.4 * half_step), 0},      // within half a step of the floor
        {at_level(-300), 0},                                  // below it
        {at_level(LEVEL_FLOOR_DB + LEVEL_STEP_DB), 1},
        {at_level(0.0), 61440},                               // 256 * 240
        {at_level(16.0), 65535},
        {at_level(40.0), 65535},
        {C(inf, 0), 65535},
        {C(nan, 0), 0},
    };
    for (const Case& c : cases) {
        const C one[] = {c.value};
        EXPECT_EQ(_level_codes(one, 1024)[0], c.code) << std::abs(c.value);
    }
    // Code 0 reads back as a true zero, not as the level of the floor. The top code is 65535 / 256
    // - 240 = 15.99609375 dB.
    const std::uint16_t codes[] = {0, 65535};
    const auto magnitudes = _magnitude(codes);
    EXPECT_EQ(magnitudes[0], 0.0f);
    EXPECT_EQ(magnitudes[1], static_cast<float>(std::pow(10.0, 15.99609375 / 20)));

    // a NaN channel value also gives phase code 0
    const C a[] = {C(nan, 0)}, b[] = {C(1, 1)};
    EXPECT_EQ(_phase_codes(a, b)[0], 0);
}

TEST(DiversityCodec, PlusPiReadsBackAsMinusPi)
{
    // The phase is the angle of a times the conjugate of b, with 65536 steps to a turn. So +pi is
    // step 32768, or 0x8000, which as a signed 16-bit number is -32768: both ends share one code
    // and come back as -pi.
    const C b[] = {C(1, 0), C(1, 0)};
    const C a[] = {C(-1, 0), C(-1, -0.0f)};  // arg +pi and -pi
    const auto codes = _phase_codes(a, b);
    EXPECT_EQ(codes[0], 0x8000);
    EXPECT_EQ(codes[1], 0x8000);
    const Rows rows = decode_rows(std::vector<Payload>{encode_row(a, b, 1)}, 2);
    EXPECT_FLOAT_EQ(rows.phase_ab[0], static_cast<float>(-PI));
    EXPECT_FLOAT_EQ(rows.phase_ab[1], static_cast<float>(-PI));
}

TEST(DiversityCodec, RoundTripKeepsMagnitudeAndPhase)
{
    const std::size_t n = 4096, width = 300;
    const auto a = noise_row(width, 7), b = noise_row(width, 8);
    const Rows rows = decode_rows(std::vector<Payload>{encode_row(a, b, n), encode_row(b, a, n)}, width);
    ASSERT_EQ(rows.rows, 2u);
    ASSERT_EQ(rows.magnitude_a.size(), 2 * width);
    for (std::size_t i = 0; i < width; ++i) {
        const double ma = std::abs(a[i]) / double(n), mb = std::abs(b[i]) / double(n);
        // Rounding to steps of 1/256 dB is off by at most 1/512 dB, a relative error of about
        // 2.25e-4. The bound of 2.3e-4 leaves a little room for float arithmetic.
        EXPECT_NEAR(rows.magnitude_a[i] / ma, 1.0, 2.3e-4);
        EXPECT_NEAR(rows.magnitude_b[i] / mb, 1.0, 2.3e-4);
        EXPECT_NEAR(rows.magnitude_a[width + i] / mb, 1.0, 2.3e-4);  // second row: channels swapped
        const double phi = std::arg(std::complex<double>(a[i]) * std::conj(std::complex<double>(b[i])));
        // remainder brings the difference into -pi to pi, so two angles on either side of the cut
        // do not look a whole turn apart. Half a phase step is pi / 65536.
        double diff = std::remainder(rows.phase_ab[i] - phi, 2 * PI);
        EXPECT_LE(std::abs(diff), PI / 65536 + 1e-6) << i;
        // Swapping the channels turns the sign of the phase, so here the sum has to vanish.
        diff = std::remainder(rows.phase_ab[width + i] + phi, 2 * PI);
        EXPECT_LE(std::abs(diff), PI / 65536 + 1e-6) << i;
    }
}

TEST(DiversityCodec, PayloadIsOneFrameOfLowThenHighBytesPerPlane)
{
    const std::size_t width = 5;
    const auto a = noise_row(width, 3), b = noise_row(width, 4);
    const Payload payload = encode_row(a, b, 1024);
    // zstd can tell this size only if the frame header holds it, so the check also covers that
    // encode_row writes it. Three codes of two bytes make 6 bytes per column, 30 in all.
    ASSERT_EQ(ZSTD_getFrameContentSize(payload.data(), payload.size()), 6 * width);
    std::vector<std::uint8_t> raw(6 * width);
    ASSERT_EQ(ZSTD_decompress(raw.data(), raw.size(), payload.data(), payload.size()), 6 * width);
    const auto level_a = _level_codes(a, 1024);
    const auto phase = _phase_codes(a, b);
    for (std::size_t i = 0; i < width; ++i) {
        EXPECT_EQ(raw[i], level_a[i] & 0xFF);
        EXPECT_EQ(raw[width + i], level_a[i] >> 8);
        EXPECT_EQ(raw[4 * width + i] | (raw[5 * width + i] << 8), phase[i]);
    }
}

TEST(DiversityCodec, DecodingChecksTheWidth)
{
    // An empty list is no error: the result keeps the width asked for and has no rows.
    const Rows none = decode_rows({}, 17);
    EXPECT_EQ(none.rows, 0u);
    EXPECT_EQ(none.width, 17u);
    EXPECT_TRUE(none.magnitude_a.empty());

    // This payload unpacks to 6 * 120 = 720 bytes, while a width of 100 needs 600. A wrong size is
    // an invalid_argument; bytes that are no zstd frame give a runtime_error.
    const std::vector<Payload> one{row_payload(120, 1)};
    try {
        decode_rows(one, 100);
        FAIL() << "a row of another width decoded";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "a row of 720 bytes, not of 3 planes 100 wide");
    }
    EXPECT_THROW(decode_rows(std::vector<Payload>{Payload{1, 2, 3, 4, 5}}, 100), std::runtime_error);
}

// --- the file --------------------------------------------------------------------

class DiversityFileTest : public AnalysisTempDir {
protected:
    // The folder view.cvd does not exist at first. append makes it, but a test that writes the
    // file itself needs an earlier append or create_directories.
    fs::path file() const { return dir / "view.cvd" / "v.orcd"; }
};

TEST_F(DiversityFileTest, FirstAppendMakesFolderAndFile)
{
    DiversityFile f(file().string());
    EXPECT_FALSE(f.width());
    EXPECT_TRUE(f.append(0, {}, {}, 8));  // nothing to add: no file
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(f.append(2, payloads(1, 8), offsets(1), 8));  // no file and not row 0
    EXPECT_FALSE(fs::exists(file()));

    const auto rows = payloads(3, 8);
    ASSERT_TRUE(f.append(0, rows, offsets(3), 8));
    // The layout checked here is 4 bytes of magic, 2 of format, the header length at byte 6, the
    // JSON header from byte 10, and then 12 bytes in front of each payload.
    const std::string text = contents(file());
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.substr(0, 4), "ORCD");
    std::uint32_t h = 0;
    std::memcpy(&h, text.data() + 6, 4);
    EXPECT_EQ(text.substr(10, 12), "{\"width\": 8,");
    EXPECT_EQ(text.size(), 10 + h + 3 * 12 + rows[0].size() + rows[1].size() + rows[2].size());
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f.width(), 8u);

    const DiversityFile again(file().string());
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(again.payloads(0, 3), rows);
}

TEST_F(DiversityFileTest, AppendOnlyWhereTheFileEnds)
{
    DiversityFile f(file().string());
    ASSERT_TRUE(f.append(0, payloads(3, 8), offsets(3), 8));
    // A refused append must not touch the file, so its bytes are compared afterwards.
    const std::string before = contents(file());
    EXPECT_FALSE(f.append(5, payloads(1, 8), offsets(1), 8));  // a gap
    EXPECT_FALSE(f.append(3, payloads(1, 9), offsets(1), 9));  // another width
    EXPECT_EQ(contents(file()), before);
    EXPECT_TRUE(f.append(3, payloads(1, 8, 50), offsets(1), 8));
    EXPECT_EQ(DiversityFile(file().string()).size(), 4u);

    // rows from 1 on are replaced
    const auto fresh = payloads(2, 8, 90);
    // An append inside the file drops the rows from that index on: of four rows one stays, and two
    // new ones make three.
    ASSERT_TRUE(f.append(1, fresh, offsets(2, 5.0), 8));
    const DiversityFile again(file().string());
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again.payloads(0, 1), payloads(1, 8));
    EXPECT_EQ(again.payloads(1, 3), fresh);
    EXPECT_FLOAT_EQ(static_cast<float>(again.sdr_offset_hz(2)), 5.1f);
}

TEST_F(DiversityFileTest, DamagedEndsAreCutAndRewritten)
{
    DiversityFile f(file().string());
    ASSERT_TRUE(f.append(0, payloads(3, 8), offsets(3), 8));
    const std::string whole = contents(file());
    // A record of a span is the position of a payload in the file and its length, so cutting off
    // half this length leaves the last record incomplete.
    const std::size_t last = DiversityFile(file().string()).span(2, 3).records[0].second;

    // the last record cut short
    write_text(file(), whole.substr(0, whole.size() - last / 2));
    // The incomplete third record does not count. Appending the same row again, from the same seed
    // and offset, has to restore the file byte for byte.
    DiversityFile cut(file().string());
    EXPECT_EQ(cut.size(), 2u);
    ASSERT_TRUE(cut.append(2, payloads(1, 8, 3), offsets(1, 0.2), 8));
    EXPECT_EQ(contents(file()), whole);

    // a record numbered like the one before ends the file there
    std::string repeated = whole;
    // Stepping back 12 bytes from the payload reaches the start of its record, where bytes 4 to 7
    // hold the row number. Changing it from 2 to 1 repeats the number of the row before.
    const std::uint64_t third = DiversityFile(file().string()).span(2, 3).records[0].first - 12;
    const std::uint32_t one = 1;
    std::memcpy(repeated.data() + third + 4, &one, 4);
    write_text(file(), repeated);
    EXPECT_EQ(DiversityFile(file().string()).size(), 2u);
}

TEST_F(DiversityFileTest, ForeignFilesHaveNoRowsAndAreReplaced)
{
    std::string whole;
    {
        DiversityFile f(file().string());
        ASSERT_TRUE(f.append(0, payloads(1, 8), offsets(1), 8));
        whole = contents(file());
    }
    std::string magic = whole, format = whole;
    magic[0] = 'X';
    format[4] = 2;
    const auto with_header = [](const std::string& header) {
        // The explicit length keeps the zero byte, which would otherwise end the string early.
        std::string text = "ORCD" + std::string("\x01\x00", 2);
        const std::uint32_t h = static_cast<std::uint32_t>(header.size());
        text.append(reinterpret_cast<const char*>(&h), 4);
        return text + header;
    };
    std::vector<std::string> foreign{magic, format, std::string("ORC")};
    // the width is a whole number from 1 to 1 000 000
    for (const char* width : {"", "\"width\": 0", "\"width\": 8.0", "\"width\": -8", "\"width\": \"8\"",
                              "\"width\": 1000001"})
        foreign.push_back(with_header(std::string("{") + width + "}"));
    write_text(file(), with_header("{\"width\": 1000000}"));
    ASSERT_EQ(DiversityFile(file().string()).width(), 1000000u);
    // A foreign file counts as empty: an append at row 1 is refused because row 0 is absent, and
    // one at row 0 replaces the whole file, leaving the same bytes as a fresh one.
    for (const std::string& text : foreign) {
        write_text(file(), text);
        DiversityFile f(file().string());
        EXPECT_EQ(f.size(), 0u);
        EXPECT_FALSE(f.width());
        EXPECT_EQ(f.span(0, 5).width, 0u);
        EXPECT_FALSE(f.append(1, payloads(1, 8), offsets(1), 8));
        ASSERT_TRUE(f.append(0, payloads(1, 8), offsets(1), 8));
        EXPECT_EQ(contents(file()), whole);
    }
}

// A file whose header does not fit it is damaged: nothing is read from past
// its end and nothing is ever written to it, however it is appended to.
TEST_F(DiversityFileTest, AHeaderThatDoesNotFitTheFileMakesItDamaged)
{
    fs::create_directories(file().parent_path());
    // The length is passed apart from the header, so that the field can claim more bytes than
    // follow.
    const auto with_length = [](std::uint32_t header_length, const std::string& header) {
        std::string text = "ORCD" + std::string("\x01\x00", 2);
        text.append(reinterpret_cast<const char*>(&header_length), 4);
        return text + header;
    };
    const std::string header = "{\"width\": 8}";
    const auto h = static_cast<std::uint32_t>(header.size());
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t sparse_size;  // the file made this long, 0: as it is
        bool damaged;
    };
    // 65536 is the longest header length accepted. The file claiming 65537 is stretched until such
    // a header would fit, so the limit alone makes it damaged. Spaces after the JSON object are
    // valid whitespace and pad a header to exactly 65536.
    const Case cases[] = {
        {"the 43-byte file", damaged_orcd(), 0, true},
        {"a header one byte longer than the file holds", with_length(h + 1, header), 0, true},
        {"a header longer than any written, in a file that long", with_length(65537, header), 10 + 65537, true},
        {"a header that ends where the file ends", with_length(h, header), 0, false},
        {"a header of the longest length", with_length(65536, header + std::string(65536 - h, ' ')), 0, false},
    };
    for (const Case& c : cases) {
        write_text(file(), c.text);
        if (c.sparse_size > 0)
            fs::resize_file(file(), c.sparse_size);
        const std::uint64_t size = fs::file_size(file());
        const std::string before = contents(file());
        DiversityFile f(file().string());
        EXPECT_EQ(f.damaged(), c.damaged) << c.what;
        if (!c.damaged) {
            EXPECT_EQ(f.width(), 8u) << c.what;
            continue;
        }
        EXPECT_FALSE(f.width()) << c.what;
        EXPECT_EQ(f.size(), 0u) << c.what;
        // Row 0 would replace a foreign file, but a damaged one refuses it, with the width its
        // header names as well as with another.
        EXPECT_FALSE(f.append(0, payloads(1, 4), offsets(1), 4)) << c.what;
        EXPECT_FALSE(f.append(0, payloads(1, 8), offsets(1), 8)) << c.what;
        DiversityFile source((file().parent_path() / "source.orcd").string());
        ASSERT_TRUE(source.append(0, payloads(2, 8), offsets(2), 8));
        EXPECT_FALSE(f.append_from(0, source)) << c.what;
        EXPECT_EQ(fs::file_size(file()), size) << c.what;
        EXPECT_EQ(contents(file()), before) << c.what;
    }
}

// A FIFO or a link to a device in the file's place is damaged at once: never
// waited on, read from or written through.
TEST_F(DiversityFileTest, AFileThatIsNoPlainFileIsDamagedAndNeverWaitedOn)
{
    fs::create_directories(file().parent_path());
    for (const char* what : {"fifo", "device"}) {
        fs::remove(file());
        if (std::string_view(what) == "fifo")
            ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0) << std::strerror(errno);
        else
            fs::create_symlink("/dev/zero", file());
        DiversityFile f(file().string());  // an open of the FIFO would wait here for a writer
        EXPECT_TRUE(f.damaged()) << what;
        EXPECT_EQ(f.size(), 0u) << what;
        EXPECT_FALSE(f.append(0, payloads(1, 8), offsets(1), 8)) << what;
        // symlink_status does not follow the link, so this shows that the link itself is still
        // there and no plain file has taken its place.
        EXPECT_EQ(fs::symlink_status(file()).type(),
                  std::string_view(what) == "fifo" ? fs::file_type::fifo : fs::file_type::symlink)
            << what;
    }
}

// Files kept aside as damaged stay when the unused ones go.
TEST_F(DiversityFileTest, RemovingUnusedFilesKeepsThoseKeptAside)
{
    const fs::path folder = dir / "view.cvd";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        bool stays;
    };
    // A name is kept aside when digits stand between _corrupted and .orcd. Without digits, or with
    // a letter after them, it is an ordinary unused file. The part before may be empty.
    const Case cases[] = {
        {"used.orcd", true},
        {"unused.orcd", false},
        {"unused_corrupted1.orcd", true},
        {"unused_corrupted27.orcd", true},
        {"unused_corrupted.orcd", false},
        {"unused_corrupted1x.orcd", false},
        {"_corrupted1.orcd", true},
        {"notes_corrupted1.txt", true},
    };
    for (const Case& c : cases)
        write_text(folder / c.name, "x");
    remove_unused(folder.string(), {"used.orcd"});
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
}

TEST_F(DiversityFileTest, ReadsRangesAndOffsets)
{
    DiversityFile f(file().string());
    const std::vector<double> sdr{0.1, -3.3, 7.7, 1e-3};
    ASSERT_TRUE(f.append(0, payloads(4, 8), sdr, 8));
    // The object that appended still has the double it was given. The file holds 32-bit floats,
    // and -3.3 has no exact one, so the value differs after opening again.
    EXPECT_EQ(f.sdr_offset_hz(1), -3.3);  // as passed in
    const DiversityFile again(file().string());
    EXPECT_EQ(again.sdr_offset_hz(1), static_cast<double>(-3.3f));  // as the file keeps it

    // An end past the last row is cut back to it: of four rows, 2 and 3 remain. A start at the end
    // gives no rows and no error.
    EXPECT_EQ(f.span(2, 10).records.size(), 2u);
    const Rows two = f.read(2, 10);
    EXPECT_EQ(two.rows, 2u);
    EXPECT_EQ(two.width, 8u);
    const Rows whole = f.read(0, 4);
    // Rows lie one after another in a flat array, so row 2 starts at 2 * 8 = 16.
    EXPECT_TRUE(std::equal(two.magnitude_b.begin(), two.magnitude_b.end(), whole.magnitude_b.begin() + 16));
    EXPECT_EQ(f.read(4, 10).rows, 0u);
    EXPECT_EQ(read_span(f.span(1, 3)).phase_ab, f.read(1, 3).phase_ab);
}

TEST_F(DiversityFileTest, AppendFromCopiesEveryRowInOrder)
{
    DiversityFile source((dir / "source.orcd").string());
    const auto rows = payloads(600, 4);
    ASSERT_TRUE(source.append(0, rows, offsets(600), 4));
    DiversityFile f(file().string());
    // A source without a file has no rows; the copy succeeds and makes no file either.
    EXPECT_TRUE(f.append_from(0, DiversityFile((dir / "none.orcd").string())));  // nothing to copy
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(f.append(0, payloads(2, 4, 9000), offsets(2), 4));
    // The file has two rows, so starting at 3 would leave a gap.
    EXPECT_FALSE(f.append_from(3, source));
    ASSERT_TRUE(f.append_from(2, source));
    const DiversityFile again(file().string());
    ASSERT_EQ(again.size(), 602u);
    EXPECT_EQ(again.payloads(2, 602), rows);
    // Two rows stand in front, so row 601 is row 599 of the source. Both sides are compared as
    // floats because the offset has been through the file.
    EXPECT_FLOAT_EQ(static_cast<float>(again.sdr_offset_hz(601)), static_cast<float>(0.1 * 599));
}

TEST(DiversityNames, EntryValueAndPath)
{
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const auto value = new_entry_value();
        const std::string name = value.at("file");
        // The name is 32 hex digits and the 5 characters of .orcd; the first character that is no
        // hex digit is the dot at index 32.
        ASSERT_EQ(name.size(), 32u + 5u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u);
        EXPECT_TRUE(name.ends_with(".orcd"));
        EXPECT_EQ(value.at("format"), 1);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);

    json_value::Json entry{{"diversity", {{"file", "x.orcd"}, {"format", 1}}}};
    EXPECT_EQ(path_of(entry, "/d"), "/d/x.orcd");
    // Without a data folder, or without a diversity entry, there is no path to give.
    EXPECT_FALSE(path_of(entry, std::nullopt));
    EXPECT_FALSE(path_of(json_value::Json{{"resolution_hz", 1}}, "/d"));
    // only one plain name in the data folder
    for (const char* name : {"../victim.orcd", "..", "/abs.orcd", "a/b.orcd", "a\\b.orcd", ".orcd", "x.orc"}) {
        EXPECT_FALSE(is_file_name(name)) << name;
        EXPECT_FALSE(path_of(json_value::Json{{"diversity", {{"file", name}}}}, "/d")) << name;
    }
    EXPECT_FALSE(path_of(json_value::Json{{"diversity", {{"file", 3}}}}, "/d"));
    EXPECT_FALSE(path_of(json_value::Json{{"diversity", {{"format", 1}}}}, "/d"));
    // The explicit length of 7 keeps the zero byte inside the name; a C string call would stop
    // there and see just "a".
    EXPECT_FALSE(is_file_name(std::string("a\0.orcd", 7)));
}
