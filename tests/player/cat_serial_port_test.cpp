/*
 * Checks how radio state becomes CAT text on a serial line and how bytes coming back trigger a
 * repeat. The command parser is fed directly, byte by byte; the remaining tests use a fixture that
 * writes mode and port name to the preferences, has the port configured from them, sends one state
 * per tick and reads the other end of a pseudo-terminal. The port remembers what it last wrote, so
 * an expected string depends on the ticks before it, and the order of ticks and table rows
 * matters. Port state outlives a test, which is why the fixture switches it off at the end.
 */
#include "player/cat_serial_port.h"

#include "base/helpers_dates.h"
#include "base/message_routing.h"
#include "base/preferences.h"
#include "runtime/clock.h"

#include "pseudo_terminal.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace cat = cat_serial_port;
using namespace std::chrono_literals;

namespace {

cat::DateTime at(const char* text) { return helpers::string_to_date(text); }

// The CAT port on a pseudo-terminal, with the preferences of a fresh home and
// the messages for the user collected instead of shown.
struct CatLine : ::testing::Test {
    // Members are built before this body runs, so HOME already points at the temporary directory
    // when the store is dropped.
    CatLine() { preferences::detail::drop_store(); }
    // The port is turned off while the pseudo-terminal, clock and message list still exist, since
    // members are destroyed only after this body.
    ~CatLine() override
    {
        preferences::set_pref("interface", "cat_serial_port_mode", "OFF");
        cat::configure();
        preferences::detail::drop_store();
    }
    void open(const std::string& mode, const std::optional<std::string>& name = std::nullopt)
    {
        // Both preferences must be set before configure(), which takes no arguments. Without a
        // name the pseudo-terminal's own is used.
        preferences::set_pref("interface", "cat_serial_port_mode", mode);
        preferences::set_pref("interface", "cat_serial_port_name", name.value_or(pty.name()));
        cat::configure();
        clock.advance(0);
    }
    // One tick: what went out on the line.
    std::string tick(double frequency_khz = 531, double offset_hz = 0, double dbm = 0,
                     const char* date = "2024-01-31 23:59:59.250000", std::optional<std::string> demodulator = "AM")
    {
        cat::send(at(date), frequency_khz, offset_hz, demodulator, dbm);
        // Advancing by zero lets work that is already due run without moving the time, so the read
        // sees this tick's output.
        clock.advance(0);
        return pty.read();
    }

    // Declaration order matters: the HOME override needs the directory's path, and the message
    // handler appends to the list declared before it.
    TempDir home_dir;
    ScopedEnv home{"HOME", home_dir.path().string()};
    ManualClock clock;
    Pty pty;
    std::vector<std::string> told;
    message_routing::addressed_to to_test{[this](const std::string& title, const std::string& text) {
        told.push_back(title + ": " + text);
        return true;
    }};
};

} // namespace

TEST(CatCommand, OnlyAnExactAi1EndedByASemicolonActs)
{
    struct Case {
        std::string bytes;
        int ai1;  // how many times AI1 acts
    };
    const std::string seventy(70, 'x');
    // The explicit length 8 covers seven written bytes plus the literal's closing NUL, as a plain
    // conversion would stop at the inner one. The literal is split before the 1 because "\01"
    // would be a single octal escape.
    const Case cases[] = {
        {"AI1;", 1},
        {"ai1;", 0},
        {"AI1 ;", 0},
        {"\r\nAI1;", 0},
        {"XY;AI1;", 1},
        {"AI1", 0},
        {std::string("A\xff" "I\0" "1\x80;", 8), 1},  // NUL and bytes from 0x80 up are dropped
        {seventy + ";AI1;", 1},
        {std::string(cat::kMaxCommand + 1, 'x') + "AI1;", 1},  // the text overflowed and started again
        {"AI1;AI1;;AI1;", 3},
    };
    for (const Case& c : cases) {
        std::string command;
        int acted = 0;
        for (const char b : c.bytes) {
            // Where char is signed, 0xff would arrive as -1; the cast keeps bytes in 0 to 255.
            acted += cat::take_command_byte(command, static_cast<unsigned char>(b));
            EXPECT_LE(command.size(), cat::kMaxCommand);
        }
        EXPECT_EQ(acted, c.ai1) << c.bytes;
    }
}

TEST_F(CatLine, R5000WritesTheIfLineOnlyWhenItChanges)
{
    ASSERT_TRUE(pty.ok());
    open("R-5000");
    ASSERT_TRUE(cat::is_port_enabled());
    const std::string first = tick(531, 12.4, 37.9);
    // 531 kHz appears as eleven digits of hertz, 00000531000, and the 12.4 Hz offset is left out.
    // The digit eight places before the semicolon is the mode, 5 for AM.
    EXPECT_EQ(first, "IF00000531000000000000000000050000000;");
    EXPECT_EQ(first.size(), 38u);
    EXPECT_EQ(tick(531, 12.4, 37.9, "2024-01-31 23:59:58.000000"), "");  // no IT, IS or IX in this mode
    struct Case {
        double khz;
        const char* demodulator;
        const char* line;
    };
    // Each row is compared with the line left by the row before. The unknown demodulator moves the
    // mode digit from 3 back to 5, so the last row, with none, repeats that line and yields
    // nothing.
    const Case cases[] = {
        {531, "USB", "IF00000531000000000000000000020000000;"},
        {531, "LSB", "IF00000531000000000000000000010000000;"},
        {16384.1, "CW", "IF00016384099000000000000000030000000;"},  // cut toward zero
        {16384.1, "Nonsense", "IF00016384099000000000000000050000000;"},
        {16384.1, nullptr, ""},  // none counts as AM: the same line
    };
    for (const Case& c : cases)
        EXPECT_EQ(tick(c.khz, 0, 0, "2024-01-31 23:59:59.000000",
                       c.demodulator ? std::optional<std::string>(c.demodulator) : std::nullopt),
                  c.line)
            << c.khz << " " << (c.demodulator ? c.demodulator : "none");
}

TEST_F(CatLine, RadioLogAddsTimeLevelAndExactFrequencyEachWhenItChanges)
{
    ASSERT_TRUE(pty.ok());
    open("RadioLog");
    // 531000 + 12.4 Hz gives IX 531012, and the level 37.9 is cut to 37 and padded to four
    // characters.
    EXPECT_EQ(tick(531, 12.4, 37.9),
              "IF00000531000000000000000000050000000;IT20240131_235959;IS  37;IX000000531012;");
    EXPECT_EQ(tick(531, 12.4, 37.9), "");
    EXPECT_EQ(tick(531, 12.4, 37.9, "2024-02-01 00:00:00.000000"), "IT20240201_000000;");  // only the second moved

    struct Case {
        double khz, offset, dbm;
        const char* lines;
    };
    // Rows build on each other. 12345.2 is silent after -20 because it still cuts to the
    // remembered 12345; likewise 30.7 after 0 matches 30.
    const Case cases[] = {
        {531, 13.5, 37.9, "IX000000531014;"},  // halves to even
        {531, 12.5, 37.9, "IX000000531012;"},
        {16384.1, 0, 37.9, "IF00016384099000000000000000050000000;IX000016384100;"},
        {16384.1, 0, 0.5, "IS   0;"},
        {16384.1, 0, 12345.6, "IS12345;"},
        {16384.1, 0, -20, ""},  // no level: nothing, and the last IS line is kept
        {16384.1, 0, 12345.2, ""},
        {16384.1, 0, 30.2, "IS  30;"},
        {16384.1, 0, 0, ""},
        {16384.1, 0, 30.7, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tick(c.khz, c.offset, c.dbm, "2024-02-01 00:00:00.000000"), c.lines) << c.khz << " " << c.offset
                                                                                        << " " << c.dbm;
}

TEST_F(CatLine, Ai1OverFourTicksSendsTheLinesAgain)
{
    ASSERT_TRUE(pty.ok());
    open("RadioLog");
    tick(531, 12.4, 37.9);
    for (const std::string& input : {std::string("AI1;"), std::string("XY;AI1;"),
                                    std::string("A\xff" "I\0" "1\x80;", 8), std::string(70, 'x') + ";AI1;"}) {
        pty.write(input);
        std::string out;
        // One tick per input byte gives the whole command time to be read.
        for (std::size_t i = 0; i < input.size(); ++i)
            out += tick(531, 12.4, 37.9);
        // The output of all ticks is joined, so this also proves the lines are repeated once only.
        // IT is absent because the second has not changed.
        EXPECT_EQ(out, "IF00000531000000000000000000050000000;IS  37;IX000000531012;") << input.size();
    }
    pty.write("ai1;AI1 ;\r\nAI1;");
    std::string out;
    // Sixteen ticks for fifteen bytes, one to spare.
    for (int i = 0; i < 16; ++i)
        out += tick(531, 12.4, 37.9);
    EXPECT_EQ(out, "");
}

TEST_F(CatLine, OffAnEmptyNameOrAnUnknownModeWriteNothing)
{
    ASSERT_TRUE(pty.ok());
    open("OFF");
    EXPECT_FALSE(cat::is_port_enabled());
    EXPECT_EQ(tick(), "");
    open("R-5000", "");
    EXPECT_FALSE(cat::is_port_enabled());
    open("Kenwood");  // the port opens and reads, nothing goes out
    EXPECT_TRUE(cat::is_port_enabled());
    EXPECT_EQ(tick(), "");
    EXPECT_TRUE(told.empty());
}

TEST_F(CatLine, APortThatDoesNotOpenIsToldAndLeftOff)
{
    TempDir dir;
    // An ordinary file exists and is writable but is no terminal, so it must be refused with its
    // content intact, even after a later tick.
    const auto file = dir.path() / "COM15";
    std::ofstream(file) << "unchanged";
    for (const std::string& name : {std::string("/dev/ttyNONE"), file.string()}) {
        told.clear();
        open("RadioLog", name);
        EXPECT_FALSE(cat::is_port_enabled());
        EXPECT_EQ(told, (std::vector<std::string>{"Serial Port Error: Could not open serial port " + name +
                                                  " (error 1)"}));
    }
    tick();
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "unchanged");
    // a name of a direction of its own is set in isolated
    told.clear();
    // The name holds right-to-left letters; U+2068 and U+2069 around it stop them from reordering
    // the rest of the message.
    open("RadioLog", "/dev/\u05e9\u05dc\u05d5\u05dd");
    EXPECT_EQ(told, (std::vector<std::string>{
                        "Serial Port Error: Could not open serial port \u2068/dev/\u05e9\u05dc\u05d5\u05dd\u2069 (error 1)"}));
}

TEST_F(CatLine, ALineThatFailsWhileOpenIsClosedAndToldOnce)
{
    ASSERT_TRUE(pty.ok());
    open("RadioLog");
    EXPECT_NE(tick(), "");
    pty.close_master();
    // Both ticks change the frequency so that there is something to write to the dead line, yet
    // only one message may result.
    tick(999);
    tick(1008);
    EXPECT_FALSE(cat::is_port_enabled());
    ASSERT_EQ(told.size(), 1u);
    // Only the beginning is compared; the reason after "failed: " is left open.
    EXPECT_EQ(told[0].rfind("Serial Port Error: Serial port " + pty.name() + " failed: ", 0), 0u) << told[0];
}

TEST_F(CatLine, ReopeningTheSamePortStartsItsLinesAfresh)
{
    ASSERT_TRUE(pty.ok());
    open("R-5000");
    EXPECT_NE(tick(), "");
    // Same mode and name again: had the last line been remembered, the next identical tick would
    // return nothing.
    open("R-5000");
    EXPECT_EQ(tick(), "IF00000531000000000000000000050000000;");
}
