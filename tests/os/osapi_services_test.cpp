#include "os/osapi_hibernation_inhibit.h"
#include "os/osapi_pointer.h"
#include "os/osapi_process.h"
#include "os/osapi_shell.h"
#include "os/osapi_user_agent.h"
#include "base/version.h"
#include "os/osapi_fontname.h"

#include "fake_opener.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QTextLayout>
#include <QGlyphRun>

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QThread>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace inhibit = osapi_hibernation_inhibit;

namespace {

// Records the platform hold calls instead of making them.
struct HoldRecorder {
    // One entry for each call of the hook, in order: true takes the hold, false releases it.
    std::vector<bool> calls;
    // The hook keeps the address of this object, so a recorder has to stay where it was made for
    // as long as the hook is set.
    HoldRecorder()
    {
        inhibit::detail::set_execution_state_hook([this](bool take) { calls.push_back(take); });
    }
    // Clearing the hook here keeps a later enable or disable from writing into a vector that is
    // gone.
    ~HoldRecorder() { inhibit::detail::set_execution_state_hook({}); }
};

} // namespace

// Reasons form a set and are not counted, and the platform is called just when the set stops being
// empty or becomes empty again.
TEST(KeepAwake, ReasonsHoldUntilTheLastIsDropped)
{
    HoldRecorder hold;
    inhibit::enable("import");
    // The same reason a second time adds nothing, so the single disable below is enough to end the
    // hold and the hook sees one true and one false.
    inhibit::enable("import");
    inhibit::disable("import");
    EXPECT_FALSE(inhibit::is_inhibited());
    EXPECT_EQ(hold.calls, (std::vector<bool>{true, false}));

    // The recorder is emptied so that the lists compared below hold the calls of this second part
    // alone.
    hold.calls.clear();
    inhibit::enable("player");
    inhibit::enable("carrierview");
    inhibit::disable("carrierview");
    EXPECT_TRUE(inhibit::is_inhibited());
    inhibit::disable("import");  // never taken: changes nothing
    EXPECT_TRUE(inhibit::is_inhibited());
    // Three changes of the reasons left the set non-empty after the first one, so the hook was
    // called once.
    EXPECT_EQ(hold.calls, (std::vector<bool>{true}));
    inhibit::disable("player");
    EXPECT_FALSE(inhibit::is_inhibited());
    EXPECT_EQ(hold.calls, (std::vector<bool>{true, false}));
}

// enable() without an argument takes the reason "default", which is why naming it drops the hold.
// No recorder is set here, so the platform's own path runs.
TEST(KeepAwake, DefaultReasonAndLinuxHasNoPlatformHold)
{
    inhibit::enable();
    EXPECT_TRUE(inhibit::is_inhibited());
    inhibit::disable("default");
    EXPECT_FALSE(inhibit::is_inhibited());
}

TEST(MemoryFigures, ReadByNameFromTheMachinesRecord)
{
    // The name is given with its colon, as it stands at the start of a line of the record.
    const auto total = osapi_process::meminfo_bytes("MemTotal:");
    const auto available = osapi_process::meminfo_bytes("MemAvailable:");
    // Both figures are dereferenced below, which is undefined for an empty optional, so the test
    // stops here if one is absent.
    ASSERT_TRUE(total && available);
    EXPECT_GT(*available, 0);
    EXPECT_LE(*available, *total);
    // An unknown name gives nullopt and not 0, so a caller can tell a missing figure from an empty
    // one.
    EXPECT_EQ(osapi_process::meminfo_bytes("NoSuchFigure:"), std::nullopt);
}

TEST(PointerMetrics, DefaultsOffWindows)
{
    // Fixed values stand in where the system is not asked: 500 ms between clicks, and 4 pixels
    // each way before a press becomes a drag.
    EXPECT_EQ(osapi_pointer::double_click_ms(), 500);
    EXPECT_EQ(osapi_pointer::drag_pixels(), std::make_pair(4, 4));
}

TEST(UserAgent, NamesProgramBuildAndMachine)
{
    const std::string ua = osapi_user_agent::get_user_agent_string();
    // The build number is taken from the program's version, so this test needs no change when the
    // build moves on.
    const std::string prefix = "Ostrela/" + std::to_string(version::program_build) + " (";
    // rfind with position 0 looks at the start only, which makes this a test for a prefix.
    EXPECT_EQ(ua.rfind(prefix, 0), 0u) << ua;
    EXPECT_EQ(ua.back(), ')');
    EXPECT_NE(ua.find("Linux "), std::string::npos) << ua;
    // The text must stay on one line, as a line break would end an HTTP header early.
    EXPECT_EQ(ua.find('\n'), std::string::npos);
    EXPECT_NE(ua.find("; "), std::string::npos);
}

namespace {

struct FakeOpener : ::testing::Test, OpenerOnPath {};

} // namespace

TEST_F(FakeOpener, OpenGenericPassesThePathAsOneArgument)
{
    // Spaces, a semicolon, a command substitution, backticks and quotes would be split or run if a
    // shell saw this path. It has to arrive unchanged as a single argument.
    const std::string path = "/tmp/a file; $(touch x) `y` & \"z\".png";
    EXPECT_TRUE(osapi_shell::open_generic(path));
    EXPECT_EQ(arguments(), path + "\n");
}

TEST_F(FakeOpener, FileBrowserOpensTheFolder)
{
    // The opener is given the folder that holds the file, and the space in the folder's name does
    // not split it.
    EXPECT_TRUE(osapi_shell::open_file_browser("/data/recordings/2024 03/rec.wav"));
    EXPECT_EQ(arguments(), "/data/recordings/2024 03\n");
}

TEST_F(FakeOpener, PathLikeAnOptionIsMadeExplicit)
{
    // A relative path that begins with a dash would be read by the opener as an option. The
    // leading "./" names the same file and cannot be taken for one.
    EXPECT_TRUE(osapi_shell::open_generic("--help.png"));
    EXPECT_EQ(arguments(), "./--help.png\n");
}

TEST(PlatformShell, MissingOpenerGivesFalse)
{
    // PATH names one empty folder, so no opener can be found and both calls have to report false.
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(osapi_shell::open_generic("/tmp/x.png"));
    EXPECT_FALSE(osapi_shell::open_file_browser("/tmp/x.png"));
}

TEST(PlatformShell, WindowsArgumentQuoting)
{
    using osapi_shell::detail::quote_windows_argument;
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/select,", L"/select,"},
        {L"C:\\My Files\\a.wav", L"\"C:\\My Files\\a.wav\""},
        {L"", L"\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"x & y ^ %PATH%", L"\"x & y ^ %PATH%\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.in), c.out);
}

TEST(PlatformShell, HomePageIsHttps)
{
    EXPECT_EQ(osapi_shell::OSTRELA_HOMEPAGE.rfind("https://", 0), 0u);
}

namespace {

// fonts as the build tree holds them
const fs::path build_resources = fs::path(OSTRELA_EXECUTABLE).parent_path() / "resources";

} // namespace

TEST(FontNames, LinuxNamesAndTheirFiles)
{
    EXPECT_EQ(osapi_fontname::os_platform_system(), "Linux");
    EXPECT_EQ(osapi_fontname::os_locale(), "");
    EXPECT_EQ(osapi_fontname::get_text_font_name(), "LiberationSans-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_local_text_font(), "data/fonts/Roboto-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_fixed_font_name(), "data/fonts/RobotoMono-Regular.ttf");
    EXPECT_EQ(osapi_fontname::get_label_font_name(), "data/fonts/Roboto-Regular.ttf");
    // The names differ in form, one bare and the others under data/fonts/, yet each has to lead to
    // a file in the build's resources.
    for (const auto& name : {osapi_fontname::get_text_font_name(), osapi_fontname::get_local_text_font(),
                             osapi_fontname::get_fixed_font_name(), osapi_fontname::get_label_font_name()}) {
        const fs::path file = osapi_fontname::resolve_font_file(name, build_resources);
        EXPECT_TRUE(fs::is_regular_file(file)) << name << " -> " << file;
    }
    // An absolute path comes back as it is, and nothing here requires that the file exists.
    EXPECT_EQ(osapi_fontname::resolve_font_file("/abs/x.ttf", build_resources), fs::path("/abs/x.ttf"));
}

// What a picture's font draws with is the bundled file, also where the
// machine offers another version of the same family (the build runs this
// once more with Debian's fonts-liberation2 offered as well): the font
// tables that tell versions apart are those of the file.
TEST(FontNames, PicturesDrawWithTheBundledFiles)
{
    struct Case {
        const char* file;
        bool bold;
    };
    // A family name does not carry the weight, so bold is asked for separately where the file is
    // the bold one.
    for (const Case c : {Case{"LiberationSans-Regular.ttf", false}, Case{"LiberationMono-Regular.ttf", false},
                         Case{"Roboto-Regular.ttf", false}, Case{"Roboto-Bold.ttf", true}}) {
        const fs::path file = build_resources / "fonts" / c.file;
        const QString path = QString::fromStdString(file.string());
        QFont font(osapi_fontname::font_family(path));
        font.setPixelSize(20);
        font.setBold(c.bold);
        // This is the font Qt picks for the family, while the next line loads the file directly at
        // the same 20 pixels, past any matching by name.
        const QRawFont drawn = QRawFont::fromFont(font);
        const QRawFont bundled(path, 20);
        // A font that failed to load has empty tables, which could compare equal without proving
        // anything.
        ASSERT_TRUE(bundled.isValid()) << c.file;
        // The name table is left out, since the family drawn with carries the program's prefix.
        for (const char* table : {"head", "hhea", "maxp", "OS/2"})
            EXPECT_EQ(drawn.fontTable(table), bundled.fontTable(table)) << c.file << " " << table;
        EXPECT_TRUE(drawn.familyName().startsWith("Ostrela ")) << drawn.familyName().toStdString();
    }
}

// The signs a one-line view shows for control characters (U+2400..U+2421,
// U+2424, U+2426) and the ellipsis are drawn in every font of the program,
// by that font or by the program's own symbols font, never by one of the
// machine's nor as the missing-glyph box.
TEST(FontNames, TheSignsOfControlCharactersAreDrawnByTheProgramsFonts)
{
    // This has to run before the application's font is read below, as that font too is expected to
    // be one of the program's.
    osapi_fontname::use_program_fonts();
    QString signs;
    // 34 signs from U+2400 to U+2421, and three more below, make 37. All lie in the first 65536
    // code points, so each takes one QChar and signs.size() is their number.
    for (char32_t c = 0x2400; c <= 0x2421; ++c)
        signs += QChar(static_cast<char16_t>(c));
    signs += QString::fromUtf8("\u2424\u2426\u2026");
    const QString symbols = osapi_fontname::font_family(QStringLiteral("NotoSansSymbols2-Regular.ttf"));
    EXPECT_TRUE(symbols.startsWith("Ostrela ")) << symbols.toStdString();
    std::vector<QFont> fonts{QGuiApplication::font()};
    for (const auto& name : {osapi_fontname::get_text_font_name(), osapi_fontname::get_local_text_font(),
                             osapi_fontname::get_fixed_font_name(), osapi_fontname::get_label_font_name()})
        fonts.emplace_back(osapi_fontname::font_family(QString::fromStdString(name)));
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.family().toStdString());
        EXPECT_TRUE(font.family().startsWith("Ostrela "));
        QTextLayout layout("a" + signs + "b", font);
        // Qt accepts createLine only between beginLayout and endLayout, and the glyph runs are
        // read once the layout is closed.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        // A layout is split into runs by the font that really draws them, so a fallback shows up
        // here as a run of another family.
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QString drawn = run.rawFont().familyName();
            EXPECT_TRUE(drawn == font.family() || drawn == symbols) << drawn.toStdString();
            // Glyph 0 is the box a font draws for a character it lacks.
            for (const quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << "a missing glyph in " << drawn.toStdString();
            glyphs += static_cast<int>(run.glyphIndexes().size());
        }
        // One glyph for each character, 37 signs and the letters a and b, so 39: none is dropped
        // or merged.
        EXPECT_EQ(glyphs, signs.size() + 2);
    }
}

// Another version of a bundled font registered after it, under the same
// family (as a toolkit may list an installed fonts-liberation2 after the
// bundled file): what pictures draw with stays the bundled file.
TEST(FontNames, AnotherVersionOfTheFamilyRegisteredLaterChangesNothing)
{
    const fs::path other = fs::path(OSTRELA_LIBERATION2_DIR) / "LiberationSans-Regular.ttf";
    if (!fs::is_regular_file(other))
        GTEST_SKIP() << other << " is missing (scripts/install-deps installs fonts-liberation2)";
    const QString bundled = QString::fromStdString((build_resources / "fonts" / "LiberationSans-Regular.ttf").string());
    // The family is looked up before the other version is registered below, which is the order
    // this test is about.
    QFont font(osapi_fontname::font_family(bundled));
    font.setPixelSize(20);
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(other.string()));
    ASSERT_GE(id, 0);
    const QRawFont reference(bundled, 20), version2(QString::fromStdString(other.string()), 20);
    // If both files had the same head table, the comparison at the end would hold whichever of
    // them was drawn.
    ASSERT_NE(reference.fontTable("head"), version2.fontTable("head")) << "the two files are one version";
    // The raw font is resolved while both versions are registered. The other one is then removed
    // before the check, so that it does not stay for later tests.
    const QRawFont drawn = QRawFont::fromFont(font);
    QFontDatabase::removeApplicationFont(id);
    EXPECT_EQ(drawn.fontTable("head"), reference.fontTable("head"));
}

namespace {

// A font of one name table: its family (name ID 1) as a Macintosh and a
// Windows record, and a full name (ID 4) that stays as it is.
std::string small_font(std::uint16_t format = 0)
{
    // The strings lie one after another: "Fam" at 0 with 3 bytes, the same in UTF-16 big-endian at
    // 3 with 6 bytes, and "Fam Regular" at 9 with 11. The records below repeat these lengths and
    // offsets, so a change here needs one there.
    std::string strings = "Fam";
    strings += std::string("\0F\0a\0m", 6);
    strings += "Fam Regular";
    struct Record {
        std::uint16_t platform, encoding, language, id, length, offset;
    };
    const std::vector<Record> records = {{1, 0, 0, 1, 3, 0}, {3, 1, 0x409, 1, 6, 3}, {3, 1, 0x409, 4, 11, 9}};
    std::string table;
    // Font files store numbers with the high byte first. Only the low 16 bits of the value are
    // kept.
    const auto u16 = [](std::string& out, std::uint32_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xff));
    };
    // Where the strings begin, counted from the start of the table: 6 + 12 * 3 = 42, and 48 in
    // format 1, whose language tag part takes 6 more bytes.
    const std::uint32_t header = 6 + 12 * static_cast<std::uint32_t>(records.size()) + (format == 1 ? 6 : 0);
    u16(table, format);
    u16(table, static_cast<std::uint32_t>(records.size()));
    u16(table, header);
    for (const Record& r : records)
        for (const std::uint16_t v : {r.platform, r.encoding, r.language, r.id, r.length, r.offset})
            u16(table, v);
    if (format == 1) {
        u16(table, 1);           // one language tag: "en" at the end of the strings
        u16(table, 4);
        // The size is taken before the tag is appended, so it is the tag's own offset, 20.
        u16(table, static_cast<std::uint32_t>(strings.size()));
        strings += std::string("\0e\0n", 4);
    }
    table += strings;
    std::string font;
    u16(font, 1);
    u16(font, 0);
    u16(font, 1); // one table
    // Three fields that serve a binary search of the tables are left at zero.
    for (int i = 0; i < 3; ++i)
        u16(font, 0);
    font += "name";
    u16(font, 0);
    u16(font, 0); // checksum
    u16(font, 0);
    // 12 bytes of header and 16 for the single table entry come before the table, hence 28.
    u16(font, 28); // offset
    u16(font, 0);
    // The length can be written only now, with the strings already part of the table.
    u16(font, static_cast<std::uint32_t>(table.size()));
    return font + table;
}

// The strings of name ID `id` of a font made by with_family_prefix.
std::vector<std::string> names_of(const std::string& font, std::uint16_t id)
{
    // at() throws past the end, so a damaged result ends the test with an exception and not with a
    // stray read.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(font.at(at)) << 8 |
                                        static_cast<unsigned char>(font.at(at + 1)));
    };
    // The offset field of the first table entry, put together from two 16-bit halves. It is right
    // only for fonts whose first table is the name table, as in small_font.
    const std::size_t table = u16(20) << 16 | u16(22);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < u16(table + 2); ++i) {
        // Within a record the name ID is at 6, the length at 8 and the string's offset at 10,
        // counted from where the strings begin.
        const std::size_t record = table + 6 + 12 * i;
        if (u16(record + 6) == id)
            out.push_back(font.substr(table + u16(table + 4) + u16(record + 10), u16(record + 8)));
    }
    return out;
}

} // namespace

TEST(FontNames, FamilyPrefixOnEveryFamilyRecordOnly)
{
    for (const std::uint16_t format : {0, 1}) {
        const auto renamed = osapi_fontname::with_family_prefix(small_font(format), "X ");
        ASSERT_TRUE(renamed) << format;
        // Tables in a font file are padded to 4 bytes.
        EXPECT_EQ(renamed->size() % 4, 0u);
        // The prefix is written in each record's own encoding: 5 bytes for the Macintosh one, 10
        // for the Windows one.
        EXPECT_EQ(names_of(*renamed, 1), (std::vector<std::string>{"X Fam", std::string("\0X\0 \0F\0a\0m", 10)}));
        EXPECT_EQ(names_of(*renamed, 4), std::vector<std::string>{"Fam Regular"});
    }
    // what cannot be read is refused, never read past its end
    const std::string good = small_font();
    struct Bad {
        const char* what;
        std::string font;
    };
    // Overwrites bytes in place, so the size and all other offsets stay those of the good font.
    const auto with = [&](std::size_t at, std::string bytes) {
        std::string f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    // The positions follow small_font: the tag is at 12, the table's offset at 20 and its length
    // at 24. The table starts at 28 with its format, then the record count at 30 and the strings'
    // offset at 32. 28 + 6 + 12 + 8 is the length field of the second record, raised from 6 to
    // 255.
    const std::vector<Bad> bad = {
        {"empty", ""},
        {"a font collection", "ttcf" + good.substr(4)},
        {"table directory past the end", good.substr(0, 20)},
        {"no name table", with(12, "nome")},
        {"name table past the end", good.substr(0, good.size() - 1)},
        {"name table offset past the end", with(20, std::string("\xff\xff\xff\xff", 4))},
        {"name table length past the end", with(24, std::string("\x00\x00\xff\xff", 4))},
        {"more records than the table holds", with(30, std::string("\x01\x00", 2))},
        {"strings past the end of the table", with(32, std::string("\xff\xff", 2))},
        {"a string past the end", with(28 + 6 + 12 + 8, std::string("\x00\xff", 2))},
        {"an unknown table format", with(28, std::string("\x00\x02", 2))},
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(osapi_fontname::with_family_prefix(b.font, "X ")) << b.what;
}
