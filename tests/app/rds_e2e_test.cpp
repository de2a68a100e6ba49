// The RDS strip of the real program under Xvfb: an FM recording written by
// the project's own writer, imported by the program's importer and played
// with a click on its station at a sound card's pace, shows the station's PI
// and programme service name, its RadioText and a decoding-success bar; a
// station without RDS shows only the placeholders of nothing decoded.
#include "window_e2e.h"

#include "rds_synth.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// An FM station at 98 MHz, long enough for the importer, and its analysis.
struct FmDocument {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "rec";
    fs::path path;

    explicit FmDocument(bool rds)
    {
        rds_synth::Options o;
        o.seconds = 80;
        o.noise_rms = 0.001;
        o.stations[0].ps = "OSTRELA";
        o.stations[0].rt = "End to end";
        o.stations[0].rds = rds;
        fs::create_directories(folder);
        rds_synth::write_recording(folder, o);
        QProcess import;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        import.setProcessEnvironment(env);
        import.start(OSTRELA_EXECUTABLE, {"--nogui", "--logfile=" + dir.path() + "/batch.log",
                                          QString::fromStdString("-import=ffm,path=" + folder.string())});
        import.waitForFinished(test_deadline::left_ms());
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".orl")
                path = e.path();
    }
};

// the bar's red, yellow or green on the strip's grey
bool coloured(int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}) > 80; }

class RdsEndToEnd : public WindowEndToEnd {
protected:
    // Rows of the strip, from the client area's top, and its columns, from
    // its right edge: the upper half of the PI and PS line (letters reach
    // it, underscores do not), the foot of that line, the RadioText line and
    // the bar at the right.
    WindowInfo area(int from_right, int to_right, int top, int bottom) const
    {
        return {from_right - to_right, bottom - top, window.x + window.width - from_right, window.y + top, ""};
    }
    WindowInfo line_top() const { return area(351, 41, 316, 326); }
    WindowInfo line_foot() const { return area(351, 41, 330, 342); }
    WindowInfo radiotext() const { return area(351, 41, 347, 363); }
    WindowInfo bar() const { return area(40, 8, 304, 389); }

    void play(const FmDocument& doc)
    {
        ASSERT_FALSE(doc.path.empty());
        ASSERT_TRUE(home.ready()) << "no PulseAudio daemon for the sound device: " << home.said();
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { return client_area(*x).has_value(); })) << state();
        window = *client_area(*x);
        ASSERT_TRUE(wait_for([&] { return station_column(*x, window).has_value(); })) << state();
        const Column column = *station_column(*x, window);
        click_at(column.x, (column.top + column.bottom) / 2);
        x->run("xdotool", {"mousemove", "0", "0"});
    }

    RealTimeSoundHome home;
    WindowInfo window;
};

TEST_F(RdsEndToEnd, StationIsNamedWithItsTextAndABarWhileOneWithoutRdsShowsNothingDecoded)
{
    {
        const FmDocument doc(true);
        ASSERT_NO_FATAL_FAILURE(play(doc));
        EXPECT_TRUE(wait_for(
            [&] {
                return count(*x, line_top(), white) > 30 && count(*x, radiotext(), white) > 30 &&
                       count(*x, bar(), coloured) > 20;
            }))
            << "PI line " << count(*x, line_top(), white) << ", RadioText " << count(*x, radiotext(), white)
            << ", bar " << count(*x, bar(), coloured) << "\n"
            << state();
        program.kill();
        program.waitForFinished(5000);
    }
    {
        const FmDocument doc(false);
        ASSERT_NO_FATAL_FAILURE(play(doc));
        // "____   ________" at the foot of the line, and nothing above it
        // while ten seconds of the station play
        ASSERT_TRUE(wait_for([&] { return count(*x, line_foot(), white) > 30; })) << state();
        for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
            ASSERT_EQ(count(*x, line_top(), white), 0);
            ASSERT_EQ(count(*x, radiotext(), white), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // noise may look like sync for one 1.1 s window; the bar then falls back
        EXPECT_TRUE(wait_for([&] { return count(*x, bar(), coloured) == 0; })) << count(*x, bar(), coloured);
    }
}

}  // namespace
