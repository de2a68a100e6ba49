// The tag layer: which logs find a place, how tags stack, and what is drawn.
#include "base/helpers_dates.h"
#include "overview/log_tag_overlay.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QImage>
#include <QPainter>

#include <map>

namespace {

using log_tag_overlay::ANCHOR_CLEARANCE;
using log_tag_overlay::LogTagOverlay;
using log_tag_overlay::SPACING;
using overview_widget::LogTagEntry;
using overview_widget::Point;
using namespace std::chrono_literals;

log_tag_overlay::DateTime at(const char* text) { return helpers::string_to_date(text); }

TEST(LogTagOverlay, SlotIndexIsTheChannelWithinAMillionth)
{
    struct Case {
        double khz, first, step;
        std::optional<long> index;
    };
    const Case cases[] = {
        {531, 531, 9, 0},          {999, 531, 9, 52},          {999.000001, 531, 9, 52},
        {999.1, 531, 9, {}},       {522, 531, 9, {}},          {530.99999999, 531, 9, 0},
        {1000, 530, 10, 47},       {1005, 530, 10, {}},        {531, 531, 0, {}},
        {-999, 531, -9, {}},       {NAN, 531, 9, {}},          {INFINITY, 531, 9, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_tag_overlay::slot_index(c.khz, c.first, c.step), c.index) << c.khz << " " << c.first;
}

TEST(LogTagOverlay, ALogOfTheFirstMinuteGoesOnTheAnalysisBegin)
{
    const auto begin = at("2024-03-01 22:14:40.000000");
    EXPECT_EQ(log_tag_overlay::onto_time_axis(at("2024-03-01 22:14:00.000000"), begin), begin);
    EXPECT_EQ(log_tag_overlay::onto_time_axis(at("2024-03-01 22:13:00.000000"), begin), at("2024-03-01 22:13:00.000000"));
    EXPECT_EQ(log_tag_overlay::onto_time_axis(at("2024-03-01 22:15:00.000000"), begin), at("2024-03-01 22:15:00.000000"));
}

// Names measure 40 x 10 px unless listed, so boxes are 46 x 16 with PADDING 3.
class Placing : public ::testing::Test {
protected:
    std::map<QString, QSizeF> sizes;
    int measured = 0;
    std::vector<log_tag_overlay::Placement> place(std::vector<log_tag_overlay::TagPoint> points,
                                                  Point image = {1000, 1000})
    {
        return log_tag_overlay::place(std::move(points), image, [this](const QString& name) {
            ++measured;
            const auto s = sizes.find(name);
            return s == sizes.end() ? QSizeF(40, 10) : s->second;
        });
    }
    struct Box {
        QString name;
        double box_x, box_y;
    };
    static void expect_boxes(const std::vector<log_tag_overlay::Placement>& placed, const std::vector<Box>& boxes)
    {
        ASSERT_EQ(placed.size(), boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(placed[i].name, boxes[i].name) << i;
            EXPECT_EQ(placed[i].box_x, boxes[i].box_x) << boxes[i].name.toStdString();
            EXPECT_EQ(placed[i].box_y, boxes[i].box_y) << boxes[i].name.toStdString();
        }
    }
};

TEST_F(Placing, OwnPlacesLeftOfThePointAboveThenBelow)
{
    EXPECT_TRUE(place({}).empty());
    EXPECT_TRUE(place({{-1, 5, "left of it"}, {5, 30.5, "above it"}}, {20, 30}).empty());
    // each box's right edge 16 left of its point, its bottom 16 above the
    // point or its top 16 below; the side turns with every new stack
    const auto placed = place({{300, 100, "c"}, {100, 100, "a"}, {200, 100, "b"}});
    expect_boxes(placed, {{"a", 38, 116}, {"b", 138, 68}, {"c", 238, 116}});
    EXPECT_EQ(placed[0].x, 100);
    EXPECT_EQ(placed[0].y, 100);
    EXPECT_EQ(placed[0].box_width, 46);
    EXPECT_EQ(placed[0].box_height, 16);
    EXPECT_EQ(measured, 3);
}

TEST_F(Placing, PointsOnTheImageEdgesBelongToItAndBoxesMayReachPastThem)
{
    const auto placed = place({{200, 50, "right edge"}, {-0.5, 50, "out"}, {50, 110, "top edge"},
                               {0, 50, "left edge"}, {50, 0, "bottom edge"}, {200.5, 50, "out"},
                               {50, -0.5, "out"}, {50, 110.5, "out"}},
                              {200, 110});
    expect_boxes(placed, {{"left edge", -62, 66},
                          {"bottom edge", -12, -32},
                          {"top edge", -12, 126},
                          {"right edge", 138, 18}});
}

TEST_F(Placing, OneChannelBottomUpOnePointInEntryOrder)
{
    const auto placed = place({{100, 300, "upper"}, {100, 50, "lower"}, {100, 50, "lower, entered later"}});
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].name, "lower");
    EXPECT_EQ(placed[1].name, "lower, entered later");
    EXPECT_EQ(placed[2].name, "upper");
}

TEST_F(Placing, LogsAtOnePointStackBelowUntilFourThenStartAboveAgain)
{
    // 1 above; 2 finds its own place below free and starts a stack; 3 to 5
    // find theirs above taken and stack below 2; with four in that stack, 6
    // is not stacked but moved up past 1 to start the next stack
    std::vector<log_tag_overlay::TagPoint> points;
    for (int i = 1; i <= 6; ++i)
        points.push_back({500, 500, QString::number(i)});
    const auto placed = place(points);
    expect_boxes(placed, {{"1", 438, 516}, {"2", 438, 468}, {"3", 438, 448}, {"4", 438, 428}, {"5", 438, 408},
                          {"6", 438, 540}});
}

TEST_F(Placing, SpacingFromTagsAndPointSquares)
{
    // a's box is [38, 84] x [116, 132]; b's own place lies below b's point
    struct Case {
        double x, y, box_x, box_y;
        const char* what;
    };
    const Case cases[] = {
        {150, 140, 88, 108, "SPACING right of a: free"},
        {149.5, 140, 38, 136, "closer on both axes: stacked onto a"},
        {110, 128, 48, 96, "SPACING below a: free"},
        {110, 128.5, 38, 136, "closer below: stacked onto a"},
    };
    for (const Case& c : cases)
        expect_boxes(place({{100, 100, "a"}, {c.x, c.y, "b"}}), {{"a", 38, 116}, {"b", c.box_x, c.box_y}});
    // a's own place below touches c's point square: allowed; entering it is not
    expect_boxes(place({{88, 80, "c"}, {100, 100, "a"}}), {{"c", 26, 96}, {"a", 38, 68}});
    expect_boxes(place({{87.5, 80, "c"}, {100, 100, "a"}}), {{"c", 25.5, 96}, {"a", 25.5, 116}});
}

TEST_F(Placing, BeyondTheReachTheStackCarriesOnOrTheTagIsLeftOut)
{
    // a tall tag from the left blocks everything above the point at 500,
    // 500 within reach (12 x (16 + 4) = 240): the fifth and later logs there
    // stay on the stack below; the 13th would lie 256 below its point and
    // is left out; r, whose place above would lie 242 above its own point,
    // is stacked onto the 12th, the last tag placed, on that stack's right edge
    sizes["tall"] = QSizeF(40, 300);
    std::vector<log_tag_overlay::TagPoint> points{{499, 515, "tall"}, {501, 250, "r"}};
    for (int i = 1; i <= 13; ++i)
        points.push_back({500, 500, QString::number(i)});
    std::vector<Box> boxes{{"tall", 437, 531}};
    for (int i = 1; i <= 12; ++i)
        boxes.push_back({QString::number(i), 438, 468.0 - 20 * (i - 1)});
    boxes.push_back({"r", 438, 228});
    expect_boxes(place(points), boxes);
}

TEST_F(Placing, ACrowdKeepsSpacingAndClearOfEveryPoint)
{
    std::vector<log_tag_overlay::TagPoint> points;
    for (int i = 0; i < 300; ++i) {
        const QString name = QString("Station %1").arg(i);
        sizes[name] = QSizeF(20 + (i * 37) % 90, 10 + i % 3);
        points.push_back({(i * 7919) % 400 * 0.5, (i * 104729) % 300 * 1.0, name});
    }
    const auto placed = place(points, {200, 300});
    ASSERT_GT(placed.size(), 50u);  // many find no place within reach
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const auto& a = placed[i];
        for (const auto& p : points) {
            const bool clear = a.box_x + a.box_width <= p.x - ANCHOR_CLEARANCE || a.box_x >= p.x + ANCHOR_CLEARANCE
                               || a.box_y + a.box_height <= p.y - ANCHOR_CLEARANCE
                               || a.box_y >= p.y + ANCHOR_CLEARANCE;
            EXPECT_TRUE(clear) << a.name.toStdString() << " over the point of " << p.name.toStdString();
        }
        for (std::size_t j = 0; j < i; ++j) {
            const auto& b = placed[j];
            const bool apart = a.box_x >= b.box_x + b.box_width + SPACING || b.box_x >= a.box_x + a.box_width + SPACING
                               || a.box_y >= b.box_y + b.box_height + SPACING
                               || b.box_y >= a.box_y + a.box_height + SPACING;
            EXPECT_TRUE(apart) << a.name.toStdString() << " near " << b.name.toStdString();
        }
    }
}

class TagLayer : public ::testing::Test {
protected:
    // Every log at (frequency - 500, minutes after 10:00), none below 500 kHz.
    LogTagOverlay::Locate locate = [this](double khz, log_tag_overlay::DateTime date) -> std::optional<Point> {
        ++asked;
        if (khz < 500)
            return std::nullopt;
        return Point{khz - 500, std::chrono::duration<double>(date - at("2024-03-01 10:00:00.000000")).count() / 60};
    };
    int asked = 0;
    LogTagOverlay overlay;
};

TEST_F(TagLayer, LogsWithoutAPointOrOutsideThePictureAreLeftOut)
{
    const auto date = at("2024-03-01 10:30:00.000000");
    overlay.set_entries({{600, date, "In"}, {400, date, "No point"}, {900, date, "Right of it"},
                         {600, at("2024-03-01 12:00:00.000000"), "Above it"}});
    overlay.update(locate, {0, 0}, {200, 60});
    ASSERT_EQ(overlay.placements().size(), 1u);
    EXPECT_EQ(overlay.placements()[0].name, "In");
    EXPECT_EQ(overlay.placements()[0].x, 100);
    EXPECT_EQ(overlay.placements()[0].y, 30);
}

TEST_F(TagLayer, TheLayoutIsMadeAgainOnlyForNewEntriesSizeOrFont)
{
    const std::vector<LogTagEntry> entries{{600, at("2024-03-01 10:30:00.000000"), "A"}};
    overlay.set_entries(entries);
    overlay.update(locate, {0, 0}, {200, 60});
    overlay.update(locate, {5, 5}, {200, 60});  // moved only
    overlay.set_entries(entries);
    overlay.set_dim(0.5);
    overlay.update(locate, {5, 5}, {200, 60});
    EXPECT_EQ(asked, 1);
    overlay.update(locate, {5, 5}, {200, 80});
    EXPECT_EQ(asked, 2);
    overlay.set_font_size(20);
    overlay.update(locate, {5, 5}, {200, 80});
    EXPECT_EQ(asked, 3);
    overlay.set_entries({});
    overlay.update(locate, {5, 5}, {200, 80});
    EXPECT_TRUE(overlay.placements().empty());
}

TEST_F(TagLayer, ThePictureIsDimmedOnlyUnderPlacedTags)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    const QColor grey(200, 200, 200);
    auto paint = [&] {
        image.fill(grey);
        QPainter painter(&image);
        overlay.paint(painter, image.width(), image.height());
    };
    overlay.set_dim(0.5);
    overlay.set_entries({{400, at("2024-03-01 10:30:00.000000"), "Nowhere"}});
    overlay.update(locate, {0, 0}, {200, 100});
    paint();
    EXPECT_EQ(image.pixelColor(190, 5), grey);
    overlay.set_entries({{600, at("2024-03-01 10:30:00.000000"), "Station"}});
    overlay.update(locate, {0, 0}, {200, 100});
    paint();
    EXPECT_NEAR(image.pixelColor(190, 5).red(), 100, 2);         // dimmed by half
    EXPECT_NE(image.pixelColor(100, 100 - 30), image.pixelColor(190, 5));  // the dot
    overlay.clear();
    paint();
    EXPECT_EQ(image.pixelColor(190, 5), grey);
}

// A tag is drawn where its box or its dot reaches into the visible part:
// a box past it still leaves its dot and leader line on the picture; a tag
// with neither in it is not drawn.
TEST(LogTagOverlay, ATagWhoseBoxIsOutOfSightStillShowsItsDot)
{
    const QColor grey(40, 40, 40);
    QImage image(100, 100, QImage::Format_ARGB32);
    const QFont font("Liberation Sans", 12);
    const auto point = [](double x, double y) { return QPointF(x, 100 - y); };
    const struct {
        const char* what;
        export_image_log_tags::Placement tag;
        bool dot;
    } cases[] = {
        {"box inside", {"A", 50, 50, 10, 70, 30, 15}, true},
        {"box past the left edge", {"A", 10, 50, -60, 70, 30, 15}, true},
        {"box past the top", {"A", 50, 95, 10, 120, 30, 15}, true},
        {"box and dot out of sight", {"A", -20, 50, -60, 70, 30, 15}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        image.fill(grey);
        {
            QPainter painter(&image);
            log_tag_overlay::draw_tags(painter, {c.tag}, font, point, QRectF(image.rect()));
        }
        if (!c.dot) {
            QImage untouched(image.size(), image.format());
            untouched.fill(grey);
            EXPECT_EQ(image, untouched);
            continue;
        }
        const QPointF at = point(c.tag.x, c.tag.y);
        const QColor dot = image.pixelColor(static_cast<int>(at.x()), static_cast<int>(at.y()));
        EXPECT_GT(dot.red(), 200);
        EXPECT_LT(dot.blue(), 110);
    }
}

} // namespace
