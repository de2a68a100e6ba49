// The real program under Xvfb with a document on screen and the Web
// Interface on loopback; tools/remote_cli pairs, asks for every tile of every
// zoom, both kinds, and the tiles pasted at their (x, y) are the pictures
// ostrela-render writes of the same document, pixel for pixel.
#include "orl_fixture.h"
#include "remote_e2e.h"

#include <gtest/gtest.h>

#include <QImage>

#include <map>

using namespace e2e;

namespace {

// Checks that the tiles a tablet receives add up to the pictures the command line renderer makes.
// write_document produces one synthetic document, which ostrela-render turns into PNG files and
// the program then opens. The client's script asks for the tiles of six zooms in two kinds, and
// the frames it stored are pasted into one picture per zoom and kind. Those pictures, the levels
// in the state and the time axis are compared with values that follow from ROWS, CHANNELS and the
// two block starts.
constexpr int ROWS = 149, CHANNELS = 300;

// 149 rows a minute apart across two hours, blocks at rows 40 and 100, two
// hidden channels (one at a tile column's edge).
fs::path write_document(const fs::path& dir)
{
    Value rows = Value::array();
    for (int i = 0; i < ROWS; ++i) {
        Value signal = Value::array(), noise = Value::array();
        for (int c = 0; c < CHANNELS; ++c) {
            // Levels run from -120 to -80 and change with each step in either direction, so a tile
            // pasted one line or channel off does not match. Row 1, channel 2 gives (7 + 26) % 41
            // - 120 = -87.
            signal.push_back(static_cast<double>((i * 7 + c * 13) % 41) - 120);
            noise.push_back(-120.0);
        }
        // Minutes since midnight, with 20 more from each block start on. Row 39 is at 609, which
        // is 10:09, row 40 at 630, which is 10:30, and the last row, 148, at 758, which is 12:38.
        const int minute = 9 * 60 + 30 + i + (i >= 40 ? 20 : 0) + (i >= 100 ? 20 : 0);
        char date[40];
        std::snprintf(date, sizeof date, "2024-03-15 %02d:%02d:00.000000", minute / 60, minute % 60);
        rows.push_back({{"date", date}, {"new_block", i == 40 || i == 100}, {"signal", signal}, {"noise", noise}});
    }
    // khz_last has to agree with the length of the signal rows: 530 + 10 * 299 = 3520. The hidden
    // 1800 kHz is channel (1800 - 530) / 10 = 127, the last one of tile column 0.
    const Value d = {
        {"id", "ostrela data file v1"},
        {"ostrela_version", 2434},
        {"analysis_list", {"analysis_10k"}},
        {"general", orl_general_block(dir.string())},
        {"calibration", Value::array()},
        {"file_list",
         {{{"name", "a.wav"}, {"date", "2024-03-15 09:00:00.000000"}, {"num_frames", 2000}, {"time_gap_seconds", 0}},
          {{"name", nullptr}, {"date", "2024-03-15 13:00:00.000000"}, {"num_frames", 0}}}},
        {"averages", Value::array()},
        {"analysis_10k",
         {{"data", rows},
          {"khz_first", 530},
          {"khz_last", 530 + 10 * (CHANNELS - 1)},
          {"khz_per_channel", 10},
          {"contrast_minimum", 3},
          {"contrast_highlight", 15},
          {"contrast_maximum", 30},
          {"hidden_channels_khz", {540, 1800}}}},
    };
    const fs::path path = dir / "overview.orl";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // another process opens it.
    std::ofstream(path) << d.dump();
    return path;
}

} // namespace

TEST_F(WindowEndToEnd, TabletTilesOfEveryZoomAreThePicturesOfOstrelaRender)
{
    QTemporaryDir work;
    const fs::path dir = work.path().toStdString();
    const fs::path doc = write_document(dir);
    std::string err;
    ASSERT_EQ(run_program(OSTRELA_RENDER, {QString::fromStdString(doc.string()), QString::fromStdString((dir / "render").string())},
                  &err),
              0)
        << err;

    RemoteHome home;
    start(home, {QString::fromStdString(doc.string())});
    ASSERT_TRUE(wait_for([&] { auto w = ostrela_window(*x); return w && w->title.rfind("Ostrela (", 0) == 0; }))
        << state();

    // every tile of every zoom: 149 rows offer zooms 1 to 32
    const std::map<int, int> lines = {{1, 18 + 16}, {2, 37 + 32}, {4, 74 + 64}, {8, 149 + 128}, {16, 298 + 256}, {32, 596 + 512}};
    // The id exists only once the program has the document open, so the script waits for it and
    // the later commands take it from the state through the placeholder.
    std::vector<Value> script{Value::parse(R"({"wait_state": "overview/id"})")};
    for (const auto& [zoom, height] : lines)
        for (const char* kind : {"wide", "narrow"}) {
            // A tile covers up to 256 lines and 128 channels. Zoom 32 has 1108 lines, so rows 0 to
            // 4 and columns 0 to 2 make 15 tiles; zoom 1 with its 34 lines needs 3.
            Value tiles = Value::array();
            for (int row = 0; row * 256 < height; ++row)
                for (int col = 0; col * 128 < CHANNELS; ++col)
                    tiles.push_back({row, col});
            script.push_back({{"name", "overview.get_tiles"},
                              {"args", {{"id", "${state:overview/id}"}, {"zoom", zoom}, {"kind", kind}, {"tiles", tiles}}}});
        }
    script.push_back(Value::parse(R"({"name": "overview.get_time_axis", "args": {"id": "${state:overview/id}"}})"));
    const fs::path out = dir / "cli";
    ASSERT_EQ(run_remote_cli(home, script, out, &err), 0) << err << state();

    const Value state_seen = final_state(out);
    Value expected_levels = Value::array();
    // The map iterates by ascending zoom, and the comparison of arrays expects the program's
    // levels in that order too.
    for (const auto& [zoom, height] : lines)
        expected_levels.push_back({{"zoom", zoom}, {"lines", height}});
    EXPECT_EQ(state_seen["overview"]["levels"], expected_levels);
    EXPECT_EQ(state_seen["overview"]["channels"], CHANNELS);

    // the frames pasted at their place, one picture per zoom and kind
    std::map<std::pair<int, std::string>, QImage> pictures;
    int frames = 0;
    // Directory entries come in no fixed order; that does no harm, as each tile carries its own
    // place.
    for (const auto& entry : fs::directory_iterator(out / "frames")) {
        if (entry.path().extension() != ".json")
            continue;
        const Value header = Value::parse(read_text(entry.path()));
        // the player's displays come as frames of their own
        if (header["frame_type"] != 513)
            continue;
        const Value& meta = header["meta"];
        // The PNG lies beside its header under the same stem. RGB888 gives the three bytes a pixel
        // that the copy below counts with.
        const QImage tile = QImage(QString::fromStdString(fs::path(entry.path()).replace_extension(".png").string()))
                                .convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(tile.isNull());
        const int zoom = meta["zoom"].get<int>();
        const std::string kind = meta["kind"].get<std::string>();
        QImage& picture = pictures[{zoom, kind}];
        if (picture.isNull()) {
            // A channel is 7 pixels wide in the wide kind and 3 in the narrow one, so the pictures
            // measure 2100 and 900 pixels across.
            picture = QImage(CHANNELS * (kind == "wide" ? 7 : 3), lines.at(zoom), QImage::Format_RGB888);
            // Magenta stays wherever no tile was pasted, so a gap shows up in the comparison.
            picture.fill(Qt::magenta);
        }
        EXPECT_EQ(tile.size(), QSize(meta["width"].get<int>(), meta["height"].get<int>()));
        // Copied line by line because QImage pads its scan lines and the two images differ in
        // width. The offset is in bytes: channel 256 of the wide kind starts at pixel 1792, byte
        // 5376.
        for (int y = 0; y < tile.height(); ++y)
            std::memcpy(picture.scanLine(meta["y"].get<int>() + y) + meta["x"].get<int>() * 3, tile.constScanLine(y),
                        static_cast<std::size_t>(tile.width()) * 3);
        ++frames;
    }
    // Six zooms times two kinds; without this count a picture that got no tile at all would go
    // unnoticed by the loop below.
    EXPECT_EQ(pictures.size(), 12u);
    for (const auto& [key, picture] : pictures) {
        const auto& [zoom, kind] = key;
        // A file that is not there loads as a null image, which differs from the pasted picture
        // and fails the check.
        const QImage rendered =
            QImage(QString::fromStdString((dir / "render" / ("analysis_10k-a-y" + std::to_string(zoom) + "-" + kind + ".png")).string()))
                .convertToFormat(QImage::Format_RGB888);
        EXPECT_EQ(picture, rendered) << "zoom " << zoom << " " << kind;
    }
    // each request acknowledged with what it sent; the axis has two bands
    int acked = 0;
    Value axis;
    for (const Value& m : received(out)) {
        if (m["kind"] == "ack" && m["result"].contains("sent"))
            acked += m["result"]["sent"].get<int>();
        if (m["kind"] == "ack" && m["result"].contains("runs"))
            axis = m["result"];
    }
    // The sum of what the program says it sent has to equal the frames the client stored, so a
    // lost frame is noticed.
    EXPECT_EQ(acked, frames);
    EXPECT_EQ(axis["lines"], 149 + 128);
    // The block starts at rows 40 and 100 split the 149 rows into runs of 40, 60 and 49.
    EXPECT_EQ(axis["runs"].size(), 3u);
    std::set<int> pids;
    close_through_window_manager(pids);
}
