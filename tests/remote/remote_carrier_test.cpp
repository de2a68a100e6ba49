// The carrier views tablets open over the real window: the composed picture
// cut into PNG tiles, the time axis, a tap that plays, the refusals; the
// list of views, the generation options and requests; the abort question.
#include "base/helpers_dates.h"
#include "parts_fixture.h"
#include "stored_carrier_view.h"

#include "carrierview/cv_generator.h"
#include "player/channel_settings.h"
#include "player/player_controller.h"
#include "remote/remote_carrier.h"
#include "remote/remote_parts_factory.h"
#include "remote/remote_png.h"

#include <QImage>

#include <chrono>

namespace {

using namespace remote_carrier;
using parts_fixture::Json;
using parts_fixture::refusal;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The dates of a stored entry also begin here: the opened view's time axis is later expected to
// start at this moment. The five seconds past midnight keep the base off a whole minute.
const DateTime T0 = helpers::string_to_date("2024-01-15 00:00:05.000000");

// A model of a width x lines picture whose bytes count up.
std::shared_ptr<CarrierViewModel> picture_model(std::size_t width, std::size_t lines)
{
    // Three bytes a pixel, in lines without padding. The pattern repeats after 253 bytes, and a
    // 600-pixel line has 1800, which is 7 times 253 and 29 more. Neighbouring lines therefore
    // start at different points of the pattern, and a crop taken one line or one column off does
    // not compare equal.
    auto model = std::make_shared<CarrierViewModel>();
    model->width = width;
    model->lines = lines;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(width * lines * 3);
    for (std::size_t i = 0; i < pixels->size(); ++i)
        (*pixels)[i] = static_cast<std::uint8_t>(i * 7 % 253);
    model->pixels = pixels;
    model->id = "0123456789ab";
    return model;
}

// Checks the cut against the source bytes: each tile is decoded again and compared with the part
// of the picture it claims to cover.
TEST(CarrierViewModel, TilesAreCropsOfThePictureAndOutsideOnesAreSkipped)
{
    const auto model = picture_model(600, 300);
    struct Case {
        long long row, col;
        bool present;
        std::size_t x, y, width, height;
    };
    for (const Case c : {Case{0, 0, true, 0, 0, 512, 256}, Case{0, 1, true, 512, 0, 88, 256},
                         Case{1, 1, true, 512, 256, 88, 44}, Case{1, 0, true, 0, 256, 512, 44},
                         Case{2, 0, false}, Case{0, 2, false}, Case{0, -1, false}, Case{-1, 0, false},
                         Case{1LL << 62, 1LL << 62, false}}) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        const auto tile = model->render_tile(c.row, c.col);
        // Fatal on purpose: the lines below dereference the tile, so a wrong presence must end the
        // test here.
        ASSERT_EQ(tile.has_value(), c.present);
        if (!tile)
            continue;
        EXPECT_EQ(tile->meta, (Json{{"id", "0123456789ab"}, {"zoom", 8}, {"kind", "wide"}, {"row", c.row},
                                    {"col", c.col}, {"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}}));
        // PNG loses nothing, so after conversion to three bytes a pixel the decoded tile must
        // match the model byte for byte. The conversion is needed because the decoder picks a
        // pixel format of its own.
        const QImage decoded =
            QImage::fromData(reinterpret_cast<const uchar*>(tile->png.data()), static_cast<int>(tile->png.size()), "PNG")
                .convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(decoded.width(), static_cast<int>(c.width));
        ASSERT_EQ(decoded.height(), static_cast<int>(c.height));
        // Compared line by line because QImage may pad its lines, while the model's pixels have no
        // gaps. For tile 1,1 the first line starts at byte (256 * 600 + 512) * 3 = 462336 of the
        // picture.
        for (std::size_t r = 0; r < c.height; ++r)
            ASSERT_EQ(0, std::memcmp(decoded.constScanLine(static_cast<int>(r)),
                                     model->pixels->data() + ((c.y + r) * 600 + c.x) * 3, c.width * 3))
                << "line " << r;
    }
}

// A run is [first line, time of that line in ms, step in ms, number of lines], so evenly spaced
// lines cost one entry however many there are.
TEST(CarrierViewModel, TimeAxisRunsFollowTheLinesExactly)
{
    struct Case {
        std::vector<long long> seconds_after;
        Json runs;
    };
    const long long t = _epoch_ms(T0);
    for (const Case& c : std::vector<Case>{
             {{0, 10, 20, 30, 300, 310}, {{0, t, 10000, 4}, {4, t + 300000, 10000, 2}}},
             {{0}, {{0, t, 0, 1}}},
             // the second line always joins, the third begins anew when off the step
             {{0, 500, 510, 520}, {{0, t, 500000, 2}, {2, t + 510000, 10000, 2}}},
             {{0, 0, 0}, {{0, t, 0, 3}}},
             {{10, 0, -10}, {{0, t + 10000, -10000, 3}}},
         }) {
        CarrierViewModel model;
        for (const long long s : c.seconds_after)
            model.dates.push_back(T0 + seconds(s));
        model.lines = model.dates.size();
        const Json axis = model.time_axis();
        EXPECT_EQ(axis, (Json{{"lines", model.lines}, {"from_line", 0}, {"runs", c.runs}, {"left_offsets", nullptr}}));
    }
    // a converter gives the offset from the first line on and again where it changes
    CarrierViewModel model;
    // Lines at 0, 10, 20 and 30 s after T0, with the change of offset placed between the second
    // and the third.
    for (int i = 0; i < 4; ++i)
        model.dates.push_back(T0 + seconds(10 * i));
    model.lines = 4;
    model.to_display_time = [](helpers::DateTime d) {
        const auto offset = d < T0 + seconds(15) ? seconds(3600) : seconds(7200);
        return helpers::ZonedDateTime{helpers::LocalDateTime(d.time_since_epoch() + offset), offset};
    };
    EXPECT_EQ(model.time_axis()["left_offsets"], (Json{{t, 3600}, {t + 20000, 7200}}));
}

// Covers both signs, since rounding by integer division would treat negative times differently:
// 1500 us is 1.5 ms and goes to 2, 2500 us is 2.5 ms and goes to 2 as well, -500 us goes to 0 and
// -1500 us to -2.
TEST(CarrierViewModel, DatesAreWholeMillisecondsAHalfToTheEvenOne)
{
    const auto at = [](long long us) { return DateTime(std::chrono::microseconds(us)); };
    for (const auto& [us, ms] : std::vector<std::pair<long long, long long>>{
             {1500, 2}, {2500, 2}, {2501, 3}, {499, 0}, {-500, 0}, {-1500, -2}, {-1501, -2}, {1700000000123456, 1700000000123}})
        EXPECT_EQ(_epoch_ms(at(us)), ms) << us;
    // The clock text cuts the seconds off and does not round: one microsecond before 09:06 is
    // still 09:05.
    EXPECT_EQ(_hhmm(helpers::string_to_date("2024-01-15 09:05:59.999999")), "09:05");
}

// Models are kept from the oldest to the newest, and adding one drops from the front until both
// limits hold.
TEST(Models, TheOldestGoesBeyondThreeOrBeyondTheMemoryBudget)
{
    // No pixels are filled in, so the sizes in this test come from width and lines alone and
    // nothing large is allocated.
    const auto model = [](const std::string& id, std::size_t lines) {
        auto m = std::make_shared<CarrierViewModel>();
        m->id = id;
        m->width = 1024;
        m->lines = lines;
        return ModelPtr(m);
    };
    Models models;
    for (const char* id : {"a", "b", "c"})
        models.add(model(id, 10));
    models.add(model("a", 10));  // opened again: one model, now the newest
    EXPECT_EQ(models.ids(), (std::vector<std::string>{"b", "c", "a"}));
    models.add(model("d", 10));
    EXPECT_EQ(models.ids(), (std::vector<std::string>{"c", "a", "d"}));
    // A dropped model is no longer found by its id; a tablet that still uses the id has to open
    // the view again.
    EXPECT_EQ(models.find("b"), nullptr);
    // 100 MiB pictures: the fourth would pass 512 MiB with the three before
    const std::size_t mib100 = (std::size_t(100) << 20) / (1024 * 3);
    // At 1024 * 3 bytes a line, mib100 is 34133 lines, so e and f take about 200 MiB each. Adding
    // e drops c and adding f drops a, both by the limit of three, as 400 MiB is still within the
    // budget.
    models.add(model("e", mib100 * 2));
    models.add(model("f", mib100 * 2));
    EXPECT_EQ(models.ids(), (std::vector<std::string>{"d", "e", "f"}));
    // g takes about 150 MiB. Dropping d brings the number back to three but leaves 550 MiB, over
    // the budget, so e goes too and f and g remain with 350 MiB.
    models.add(model("g", mib100 * 3 / 2));
    EXPECT_EQ(models.ids(), (std::vector<std::string>{"f", "g"}));
}

// The typed text has no date; the day is found from the recording's range. Here 23:30 falls on the
// 15th and 00:30 on the 16th.
TEST(GenerationRequests, TypedTimesAreReadAsThePcDialogReadsThem)
{
    const auto d = [](const char* text) { return helpers::string_to_date(text); };
    // a recording from 22:10 to 03:40 the next day
    const carrier_view_settings_widget::CarrierViewSettings settings(
        1, std::pair{d("2024-01-15 22:10:00.000000"), d("2024-01-16 03:40:00.000000")}, Json::object(),
        {d("2024-01-15 22:10:00.000000"), d("2024-01-16 03:40:00.000000")});
    struct Case {
        Json begin, end;
        std::string refused;  // empty: accepted, from start to stop
        const char* start = "";
        const char* stop = "";
    };
    // The bounds are not symmetric: a start may be the first moment of the recording but not the
    // last, and an end may be the last but not the first. 09:05 lies in the recording on neither
    // day. 01:00 to 23:00 passes both range checks, as the 16th and the 15th, and fails only on
    // the order. Blanks and single digits are accepted, seconds are not, and a value that is no
    // string is refused with its text, null as None.
    for (const Case& c : std::vector<Case>{
             {"23:30", "00:30", "", "2024-01-15 23:30:00.000000", "2024-01-16 00:30:00.000000"},
             {" 3:5 ", "03:40", "", "2024-01-16 03:05:00.000000", "2024-01-16 03:40:00.000000"},
             {"22:10", "22:11", "", "2024-01-15 22:10:00.000000", "2024-01-15 22:11:00.000000"},
             {"03:40", "03:40", "Start time out of range."},
             {"09:05", "03:40", "Start time out of range."},
             {"22:10", "22:10", "End time out of range."},
             {"01:00", "23:00", "End time must be later than start time."},
             {"24:00", "01:00", "Illegal value \"24:00\" in Start Time."},
             {"9", "01:00", "Illegal value \"9\" in Start Time."},
             {"09:30:00", "01:00", "Illegal value \"09:30:00\" in Start Time."},
             {"ab:cd", "01:00", "Illegal value \"ab:cd\" in Start Time."},
             {nullptr, "01:00", "Illegal value \"None\" in Start Time."},
             {12, "01:00", "Illegal value \"12\" in Start Time."},
             {"22:30", "1:60", "Illegal value \"1:60\" in End Time."},
         }) {
        SCOPED_TRACE(c.begin.dump() + " " + c.end.dump());
        if (!c.refused.empty()) {
            // The pair is the error code and the message; the message is compared in full because
            // it is worded for the user.
            EXPECT_EQ(refusal([&] { RemoteCarrier::_time_range(settings, c.begin, c.end); }),
                      (std::pair<std::string, std::string>("bad_args", c.refused)));
            continue;
        }
        const auto range = RemoteCarrier::_time_range(settings, c.begin, c.end);
        EXPECT_EQ(*range.begin, d(c.start));
        EXPECT_EQ(*range.end, d(c.stop));
    }
}

// ---- over the window

struct CarrierParts : testing::Test {
    // Declared before the carrier, so it is destroyed after it: the carrier goes on using this
    // window in the calls that follow its construction.
    window_frame_fixture::Frame f;
    std::unique_ptr<RemoteCarrier> carrier;
    // Holds the jobs the carrier hands over until run() is called, on the test's own thread. A
    // test can therefore tell a command refused at once, which leaves nothing waiting, from one
    // that got as far as a job.
    parts_fixture::SyncTiles tiles;
    session_fakes::RecordingClient tablet;

    void SetUp() override
    {
        // The document has to be in place first: the carrier is built on this window, and
        // storage() needs an active analysis.
        window_frame_fixture::start_with(f, window_frame_fixture::document());
        carrier = std::make_unique<RemoteCarrier>(*f.window, &tiles);
    }
    // A reference into the live document, so an entry written through it is what the carrier finds
    // at the next command. It needs info_data and an active analysis name, and cannot be used once
    // a test has reset info_data.
    Json& storage() { return f.window->info_data->get_carrierview_datastorage(*f.window->active_analysis_name); }
    // The command through the worker: what the tablet received.
    std::vector<Json> worker(const std::string& name, const Json& args)
    {
        // The 7 is the request number, which comes back in the ack. A name that is not in the list
        // calls nothing, and the result is then empty.
        for (const auto& [command, method] : carrier->worker_commands())
            if (command == name)
                method(tablet.client, 7, args);
        // The replies are made by the jobs, so they have to run before the tablet's messages are
        // taken.
        tiles.run();
        return tablet.take();
    }
    Json open(const Json& args)
    {
        // An open is answered with a single message. Without one a null value is returned, so the
        // test fails on its checks instead of reading the back of an empty vector.
        const auto got = worker("carrier_view.open", args);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Json() : got.back();
    }
};

TEST_F(CarrierParts, AnOpenedViewIsThePcsPictureInTilesWithItsTimeAxis)
{
    storage()["both"] = stored_carrier_view::stored_entry("ab");
    const Json opened = open({{"key", "both"}});
    ASSERT_EQ(opened["kind"], "ack") << opened.dump();
    const Json& state = opened["result"];
    const std::string id = state["id"];
    EXPECT_EQ(id.size(), 12u);
    // The width follows from the entry: 200 Hz at 0.5 Hz a pixel gives 400 pixels. The state is
    // compared whole, so a field added to it has to be added here too.
    EXPECT_EQ(state, (Json{{"id", id}, {"key", "both"}, {"khz", 1000}, {"width", 400}, {"lines", 6},
                           {"resolution_hz", 0.5}, {"bandwidth_hz", 200}, {"resolution_seconds", 10}, {"channel", "ab"},
                           {"channels", {"ab", "a", "b"}}, {"xray", false}, {"xray_available", true},
                           {"tile", {{"lines", 256}, {"width", 512}}}}));

    // The picture of 400 x 6 fits in tile 0,0. Of the four pairs two lie outside and are skipped,
    // and the repeated one is sent again, which makes two frames and then the ack.
    const auto got = worker("carrier_view.get_tiles", {{"id", id}, {"tiles", {{0, 0}, {0, 1}, {-1, 0}, {0, 0}}}});
    ASSERT_EQ(got.size(), 3u);
    // The reference picture comes from the PC's own generator, over the same stored entry, so the
    // test holds the tablet's picture to what the PC shows and not to fixed bytes.
    cv_generator::Generator generator(*f.window->dc, *f.window->info_data,
                                      [](const std::string&, const cv_generator::Record&) { return Json(); });
    const auto pc = generator._compose_pil_image(*f.window->active_analysis_name, "both", 1, 1, 1, true, "ab");
    for (int i = 0; i < 2; ++i) {
        const auto frame = remote_protocol::decode_frame(got[i]["binary"].get<std::string>());
        EXPECT_EQ(frame.frame_type, 513);
        // The sequence starts at 0 for the first tile sent.
        EXPECT_EQ(frame.sequence, static_cast<unsigned>(i));
        EXPECT_EQ(frame.meta["width"], 400);
        const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(frame.payload.data()),
                                                static_cast<int>(frame.payload.size()), "PNG")
                                   .convertToFormat(QImage::Format_RGB888);
        // Checked before the bytes are compared, as memcmp would otherwise read past the shorter
        // picture. A line is 400 * 3 = 1200 bytes.
        ASSERT_EQ(decoded.width() * decoded.height() * 3, static_cast<int>(pc.pixels.size()));
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ(0, std::memcmp(decoded.constScanLine(r), pc.pixels.data() + r * 1200, 1200)) << r;
    }
    // The ack comes after the tiles and counts those sent, not those asked for, so a tablet can
    // tell that some were outside.
    EXPECT_EQ(got[2], remote_protocol::make_ack(7, {{"sent", 2}}));

    const auto axis = worker("carrier_view.get_time_axis", {{"id", id}});
    ASSERT_EQ(axis.size(), 1u);
    EXPECT_EQ(axis[0]["result"]["runs"], (Json{{0, _epoch_ms(T0), 10000, 6}}));
    EXPECT_TRUE(axis[0]["result"]["left_offsets"].is_null());

    // opened again unchanged: the same id, still one model
    EXPECT_EQ(open({{"key", "both"}, {"channel", nullptr}})["result"]["id"], id);
    // The second open gives a null channel, which counts as none given and so leads to the same
    // picture. An equal id replaces the model instead of adding a second.
    EXPECT_EQ(carrier->_models->ids(), std::vector<std::string>{id});
    // Opening an unchanged view still goes through a job of its own.
    EXPECT_EQ(tiles.names, (std::vector<std::string>{"carrier_view.open", "carrier_view.get_tiles",
                                                     "carrier_view.get_time_axis", "carrier_view.open"}));
}

// The checks are made in the command itself, before a job is handed over. The commands are called
// directly here and not through worker(), so that the refusal reaches the test.
TEST_F(CarrierParts, OpenRefusesWhatItCannotShowBeforeAnythingIsComposed)
{
    storage()["both"] = stored_carrier_view::stored_entry("ab");
    Json no_resolution = stored_carrier_view::stored_entry("a");
    no_resolution["resolution_hz"] = 0;
    storage()["flat"] = no_resolution;
    Json no_width = stored_carrier_view::stored_entry("a");
    no_width["bandwidth_hz"] = -5;
    storage()["narrow"] = no_width;
    // a day at 1 s, 0.05 Hz, 1200 Hz: 86400 lines of 24000 pixels
    Json day = stored_carrier_view::stored_entry("a");
    day["resolution_hz"] = 0.05;
    day["bandwidth_hz"] = 1200;
    day["resolution_seconds"] = 1;
    // Only the number of dates matters for the size, so they may all be equal. At three bytes a
    // pixel the picture would take 86400 * 24000 * 3 bytes, about 6.2 GB.
    day["date_list"] = Json::array();
    for (int i = 0; i < 86400; ++i)
        day["date_list"].push_back("2024-01-15 00:00:00.000000");
    storage()["day"] = day;
    using R = std::pair<std::string, std::string>;
    const R no_view{"unavailable", "no such carrier view"};
    const R bad_channel{"bad_args", "channel one of ['ab', 'a', 'b']"};
    // A missing key, an unknown one and one that is no string get the same answer, and so do
    // entries whose resolution or bandwidth is not positive, as no width can be worked out from
    // them.
    for (const auto& [given, expected] : std::vector<std::pair<Json, R>>{
             {Json::object(), no_view},
             {{{"key", "elsewhere"}}, no_view},
             {{{"key", 5}}, no_view},
             {{{"key", "flat"}}, no_view},
             {{{"key", "narrow"}}, no_view},
             {{{"key", "both"}, {"channel", "combined"}}, bad_channel},
             {{{"key", "both"}, {"channel", 5}}, bad_channel},
             {{{"key", "day"}}, {"unavailable", "the carrier view is too large for a tablet"}},
         }) {
        // A plain reference, because a lambda cannot portably capture a structured binding before
        // C++20.
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { carrier->open(tablet.client, 7, args); }), expected);
    }
    EXPECT_TRUE(tiles.waiting.empty());
    using Case = std::pair<Json, R>;
    const R bad_tiles{"bad_args", "tiles must be up to 256 [row, col] pairs"};
    // A view that does open, so that the cases below fail on their tiles and not on the id.
    const std::string id = open({{"key", "both"}})["result"]["id"];
    Json many = Json::array();
    // One pair more than the 256 allowed.
    for (int i = 0; i < 257; ++i)
        many.push_back({0, 0});
    // Both numbers of a pair must be integers by their JSON type: 1.0 is refused although its
    // value is whole, and so is true. One bad pair refuses the whole request.
    for (const auto& [given, expected] : std::vector<Case>{
             {{{"id", "000000000000"}, {"tiles", Json::array()}},
              {"unavailable", "the carrier view is no longer open; open it again"}},
             {{{"id", id}, {"tiles", many}}, bad_tiles},
             {{{"id", id}, {"tiles", {{1}}}}, bad_tiles},
             {{{"id", id}, {"tiles", {{1, 2, 3}}}}, bad_tiles},
             {{{"id", id}, {"tiles", {{"a", 1}}}}, bad_tiles},
             {{{"id", id}, {"tiles", {{1.5, 0}}}}, bad_tiles},
             {{{"id", id}, {"tiles", {{1.0, 0}}}}, bad_tiles},
             {{{"id", id}, {"tiles", {{true, 0}}}}, bad_tiles},
         }) {
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { carrier->get_tiles(tablet.client, 7, args); }), expected);
    }
    EXPECT_TRUE(tiles.waiting.empty());
    // An empty list is valid and still answered, so the tablet does not wait for nothing.
    EXPECT_EQ(worker("carrier_view.get_tiles", {{"id", id}, {"tiles", Json::array()}}),
              std::vector<Json>{remote_protocol::make_ack(7, {{"sent", 0}})});
}

// An explicit true or false from the tablet wins over the PC. Without one, or with null, the PC's
// setting decides, and it works the other way round: _carrier_view_enable_snr false gives X-ray
// on, true gives it off.
TEST_F(CarrierParts, XRayFollowsTheTabletOrThePcWhereTheViewHasIt)
{
    storage()["both"] = stored_carrier_view::stored_entry("ab");
    Json old = stored_carrier_view::stored_entry("a");
    old["version"] = 1;
    storage()["old"] = old;
    struct Case {
        Json args;
        bool pc_snr;
        bool xray;
    };
    // In the first and fourth case the PC's setting alone would give the opposite result, so they
    // show that the tablet's word counts. The last one asks for X-ray on an entry of version 1,
    // which does not have it, and gets false without a refusal.
    for (const Case& c : {Case{{{"key", "both"}, {"xray", true}}, true, true},
                          Case{{{"key", "both"}}, false, true},
                          Case{{{"key", "both"}, {"xray", nullptr}}, true, false},
                          Case{{{"key", "both"}, {"xray", false}}, false, false},
                          Case{{{"key", "old"}, {"xray", true}}, true, false}}) {
        SCOPED_TRACE(c.args.dump());
        f.window->_carrier_view_enable_snr = c.pc_snr;
        const Json opened = open(c.args);
        EXPECT_EQ(opened["result"]["xray"], c.xray) << opened.dump();
    }
}

// The tapped offset is first brought to a multiple of the resolution and held within half the
// bandwidth to either side, so what plays is a column the view has.
TEST_F(CarrierParts, ATapPlaysTheChannelWithTheCarrierOnTheViewsRaster)
{
    Json entry = stored_carrier_view::stored_entry("a");
    entry["resolution_hz"] = 4;
    entry["bandwidth_hz"] = 1000;
    storage()["v"] = entry;
    const long long at = _epoch_ms(T0);
    // With 4 Hz columns 10 Hz is 2.5 columns and goes to the even 2, which is 8 Hz, while 14 Hz is
    // 3.5 and goes to 4, which is 16 Hz. 900 and -612 end at the edges of the 1000 Hz view, 500
    // and -500.
    for (const auto& [tapped, offset] :
         std::vector<std::pair<double, double>>{{10, 8}, {14, 16}, {900, 500}, {-612, -500}, {-2, 0}}) {
        EXPECT_EQ(carrier->play_at({{"key", "v"}, {"offset_hz", tapped}, {"time", at}}), Json(nullptr));
        EXPECT_EQ(f.window->player->coordinates_player_frequency_offset_hz, offset) << tapped;
        // The offset has to reach the settings of the view's frequency as well as the player, or
        // the two would disagree about what is heard.
        EXPECT_EQ(f.window->channel_settings()->fsam_offset_hz(1000), offset) << tapped;
    }
    using R = std::pair<std::string, std::string>;
    const R bad{"bad_args", "offset_hz and time"};
    // true is not taken for the number 1, nor is text. 1e300 is a number but no time that can be
    // represented, so it has to be refused before it is converted.
    for (const auto& [given, expected] : std::vector<std::pair<Json, R>>{
             {{{"key", "gone"}, {"offset_hz", 1}, {"time", at}}, {"unavailable", "no such carrier view"}},
             {{{"key", "v"}, {"offset_hz", "1"}, {"time", at}}, bad},
             {{{"key", "v"}, {"offset_hz", true}, {"time", at}}, bad},
             {{{"key", "v"}, {"offset_hz", 1}}, bad},
             {{{"key", "v"}, {"offset_hz", 1}, {"time", 1e300}}, bad},
         }) {
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { carrier->play_at(args); }), expected);
    }
    EXPECT_EQ(f.window->player->coordinates_player_frequency_offset_hz, 0);
}

// GenerationAbort has two steps: refusal() says whether the request must stop, with or without a
// question, and then() runs the action once no generation is in the way.
TEST_F(CarrierParts, TheQuestionBeforeEndingAGenerationAndItsAnswers)
{
    // nothing runs: no question, whatever the answer, and the action at once
    for (const Json& args : {Json::object(), Json{{"abort_generation", false}}}) {
        const GenerationAbort abort(*f.window, args, "Starting live listening");
        EXPECT_EQ(abort.refusal("started"), std::nullopt);
        bool done = false;
        abort.then([&] { done = true; });
        EXPECT_TRUE(done);
    }
    auto& queue = f.window->_carrier_view_queue;
    // Three are queued and one is taken, which stands for the generation under way; the question
    // therefore speaks of 2 queued after it.
    for (int i = 0; i < 3; ++i)
        queue.append(*f.window->active_analysis_name, 1000 + i, Json::object(), {});
    ASSERT_NE(queue.take_next(), nullptr);
    const GenerationAbort asking(*f.window, Json::object(), "Starting live listening");
    // The key names the argument under which the tablet repeats its request. Only the choice to
    // abort carries a value; continuing has none.
    const Json question = {{"key", "abort_generation"},
                           {"title", "Abort carrier view generation?"},
                           {"text", f.window->carrier_view_abort_text("Starting live listening")},
                           {"choices", {{{"text", "Continue generation"}}, {{"text", "Abort generation"}, {"value", true}}}}};
    EXPECT_EQ(asking.refusal("started"), (Json{{"started", false}, {"ask", question}}));
    // Keys keep the order in which they were put in; sorted by name, "ask" would come first.
    EXPECT_EQ(asking.refusal("started")->begin().key(), "started");
    EXPECT_NE(question["text"].get<std::string>().find(", and the 2 queued after it."), std::string::npos);
    // These values count as a no. The user has answered, so the request is refused without the
    // question being put again.
    for (const Json& answer : {Json(nullptr), Json(false), Json(0), Json("")})
        EXPECT_EQ(GenerationAbort(*f.window, {{"abort_generation", answer}}, "x").refusal("loading"),
                  (Json{{"loading", false}}));
    // The count includes the one taken, so 3 is one under way and two waiting: neither asking nor
    // a no has ended anything.
    EXPECT_EQ(queue.pending_count(), 3u);

    // Any value that counts as true is a yes, not just the one the question offers.
    const GenerationAbort aborting(*f.window, {{"abort_generation", "yes"}}, "Deleting the analysis");
    EXPECT_EQ(aborting.refusal("deleted"), std::nullopt);
    bool done = false;
    aborting.then([&] { done = true; });
    // The action must not run while the generation is still ending. It is held back until the
    // test's clock moves on, and by then the queue is empty too.
    EXPECT_FALSE(done);
    f.clock.advance(0.11);
    EXPECT_TRUE(done);
    EXPECT_EQ(queue.pending_count(), 0u);
    EXPECT_FALSE(f.window->carrier_view_generation_running());
}

TEST_F(CarrierParts, TheListOfViewsAndGenerationsInTheState)
{
    EXPECT_EQ(carrier->state(), (Json{{"analysis", *f.window->active_analysis_name}, {"views", Json::array()},
                                      {"pending", Json::array()}}));
    // The entries are put in backwards, so the expected k0, k1, k2 cannot come from the order of
    // insertion. The entry whose frequency is no number is left out and does not spoil the list.
    Json at1440 = stored_carrier_view::stored_entry("a");
    at1440["norm_frequency_khz"] = 1440;
    storage()["k2"] = at1440;
    storage()["k1"] = at1440;
    storage()["k0"] = stored_carrier_view::stored_entry("a");
    storage()["broken"] = Json{{"norm_frequency_khz", "nan"}};
    f.window->_carrier_view_queue.append(*f.window->active_analysis_name, 1080, Json::object(), {});
    const Json state = carrier->state();
    std::vector<std::pair<std::string, double>> listed;
    for (const Json& v : state["views"])
        listed.emplace_back(v["key"], v["khz"].get<double>());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, double>>{{"k0", 1000}, {"k1", 1440}, {"k2", 1440}}));
    EXPECT_EQ(state["views"][0]["desc"], cv_tools::get_friendly_description(storage()["k0"]));
    // The frequencies still to be generated are given as text; the braces make a list with one
    // element.
    EXPECT_EQ(state["pending"], (Json{"1080"}));

    // Without an analysis the state is null, as it is something to show, while a command is
    // refused.
    f.window->info_data.reset();
    EXPECT_TRUE(carrier->state().is_null());
    EXPECT_EQ(refusal([&] { carrier->options({{"khz", 1000}}); }),
              (std::pair<std::string, std::string>("unavailable", "no analysis")));
}

TEST_F(CarrierParts, OptionsAreThePcDialogsAndGenerateChecksThemInOrder)
{
    Json at1000 = stored_carrier_view::stored_entry("a");
    storage()["v1000"] = at1000;
    // The frequency is brought to 1000 kHz, which is how the view stored for 1000 is found and
    // listed as existing.
    const Json options = carrier->options({{"khz", 1000.04}});
    ASSERT_EQ(options.size(), 18u);
    EXPECT_EQ(options["title"], "Carrier view configuration for 1000 kHz");
    EXPECT_EQ(options["khz"], 1000);
    EXPECT_EQ(options["frequency_editable"], false);
    EXPECT_TRUE(options["khz_range"].is_null());
    EXPECT_EQ(options["existing"], (Json{{{"key", "v1000"}, {"desc", cv_tools::get_friendly_description(at1000)}}}));
    EXPECT_EQ(options["resolution_hz"], 1);
    EXPECT_EQ(options["bandwidth_hz"], 800);
    EXPECT_EQ(options["resolutions_hz"], (Json{5, 2, 1, 0.5, 0.2, 0.1, 0.05}));
    // Fatal, because front() and back() below must not be called on an empty list.
    ASSERT_FALSE(options["start_times"].empty());
    const Json begin = options["start_times"].front();
    const Json end = options["end_times"].back();
    EXPECT_EQ(options["begin"], begin);
    EXPECT_EQ(options["end"], end);

    // A request that passes every check. Each refused case changes only what it is about, and the
    // times come from the options, so they lie in the recording.
    const Json good = {{"khz", 1000},          {"resolution_hz", 1.0}, {"resolution_seconds", 10},
                       {"bandwidth_hz", 200},  {"begin", begin},       {"end", end}};
    const auto with = [&](const Json& changes) {
        Json args = good;
        args.merge_patch(changes);
        return args;
    };
    using R = std::pair<std::string, std::string>;
    // The first failing check decides the answer: with a resolution of 3 and a begin of "x" it is
    // the resolution that is named. true and "1000" are no frequencies although both could be
    // converted to numbers.
    for (const auto& [given, expected] : std::vector<std::pair<Json, R>>{
             {with({{"khz", true}}), {"bad_args", "khz"}},
             {with({{"khz", "1000"}}), {"bad_args", "khz"}},
             {with({{"khz", 100}}), {"bad_args", "Frequency out of range (947.5 - 1052.5 kHz)."}},
             {with({{"resolution_hz", 3}, {"begin", "x"}}),
              {"bad_args", "resolution_hz one of [5, 2, 1, 0.5, 0.2, 0.1, 0.05]"}},
             {with({{"resolution_seconds", "10"}}), {"bad_args", "resolution_seconds one of [300, 120, 60, 30, 10, 5, 1]"}},
             {with({{"bandwidth_hz", true}}), {"bad_args", "bandwidth_hz one of [10, 20, 50, 100, 200, 400, 800, 1200]"}},
             {with({{"begin", "24:00"}, {"background", false}}), {"bad_args", "Illegal value \"24:00\" in Start Time."}},
         }) {
        const Json& args = given;
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(refusal([&] { carrier->generate(args); }), expected);
    }
    // Read before the request, since an accepted generate stores its parameters as the new
    // preference.
    const Json before = preferences::get_pref("gui", "carrier_view_parameters");
    const Json started = carrier->generate(good);
    EXPECT_EQ(started["existing"], false);
    EXPECT_EQ(preferences::get_pref("gui", "carrier_view_parameters")["resolution_hz"], 1);
    EXPECT_NE(preferences::get_pref("gui", "carrier_view_parameters"), before);
    // The queue becomes active only when the test's clock moves on; the refusal below depends on
    // that.
    f.clock.advance(0.11);
    EXPECT_TRUE(f.window->_carrier_view_queue.is_active());
    // Set directly and not through with(), because in a merge patch a null removes the key instead
    // of storing null.
    Json foreground = good;
    foreground["background"] = nullptr;  // null counts as false
    EXPECT_EQ(refusal([&] { carrier->generate(foreground); }),
              (R{"unavailable", "A generation is under way: only one in the background can follow."}));
    // the same settings while the view is stored: nothing is started
    storage()[started["key"].get<std::string>()] = at1000;
    // Any entry under the returned key is enough to count as stored. The answer then has the same
    // key, and the unchanged count shows that nothing was queued.
    const auto queued = f.window->_carrier_view_queue.pending_count();
    EXPECT_EQ(carrier->generate(good), (Json{{"key", started["key"]}, {"existing", true}}));
    EXPECT_EQ(f.window->_carrier_view_queue.pending_count(), queued);
    // Ends the generation started above while the window still exists; the clock has to move on
    // for the cancelling to take effect.
    f.window->carrier_view_generator_callback_cancel(true);
    f.clock.advance(0.11);
}

} // namespace

namespace {

// Pins the full set of command names and their order: panels first, then the carrier's direct
// commands, then the three that go through the worker. A renamed or moved command shows up here.
TEST(PartsFactory, TheCarrierAndPanelPartsAreMadeOverTheProgramsWindow)
{
    window_frame_fixture::Frame f;
    f.start_up();
    remote_window::MainWindow main(*f.window);
    remote_parts::PartsContext context;
    context.window = &main;
    auto parts = remote_parts_factory::make_parts(context);
    ASSERT_TRUE(parts.carrier && parts.panels);
    std::vector<std::string> names;
    for (const auto& [name, method] : parts.panels->commands())
        names.push_back(name);
    for (const auto& [name, method] : parts.carrier->commands())
        names.push_back(name);
    for (const auto& [name, method] : parts.carrier->worker_commands())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"database.get", "database.next_source", "logbook.get",
                                               "logbook.set_player", "logbook.download_recording", "notes.get",
                                               "notes.save", "notes.delete", "notes.play", "carrier_view.play_at",
                                               "carrier_view.options", "carrier_view.generate", "carrier_view.open",
                                               "carrier_view.get_tiles", "carrier_view.get_time_axis"}));
    // another window cannot carry them
    session_fakes::FakeWindow other;
    // The parts need the program's own window behind the interface, so any other kind is refused
    // by an exception and not by missing parts.
    context.window = &other;
    EXPECT_THROW(remote_parts_factory::make_parts(context), std::logic_error);
}

} // namespace
