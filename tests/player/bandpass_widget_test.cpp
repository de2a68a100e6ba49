// The bandpass display offscreen at 1 dp = 1 px, 350 x 140 like the panel's:
// the passband rules, the channel's parameters as stored, the drawing and the
// pointer, with recorders in place of the radio, the panel and the status bar.
#include "player/bandpass_widget.h"

#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

#include <fstream>

namespace {

using bandpass_widget::BandpassWidget;
using bandpass_widget::Record;
using bandpass_widget::Touch;
using Pair = std::pair<double, double>;
using Entry = player_controller::PlayerParameters::Entry;

// Stands in for the panel and records what it is told. `retunes` is the answer to a double click:
// true means the player moved to that offset, false leaves the click to be handled as an ordinary
// press.
struct Parent : bandpass_widget::BandpassParent {
    std::vector<Pair> passbands;
    std::vector<double> center_on;
    bool retunes = false;
    void on_bandpass(double center, double bandwidth) override { passbands.emplace_back(center, bandwidth); }
    bool on_bandpass_center_on(double offset_hz) override
    {
        center_on.push_back(offset_hz);
        return retunes;
    }
};

class Bandpass : public testing::Test {
protected:
    // The callbacks are set in the body, when all recorders exist, because the setters call back
    // at once. So `radio` starts with the default (0, 7000) and `notches` with one empty list;
    // tests look at `back()` or at differences in size, not at absolute counts.
    Bandpass()
    {
        widget.set_parent_callback(&parent);
        widget.set_callback([this](double c, double w) { radio.emplace_back(c, w); });
        widget.set_callback_bandstop([this](const std::vector<Pair>& list) { notches.push_back(list); });
        widget.set_callback_status_bar([this](const std::string& text) { status.push_back(text); });
    }
    // At the default size the middle is x = 175, and at AM's 46.875 Hz per pixel the half width is
    // 175 * 46.875 = 8203.125 Hz. Most numbers in the tests below follow from these two.
    void lay_out(int width = 350, int height = 140)
    {
        widget.resize(width, height);
        widget.show();  // the resize reaches the widget: its layout
    }
    // The entry is shared with the widget, which writes its limited values and later changes back
    // into it. The returned pointer therefore shows what would be saved for the channel.
    std::shared_ptr<Entry> apply(const std::string& json)
    {
        auto entry = std::make_shared<Entry>(json_writer::loads(json));
        widget.set_player_parameters(entry);
        return entry;
    }
    // The bandpass at the widget's middle plus dx pixels, in the notch zone
    // or the passband zone.
    Touch notch_zone(double dx, std::string button = "left") const
    {
        // y counts upwards here, and the notch zone begins at 105, so 130 is inside it. The
        // argument is an offset from the middle, unlike in passband_zone, which takes x as it is.
        return {175 + dx, 130, std::move(button)};
    }
    Touch passband_zone(double x, std::string button = "left") const { return {x, 50, std::move(button)}; }
    void press(const Touch& t)
    {
        widget.on_touch_down(t);
    }
    // The press and the release are joined by a single move, so the result depends only on the
    // distance between the two points and not on steps between them.
    void drag(const Touch& from, double to_x)
    {
        widget.on_touch_down(from);
        Touch to = from;
        to.x = to_x;
        widget.on_touch_move(to);
        widget.on_touch_up(to);
    }
    // A wheel step comes as a press and release whose button is the direction: "scrolldown" widens
    // and "scrollup" narrows.
    void wheel(const Touch& at, const std::string& direction)
    {
        Touch t = at;
        t.button = direction;
        t.is_mouse_scrolling = true;
        widget.on_touch_down(t);
        widget.on_touch_up(t);
    }
    std::vector<Pair> bandstops()
    {
        std::vector<Pair> list;
        for (std::size_t i = 0; i < widget.bandstop_count(); ++i)
            list.push_back(widget.bandstop(i));
        return list;
    }
    Pair passband() const { return {widget.get_bandpass_center_hz(), widget.get_bandpass_width_hz()}; }

    BandpassWidget widget;
    Parent parent;
    std::vector<Pair> radio;
    std::vector<std::vector<Pair>> notches;
    std::vector<std::string> status;
};

TEST_F(Bandpass, ThePassbandGoesOnItsRasterAndAboveTheBfoOfAToneDemodulator)
{
    struct Case {
        const char* demodulator;
        std::optional<int> tone;
        Pair in, out;
    };
    // AM puts the centre on multiples of 20 Hz and the width on multiples of 40, so both edges
    // stay symmetric: (25, 50) becomes (20, 40). With a tone of 700 Hz the lower edge may not go
    // below -680: -800..0 becomes -680..0, centre -340, width 680. A passband wholly below that is
    // moved up with the least width, -680..-580. USB has no tone and keeps its values.
    const Case cases[] = {
        {"AM", std::nullopt, {15, 30}, {20, 40}},    {"AM", std::nullopt, {25, 50}, {20, 40}},
        {"AM", std::nullopt, {35, 70}, {40, 80}},    {"CW", 700, {-400, 800}, {-340, 680}},
        {"CW", 700, {-900, 200}, {-630, 100}},      {"CW", 700, {300, 400}, {300, 400}},
        {"CW", 705, {-400, 800}, {-340, 680}},       {"FSK", 300, {-400, 800}, {-140, 280}},
        {"USB", std::nullopt, {-400, 800}, {-400, 800}},
    };
    for (const auto& c : cases) {
        widget.set_demodulator(c.demodulator, c.tone);
        EXPECT_EQ(widget._passband_limited(c.in.first, c.in.second), c.out) << c.demodulator << " " << c.in.first;
    }
}

TEST_F(Bandpass, EachDemodulatorKeepsItsOwnPassbandAndRulesPerFrequency)
{
    lay_out();
    widget.set_demodulator("USB");
    const auto entry = apply("{}");
    // The defaults for USB run from 10 to 3490 Hz. They are written into the empty entry at once,
    // which is why the USB keys come first in the dump further down.
    EXPECT_EQ(passband(), Pair(1750, 3480));
    // For a sideband the argument is the outer edge, and the inner one goes to 20 Hz: 20..2400
    // gives centre 1210 and width 2380. For AM it is half the width, so 2000 gives 4000.
    widget.on_bandwidth(2400);  // (1210, 2380)
    widget.set_demodulator("AM");
    EXPECT_EQ(passband(), Pair(0, 7000));
    widget.on_bandwidth(2000);
    widget.set_demodulator("SAM");  // the AM family shares one passband
    EXPECT_EQ(passband(), Pair(0, 4000));
    widget.set_demodulator("USB");
    EXPECT_EQ(passband(), Pair(1210, 2380));
    // USB has keys with its own name, while AM and SAM use the plain ones. The notches are one
    // list for the frequency, whatever the demodulator.
    EXPECT_EQ(json_writer::dumps(*entry), R"({"center-USB": 1210, "bandwidth-USB": 2380, "bandstops": [], )"
                                          R"("center": 0, "bandwidth": 4000})");
    widget.set_demodulator("LSB");
    widget.on_bandwidth(1000);
    // The mirror image of USB: -1000..-20 Hz has its centre at -510 and is 980 wide.
    EXPECT_EQ(passband(), Pair(-510, 980));
    EXPECT_EQ(status.back(), "Bandpass: -1000..-20 Hz");

    // the rasters and scales of FM and of the others
    struct Rules {
        const char* demodulator;
        double notch_raster, hz_per_px, passband_raster, least_width;
    };
    // The scales put about 100 kHz on each side for FM (175 * 571.43) and 8203.125 Hz for the
    // others. A demodulator the widget does not know gets the same rules as AM.
    for (const Rules& r : {Rules{"FM", 400, 571.43, 2000, 1000}, Rules{"AM", 40, 46.875, 200, 1000},
                           Rules{"CW", 40, 46.875, 50, 100}, Rules{"no such", 40, 46.875, 200, 1000}}) {
        widget.set_demodulator(r.demodulator);
        EXPECT_EQ(widget._bandstop_raster, r.notch_raster) << r.demodulator;
        EXPECT_EQ(widget._hz_per_pixel_dem, r.hz_per_px) << r.demodulator;
        EXPECT_EQ(widget._bandpass_raster, r.passband_raster) << r.demodulator;
        EXPECT_EQ(widget._bandpass_bandwidth_min, r.least_width) << r.demodulator;
    }

    // a frequency first played with FM
    widget.set_demodulator("FM");
    // The entry is applied after the demodulator is set, since the demodulator decides which
    // default is filled in.
    const auto fm = apply("{}");
    EXPECT_EQ(passband(), Pair(0, 150000));
    EXPECT_TRUE(bandstops().empty());
    EXPECT_EQ((*fm)["bandstops"], Record::array());
}

TEST_F(Bandpass, CallbacksFireOnceWhenSetAndEveryChangeIsReportedStoredOrNot)
{
    std::vector<Pair> first;
    std::vector<std::size_t> first_notches;
    // These replace the fixture's recorders, so from here `radio` and `notches` no longer grow.
    widget.set_callback([&](double c, double w) { first.emplace_back(c, w); });
    widget.set_callback_bandstop([&](const std::vector<Pair>& l) { first_notches.push_back(l.size()); });
    EXPECT_EQ(first, std::vector<Pair>{Pair(0, 7000)});
    EXPECT_EQ(first_notches, std::vector<std::size_t>{0});

    // no map: parent and radio hear of it, nothing is stored
    parent.passbands.clear();
    widget.on_bandwidth(3000);
    widget.on_bandwidth(3000);
    // The second call asks for the passband already set, and is passed on all the same. A listener
    // must cope with repeated values.
    EXPECT_EQ(parent.passbands, (std::vector<Pair>{{0, 6000}, {0, 6000}}));
    EXPECT_EQ(first.back(), Pair(0, 6000));
    // One call when the callback was set and two for the bandwidths.
    EXPECT_EQ(first.size(), 3u);
    parent.passbands.clear();
    widget.set_demodulator("SAM");
    // Changing to another demodulator of the AM family reports the passband again although its
    // numbers stay the same.
    EXPECT_EQ(parent.passbands, std::vector<Pair>{Pair(0, 6000)});
}

TEST_F(Bandpass, AStoredEntryIsReadAsFarAsItIsSound)
{
    // a file written by hand: NaN is a JSON token here; a notch of no width
    // or wider than editing makes it cannot be designed
    TempDir home;
    // HOME has to point at the temporary folder before the path is asked for, or the test would
    // write to the user's own parameters.
    ScopedEnv home_env("HOME", home.path().string());
    const auto path = osapi_directories::get_player_parameters_path();
    // The new home is empty, and opening an output stream does not create missing folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"999.0": {"center": "abc", "bandwidth": NaN, )"
                           R"("bandstops": [[1000], [2000, "x"], [3000, 200], "x", [1, 2, 3], [Infinity, 50], [500, 0], [600, 9000]]}})";
    auto loaded = player_controller::load_player_parameters();
    // Unusable values inside an entry do not make the whole file count as damaged; the rest of it
    // is still loaded.
    ASSERT_FALSE(loaded.damaged);
    lay_out();
    widget.set_player_parameters(loaded.player_parameters.entry(999));
    EXPECT_EQ(passband(), Pair(0, 7000));
    EXPECT_EQ(radio.back(), Pair(0, 7000));
    // Only a pair of finite numbers with a usable width passes. The others fail for their length,
    // a text, an infinite frequency, width 0 or width 9000.
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(3000, 200)});
    EXPECT_EQ(notches.back(), std::vector<Pair>{Pair(3000, 200)});
    player_controller::save_player_parameters(loaded.player_parameters);
    // the NaN bandwidth was left out at the load: the one set comes last
    EXPECT_EQ(json_writer::load_file(path).dump(),
              R"({"999.0":{"center":0,"bandstops":[[3000,200]],"bandwidth":7000}})");

    // not even a list: none
    apply(R"({"bandstops": {"a": 1}})");
    EXPECT_TRUE(bandstops().empty());
    // more than four: the first four, also in the map
    const auto five = apply(R"({"bandstops": [[100, 200], [200, 200], [300, 200], [400, 200], [500, 200]]})");
    EXPECT_EQ(bandstops().size(), 4u);
    // The map is cut along with the widget's list, so that the two keep the same indices.
    EXPECT_EQ((*five)["bandstops"].size(), 4u);
    EXPECT_EQ(bandstops().back(), Pair(400, 200));
}

TEST_F(Bandpass, NotchesAreDroppedOnlyBeyondTheDemodulatorsHalfWidth)
{
    lay_out();
    struct Case {
        const char* demodulator;
        double frequency;
        bool kept;
    };
    // The limit itself still counts as inside: 8203.125 Hz is kept for AM and 8210 is not. For FM
    // the half width is 175 * 571.43 = 100000.25 Hz, which keeps -100000 and drops 100010.
    for (const Case& c : {Case{"AM", 8203.125, true}, Case{"AM", -8210, false}, Case{"FM", 30000, true},
                          Case{"FM", -100000, true}, Case{"FM", 100010, false}}) {
        // The demodulator comes first because the notches are checked against its scale when the
        // entry is applied.
        widget.set_demodulator(c.demodulator);
        const auto entry = apply(fmt::format(R"({{"bandstops": [[{}, 400]]}})", c.frequency));
        EXPECT_EQ((*entry)["bandstops"].size(), c.kept ? 1u : 0u) << c.demodulator << " " << c.frequency;
    }

    // an FM notch at +30 kHz survives a retune back to the channel and a save
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    player_controller::PlayerParameters map;
    widget.set_demodulator("FM");
    widget.set_player_parameters(map.entry(97500));
    press(notch_zone(30000 / 571.43));
    // Releases the notch the press has grabbed, before the channel changes under it.
    widget.on_touch_up({});
    ASSERT_EQ(bandstops(), std::vector<Pair>{Pair(30000, 200)});
    // A visit to a second channel: the notch must live in the first channel's entry, not just in
    // the widget, to be there on the return.
    widget.set_player_parameters(map.entry(101000));
    widget.set_player_parameters(map.entry(97500));
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(30000, 200)});
    player_controller::save_player_parameters(map);
    EXPECT_EQ(player_controller::load_player_parameters().player_parameters.to_json()["97500.0"]["bandstops"],
              Record::parse("[[30000, 200]]"));
}

TEST_F(Bandpass, BeforeItsFirstLayoutNothingStoredIsLimited)
{
    // a hidden panel has not laid the display out: no width, no limits
    const std::string stored = R"({"center": 9000, "bandwidth": 5000, "bandstops": [[9500, 200], [-20000, 400]]})";
    const auto entry = apply(stored);
    EXPECT_EQ(json_writer::dumps(*entry), json_writer::dumps(json_writer::loads(stored)));
    EXPECT_EQ(passband(), Pair(9000, 5000));
    // once laid out, the next channel is limited
    lay_out();
    apply(stored);
    // The centre is held at 8203.125 and then put on AM's 20 Hz steps, giving 8200. Both notches
    // lie beyond the half width and are dropped.
    EXPECT_EQ(passband(), Pair(8200, 5000));
    EXPECT_EQ(bandstops(), std::vector<Pair>{});
}

// ---- drawing

std::vector<double> vertical_grid_lines(const BandpassWidget& w)
{
    // The grid lines are told from the other shapes by their grey, compared exactly, and by having
    // no width. If the widget's grid colour changes, this test for 0.3 has to change with it. They
    // are sorted because the tests rely on the order from left to right.
    std::vector<double> xs;
    for (const auto& s : w._instructions_background)
        if (s.kind == bandpass_widget::Shape::LINE && s.color[0] == 0.3 && s.rect.width == 0)
            xs.push_back(s.rect.x);
    std::sort(xs.begin(), xs.end());
    return xs;
}

std::vector<QString> scale_texts(const BandpassWidget& w)
{
    std::vector<QString> texts;
    for (const auto& label : w.bandpass_scale)
        texts.push_back(label.text);
    return texts;
}

TEST_F(Bandpass, TheBackgroundHasItsGridAndTheScaleItsLabels)
{
    lay_out();
    EXPECT_EQ(widget._bandstop_y, 105);
    EXPECT_EQ(widget._max_offset_hz, 8203.125);
    const auto xs = vertical_grid_lines(widget);
    // AM lines are 1000 Hz apart, 1000 / 46.875 = 21.333 px. Eight fit on each side (170.67 of 175
    // px); a ninth would be off the widget. The centre line is not among them.
    ASSERT_EQ(xs.size(), 16u);  // 8 pairs
    EXPECT_NEAR(xs.front(), 175 - 8 * 21.333, 0.01);
    EXPECT_NEAR(xs.back(), 175 + 8 * 21.333, 0.01);
    std::vector<double> ys;
    for (const auto& s : widget._instructions_background)
        if (s.kind == bandpass_widget::Shape::LINE && s.color[0] == 0.3 && s.rect.height == 0)
            ys.push_back(s.rect.y);
    ASSERT_EQ(ys.size(), 7u);
    for (std::size_t i = 1; i < ys.size(); ++i)
        EXPECT_NEAR(ys[i] - ys[i - 1], 15.714, 0.001);
    EXPECT_NEAR(ys.back(), 125, 1e-9);

    // the picture: in a row of the notch zone, the 16 grey raster lines and
    // the centre line, the rest red or the passband's light over it
    const QImage picture = widget.grab().toImage();
    ASSERT_EQ(picture.size(), QSize(350, 140));
    std::vector<int> grey;
    // Row 10 of the image, counted from the top, is y = 130 in the widget's upward coordinates.
    // Equal red, green and blue mark a line, as the areas between are tinted.
    for (int x = 0; x < 350; ++x) {
        const QColor c = picture.pixelColor(x, 10);
        if (c.red() == c.green() && c.green() == c.blue())
            grey.push_back(x);
    }
    EXPECT_EQ(grey.size(), 17u);
    // The centre line lies on the border between two pixels, so either column may carry it.
    EXPECT_TRUE(std::any_of(grey.begin(), grey.end(), [](int x) { return x == 174 || x == 175; }));

    struct Case {
        const char* demodulator;
        int zoom;
        std::vector<QString> texts;
    };
    // Zooming divides the numbers and leaves the labels in place: AM's 2.0 becomes 0.5 at zoom 4,
    // FM's 25 becomes 6.25.
    const Case cases[] = {
        {"AM", 1, {"-6.0", "-4.0", "-2.0", "2.0", "4.0", "6.0"}},
        {"AM", 4, {"-1.5", "-1.0", "-0.5", "0.5", "1.0", "1.5"}},
        {"FM", 1, {"-75", "-50", "-25", "25", "50", "75"}},
        {"FM", 2, {"-37.5", "-25", "-12.5", "12.5", "25", "37.5"}},
        {"FM", 4, {"-18.75", "-12.5", "-6.25", "6.25", "12.5", "18.75"}},
    };
    for (const auto& c : cases) {
        widget.set_demodulator(c.demodulator);
        widget.on_zoom(c.zoom);
        EXPECT_EQ(scale_texts(widget), c.texts) << c.demodulator << " x" << c.zoom;
        // centred on every second raster line, whatever the zoom
        const auto& first = widget.bandpass_scale.front().rect;
        // The front label is the leftmost, three steps of two raster lines from the middle: 175 -
        // 128 = 47 px.
        EXPECT_NEAR(first.x + first.width / 2, 175 - 3 * 42.667, 0.01);
    }
}

TEST_F(Bandpass, TheTraceHasOnePointPerBinAcrossTheWidthAtTheDisplayZoom)
{
    // Each spectrum comes with the zoom it was computed at. Without a layout it still goes into
    // the average, but there is no width to draw it on.
    widget.fftdata({{1, std::vector<float>(350, -50)}});
    EXPECT_FALSE(widget._fft_spectrum_line_points) << "no trace before the first layout";
    EXPECT_TRUE(widget._spectrum_average.average);
    lay_out();
    // The points are stored flat as x, y, x, y. The layout sets both ends to the middle of the
    // base line at y = 15, a line of no length.
    EXPECT_EQ(*widget._fft_spectrum_line_points, (std::vector<double>{175, 15, 175, 15}));

    struct Case {
        std::size_t values;
        int zoom, display_zoom;
        std::size_t points;
        double dp_per_bin;
    };
    // The distance between bins is the display zoom divided by the spectrum's zoom: 4 / 1 = 4, 1 /
    // 4 = 0.25. An odd number of values gives an even number of points, and at 4 dp per bin only
    // the 86 bins around the middle fit.
    for (const Case& c : {Case{350, 1, 1, 350, 1}, Case{351, 1, 1, 350, 1}, Case{350, 1, 4, 86, 4},
                          Case{350, 4, 1, 350, 0.25}}) {
        widget.on_zoom(c.display_zoom);
        std::vector<float> values(c.values, -80);
        // The bin at half the size is 0 Hz, so the peak has to appear at 175 + 10 bins: x = 215
        // with 4 dp per bin, 177.5 with 0.25.
        values[c.values / 2 + 10] = -20;  // a peak 10 bins above 0 Hz
        widget.fftdata({{c.zoom, values}});
        const auto& p = *widget._fft_spectrum_line_points;
        ASSERT_EQ(p.size(), 2 * c.points) << c.values << " x" << c.display_zoom;
        EXPECT_EQ(p[2], p[0] + c.dp_per_bin);
        std::size_t top = 0;
        for (std::size_t k = 0; k < c.points; ++k)
            top = p[2 * k + 1] > p[2 * top + 1] ? k : top;
        EXPECT_EQ(p[2 * top], 175 + 10 * c.dp_per_bin);
        const double level = widget._spectrum_average.average->at(c.values / 2 + 10) - *widget._spectrum_average.floor;
        // Height is measured from the running noise floor, not from the raw value: 96 units of
        // level fill the 110 px above the base line.
        EXPECT_NEAR(p[2 * top + 1], 15 + level * 110.0 / 96, 1e-9);
    }
    // every spectrum of a release counts, the trace is drawn from the last state
    widget.fftdata({{4, std::vector<float>(350, -80)}, {4, std::vector<float>(350, -40)}});
    EXPECT_EQ(widget._spectrum_average.average->at(0), -40);
    // a layout leaves a zero-length line until the next spectrum
    lay_out(350, 141);
    // The height differs by one pixel because Qt sends no resize event for an unchanged size, and
    // there would be no new layout.
    EXPECT_EQ(widget._fft_spectrum_line_points->size(), 4u);
}

TEST_F(Bandpass, TheHintsFadeOutOverTwentySevenReleasesAfterThePointerLeft)
{
    lay_out();
    widget.on_mouse_pos({100, 50});
    widget.fftdata({{1, {0}}});
    EXPECT_EQ(widget.hints_opacity, 1);
    widget.on_mouse_pos_outside();
    int calls = 0;
    // Each call of fftdata moves the fade one step, so it stands still while no spectra arrive.
    // The bound of 100 ends the loop if the hints never go out.
    while (widget.hints_opacity > 0 && calls < 100) {
        widget.fftdata({{1, {0}}});
        ++calls;
    }
    EXPECT_EQ(calls, 27);
}

// ---- pointer (AM, zoom 1)

TEST_F(Bandpass, APressOnEmptyNotchZoneAddsANotchOfTwoHundredHertzOnTheTenHertzRaster)
{
    lay_out();
    apply("{}");
    // 63 px * 46.875 = 2953.125 Hz, which goes to 2950; 64 px is exactly 3000.
    press(notch_zone(63));
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(2950, 200)});
    EXPECT_EQ(status.back(), "Notch: 2950 Hz +/- 100 Hz");
    EXPECT_EQ(widget.pointer_shape, "hand");
    EXPECT_EQ(widget._mouse_location, "bs-0");  // grabbed
    widget.on_touch_up({});
    // A right press on a notch removes it, where a left press would grab it.
    press(notch_zone(63, "right"));
    EXPECT_TRUE(bandstops().empty());
    press(notch_zone(64));
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(3000, 200)});
    widget.on_touch_up({});
    press(notch_zone(-64));
    press(notch_zone(-130));
    press(notch_zone(130));
    EXPECT_EQ(bandstops().size(), 4u);

    // a fifth is refused: nothing changes, nothing is said
    widget.set_pointer_shape("crosshair");
    // Four notches are the most. The counts are taken now so that the press and the move after it
    // can be shown to send nothing; the move must not drag one of the existing notches either.
    const auto said = status.size(), sent = notches.size();
    press(notch_zone(100));
    Touch moved = notch_zone(120);
    widget.on_touch_move(moved);
    EXPECT_EQ(bandstops().size(), 4u);
    EXPECT_EQ(status.size(), said);
    EXPECT_EQ(notches.size(), sent);
    EXPECT_EQ(widget.pointer_shape, "crosshair");
}

TEST_F(Bandpass, TheWheelWidensANotchWhileItsRectangleIsNarrowerThanAHundredPixels)
{
    lay_out();
    apply(R"({"bandstops": [[0, 200]]})");
    // Puts the notch back to 200 Hz straight in the map, so the view has to be updated for its
    // rectangle to follow. 200 wheel steps are more than any of the cases needs.
    const auto widest = [&](const char* demodulator, int zoom) {
        widget.set_demodulator(demodulator);
        widget.on_zoom(zoom);
        (*widget._player_parameters_frequency)["bandstops"] = Record::parse("[[0, 200]]");
        widget._update_view();
        for (int i = 0; i < 200; ++i)
            wheel(notch_zone(0), "scrolldown");
        return widget.bandstop(0).second;
    };
    // AM widens by 40 Hz as long as the rectangle is below 100 px, 4687.5 Hz: 4680 is still below,
    // so one more step gives 4720. At zoom 4 the border is 1171.875 Hz, and 1160 goes to 1200. FM
    // takes steps of 400 and stops at 5000 Hz, long before 100 px.
    EXPECT_EQ(widest("AM", 1), 4720);
    EXPECT_EQ(widest("AM", 4), 1200);
    EXPECT_EQ(widest("FM", 1), 5000);
    // and narrows it to 40 Hz at least; at a limit it is still sent and said
    const auto sent = notches.size();
    wheel(notch_zone(0), "scrollup");
    EXPECT_EQ(widget.bandstop(0).second, 4600);
    (*widget._player_parameters_frequency)["bandstops"] = Record::parse("[[0, 200]]");
    // FM's step of 400 is more than the 200 Hz there are, so the width stops at 40.
    wheel(notch_zone(0), "scrollup");
    EXPECT_EQ(widget.bandstop(0).second, 40);
    wheel(notch_zone(0), "scrollup");
    EXPECT_EQ(notches.size(), sent + 3);
    EXPECT_EQ(status.back(), "Notch: 0 Hz +/- 20 Hz");
}

TEST_F(Bandpass, NotchesMoveOnTheirRasterStayOnTheWidgetAndGoByTheRightButton)
{
    lay_out();
    apply(R"({"bandstops": [[-1000, 200], [0, 200], [1000, 200]]})");
    drag(notch_zone(0), 350);  // the middle stops at the right edge
    // The right edge is 8203.125 Hz, which the 10 Hz raster turns into 8200.
    EXPECT_EQ(widget.bandstop(1), Pair(8200, 200));
    drag(notch_zone(-1000 / 46.875), 10);
    EXPECT_EQ(widget.bandstop(0).first, -7730);  // -165 px: -7734.375 Hz
    widget.on_touch_down(notch_zone(1000 / 46.875, "right"));
    EXPECT_EQ(bandstops(), (std::vector<Pair>{{-7730, 200}, {8200, 200}}));
    // A slot without a notch has its rectangle parked left of the widget, where the hit test
    // cannot find it.
    EXPECT_EQ(widget._bandstop_rect_list[2].x, -100);
    EXPECT_EQ(notches.back().size(), 2u);

    // a notch taken away meanwhile is left alone by move, wheel and right press
    widget.on_touch_down(notch_zone(8200 / 46.875));
    (*widget._player_parameters_frequency)["bandstops"] = Record::array();
    Touch to = notch_zone(0);
    widget.on_touch_move(to);
    widget.on_touch_up(to);
    (*widget._player_parameters_frequency)["bandstops"] = Record::parse("[[0, 200]]");
    const Touch stale = notch_zone(8200 / 46.875);  // the rectangle of index 1 is still there
    wheel(stale, "scrolldown");
    widget.on_touch_down(Touch{stale.x, stale.y, "right"});
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(0, 200)});
}

TEST_F(Bandpass, ThePassbandIsDraggedByItsInsideAndItsEdges)
{
    lay_out();
    apply("{}");  // (0, 7000): x 100.33 .. 249.67
    // x = 110 is more than 5 px from the left edge at 100.33, so this press takes the inside and
    // moves the whole passband.
    drag(passband_zone(110), 345);
    EXPECT_EQ(passband(), Pair(8200, 7000));  // the centre handed over is 8203.125
    EXPECT_EQ(widget.pointer_shape, "hand");
    drag(passband_zone(300), 300 - 8100 / 46.875);
    EXPECT_EQ(passband(), Pair(100, 7000));
    widget.on_bandwidth(1500);  // (0, 3000): -1500 .. 1500
    // the left edge 5000 Hz to the right: the least width, the right edge kept
    drag(passband_zone(175 - 1500 / 46.875), 175 - 1500 / 46.875 + 5000 / 46.875);
    // The left edge would land at 3500 Hz, beyond the right one at 1500. It stops at 500 instead,
    // 1000 Hz short of the right edge.
    EXPECT_EQ(passband(), Pair(1000, 1000));
    EXPECT_EQ(widget.pointer_shape, "size_we");
    EXPECT_EQ(status.back(), "Bandpass: 500..1500 Hz");
    widget.on_bandwidth(1500);
    drag(passband_zone(175 + 1500 / 46.875), 175 + 1500 / 46.875 - 5000 / 46.875);
    EXPECT_EQ(passband(), Pair(-1000, 1000));

    // out of the widget and back with the button held: measured from the press
    widget.on_bandwidth(3500);
    widget.on_touch_down(passband_zone(175));
    widget.on_touch_move(passband_zone(400));
    EXPECT_EQ(passband(), Pair(0, 7000));
    widget.on_touch_move(passband_zone(175 + 20));
    // 20 px from the press are 937.5 Hz, rounded to 940. Measuring from the last move at x = 400
    // would give a different centre.
    EXPECT_EQ(passband(), Pair(940, 7000));
    widget.on_touch_up({});
}

TEST_F(Bandpass, TheWheelNarrowsOrWidensThePassbandBySide)
{
    lay_out();
    struct Case {
        const char* demodulator;
        Pair from;
        const char* direction;
        Pair to;
    };
    // AM changes on both sides and keeps its centre. A sideband keeps the edge nearer 0 Hz: USB
    // 300..2700 becomes 300..2600, centre 1450, width 2300. At the least width of 1000 nothing
    // moves, neither width nor centre.
    const Case cases[] = {
        {"AM", {0, 7000}, "scrollup", {0, 6800}},
        {"AM", {0, 1000}, "scrollup", {0, 1000}},
        {"USB", {1500, 2400}, "scrollup", {1450, 2300}},
        {"USB", {1500, 2400}, "scrolldown", {1550, 2500}},
        {"LSB", {-1500, 2400}, "scrollup", {-1450, 2300}},
        {"USB", {1000, 1000}, "scrollup", {1000, 1000}},  // the lower edge stays at the least width too
    };
    for (const auto& c : cases) {
        widget.set_demodulator(c.demodulator);
        widget._set_bandpass(c.from.first, c.from.second);
        wheel(passband_zone(5), c.direction);  // off the passband counts too
        EXPECT_EQ(passband(), c.to) << c.demodulator << " " << c.direction;
    }
    // The last case changed nothing, yet its passband is still shown in the status bar.
    EXPECT_EQ(status.back(), "Bandpass: 500..1500 Hz");
}

TEST_F(Bandpass, TheHitTestAndTheHoverTellWhatAPressWouldGrab)
{
    lay_out();
    apply(R"({"bandstops": [[3000, 200]]})");
    const double left = widget._bandpass_rect.x;  // 100.33
    struct Case {
        double x, y;
        const char* location;
        const char* shape;
    };
    // An edge is caught less than 5 px to either side; at exactly 5 it is already outside or
    // inside. At y = 104, just below the notch zone, the notch's own x belongs to the passband.
    const Case cases[] = {
        {left - 5, 50, "outside", "arrow"},  {left - 4.9, 50, "bp-edge_left", "size_we"},
        {left + 5, 50, "bp-center", "hand"}, {249.67 + 4.9, 50, "bp-edge_right", "size_we"},
        {175 + 64, 130, "bs-0", "hand"},    {175 - 64, 130, "bsvoid", "crosshair"},
        {175 + 64, 104, "bp-center", "hand"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widget.get_mouse_location({c.x, c.y}), c.location) << c.x << " " << c.y;
        widget.on_mouse_pos({c.x, c.y});
        EXPECT_EQ(widget.pointer_shape, c.shape) << c.x;
    }
    EXPECT_TRUE(widget._show_hints);
    widget.on_mouse_pos({175 + 64, 130});
    EXPECT_EQ(status.back(), "Notch: 3000 Hz +/- 100 Hz");
    widget.on_mouse_pos({175 - 64, 130});
    // Over an empty part of the notch zone the text of the notch left behind is cleared.
    EXPECT_EQ(status.back(), "");

    // while a button is held the hover changes nothing
    widget.on_touch_down(passband_zone(175));
    const auto said = status.size();
    widget.on_mouse_pos({175 - 64, 130});
    EXPECT_EQ(widget.pointer_shape, "crosshair");
    EXPECT_EQ(status.size(), said);
    widget.on_touch_up({});
}

TEST_F(Bandpass, ADoubleClickRetunesWhereThePlayerCanElseItIsAPress)
{
    lay_out();
    apply("{}");
    Touch twice = passband_zone(175 + 20);
    twice.is_double_tap = true;
    parent.retunes = true;
    widget.on_touch_down(twice);
    // The offset is handed over unrounded, 20 * 46.875 = 937.5 Hz. After a successful retune no
    // drag begins, since the passband under the pointer has moved on.
    EXPECT_EQ(parent.center_on, std::vector<double>{937.5});
    EXPECT_FALSE(widget._touch_initial_x);
    parent.retunes = false;
    widget.on_touch_down(twice);
    EXPECT_TRUE(widget._touch_initial_x);
    // The parent declined, so the click starts a drag from the present centre.
    EXPECT_EQ(widget._bandpass_center_org, 0);
    // in the notch zone a double click is two presses
    Touch notch = notch_zone(20);
    notch.is_double_tap = true;
    widget.on_touch_down(notch);
    // Still two, from the passband zone: the parent is not asked about double clicks in the notch
    // zone.
    EXPECT_EQ(parent.center_on.size(), 2u);
    EXPECT_EQ(widget._mouse_location, "bs-0");
}

TEST_F(Bandpass, QtsMouseAndWheelEventsReachTheHandlersInWidgetCoordinates)
{
    lay_out();
    apply("{}");
    // Qt's y runs downwards: row 10 is the notch zone
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(175 + 64, 10));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(175 + 64, 10));
    EXPECT_EQ(bandstops(), std::vector<Pair>{Pair(3000, 200)});
    // The release forgets what was held, even though the pointer is still over the new notch.
    EXPECT_EQ(widget._mouse_location, "outside");
    QWheelEvent forward(QPointF(175 + 64, 10), widget.mapToGlobal(QPointF(175 + 64, 10)), {}, QPoint(0, 120),
                        Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &forward);
    // 120 is one wheel step, which for AM adds 40 Hz to the 200.
    EXPECT_EQ(widget.bandstop(0).second, 240);  // forward widens
    // Row 100 is y = 40 counted upwards, well inside the passband zone.
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(175, 100));
    QTest::mouseMove(&widget, QPoint(175 + 20, 100));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(175 + 20, 100));
    EXPECT_EQ(passband(), Pair(940, 7000));
}

}  // namespace
