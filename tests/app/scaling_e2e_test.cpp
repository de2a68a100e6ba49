// The real program on a 1920 x 1080 screen at the display scalings users
// set: at 150 % the window (built-in size and smallest) fits the screen with
// its frame, the status line on it; at 200 % the scale strips show the
// screen's own pixels rather than stretched ones.
#include "window_e2e.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace e2e;

namespace {

class ScaledWindow : public WindowEndToEnd {
protected:
    ScaledWindow() { screen_geometry = "1920x1080x24"; }
    // The document on screen at `scale`; the main window's client area.
    void show_at(const char* scale, const Document& doc, const Home& home, WindowInfo& window)
    {
        extra_environment.insert("QT_SCALE_FACTOR", scale);
        start(home, {QString::fromStdString(doc.path.string())});
        ASSERT_TRUE(wait_for([&] { const auto w = main_client_area(*x); return w && count(*x, *w, green) > 0; }))
            << state();
        window = *main_client_area(*x);
    }
    // The status line seen whole on the screen: the bottom-most run of rows
    // black across most of the window above the rows of the window's frame
    // (and below them the desktop's, black too). Its length in rows; 0 when
    // no frame is seen below it.
    int status_line_rows(const WindowInfo& w) const
    {
        const Screen screen(*x);
        const auto black_row = [&](int y) {
            int black = 0;
            for (int px = std::max(0, w.x); px < std::min(screen.width(), w.x + w.width); ++px)
                black += screen.at(px, y) == std::array<int, 3>{0, 0, 0};
            return black > w.width * 3 / 4;
        };
        int bottom = screen.height() - 1;
        while (bottom > 0 && black_row(bottom))
            --bottom;
        const int frame = bottom;
        while (bottom > 0 && !black_row(bottom))
            --bottom;
        if (bottom == frame)
            return 0;
        int top = bottom;
        while (top > 0 && black_row(top - 1))
            --top;
        return bottom - top + 1;
    }
};

}  // namespace

TEST_F(ScaledWindow, AtOneAndAHalfTheWindowFitsAFullHdScreen)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    const Home home(R"({"update": {"enable": "no"}})");  // the built-in size, 1200 x 800
    WindowInfo window;
    show_at("1.5", doc, home, window);
    if (HasFatalFailure())
        return;
    // 1200 x 800 logical pixels do not fit 1280 x 720: the window is made to
    // fit with its frame, the 14 pixels of the status line (21 here) on it
    EXPECT_TRUE(wait_for([&] { return status_line_rows(*main_client_area(*x)) == 21; }))
        << status_line_rows(*main_client_area(*x));
    window = *main_client_area(*x);
    EXPECT_EQ(window.width, 1800);
    EXPECT_LE(window.height, 1080 - 21);

    // the smallest window, 1130 x 690 logical pixels, fits with every row
    x->run("xdotool", {"windowsize", QString::fromStdString(window.title), "100", "100"});
    ASSERT_TRUE(wait_for([&] { return main_client_area(*x).value_or(window).width < 1800; })) << state();
    window = *main_client_area(*x);
    EXPECT_NEAR(window.width, 1695, 1);
    EXPECT_NEAR(window.height, 1035, 1);
    EXPECT_EQ(status_line_rows(window), 21);
}

// A size stored at the screen's height less a frame counted in logical
// pixels (704 at 150 %: 1056 + 25 device pixels of openbox's frame) is made
// smaller, so that the frame's bottom edge stays on the screen too.
TEST_F(ScaledWindow, AtOneAndAHalfAStoredSizeFitsWithTheWholeFrame)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    const Home home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 704], "pos": [80, 0]}})");
    WindowInfo window;
    show_at("1.5", doc, home, window);
    if (HasFatalFailure())
        return;
    // the client's place as the X server has it (xdotool and wmctrl count
    // openbox's title bar once more) and the frame below it
    const auto bottom_edge = [&]() -> std::optional<int> {
        const std::string ids = x->run("xdotool", {"search", "--name", "^Ostrela \\("});
        const QString id = QString::fromStdString(ids.substr(0, ids.find('\n')));
        const std::string info = x->run("xwininfo", {"-id", id});
        const std::string extents = x->run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
        const auto field = [&info](const char* name) -> std::optional<int> {
            const auto at = info.find(name);
            if (at == std::string::npos)
                return std::nullopt;
            return std::atoi(info.c_str() + at + std::strlen(name));
        };
        const auto top = field("Absolute upper-left Y:"), height = field("Height:");
        int left = 0, right = 0, title = 0, bottom = 0;
        const auto equals = extents.find('=');
        if (!top || !height || equals == std::string::npos ||
            std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &title, &bottom) != 4)
            return std::nullopt;
        return *top + *height + bottom;
    };
    EXPECT_TRUE(wait_for([&] { return bottom_edge().value_or(1081) <= 1080; }))
        << state() << "the frame ends at row " << bottom_edge().value_or(-1);
}

TEST_F(ScaledWindow, AtTwiceTheScaleTheScaleStripsShowTheScreensPixels)
{
    Document doc;
    ASSERT_FALSE(doc.path.empty());
    const Home home(kPreferences);
    WindowInfo window;
    show_at("2", doc, home, window);
    if (HasFatalFailure())
        return;
    // the top frequency strip over its labels (rows of the top 200 mostly of
    // the strips' grey): a strip drawn at the view's pixels and doubled has
    // every screen pixel beside a twin, one drawn at the screen's pixels has
    // lone pixels in its letters
    const Screen screen(*x);
    const int left = window.x + 200, right = std::min(screen.width() - 1, window.x + 1700);
    long fine = 0, strip_rows = 0;
    for (int py = 0; py < 200; ++py) {
        int grey = 0;
        for (int px = left; px < right; ++px)
            grey += screen.at(px, py) == std::array<int, 3>{60, 60, 60};
        if (grey < (right - left) / 2)
            continue;
        ++strip_rows;
        for (int px = left; px < right; ++px) {
            const auto here = screen.at(px, py);
            fine += here != screen.at(px - 1, py) && here != screen.at(px + 1, py);
        }
    }
    EXPECT_GE(strip_rows, 50);
    EXPECT_GT(fine, 200);
}
