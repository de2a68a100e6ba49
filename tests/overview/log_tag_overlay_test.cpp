// The tag layer: which logs find a place, how tags stack, and what is drawn.
#include "overview/log_tag_overlay.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

using log_tag_overlay::LogTagOverlay;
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

TEST(LogTagOverlay, TagsAtOnePlaceStackWithoutOverlap)
{
    QFont font;
    font.setPixelSize(12);
    std::vector<log_tag_overlay::TagPoint> points{{100, 50, "B"}, {10, 50, "A"}, {100, 50, "C"}, {102, 52, "D"}};
    // a crowd of one channel, and names of other lengths reaching into it
    for (int i = 0; i < 40; ++i)
        points.push_back({200 + (i % 3) * 30.0, 40 + (i % 7) * 3.0, QString("Station %1").arg(i)});
    const auto placed = log_tag_overlay::place(points, font);
    ASSERT_EQ(placed.size(), points.size());
    EXPECT_EQ(placed[0].name, "A");  // left to right
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].box_x, placed[i].x + export_image_log_tags::ANCHOR_CLEARANCE);
        for (std::size_t j = 0; j < i; ++j) {
            const auto& a = placed[i];
            const auto& b = placed[j];
            const bool apart = a.box_x >= b.box_x + b.box_width || b.box_x >= a.box_x + a.box_width
                               || a.box_y >= b.box_y + b.box_height || b.box_y >= a.box_y + a.box_height;
            EXPECT_TRUE(apart) << a.name.toStdString() << " over " << b.name.toStdString();
        }
    }
    // a lone tag stands centred on its point
    EXPECT_DOUBLE_EQ(placed[0].box_y + placed[0].box_height / 2, 50);
    EXPECT_GT(placed[2].box_y, placed[1].box_y);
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

} // namespace
