/*
 * Checks the wrapper around ostrelalib from loading the shared library, through its error texts
 * and its three sample file readers, to its mixers, phase-locked loops and trellis search. The
 * reader tests write known bytes to a temporary directory, open them by unit size and type, and
 * compare the floats handed back with values worked out independently. The arithmetic tests run
 * the library beside plain versions of the same rules written out here, so a change to a rule has
 * to be made on both sides. Some of these comparisons allow for rounding, while others demand
 * equality to the bit. Random input comes from generators with fixed seeds, so a failure repeats.
 */
#include "native/ostrela_lib.h"

#include "ostrelalib_test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

namespace ol = ostrela_lib;
using ostrelalib_test::ramp16;
using ostrelalib_test::ramp16_at;
using ostrelalib_test::TempDir;

namespace {

// Runs f and returns the text of what it throws. A call that throws nothing gives "(no error)", so
// a missing refusal shows up as a readable text mismatch.
template <class F>
std::string error_text(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Returns the numeric reason of a failed read, or READ_OK if f returns normally. Only
// OstrelaLibError is caught; an exception of another type goes on to the test framework and fails
// the test there.
template <class F>
std::uint32_t read_code(F&& f)
{
    try {
        f();
    } catch (const ol::OstrelaLibError& e) {
        return e.code();
    }
    return ol::READ_OK;
}

// ---------------------------------------------------------------------------
// Loading

TEST(OstrelaLibLoading, LibraryOfThisBuildLoads)
{
    EXPECT_NO_THROW(ol::initialise());
}

TEST(OstrelaLibLoading, FileNamePerPlatform)
{
    // On Windows the architecture chooses the file name, while both Darwin builds share one name.
    // A system that is not known gives an empty optional, not an exception.
    EXPECT_EQ(ol::library_file_name("Windows", "win-arm64"), "ostrelalib_arm64.dll");
    EXPECT_EQ(ol::library_file_name("Windows", "win-amd64"), "ostrelalib.dll");
    EXPECT_EQ(ol::library_file_name("Linux", "linux-aarch64"), "ostrelalib.so");
    EXPECT_EQ(ol::library_file_name("Darwin", "macos-arm64"), "ostrelalib.dylib");
    EXPECT_EQ(ol::library_file_name("Darwin", "macos-x86_64"), "ostrelalib.dylib");
    EXPECT_EQ(ol::library_file_name("FreeBSD", "any"), std::nullopt);
}

TEST(OstrelaLibLoading, UnsupportedPlatformIsRefusedBeforeAnyFile)
{
    EXPECT_EQ(error_text([] { ol::detail::library_path("Haiku", "haiku-x86_64"); }),
              "ostrelalib: unsupported platform 'Haiku'");
    const auto path = ol::detail::library_path("Linux", "linux-x86_64");
    // Only the last two parts of the path are compared, so the test holds wherever the tree lies.
    EXPECT_EQ(path.filename(), "ostrelalib.so");
    EXPECT_EQ(path.parent_path().filename(), "resources");
}

TEST(OstrelaLibLoading, OtherInterfaceVersionIsRefused)
{
    // A library without the version export counts as version 1. The fakes for 7 and 9 lack the
    // other exports as well, yet the complaint is about the version, so the version must be
    // checked before the functions are looked up.
    const struct {
        const char* path;
        int version;
    } cases[] = {{FAKE_OSTRELALIB_V7, 7}, {FAKE_OSTRELALIB_V9, 9}, {FAKE_OSTRELALIB_NOVERSION, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ol::detail::load_library(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.path) + " is ABI version " +
                                                 std::to_string(c.version) +
                                                 ", expected 8. Rebuild ostrelalib for this platform.");
        }
    }
}

TEST(OstrelaLibLoading, MissingExportNamesTheFunction)
{
    try {
        ol::detail::load_library(FAKE_OSTRELALIB_PARTIAL);
        ADD_FAILURE() << "loaded";
    } catch (const std::system_error& e) {
        // The message has to name the function that was not found, so that a partial build can be
        // told from a wrong version.
        EXPECT_NE(std::string(e.what()).find("pll_core"), std::string::npos) << e.what();
    }
}

TEST(OstrelaLibLoading, MissingFileIsTheLoadersError)
{
    TempDir dir;
    // Nothing is written to the fresh directory, so the path names a file that does not exist.
    // Both the error code and the path in the message must survive the loader.
    const auto path = dir.path() / "ostrelalib.so";
    try {
        ol::detail::load_library(path);
        ADD_FAILURE() << "loaded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------
// Errors

TEST(OstrelaLibErrors, ReasonWords)
{
    // The library's own reasons lie far above the numbers of the operating system: past the end is
    // 0xF0000002, whereas EIO is 5. A number that is in neither group is printed in decimal, so
    // 0xF0000008 becomes 4026531848.
    const std::pair<std::uint32_t, const char*> table[] = {
        {ol::READ_OK, "no reason reported"},
        {ol::READ_ERR_ARGUMENT, "no handle, or the request is off the file"},
        {ol::READ_ERR_PAST_EOF, "the request starts past the end of the file"},
        {ol::READ_ERR_TOO_LARGE, "the request exceeds the prefetch buffer"},
        {ol::READ_ERR_SHORT_READ, "the file ended inside the request"},
        {ol::READ_ERR_FORMAT, "unsupported sample format"},
        {ol::READ_ERR_NO_BUFFER, "no prefetch buffer could be freed"},
        {ol::READ_ERR_NO_MEMORY, "the read buffer could not be grown"},
        {EIO, "OS error 5: Input/output error"},
        {0xF0000008u, "OS error 4026531848"},
    };
    for (const auto& [code, words] : table)
        EXPECT_EQ(ol::read_error_text(code), words) << code;
}

TEST(OstrelaLibErrors, ReadFailureCarriesMessageAndCode)
{
    const auto e = ol::detail::read_failure("read failed at 8 for 1 values", ol::READ_ERR_PAST_EOF);
    EXPECT_STREQ(e.what(), "read failed at 8 for 1 values (the request starts past the end of the file)");
    // This code() gives the raw 32-bit number and hides the one of std::system_error. The
    // reference below reaches the base's std::error_code, whose category tells the library's
    // reasons from system errors.
    EXPECT_EQ(e.code(), 0xF0000002u);
    const std::system_error& base = e;  // caught where file reads are guarded
    EXPECT_EQ(base.code().category().name(), std::string("ostrelalib"));
    const auto os = ol::detail::read_failure("x", EIO);
    // A reason from the operating system must compare equal to the portable std::errc value, so
    // that general handlers of file errors recognise it.
    EXPECT_EQ(static_cast<const std::system_error&>(os).code(), std::errc::io_error);
}

// ---------------------------------------------------------------------------
// Conversion of every stored kind

struct ConversionCase {
    const char* name;
    // Type and size together name the stored kind: 0 is a signed integer, 1 unsigned, 2 float and
    // 3 double. Type 1 with size 9 is the packed kind, where one unit of nine bytes holds four
    // values.
    std::uint8_t value_type;
    std::uint8_t value_size;
    std::vector<std::uint8_t> bytes;
    // One value per unit, except for the packed kind, which has four per unit. Its length is
    // therefore passed to the read separately from the number of units.
    std::vector<float> expected;
};

// Copies the memory as it lies, so the float and double cases are stored in the byte order of the
// machine running the test.
std::vector<std::uint8_t> bytes_of(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    return {p, p + size};
}

std::vector<ConversionCase> conversion_cases()
{
    const float f32[] = {0.25f, -1.5f, 3.0e-20f};
    const double f64[] = {0.1, -2.0};
    // Integers are stored with the lowest byte first and scaled to full range: the s16 bytes 0x00
    // 0x80 are 0x8000, which is -32768 and gives -1. The u8 value 255 gives 255 / 128 - 1 =
    // 0.9921875. Packed values carry an extra half step, so nine zero bytes give 0.5 * 2^-25 =
    // 2^-26 and not zero.
    return {
        {"s8", 0, 1, {0x80, 0x7F, 0x00, 0xFF}, {-1.0f, 127.0f / 128, 0.0f, -1.0f / 128}},
        {"s16", 0, 2, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}, {-1.0f, 32767.0f / 32768, 1.0f / 32768}},
        {"s24", 0, 3, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00},
         {-1.0f, 1.0f - std::ldexp(1.0f, -23), std::ldexp(1.0f, -23)}},
        {"s32", 0, 4, {0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F},
         {-1.0f, std::ldexp(1.0f, -31), 1.0f}},  // 2^31 - 1 rounds to 2^31 in float32
        {"u8", 1, 1, {0, 128, 255}, {-1.0f, 0.0f, 0.9921875f}},
        {"packed18 zero", 1, 9, std::vector<std::uint8_t>(9, 0),
         std::vector<float>(4, std::ldexp(1.0f, -26))},
        // upper words 0x7FFF, 0x8000, 0x0001, 0x0000; low bits 3, 0, 1, 2
        {"packed18", 1, 9, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0b11000110},
         {std::ldexp(0x7FFF * 4 + 3 + 0.5f, -25), std::ldexp(-32768 * 4 + 0 + 0.5f, -25),
          std::ldexp(4 + 1 + 0.5f, -25), std::ldexp(2 + 0.5f, -25)}},
        {"float", 2, 4, bytes_of(f32, sizeof f32), {0.25f, -1.5f, 3.0e-20f}},
        {"double", 3, 8, bytes_of(f64, sizeof f64), {static_cast<float>(0.1), -2.0f}},
    };
}

TEST(OstrelaLibConversion, EveryKindGivesItsFloat32Values)
{
    TempDir dir;
    for (const auto& c : conversion_cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(c.name, c.bytes);
        auto h = ol::io_file_open(path, c.value_size, c.value_type);
        ASSERT_TRUE(h);
        // Reads are counted in stored units: the nine bytes of a packed case are one unit, from
        // which four values are expected.
        const std::size_t units = c.bytes.size() / c.value_size;
        const auto values = ol::io_file_read(h, 0, units, c.expected.size());
        ASSERT_EQ(values.size(), c.expected.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], c.expected[i]) << i;  // exact: every scale is a power of two
    }
}

// Reference conversion straight from the stored layout, unit by unit.
float reference_value(std::uint8_t type, std::uint8_t size, const std::uint8_t* p, int k)
{
    // Type and size are folded into one key, so 0x19 is type 1 with size 9. No size here reaches
    // 16, so two kinds cannot share a key. The index k matters for the packed kind only; other
    // kinds have a single value per unit.
    switch (type * 16 + size) {
    case 0x01: return static_cast<float>(static_cast<std::int8_t>(p[0])) / 128.0f;
    case 0x02: return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case 0x03: {
        std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        // Extends the sign of the 24-bit number by hand: 0xFFFFFF is 16777215, and taking off 2^24
        // leaves -1.
        if (v & 0x800000)
            v -= 1 << 24;
        return static_cast<float>(std::ldexp(static_cast<double>(v), -23));
    }
    case 0x04: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        // Scaling in double keeps all 32 bits, so the value is rounded just once, in the final
        // step to float.
        return static_cast<float>(std::ldexp(static_cast<double>(v), -31));
    }
    case 0x11: return static_cast<float>(p[0]) / 128.0f - 1.0f;
    case 0x19: {
        const int upper = static_cast<std::int16_t>(p[2 * k] | p[2 * k + 1] << 8);
        // The ninth byte holds the two low bits of each value, with the first value's pair at the
        // top. The shifts are therefore 6, 4, 2 and 0 for k from 0 to 3.
        const int w = upper * 4 + ((p[8] >> (6 - 2 * k)) & 3);
        // The half centres the value between two steps. For an upper word of 0x7FFF and low bits
        // 3, w is 32767 * 4 + 3 = 131071 and the result is 131071.5 * 2^-25.
        return static_cast<float>(std::ldexp(w + 0.5, -25));
    }
    case 0x24: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case 0x38: {
        double v;
        std::memcpy(&v, p, 8);
        return static_cast<float>(v);
    }
    }
    // NaN equals nothing, not even itself, so a kind missing from the switch fails the comparison
    // and cannot pass by accident.
    return NAN;
}

TEST(OstrelaLibConversion, BlocksMatchUnitByUnitReference)
{
    // 37 units: whole groups of every grouping plus a remainder
    const std::pair<std::uint8_t, std::uint8_t> kinds[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4},
                                                           {1, 1}, {1, 9}, {3, 8}};
    TempDir dir;
    std::mt19937 rng(5);
    for (const auto& [type, size] : kinds) {
        SCOPED_TRACE(testing::Message() << int(type) << "/" << int(size));
        const std::size_t units = 37;
        std::vector<std::uint8_t> bytes(units * size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        // Random bytes can form a NaN, which would fail an equality check even when converted
        // properly. Doubles are therefore overwritten with values between -4 and 4, and type 2 is
        // not in the list of kinds at all.
        if (type == 3)  // finite doubles only
            for (std::size_t i = 0; i < units; ++i) {
                const double v = std::uniform_real_distribution<double>(-4, 4)(rng);
                std::memcpy(bytes.data() + 8 * i, &v, 8);
            }
        const auto path = dir.write("r", bytes);
        auto h = ol::io_file_open(path, size, type);
        const int per_unit = size == 9 ? 4 : 1;
        const auto values = ol::io_file_read(h, 0, units, units * per_unit);
        for (std::size_t i = 0; i < units; ++i)
            for (int k = 0; k < per_unit; ++k)
                EXPECT_EQ(values[i * per_unit + k], reference_value(type, size, &bytes[i * size], k))
                    << i << "/" << k;
    }
}

// ---------------------------------------------------------------------------
// Synchronous reader: reasons and destinations

class SyncReader : public testing::Test {
protected:
    // The order of these members matters: path needs dir and bytes, and h needs path. They are
    // destroyed in reverse, so the handle goes before the directory it reads from.
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(4);  // 8 bytes
    std::filesystem::path path = dir.write("ramp.raw", bytes);
    ol::IoFileHandle h = ol::io_file_open(path, 2, 0);
};

TEST_F(SyncReader, ReasonCodesAreWorded)
{
    ASSERT_TRUE(h);
    // The position counts bytes and the length counts units. In this file of 8 bytes, position 8
    // is past the end. Position 7 leaves one byte of a two-byte unit, which is a short read, and
    // so is asking for 4 units from byte 2, which would end at byte 10.
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 8, 1); }),
              "read failed at 8 for 1 values (the request starts past the end of the file)");
    EXPECT_EQ(read_code([&] { ol::io_file_read(h, 8, 1); }), ol::READ_ERR_PAST_EOF);
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 7, 1); }),
              "read failed at 7 for 1 values (the file ended inside the request)");
    EXPECT_EQ(read_code([&] { ol::io_file_read(h, 2, 4); }), ol::READ_ERR_SHORT_READ);

    // Failing to open gives an empty handle and no exception; the failure is reported when the
    // handle is read.
    auto missing = ol::io_file_open(dir.path() / "missing.raw", 2, 0);
    EXPECT_FALSE(missing);
    EXPECT_EQ(error_text([&] { ol::io_file_read(missing, 0, 1); }),
              "read failed at 0 for 1 values (no handle, or the request is off the file)");

    // A unit size that no format has is accepted at opening and refused by the first read.
    auto odd = ol::io_file_open(path, 5, 0);
    ASSERT_TRUE(odd);
    EXPECT_EQ(error_text([&] { ol::io_file_read(odd, 0, 1); }),
              "read failed at 0 for 1 values (unsupported sample format)");
}

TEST_F(SyncReader, OperatingSystemErrorIsPassedOn)
{
    // a directory opens and reports a size on ext4, but cannot be read
    auto folder = ol::io_file_open(dir.path(), 2, 0);
    if (!folder)
        GTEST_SKIP() << "this file system refuses to size a directory";
    EXPECT_EQ(read_code([&] { ol::io_file_read(folder, 0, 1); }), static_cast<std::uint32_t>(EISDIR));
    EXPECT_EQ(error_text([&] { ol::io_file_read(folder, 0, 1); }),
              "read failed at 0 for 1 values (OS error 21: " + std::string(std::strerror(EISDIR)) + ")");
}

TEST_F(SyncReader, FailedBackgroundTransferKeepsItsReason)
{
    // transfers issued at open fail in the background; the read that needs
    // the bytes reports the operating system's reason
    const std::string words = "(OS error 21: " + std::string(std::strerror(EISDIR)) + ")";
    auto streaming = ol::asyncio_file_open(dir.path(), 0, 2, 0, 8, 4);
    // Each window is a byte position and a number of units. The failing read below asks for entry
    // 1, to show that a transfer queued behind another also keeps its reason.
    const std::vector<ol::PlanWindow> plan = {{0, 4}, {8, 4}};
    auto planned = ol::planio_file_open(dir.path(), 2, 0, plan, 2);
    if (!streaming || !planned)
        GTEST_SKIP() << "this file system refuses to size a directory";
    EXPECT_EQ(error_text([&] { ol::asyncio_file_read(streaming, 0, 4); }),
              "asyncio read failed at 0 for 4 values " + words);
    EXPECT_EQ(error_text([&] { ol::planio_file_read(planned, 1, 4); }),
              "plan read failed at entry 1: wrote 0 of 4 values " + words);
}

TEST_F(SyncReader, DestinationIsChecked)
{
    // The value 9 serves as a marker: wherever it is still found after a read, the library has
    // written nothing.
    std::vector<float> out(6, 9.0f);
    const auto exact = ol::io_file_read(h, 0, 4, std::span(out).first(4));
    // The returned span points into the caller's own array; no second buffer is involved.
    EXPECT_EQ(exact.data(), out.data());
    EXPECT_EQ(exact.size(), 4u);

    std::fill(out.begin(), out.end(), 9.0f);
    // The destination has room for six values but three are asked for, so the returned view is cut
    // to three.
    const auto view = ol::io_file_read(h, 2, 3, out);
    ASSERT_EQ(view.size(), 3u);
    EXPECT_EQ(view.data(), out.data());
    EXPECT_EQ(out[0], ramp16_at(bytes, 2));
    EXPECT_EQ(out[3], 9.0f);  // beyond the view: untouched
    EXPECT_EQ(out[5], 9.0f);

    std::vector<float> small(3, 9.0f);
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 4, small); }), "out: holds 3 values, need 4");
    // The size check comes before the read, so a destination that is too small is left as it was
    // and not partly filled.
    EXPECT_EQ(small[0], 9.0f);
    // data_value_count asks back more than the read writes: out must hold it
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 2, small, 4); }), "out: holds 3 values, need 4");
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 4, small, 3); }),
              "data_value_count: 3 is below the 4 values the read writes");

    EXPECT_TRUE(ol::io_file_read(h, 0, 0).empty());
    // With nothing requested the position is not judged: byte 100 lies far outside the 8-byte file
    // and still gives an empty result.
    EXPECT_TRUE(ol::io_file_read(h, 100, 0, std::span<float>()).empty());
}

TEST(OstrelaLibDestination, PackedReadNeedsFourValuesPerUnit)
{
    TempDir dir;
    const auto path = dir.write("l18.raw", std::vector<std::uint8_t>(27, 0));
    auto h = ol::io_file_open(path, 9, 1);
    EXPECT_EQ(ol::io_file_read(h, 0, 3, 12).size(), 12u);
    // a count or destination sized for the source units would be overrun: refused
    std::vector<float> out(3);
    // If no count is given, it is taken as the number of units. That is 3 here, while three packed
    // units write 12 values, so the count is refused before the size of out is looked at.
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 3, out); }),
              "data_value_count: 3 is below the 12 values the read writes");
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 3); }),
              "data_value_count: 3 is below the 12 values the read writes");
    // With the right count given, the check moves on to the destination and finds room for 3 of 12
    // values.
    EXPECT_EQ(error_text([&] { ol::io_file_read(h, 0, 3, out, 12); }), "out: holds 3 values, need 12");
    auto a = ol::asyncio_file_open(path, 0, 9, 1, 3, 2);
    EXPECT_EQ(error_text([&] { ol::asyncio_file_read(a, 0, 3, out); }),
              "data_value_count: 3 is below the 12 values the read writes");
    EXPECT_EQ(error_text([&] { ol::asyncio_file_read(a, 0, 3, out, 12); }), "out: holds 3 values, need 12");
    EXPECT_EQ(ol::asyncio_file_read(a, 0, 3, 12).size(), 12u);
}

// Tells whether io_file_read accepts a destination of type Out. Because the check is a requires
// expression over a template parameter, a type that does not fit gives false and not a compile
// error.
template <class Out>
constexpr bool io_read_takes = requires(ol::IoFileHandle& h, Out out) { ol::io_file_read(h, 0, 1, out); };

// Element type and layout of the arrays are fixed at compile time.
static_assert(io_read_takes<std::span<float>>);
static_assert(!io_read_takes<std::span<double>>);
static_assert(!io_read_takes<std::span<const float>>);
// Taking the address of the function works only while it has a single overload; adding another
// would make this line ambiguous.
static_assert(!std::is_invocable_v<decltype(&ol::mixer32), std::span<std::complex<double>>, double,
                                   double, double>);
static_assert(!std::is_invocable_v<decltype(&ol::pll_core), std::span<std::complex<float>>, double,
                                   double, double, double, double, int>);

// ---------------------------------------------------------------------------
// Read-ahead reader

class ReadAhead : public testing::Test {
protected:
    // As in the other fixtures, the file depends on the members declared above it. The ramp of
    // 1000 two-byte units makes a file of 2000 bytes, which the positions below rely on.
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(1000);
    std::filesystem::path path = dir.write("ramp.raw", bytes);

    // Compares a run of values with the ramp from byte position pos, which may be odd. A failing
    // ASSERT leaves only this helper, so the calling test carries on with its next step.
    void expect_ramp(std::span<const float> values, std::size_t pos)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], ramp16_at(bytes, pos + 2 * i)) << "at byte " << pos + 2 * i;
    }
};

TEST_F(ReadAhead, ContiguousReadsSpanBuffers)
{
    // Zero buffers is an accepted request too, and it must read just as well as a generous number.
    for (unsigned buffers : {0u, 1u, 3u, 17u}) {
        SCOPED_TRACE(buffers);
        auto h = ol::asyncio_file_open(path, 0, 2, 0, 16, buffers);
        ASSERT_TRUE(h);
        std::vector<float> out(23);
        std::size_t pos = 0;
        // Each read takes 23 units, or 46 bytes, and starts where the last one ended. The length
        // does not divide evenly into the buffers, so the joins fall at changing places within the
        // reads. The last 22 bytes of the file are left out, as they do not fill a whole read.
        for (; pos + 46 <= bytes.size(); pos += 46)
            expect_ramp(ol::asyncio_file_read(h, pos, 23, out), pos);
    }
}

// Buffers of megabytes lie in one region of huge pages: each holds its own
// part of the file, at sizes that are no multiple of a page.
TEST_F(ReadAhead, BuffersOfMegabytesHoldTheirOwnParts)
{
    const auto big_bytes = ramp16(3'000'001);
    const auto file = dir.write("big_ramp.raw", big_bytes);
    auto h = ol::asyncio_file_open(file, 0, 2, 0, 300'007, 8);
    ASSERT_TRUE(h);
    // 70,001 and 300,007 have no common factor, so the ends of the reads keep shifting against the
    // ends of the buffers. A buffer placed wrongly would show up as values from another part of
    // the ramp.
    std::vector<float> out(70'001);
    for (std::size_t pos = 0; pos + 2 * out.size() <= big_bytes.size(); pos += 2 * out.size()) {
        const auto values = ol::asyncio_file_read(h, pos, out.size(), out);
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], ramp16_at(big_bytes, pos + 2 * i)) << "at byte " << pos + 2 * i;
    }
}

TEST_F(ReadAhead, AnyPositionWithOrWithoutSeek)
{
    auto seeking = ol::asyncio_file_open(path, 0, 2, 0, 32, 4);
    // Both handles get the same positions, but only the first is told of them beforehand. The seek
    // may speed a read up, yet the values must not depend on it.
    auto plain = ol::asyncio_file_open(path, 0, 2, 0, 32, 4);
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        const std::size_t units = 1 + rng() % 90;
        // even and odd byte positions: a unit may straddle two buffers
        const std::size_t pos = rng() % (bytes.size() - 2 * units);
        ol::asyncio_file_seek(seeking, pos);
        expect_ramp(ol::asyncio_file_read(seeking, pos, units), pos);
        expect_ramp(ol::asyncio_file_read(plain, pos, units), pos);
        // and on from there, as playback does
        expect_ramp(ol::asyncio_file_read(plain, pos + 2 * units, 1), pos + 2 * units);
    }
}

TEST_F(ReadAhead, EndOfFile)
{
    auto h = ol::asyncio_file_open(path, 0, 2, 0, 64, 3);
    std::vector<float> out(10, 9.0f);
    // Four of the ten units asked for still exist. This reader then reports that the request is
    // past the end, where the synchronous reader calls the same situation a short read.
    const std::size_t pos = bytes.size() - 8;  // four units left
    try {
        ol::asyncio_file_read(h, pos, 10, out);
        ADD_FAILURE() << "read past the end";
    } catch (const ol::OstrelaLibError& e) {
        EXPECT_EQ(e.code(), ol::READ_ERR_PAST_EOF);
        EXPECT_STREQ(e.what(), "asyncio read failed at 1992 for 10 values (the request starts past "
                               "the end of the file)");
    }
    expect_ramp(std::span(out).first(4), pos);  // converted up to the end
    EXPECT_EQ(out[4], 9.0f);
    // Starting exactly at the end gives the same reason as running over it.
    EXPECT_EQ(read_code([&] { ol::asyncio_file_read(h, bytes.size(), 1); }), ol::READ_ERR_PAST_EOF);
    // the handle stays usable
    expect_ramp(ol::asyncio_file_read(h, 0, 5), 0);
}

TEST_F(ReadAhead, TrailingPartialUnitIsPastTheEnd)
{
    auto odd = bytes;
    odd.resize(9);  // four units and one byte
    const auto file = dir.write("odd.raw", odd);
    auto h = ol::asyncio_file_open(file, 0, 2, 0, 2, 2);
    expect_ramp(ol::asyncio_file_read(h, 0, 4), 0);
    // One byte is left at position 8, which is half a unit. It is treated as the end of the file
    // and not converted.
    EXPECT_EQ(read_code([&] { ol::asyncio_file_read(h, 8, 1); }), ol::READ_ERR_PAST_EOF);
}

TEST_F(ReadAhead, OpenAndEdgeArguments)
{
    // A buffer size of zero is refused with an empty handle, in the same way as a file that is
    // missing.
    EXPECT_FALSE(ol::asyncio_file_open(path, 0, 2, 0, 0, 2));
    EXPECT_FALSE(ol::asyncio_file_open(dir.path() / "missing", 0, 2, 0, 8, 2));
    // Opening at the very end is allowed. The start position is only where reading ahead begins,
    // so a later read from byte 10 works as usual.
    auto at_end = ol::asyncio_file_open(path, bytes.size(), 2, 0, 8, 2);
    ASSERT_TRUE(at_end);
    expect_ramp(ol::asyncio_file_read(at_end, 10, 3), 10);
    EXPECT_TRUE(ol::asyncio_file_read(at_end, 0, 0).empty());
    ol::AsyncioFileHandle none;
    // On an empty handle, seeking and closing do nothing, whereas reading throws, since it has
    // values to deliver.
    EXPECT_NO_THROW(ol::asyncio_file_seek(none, 5));
    EXPECT_EQ(error_text([&] { ol::asyncio_file_read(none, 0, 1); }),
              "asyncio read failed at 0 for 1 values (no handle, or the request is off the file)");
    EXPECT_NO_THROW(ol::asyncio_file_close(none));
}

TEST_F(ReadAhead, CloseWithTransfersInFlight)
{
    std::vector<std::uint8_t> big(8 << 20, 1);
    const auto file = dir.write("big.raw", big);
    for (int i = 0; i < 20; ++i) {
        // Sixteen buffers of 1 Mi one-byte units ask for twice the 8 MiB file, so transfers are
        // likely to be under way when the handle is closed. Repeating this twenty times gives the
        // timing a chance to vary.
        auto h = ol::asyncio_file_open(file, 0, 1, 0, 1 << 20, 16);
        ASSERT_TRUE(h);
        // The seek turns the reader to the middle of the file straight after opening, so that
        // closing may meet both old and new transfers.
        ol::asyncio_file_seek(h, 4 << 20);
        ol::asyncio_file_close(h);
        EXPECT_FALSE(h);
    }
}

// ---------------------------------------------------------------------------
// Plan-driven reader

class PlanReader : public testing::Test {
protected:
    // The file holds 500 two-byte units, so its end is at byte 1000.
    TempDir dir;
    std::vector<std::uint8_t> bytes = ramp16(500);
    std::filesystem::path path = dir.write("ramp.raw", bytes);

    // Reads window i and compares it with the ramp. It passes the window's units as the number of
    // values, which is right only for kinds with one value per unit.
    void expect_window(ol::PlanioFileHandle& h, const std::vector<ol::PlanWindow>& plan, std::size_t i)
    {
        const auto values = ol::planio_file_read(h, i, plan[i].second);
        for (std::size_t k = 0; k < values.size(); ++k)
            ASSERT_EQ(values[k], ramp16_at(bytes, plan[i].first + 2 * k)) << "window " << i;
    }
};

TEST_F(PlanReader, WindowsInAnyOrder)
{
    std::mt19937 rng(3);
    std::vector<ol::PlanWindow> plan;
    // Forty windows of 1 to 60 units at random byte positions, which may overlap, run backwards or
    // start at an odd byte. The modulus keeps each one inside the file.
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t units = 1 + rng() % 60;
        plan.emplace_back(rng() % (bytes.size() - 2 * units), units);
    }
    // The depth covers no queue at all, the smallest, an ordinary one and one that is half as long
    // as the plan.
    for (unsigned depth : {0u, 1u, 4u, 20u}) {
        SCOPED_TRACE(depth);
        auto h = ol::planio_file_open(path, 2, 0, plan, depth);
        ASSERT_TRUE(h);
        for (std::size_t i = 0; i < plan.size(); ++i)  // ascending
            expect_window(h, plan, i);
        expect_window(h, plan, 5);  // re-primes
        expect_window(h, plan, 0);
        expect_window(h, plan, 0);  // twice in a row
        // Jumps around at random, so windows prepared in the order of the plan are often not the
        // ones asked for next.
        for (int i = 0; i < 60; ++i)
            expect_window(h, plan, rng() % plan.size());
    }
}

TEST_F(PlanReader, WindowsAtTheEnd)
{
    const std::uint64_t end = bytes.size();
    // The second window starts 6 bytes before the end and asks for 5 units, so 3 can be read. The
    // third starts at the end itself. These give two different reasons: a short read and a start
    // past the end.
    const std::vector<ol::PlanWindow> plan = {{0, 4}, {end - 6, 5}, {end, 2}};
    auto h = ol::planio_file_open(path, 2, 0, plan, 8);
    ASSERT_TRUE(h);
    expect_window(h, plan, 0);
    std::vector<float> out(5, 9.0f);
    try {
        ol::planio_file_read(h, 1, 5, out);
        ADD_FAILURE() << "short window read whole";
    } catch (const ol::OstrelaLibError& e) {
        EXPECT_EQ(e.code(), ol::READ_ERR_SHORT_READ);
        EXPECT_STREQ(e.what(), "plan read failed at entry 1: wrote 3 of 5 values (the file ended "
                               "inside the request)");
    }
    // The units that did exist are delivered although the call throws, and the marker behind them
    // stays.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[k], ramp16_at(bytes, end - 6 + 2 * k));
    EXPECT_EQ(out[3], 9.0f);
    std::fill(out.begin(), out.end(), 9.0f);
    EXPECT_EQ(error_text([&] { ol::planio_file_read(h, 2, 2, out); }),
              "plan read failed at entry 2: wrote 0 of 2 values (the request starts past the end of "
              "the file)");
    EXPECT_EQ(out[0], 9.0f);  // nothing written
    // The plan has entries 0 to 2, so index 3 is an argument error and not a matter of the file's
    // end.
    EXPECT_EQ(error_text([&] { ol::planio_file_read(h, 3, 5); }),
              "plan read failed at entry 3: wrote 0 of 5 values (no handle, or the request is off "
              "the file)");
    expect_window(h, plan, 0);  // still usable
}

TEST_F(PlanReader, OpenArguments)
{
    // The file is missing as well, but the empty plan is what gets reported, so the plan is
    // checked first.
    EXPECT_EQ(error_text([&] { ol::planio_file_open(dir.path() / "missing", 2, 0, {}, 4); }),
              "planio_file_open: empty plan");
    // A plan whose windows are all empty gives an empty handle, unlike a plan without windows,
    // which throws.
    const std::vector<ol::PlanWindow> empty_windows = {{0, 0}, {10, 0}};
    EXPECT_FALSE(ol::planio_file_open(path, 2, 0, empty_windows, 4));
    // 2^32 is 4294967296, one more than a window may hold. It is refused by name and not cut down
    // to 32 bits, which would leave zero.
    const std::vector<ol::PlanWindow> huge = {{0, 1ull << 32}};
    EXPECT_EQ(error_text([&] { ol::planio_file_open(path, 2, 0, huge, 4); }),
              "planio_file_open: window 0 holds more than 4294967295 values");
    const std::vector<ol::PlanWindow> one = {{4, 3}};
    auto h = ol::planio_file_open(path, 2, 0, one, 4);
    ASSERT_TRUE(h);
    expect_window(h, one, 0);
    EXPECT_FALSE(ol::planio_file_open(dir.path() / "missing", 2, 0, one, 4));

    std::vector<float> small(2);
    EXPECT_EQ(error_text([&] { ol::planio_file_read(h, 0, 3, small); }), "out: holds 2 values, need 3");
    // asking back fewer values than the window writes is refused before the read
    EXPECT_EQ(error_text([&] { ol::planio_file_read(h, 0, 2, small); }),
              "data_value_count: 2 is below the 3 values the read writes");
    // more than the window yields: the read comes up short
    EXPECT_EQ(error_text([&] { ol::planio_file_read(h, 0, 4); }),
              "plan read failed at entry 0: wrote 3 of 4 values (no reason reported)");

    // As with the synchronous reader, an unknown format only comes to light when a window is read.
    auto odd = ol::planio_file_open(path, 5, 0, one, 4);
    EXPECT_EQ(read_code([&] { ol::planio_file_read(odd, 0, 3); }), ol::READ_ERR_FORMAT);
    ol::PlanioFileHandle none;
    EXPECT_EQ(read_code([&] { ol::planio_file_read(none, 0, 3); }), ol::READ_ERR_ARGUMENT);
}

TEST_F(PlanReader, PackedWindowsYieldFourValuesPerUnit)
{
    std::vector<std::uint8_t> packed(9 * 6);
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<std::uint8_t>(i * 37);
    const auto file = dir.write("l18.raw", packed);
    // In units of nine bytes the windows cover units 1 and 2, then units 3 to 5. The second ends
    // at byte 54, exactly the end of the file.
    const std::vector<ol::PlanWindow> plan = {{9, 2}, {27, 3}};
    auto h = ol::planio_file_open(file, 9, 1, plan, 2);
    const auto values = ol::planio_file_read(h, 1, 12);
    ASSERT_EQ(values.size(), 12u);
    // Four values belong to each unit, so k / 4 selects the unit and k % 4 the value within it: k
    // = 6 is value 2 of the window's second unit.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(values[k], reference_value(1, 9, &packed[27 + 9 * (k / 4)], k % 4));
}

// ---------------------------------------------------------------------------
// Mixers and phase-locked loops against the sample-by-sample rules

using cd = std::complex<double>;
using cf = std::complex<float>;

// The same length and seed give the same block again. The tests rely on this to recreate an input
// after an earlier copy has been mixed in place. The braces below also fix the order in which the
// real and imaginary parts are drawn.
std::vector<cd> random_block(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<cd> x(n);
    for (auto& v : x)
        v = {g(rng), g(rng)};
    return x;
}

// x *= o; o *= r; every 1024th sample of a call one Newton step on o.
cd naive_mixer(std::vector<cd>& x, double angle, cd o)
{
    const cd r(std::cos(angle), std::sin(angle));
    int counter = 0;
    for (auto& v : x) {
        // The sample is turned before the oscillator advances, so the first sample meets the
        // oscillator exactly as it was passed in.
        v *= o;
        o *= r;
        // The counter starts afresh with every call, so where the correction falls depends on how
        // a stream is cut into blocks. The step pulls the magnitude towards 1: from 1.01 it gives
        // 1.01 * (3 - 1.0201) / 2 = 0.99985.
        if (++counter == 1024) {
            o *= (3.0 - std::norm(o)) / 2.0;
            counter = 0;
        }
    }
    return o;
}

TEST(OstrelaLibMixer, MatchesSampleBySampleRule)
{
    // The lengths sit on both sides of a group of four and of the 1024 samples after which the
    // oscillator is corrected. The last one, 4099, is four spans of 1024 plus three samples.
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 1023u, 1024u, 1025u, 4099u}) {
        for (double angle : {0.0, 0.3, -2.9}) {
            SCOPED_TRACE(testing::Message() << n << " samples, angle " << angle);
            // Starts with a magnitude slightly off 1, so that a missing or misplaced correction
            // would be seen in the result.
            const cd start = std::polar(1.003, 0.4);
            auto expected = random_block(n, static_cast<unsigned>(n));
            const cd o_expected = naive_mixer(expected, angle, start);

            auto x64 = random_block(n, static_cast<unsigned>(n));
            const auto o64 = ol::mixer64(x64, angle, start.real(), start.imag());
            // lanes and the serial rule differ by rounding only
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_LT(std::abs(x64[i] - expected[i]), 1e-11) << i;
            EXPECT_LT(std::abs(cd(o64.osc_real, o64.osc_imag) - o_expected), 1e-11);

            const auto source = random_block(n, static_cast<unsigned>(n));
            std::vector<cf> x32(source.begin(), source.end());
            const auto o32 = ol::mixer32(x32, angle, start.real(), start.imag());
            // float32 oscillator: rounding of ~6e-8 a step adds up over 4099 steps
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_LT(std::abs(cd(x32[i]) - expected[i]), 2e-3 * (1 + std::abs(expected[i]))) << i;
            EXPECT_LT(std::abs(cd(o32.osc_real, o32.osc_imag) - o_expected), 2e-3);
        }
    }
}

// mixer32 one span of 1024 samples after another, as four float lanes
// started from the double oscillator and advanced by r^4 per group of four:
// the rule whose samples the program's audio depends on to the bit, however
// many spans the library mixes at once.
std::pair<cd, std::vector<cf>> four_lane_mixer32(std::vector<cf> x, double angle, cd start)
{
    const double rr = std::cos(angle), ri = std::sin(angle);
    // Squares the rotation twice in double and rounds to float at the end, so r^4 carries one
    // float rounding and not one from each multiplication.
    const double r2r = rr * rr - ri * ri, r2i = 2 * rr * ri;
    const float r4r = static_cast<float>(r2r * r2r - r2i * r2i), r4i = static_cast<float>(2 * r2r * r2i);
    // the library takes and hands back the oscillator in float
    double mre = static_cast<float>(start.real()), mim = static_cast<float>(start.imag());
    for (std::size_t at = 0; at < x.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, x.size() - at);
        // Lane k starts at the oscillator turned k times, so the lanes serve samples 0 to 3 of a
        // group. After each group every lane moves on by four samples at once.
        float lr[4], li[4];
        double ore = mre, oim = mim;
        for (int k = 0; k < 4; ++k) {
            lr[k] = static_cast<float>(ore);
            li[k] = static_cast<float>(oim);
            const double t = ore * rr - oim * ri;
            oim = ore * ri + oim * rr;
            ore = t;
        }
        std::size_t i = at;
        for (; i + 4 <= at + n; i += 4)
            for (int k = 0; k < 4; ++k) {
                // The order of these float operations is part of the rule. Grouping them
                // differently would change the last bits and break the exact comparison.
                const float xr = x[i + k].real(), xi = x[i + k].imag();
                x[i + k] = cf(xr * lr[k] - xi * li[k], xr * li[k] + xi * lr[k]);
                const float t = lr[k] * r4r - li[k] * r4i;
                li[k] = lr[k] * r4i + li[k] * r4r;
                lr[k] = t;
            }
        // Once the full groups are done, lane 0 stands at the next sample. The one to three
        // samples left over continue from it, one single step at a time.
        float fr = lr[0], fi = li[0];
        for (; i < at + n; ++i) {
            const float xr = x[i].real(), xi = x[i].imag();
            x[i] = cf(xr * fr - xi * fi, xr * fi + xi * fr);
            const float t = fr * static_cast<float>(rr) - fi * static_cast<float>(ri);
            fi = fr * static_cast<float>(ri) + fi * static_cast<float>(rr);
            fr = t;
        }
        // The oscillator for the next span is turned from this span's start by n * angle in
        // double. The lanes' end values are thrown away, so their rounding lasts no longer than
        // one span.
        const double cr = std::cos(static_cast<double>(n) * angle), ci = std::sin(static_cast<double>(n) * angle);
        const double t = mre * cr - mim * ci;
        mim = mre * ci + mim * cr;
        mre = t;
        // Only a full span is followed by the correction of the magnitude; a shorter last span
        // leaves it alone.
        if (n == 1024) {
            const double g = (3.0 - (mre * mre + mim * mim)) * 0.5;
            mre *= g;
            mim *= g;
        }
    }
    return {cd(static_cast<float>(mre), static_cast<float>(mim)), x};
}

#if defined(__x86_64__)
// Several spans mixed at once (from 4096 samples on) give every sample and
// the oscillator of one span after another exactly: the audio stays the same.
TEST(OstrelaLibMixer, SpansMixedTogetherGiveTheOneSpanRuleToTheBit)
{
    // 4095 stays just below the point where several spans are mixed together, and 4096 reaches it.
    // The others leave remainders: 5123 is five spans and 3 samples, 150000 is 146 spans and 496
    // samples.
    for (std::size_t n : {4095u, 4096u, 4097u, 5123u, 8192u, 12289u, 150000u}) {
        for (double angle : {0.0, 0.0123, -2.9, 2 * M_PI * 0.4137}) {
            SCOPED_TRACE(testing::Message() << n << " samples, angle " << angle);
            const auto source = random_block(n, static_cast<unsigned>(n) + 7);
            std::vector<cf> x(source.begin(), source.end());
            const cd start = std::polar(1.003, 0.4);
            // The reference takes its samples by value, so x is still unmixed when the library
            // gets it on the next line.
            const auto [o_expected, expected] = four_lane_mixer32(x, angle, start);
            const auto o = ol::mixer32(x, angle, start.real(), start.imag());
            // Comparing the bytes is stricter than ==, which would let 0.0 pass for -0.0.
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::memcmp(&x[i], &expected[i], sizeof(cf)), 0) << i << ": " << x[i] << " " << expected[i];
            EXPECT_EQ(o.osc_real, o_expected.real());
            EXPECT_EQ(o.osc_imag, o_expected.imag());
        }
    }
}
#endif

TEST(OstrelaLibMixer, EdgeCases)
{
    std::vector<cf> data(4096, cf(0.5f, -0.25f));
    // With angle 0 and an oscillator of 1 every factor is exactly 1, including the correction (3 -
    // 1) / 2. Plain equality is therefore fair even after 4096 samples.
    const auto still = ol::mixer32(data, 0.0, 1.0, 0.0);
    EXPECT_EQ(still.osc_real, 1.0);
    EXPECT_EQ(still.osc_imag, 0.0);
    for (const auto& v : data)
        ASSERT_EQ(v, cf(0.5f, -0.25f));

    std::vector<cf> four(4, cf(1, 0));
    // Four quarter turns bring the oscillator back to where it began, while the second sample has
    // been turned once and points along the imaginary axis.
    const auto quarter = ol::mixer32(four, M_PI / 2, 1.0, 0.0);
    EXPECT_NEAR(quarter.osc_real, 1.0, 1e-6);
    EXPECT_NEAR(quarter.osc_imag, 0.0, 1e-6);
    EXPECT_NEAR(four[1].imag(), 1.0, 1e-6);

    // one Newton step: 1.01 * (3 - 1.0201) / 2
    std::vector<cd> block(1024, cd(1, 0));
    const auto renormalised = ol::mixer64(block, 0.0, 1.01, 0.0);
    EXPECT_NEAR(renormalised.osc_real, 1.01 * (3 - 1.0201) / 2, 1e-12);
    std::vector<cf> block32(1024, cf(1, 0));
    EXPECT_NEAR(ol::mixer32(block32, 0.0, 1.01, 0.0).osc_real, 1.01 * (3 - 1.0201) / 2, 1e-6);
    std::vector<cf> three(3, cf(1, 0));
    EXPECT_NEAR(ol::mixer32(three, 0.0, 1.01, 0.0).osc_real, 1.01, 1e-6);  // never renormalised

    std::vector<cf> none;
    // With no samples the oscillator comes back unturned, but it has passed through float, so 0.1
    // returns as the nearest float.
    EXPECT_EQ(ol::mixer32(none, 1.0, 0.1, 0.0).osc_real, static_cast<double>(0.1f));

    // two halves give the whole
    auto whole = random_block(2000, 9);
    auto halves = whole;
    const auto o_whole = ol::mixer64(whole, 0.77, 1.0, 0.0);
    const auto o_half = ol::mixer64(std::span(halves).first(1000), 0.77, 1.0, 0.0);
    // The second half must start from the oscillator returned by the first. Neither half reaches
    // 1024 samples, so only the whole run is corrected; at a magnitude of 1 this changes no more
    // than rounding.
    const auto o_two = ol::mixer64(std::span(halves).subspan(1000), 0.77, o_half.osc_real, o_half.osc_imag);
    EXPECT_NEAR(o_two.osc_real, o_whole.osc_real, 1e-12);
    EXPECT_NEAR(o_two.osc_imag, o_whole.osc_imag, 1e-12);
    // 2000 steps of 0.77 add up to 1540 radians, whereas std::arg answers within one turn, so the
    // expected phase is reduced to the same range.
    EXPECT_NEAR(std::arg(cd(o_whole.osc_real, o_whole.osc_imag)), std::remainder(2000 * 0.77, 2 * M_PI), 1e-9);
    for (std::size_t i = 0; i < whole.size(); ++i)
        ASSERT_LT(std::abs(whole[i] - halves[i]), 1e-12);
}

// A stream mixed block by block keeps the oscillator's frequency: the float
// lanes' rounding of r^4 (up to 1e-8 rad a sample) must not add up into a
// frequency error, which would move every tone (0.016 Hz at 10 MS/s).
TEST(OstrelaLibMixer, LongStreamKeepsTheFrequency)
{
    constexpr std::size_t kBlock = 150000;
    constexpr int kBlocks = 40;
    for (double angle : {2 * M_PI * 0.4137, 2 * M_PI * -0.2291, 0.0123, 2 * M_PI * 0.25 + 1e-7}) {
        SCOPED_TRACE(angle);
        std::vector<cf> x(kBlock);
        double re = 1.0, im = 0.0;
        for (int b = 0; b < kBlocks; ++b) {
            // The block is refilled with ones each time, so after mixing each sample is simply the
            // oscillator at that moment.
            std::fill(x.begin(), x.end(), cf(1, 0));
            const auto o = ol::mixer32(x, angle, re, im);
            re = o.osc_real;
            im = o.osc_imag;
        }
        // the last sample and the oscillator handed back, against the exact phase
        const auto n = static_cast<long double>(kBlock) * kBlocks;
        const double last = static_cast<double>(std::remainder((n - 1) * static_cast<long double>(angle), 2 * M_PIl));
        const double end = static_cast<double>(std::remainder(n * static_cast<long double>(angle), 2 * M_PIl));
        // The last sample was turned n - 1 times and the oscillator handed back n times, hence two
        // reference phases. The outer remainder keeps two angles just either side of pi from
        // appearing a whole turn apart.
        EXPECT_LT(std::abs(std::remainder(std::arg(cd(x.back())) - last, 2 * M_PI)), 1e-4);
        EXPECT_LT(std::abs(std::remainder(std::arg(cd(re, im)) - end, 2 * M_PI)), 1e-4);
        EXPECT_NEAR(std::abs(cd(re, im)), 1.0, 1e-6);
    }
}

// Holds the loop's state between samples and between calls to run(), so one object can follow a
// stream through several blocks.
struct NaivePll {
    // freq and phase count half turns, so a phase of 2 is a full circle, and freq is the advance
    // per sample. diff is the last phase error, in radians.
    double freq, phase, diff;
    // the loop step by step, as the rules read
    double run(std::vector<cd>& x, double bw, double beta, int fshift, std::vector<cd>* vco = nullptr)
    {
        double sum = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The oscillator is taken before the phase moves on. The error used for that move is
            // therefore the one from the previous sample, and this sample's error takes effect on
            // the next.
            const double s = std::sin(M_PI * phase), c = std::cos(M_PI * phase);
            freq += bw * diff;
            phase += beta * diff + freq;
            // std::fmod keeps the sign, so the phase stays between -2 and 2 and is not folded to
            // positive values: -3 becomes -1.
            if (phase >= 2 || phase <= -2)
                phase = std::fmod(phase, 2.0);
            const double re = x[i].real(), im = x[i].imag();
            // The angle of the sample multiplied by the conjugate of the oscillator, which is how
            // far the sample runs ahead of it.
            diff = std::atan2(im * c - re * s, re * c + im * s);
            // With vco given, the oscillator is written there and x is only read. Otherwise x is
            // overwritten: with fshift by the sample turned back by the oscillator plus 1, without
            // it by the sample plus the oscillator.
            if (vco)
                (*vco)[i] = {c, s};
            else
                x[i] = fshift ? cd(re * c + im * s + 1.0, im * c - re * s) : cd(re + c, im + s);
            sum += freq;
        }
        phase = std::fmod(phase, 2.0);
        // The mean is taken over the frequency after each update; an empty block gives 0 instead
        // of dividing by zero.
        return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
    }
};

TEST(OstrelaLibPll, MatchesStepByStepLoop)
{
    // a drifting carrier in noise
    const std::size_t n = 3000;
    auto source = random_block(n, 4);
    // The carrier advances by 0.01 radians a sample at first and by about 0.016 at the end, so the
    // loop has to keep adjusting. The noise is scaled to a tenth against a carrier of magnitude 2.
    for (std::size_t i = 0; i < n; ++i)
        source[i] = 0.1 * source[i] + std::polar(2.0, 0.01 * i + 1e-6 * i * i);
    for (int fshift : {0, 1}) {
        auto x = source;
        auto expected = source;
        // The initialiser order is frequency, phase, error; pll_core takes the same three after
        // the two loop gains.
        NaivePll ref{0.002, 1.5, 0.1};
        const double avg = ref.run(expected, 1e-4, 0.02, fshift);
        const auto r = ol::pll_core(x, 1e-4, 0.02, 0.002, 1.5, 0.1, fshift);
        EXPECT_NEAR(r.freq, ref.freq, 1e-12);
        EXPECT_NEAR(r.phase, ref.phase, 1e-12);
        EXPECT_NEAR(r.phase_difference, ref.diff, 1e-12);
        EXPECT_NEAR(r.freq_avg, avg, 1e-12);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_LT(std::abs(x[i] - expected[i]), 1e-12) << i;
    }
    auto data = source;
    // One element more than the data and filled with a marker, to show that only as many values
    // are written as there are samples.
    std::vector<cd> vco(n + 1, cd(7, 7));
    std::vector<cd> expected_vco(n);
    NaivePll ref{0.0, 0.0, 0.0};
    auto copy = source;
    // The passive loop takes a single gain and uses its square root for the phase: 1e-4 gives
    // 0.01, which is passed to the reference by hand.
    ref.run(copy, 1e-4, std::sqrt(1e-4), 0, &expected_vco);
    const auto s = ol::pll_core_passive(data, 1e-4, 0.0, 0.0, 0.0, vco);
    EXPECT_NEAR(s.freq, ref.freq, 1e-12);
    EXPECT_NEAR(s.phase, ref.phase, 1e-12);
    EXPECT_EQ(data, source);  // only read
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_LT(std::abs(vco[i] - expected_vco[i]), 1e-12) << i;
        ASSERT_NEAR(std::abs(vco[i]), 1.0, 1e-12);
    }
    EXPECT_EQ(vco[n], cd(7, 7));  // beyond complex_data: untouched
}

TEST(OstrelaLibPll, EdgeCases)
{
    std::vector<cd> none;
    const auto r = ol::pll_core(none, 0.1, 0.1, 0.25, 3.0, 0.5, 1);
    EXPECT_EQ(r.freq, 0.25);
    // For an empty block this loop returns the phase as it was given, 3.0, while the passive loop
    // below brings it down to 1.0.
    EXPECT_EQ(r.phase, 3.0);
    EXPECT_EQ(r.phase_difference, 0.5);
    EXPECT_EQ(r.freq_avg, 0.0);
    std::vector<cd> vco;
    const auto s = ol::pll_core_passive(none, 0.1, 0.25, 3.0, 0.5, vco);
    EXPECT_EQ(s.phase, 1.0);  // reduced even for an empty block
    EXPECT_EQ(s.freq, 0.25);

    // a carrier at the oscillator's frequency and phase: error stays 0
    const double freq = 0.01;
    std::vector<cd> carrier(200);
    for (std::size_t i = 0; i < carrier.size(); ++i)
        carrier[i] = std::polar(0.5, M_PI * (0.2 + freq * static_cast<double>(i)));
    auto shifted = carrier;
    const auto locked = ol::pll_core(shifted, 0.01, 0.1, freq, 0.2, 0.0, 1);
    EXPECT_NEAR(locked.phase_difference, 0.0, 1e-9);
    // Turned back by a matching oscillator, the carrier of magnitude 0.5 becomes a constant 0.5,
    // and the added 1 makes it 1.5.
    for (const auto& v : shifted) {
        ASSERT_NEAR(v.real(), 1.5, 1e-9);
        ASSERT_NEAR(v.imag(), 0.0, 1e-9);
    }
    auto added = carrier;
    ol::pll_core(added, 0.01, 0.1, freq, 0.2, 0.0, 0);
    for (std::size_t i = 0; i < added.size(); ++i)
        ASSERT_LT(std::abs(added[i] - carrier[i] * 3.0), 1e-9);  // 0.5 + 1.0 at the same angle

    // phase reduction inside a call: 2.0 -> 0.0, -3.0 -> -1.0
    std::vector<cd> one(1, cd(1, 0));
    EXPECT_EQ(ol::pll_core(one, 0.0, 0.0, 2.0, 0.0, 0.0, 1).phase, 0.0);
    EXPECT_EQ(ol::pll_core(one, 0.0, 0.0, 0.0, -3.0, 0.0, 1).phase, -1.0);

    std::vector<cd> data(5), short_vco(4);
    EXPECT_EQ(error_text([&] { ol::pll_core_passive(data, 0.1, 0, 0, 0, short_vco); }),
              "complex_vco is shorter than complex_data");
}

// ---------------------------------------------------------------------------
// FM split trellis

double wrap(double x)
{
    // Brings an angle into the range from -pi up to, but not including, pi by taking off whole
    // turns: 4.0 becomes 4.0 - 6.283 = -2.283.
    return x - 2 * M_PI * std::floor(x / (2 * M_PI) + 0.5);
}

TEST(OstrelaLibTrellis, ArgumentsAndTrivialCases)
{
    const std::vector<double> one = {0.5}, zero = {0.0};
    // The first pick is fixed at 0, so a single sample leaves nothing to decide.
    EXPECT_EQ(ol::fm_split_sequence(one, one, one, one, zero, zero, 1, 1), std::vector<std::uint8_t>{0});

    const std::vector<double> empty;
    const std::vector<double> three = {0, 0, 0}, two = {0, 0};
    EXPECT_EQ(error_text([&] { ol::fm_split_sequence(three, three, three, three, three, two, 1, 1); }),
              "fm_split_sequence: lengths differ");
    EXPECT_EQ(error_text([&] { ol::fm_split_sequence(three, three, three, two, zero, zero, 1, 1); }),
              "fm_split_sequence: lengths differ");
    // Unlike error_text, this catches std::bad_alloc alone, so it pins the type as well as the
    // text. Empty samples, empty predictors and bits outside 1 to 8 are reported this way, while
    // unequal lengths come as another exception.
    const auto refused = [](auto&& f) {
        try {
            f();
        } catch (const std::bad_alloc& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(refused([&] { ol::fm_split_sequence(empty, empty, empty, empty, zero, zero, 1, 1); }),
              "fm_split_sequence");
    EXPECT_EQ(refused([&] { ol::fm_split_sequence(three, three, three, three, empty, empty, 1, 1); }),
              "fm_split_sequence");
    EXPECT_EQ(refused([&] { ol::fm_split_sequence(three, three, three, three, zero, zero, 1, 1, 0); }),
              "fm_split_sequence");
    EXPECT_EQ(refused([&] { ol::fm_split_sequence(three, three, three, three, zero, zero, 1, 1, 9); }),
              "fm_split_sequence");

    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    std::vector<double> p0(50), p1(50), q0(50), q1(50);
    for (std::size_t i = 0; i < 50; ++i)
        p0[i] = u(rng), p1[i] = u(rng), q0[i] = u(rng), q1[i] = u(rng);
    const std::vector<double> c = {0.5, 0.2};
    const std::vector<std::uint8_t> zeros(50, 0);
    EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 0, 0, 8), zeros);  // every cost ties
    EXPECT_EQ(ol::fm_split_sequence(p0, p0, q0, q0, c, c, 1, 2), zeros);     // no choice to make
    EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c, c, NAN, 1, 3), zeros);  // costs never compare
    EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1, 2)[0], 0);

    // without bits: four states, which here decide otherwise than two or eight
    const auto four = ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1, 2, 2);
    EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1, 2), four);
    EXPECT_NE(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1, 2, 1), four);
    EXPECT_NE(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1, 2, 3), four);
}

TEST(OstrelaLibTrellis, ZeroPredictorsFindTheCheapestSequence)
{
    // with predictors of zero a step costs only the phase jumps it makes, so
    // every trellis size finds the brute-force minimum over all sign sequences
    const std::size_t n = 9;
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    const std::vector<double> c = {0.0};
    int checked = 0;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> p0(n), p1(n), q0(n), q1(n);
        for (std::size_t i = 0; i < n; ++i)
            p0[i] = u(rng), p1[i] = u(rng), q0[i] = u(rng), q1[i] = u(rng);
        const double w1 = 1.0, w2 = 0.3;
        double best = INFINITY, second = INFINITY;
        unsigned best_bits = 0;
        // The first sign is fixed at 0, so 9 samples leave 2^8 = 256 sequences. Shifting by one
        // puts that zero in bit 0, and bit t then holds the sign of sample t.
        for (unsigned s = 0; s < (1u << (n - 1)); ++s) {
            const unsigned signs = s << 1;  // pick[0] = 0
            double cost = 0;
            for (std::size_t t = 1; t < n; ++t) {
                const bool now = signs >> t & 1, before = signs >> (t - 1) & 1;
                cost += w1 * std::pow(wrap((now ? p1 : p0)[t] - (before ? p1 : p0)[t - 1]), 2) +
                        w2 * std::pow(wrap((now ? q1 : q0)[t] - (before ? q1 : q0)[t - 1]), 2);
            }
            // The runner-up is kept too, as its distance from the best tells whether the cheapest
            // sequence is clear enough to compare.
            if (cost < best) {
                second = best;
                best = cost;
                best_bits = signs;
            } else if (cost < second) {
                second = cost;
            }
        }
        // With two sequences this close, rounding could decide between them, and the library might
        // rightly choose the other.
        if (second - best < 1e-9)
            continue;  // not unique
        ++checked;
        for (int bits = 1; bits <= 8; ++bits) {
            const auto pick = ol::fm_split_sequence(p0, p1, q0, q1, c, c, w1, w2, bits);
            for (std::size_t t = 0; t < n; ++t)
                ASSERT_EQ(pick[t], best_bits >> t & 1) << "trial " << trial << " bits " << bits << " t " << t;
        }
    }
    // Guards against a test that checks nothing because nearly every trial was skipped as a tie.
    EXPECT_GT(checked, 10);
}

TEST(OstrelaLibTrellis, FollowsPredictedSteps)
{
    // strong station turning at a steady rate, weak one at another; the
    // candidates of sign 1 are mirror images. The predictor of the steady step
    // makes the true sequence the cheapest one.
    const std::size_t n = 200;
    std::mt19937 rng(8);
    std::vector<double> p0(n), p1(n), q0(n), q1(n);
    std::vector<std::uint8_t> truth(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double a = wrap(0.3 * static_cast<double>(t)), b = wrap(-0.7 * static_cast<double>(t));
        const double a_wrong = wrap(a + 1.1), b_wrong = wrap(b - 0.9);
        // Sample 0 must have sign 0 because the search never picks anything else there.
        truth[t] = t == 0 ? 0 : static_cast<std::uint8_t>(rng() & 1);
        p0[t] = truth[t] ? a_wrong : a;
        q0[t] = truth[t] ? b_wrong : b;
        p1[t] = truth[t] ? a : a_wrong;
        q1[t] = truth[t] ? b : b_wrong;
    }
    const std::vector<double> c = {1.0};  // next step = last step
    // The histories start at zero, so the true sequence pays only for its first step, 0.3^2 +
    // 0.7^2 = 0.58. After that each step equals the one before and costs nothing but rounding,
    // which no path with a wrong candidate can match.
    EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c, c, 1.0, 1.0, 4), truth);
}

}  // namespace

namespace {

// The search written plainly: every survivor carries full copies of its step
// histories (newest first) and predicts with four partial sums.
std::vector<std::uint8_t> plain_search(const std::vector<double>& p0, const std::vector<double>& p1,
                                       const std::vector<double>& q0, const std::vector<double>& q1,
                                       const std::vector<double>& c1, const std::vector<double>& c2, double w1,
                                       double w2, int bits)
{
    // A state is the last picks written as bits, with the newest in bit 0. The samples must not be
    // empty, and the predictors need at least one coefficient, since the code reads the first
    // sample and drops the last history entry.
    const std::size_t n = p0.size(), states = std::size_t(1) << bits, half = states / 2, order = c1.size();
    auto wrap = [](double x) { return x - 2 * M_PI * std::floor(x / (2 * M_PI) + 0.5); };
    auto predict = [&](const std::vector<double>& c, const std::vector<double>& h) {
        double s[4] = {0, 0, 0, 0};
        std::size_t i = 0;
        // Four sums run side by side, and coefficients beyond a multiple of four go to the first:
        // of seven, the last three do. The grouping fixes the rounding, so it must match the
        // library's for the results to agree to the bit.
        for (; i + 4 <= order; i += 4)
            for (int l = 0; l < 4; ++l)
                s[l] += c[i + std::size_t(l)] * h[i + std::size_t(l)];
        for (; i < order; ++i)
            s[0] += c[i] * h[i];
        return (s[0] + s[1]) + (s[2] + s[3]);
    };
    std::vector<std::vector<double>> hp(states, std::vector<double>(order)), hq = hp;
    // Every state starts equally cheap, from candidate 0 of the first sample and a history of zero
    // steps.
    std::vector<double> cost(states, 0.0), lp(states, p0[0]), lq(states, q0[0]);
    std::vector<std::vector<std::uint8_t>> back(n, std::vector<std::uint8_t>(states));
    for (std::size_t t = 1; t < n; ++t) {
        std::vector<double> pp(states), pq(states);
        for (std::size_t m = 0; m < states; ++m)
            pp[m] = predict(c1, hp[m]), pq[m] = predict(c2, hq[m]);
        // The new values go into copies, because each old state feeds two new ones. Writing in
        // place would overwrite a survivor that is still needed.
        auto nhp = hp, nhq = hq;
        auto ncost = cost, nlp = lp, nlq = lq;
        double best = 1e300;
        for (std::size_t k = 0; k < states; ++k) {
            const double a = (k & 1) ? p1[t] : p0[t], b = (k & 1) ? q1[t] : q0[t];
            double j[2], ep[2], eq[2];
            for (int side = 0; side < 2; ++side) {
                // State k can come from two states that differ only in the oldest bit, which drops
                // out. With two bits, state 3 follows state 1 or state 3.
                const std::size_t m = (k >> 1) + std::size_t(side) * half;
                // The error is the step from the survivor's last phase to the candidate, less the
                // predicted step, taken the short way round the circle.
                ep[side] = wrap(a - lp[m] - pp[m]);
                eq[side] = wrap(b - lq[m] - pq[m]);
                // The order of the terms decides how the sum is rounded, so it is not free to be
                // rearranged.
                j[side] = ep[side] * w1 * ep[side] + cost[m] + eq[side] * w2 * eq[side];
            }
            // A tie goes to the first predecessor, and so does a NaN, since no comparison with it
            // is true.
            const int take = j[1] < j[0] ? 1 : 0;
            const std::size_t m = (k >> 1) + std::size_t(take) * half;
            // Error plus prediction gives back the step actually taken, which goes into the
            // history.
            const double sp = ep[take] + pp[m], sq = eq[take] + pq[m];
            ncost[k] = j[take];
            // The phase is stored on the turn nearest to candidate 0, so it stays within half a
            // turn of the input and does not drift away over a long run.
            nlp[k] = p0[t] + wrap(lp[m] + sp - p0[t]);
            nlq[k] = q0[t] + wrap(lq[m] + sq - q0[t]);
            nhp[k].assign(1, wrap(sp));
            nhp[k].insert(nhp[k].end(), hp[m].begin(), hp[m].end() - 1);
            nhq[k].assign(1, wrap(sq));
            nhq[k].insert(nhq[k].end(), hq[m].begin(), hq[m].end() - 1);
            // Eight bits give states 0 to 255, the most that one byte can record.
            back[t][k] = std::uint8_t(m);
            best = std::min(best, ncost[k]);
        }
        // Subtracting the smallest cost leaves all differences as they were, up to rounding, and
        // keeps the sums from growing with the length of the input.
        for (auto& v : ncost)
            v -= best;
        hp = std::move(nhp), hq = std::move(nhq), cost = std::move(ncost), lp = std::move(nlp), lq = std::move(nlq);
    }
    // Of several equally cheap end states the lowest number wins, because only a strictly smaller
    // cost replaces it.
    std::size_t f = 0;
    for (std::size_t k = 1; k < states; ++k)
        if (cost[k] < cost[f])
            f = k;
    std::vector<std::uint8_t> pick(n, 0);
    // Walks back from the end: bit 0 of the state is the pick at t, and the recorded predecessor
    // is the state at t - 1. Stopping at 1 leaves pick[0] at 0 and keeps the unsigned index from
    // wrapping.
    for (std::size_t t = n - 1; t >= 1; --t) {
        pick[t] = std::uint8_t(f & 1);
        f = back[t][f];
    }
    return pick;
}

}  // namespace

TEST(OstrelaLibTrellis, AgreesWithThePlainSearchToTheBit)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-M_PI, M_PI), small(-0.6, 0.6);
    struct Case {
        int bits, order, size;
        bool smooth;  // a slowly turning phase with candidates either side, as FM gives
    };
    // The orders include exact multiples of four and others with a remainder, so both parts of the
    // predictor's sum are exercised, over 2 to 256 states.
    for (const Case c : {Case{1, 1, 300, false}, {2, 3, 700, false}, {3, 64, 1200, false}, {3, 64, 3000, true},
                         {3, 7, 600, true}, {5, 4, 500, false}, {8, 9, 400, false}}) {
        const auto n = std::size_t(c.size);
        std::vector<double> p0(n), p1(n), q0(n), q1(n), c1(std::size_t(c.order)), c2(std::size_t(c.order));
        // Dividing by the order bounds the sum of the coefficients' magnitudes by 1.2, whatever
        // the order, so long predictors do not give wildly larger steps than short ones.
        for (auto& v : c1)
            v = small(rng) / c.order * 2;
        for (auto& v : c2)
            v = small(rng) / c.order * 2;
        double phase = 0, weak = 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (c.smooth) {
                phase += 0.3 * std::sin(0.01 * double(i));
                weak += 0.1 * std::cos(0.013 * double(i));
                const double beta = 0.2 + 0.1 * std::sin(0.07 * double(i));
                // The strong phase is left unwrapped and may run over many turns, whereas the weak
                // one is reduced below. The search has to cope with both forms.
                p0[i] = phase + beta, p1[i] = phase - beta;
                q0[i] = std::remainder(weak + 1.3 * beta, 2 * M_PI), q1[i] = std::remainder(weak - 1.7 * beta, 2 * M_PI);
            } else {
                p0[i] = u(rng), p1[i] = u(rng), q0[i] = u(rng), q1[i] = u(rng);
            }
        }
        EXPECT_EQ(ol::fm_split_sequence(p0, p1, q0, q1, c1, c2, 3.0, 1.5, c.bits),
                  plain_search(p0, p1, q0, q1, c1, c2, 3.0, 1.5, c.bits))
            << c.bits << " bits, order " << c.order;
    }
}
