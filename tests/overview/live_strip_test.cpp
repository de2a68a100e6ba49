/*
 * Checks the strip that shows whether live listening is on: where its text goes, when its text
 * images are rendered, what is painted and that the application font has no influence. Placement
 * and painting tests put the strip into a shown parent through Placed; the others use a strip
 * without a parent. The text images are read through _text_textures(), keyed by the live state.
 */
#include "overview/live_strip.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A strip in a view-sized parent, placed as the overview places it.
struct Placed {
    Placed(int x, int width, std::optional<double> view_width)
    {
        parent.resize(800, 100);
        parent.show();
        strip = LiveStrip::create();
        // From here on the parent widget owns the strip and deletes it, so the raw pointer needs
        // no delete.
        strip->setParent(&parent);
        strip->show();
        if (view_width)
            strip->set_view_width(*view_width);
        strip->setGeometry(x, 50, width, LiveStrip::HEIGHT_DP);
    }
    QWidget parent;
    LiveStrip* strip;
};

TEST(LiveStrip, TextIsCentredInThePartInView)
{
    // Centres are in the parent's coordinates. A strip from -500 to 1500 in a view of 800 is
    // visible from 0 to 800, centre 400; without a view width its own middle counts, 500. One that
    // ends at 0 or starts at 800 has no part in view and so no text.
    const struct {
        int x, width;
        std::optional<double> view;
        std::optional<double> centre;
    } cases[] = {
        {-500, 2000, 800.0, 400.0},        {100, 300, 800.0, 250.0}, {-500, 2000, std::nullopt, 500.0},
        {-300, 300, 800.0, std::nullopt},  {800, 300, 800.0, std::nullopt},
        {100, 300, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        Placed placed(c.x, c.width, c.view);
        EXPECT_EQ(placed.strip->text_position(), c.centre) << c.x << " " << c.width;
        EXPECT_EQ(placed.strip->layers().text_origin.has_value(), c.centre.has_value());
        EXPECT_EQ(placed.strip->layers().rect, QRect(0, 0, c.width, LiveStrip::HEIGHT_DP));
    }
}

TEST(LiveStrip, TextOfEachStateIsRenderedOnce)
{
    std::unique_ptr<LiveStrip> strip(LiveStrip::create());
    EXPECT_EQ(strip->_text_textures().size(), 1u);  // the not-live text, at construction
    EXPECT_EQ(strip->text(), "Click here to listen live");
    QSignalSpy changes(strip.get(), &LiveStrip::live_changed);
    strip->set_live(false);
    // The strip starts as not live, so setting the same state again is no change.
    EXPECT_EQ(changes.count(), 0);
    strip->set_live(true);
    EXPECT_EQ(strip->text(), "LIVE");
    EXPECT_EQ(strip->_text_textures().size(), 2u);
    const QImage live_text = strip->_text_textures().at(true);
    strip->set_live(false);
    strip->set_live(true);
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(strip->_text_textures().size(), 2u);
    // An equal cache key means the very same image was kept, not a new one with equal pixels.
    EXPECT_EQ(strip->_text_textures().at(true).cacheKey(), live_text.cacheKey());
}

TEST(LiveStrip, DrawsFillTopLineAndTextInTheStatesColours)
{
    Placed placed(0, 400, 800.0);
    for (bool live : {false, true}) {
        placed.strip->set_live(live);
        const QImage image = placed.strip->grab().toImage();
        const QColor fill = live ? QColor::fromRgbF(0.16, 0.34, 0.2) : QColor::fromRgbF(0.14, 0.14, 0.14);
        const QColor line = live ? QColor::fromRgbF(0.35, 0.75, 0.4) : QColor::fromRgbF(0.4, 0.4, 0.4);
        // x = 5 is far left of the centred text, so only fill and top line are sampled.
        EXPECT_EQ(image.pixelColor(5, 30).rgb(), fill.rgb()) << live;
        EXPECT_EQ(image.pixelColor(5, 0).rgb(), line.rgb()) << live;
        // the text lies around the middle of the strip and differs from the fill
        const QPoint origin = *placed.strip->layers().text_origin;
        const QImage& text = placed.strip->_text_textures().at(live);
        bool drawn = false;
        for (int x = origin.x(); x < origin.x() + text.width() && !drawn; ++x)
            for (int y = origin.y(); y < origin.y() + text.height() && !drawn; ++y)
                drawn = image.pixelColor(x, y).rgb() != fill.rgb();
        EXPECT_TRUE(drawn) << live;
        // The origin is in whole pixels, so the middle may be off by a fraction.
        EXPECT_NEAR(origin.x() + text.width() / 2.0, 200.0, 1.0);
    }
}

}  // namespace

TEST(LiveStrip, ItsTextIsTheSameWhateverTheApplicationsFont)
{
    const QFont kept = QApplication::font();
    const auto text_of = [] {
        // A new strip each time, since the text is rendered at construction.
        std::unique_ptr<LiveStrip> strip(LiveStrip::create());
        return strip->_text_textures().at(false);
    };
    const QImage bundled = text_of();
    QFont other("Serif");
    other.setPixelSize(31);
    QApplication::setFont(other);
    const QImage under_other = text_of();
    // The font is application-wide, so it is put back before the comparison, for the tests that
    // follow.
    QApplication::setFont(kept);
    EXPECT_EQ(under_other, bundled);
}
