// The co-channel settings popup: value texts, opening without applying,
// Default, slider moves, cleaning of what it is given, following the
// channel and closing; offscreen.
#include "player/dialog_cochannel.h"

#include "../ui/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <limits>

namespace {

namespace dc = dialog_cochannel;
using Json = json_value::Json;

TEST(CochannelDialogTexts, Values)
{
    // Zero and negative values both read "off". Halves go to the even whole number, so 12.5 gives
    // 12 and 13.5 gives 14.
    const std::tuple<const char*, double, const char*> cases[] = {
        {"restore_db", 0, "off"},       {"restore_db", -1, "off"},   {"restore_db", 4, "4.0 dB"},
        {"restore_db", 0.5, "0.5 dB"},  {"search_hz", 12, "\u00b112 Hz"}, {"search_hz", 12.5, "\u00b112 Hz"},
        {"search_hz", 13.5, "\u00b114 Hz"}};
    for (const auto& [key, value, text] : cases)
        EXPECT_EQ(dc::format_value(key, value), text) << key << " " << value;
}

class CochannelDialog : public testing::Test {
protected:
    void TearDown() override
    {
        dc::_close();
        // Closing leaves the widgets to a deferred deletion, which is delivered here because no
        // event loop runs, and before the host window member is destroyed.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    dc::DialogCochannel* open(double khz, const Json& settings)
    {
        // Each message the dialog applies is kept in order, so the tests can tell how many were
        // sent as well as what they held.
        dc::show_dialog(khz, settings, [this](const Json& s) { sent.push_back(s); });
        return dc::content();
    }
    static QString value_text(dc::DialogCochannel* d, const char* key)
    {
        // Value labels are found by object name, "value_" followed by the settings key. A wrong
        // key gives a null pointer here.
        return d->findChild<QLabel*>(QString("value_") + key)->text();
    }
    HostWindow host;
    std::vector<Json> sent;
};

TEST_F(CochannelDialog, OpensWithoutApplyingAndDefaultAppliesOnce)
{
    const Json given{{"restore_db", 2.5}, {"search_hz", 20}};
    auto* d = open(999, given);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dc::popup()->title(), "Co-Channel Eliminator");
    EXPECT_EQ(d->findChild<QLabel*>("label_channel")->text(), "Settings for 999 kHz");
    EXPECT_EQ(value_text(d, "restore_db"), "2.5 dB");
    // The slider counts steps from the lower end of its range and does not hold the value itself:
    // 20 Hz stands at position 18.
    EXPECT_EQ(d->findChild<QSlider*>("slider_search_hz")->value(), 18);
    EXPECT_TRUE(sent.empty());
    d->button_default->click();
    // Default changes both values, yet they arrive together in a single message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"restore_db", 4.0}, {"search_hz", 12.0}}));
    EXPECT_EQ(value_text(d, "restore_db"), "4.0 dB");
    EXPECT_EQ(value_text(d, "search_hz"), "\u00b112 Hz");
    EXPECT_EQ(given, (Json{{"restore_db", 2.5}, {"search_hz", 20}}));  // never changed
    // the slider to 0: "off", applied at once
    d->findChild<QSlider*>("slider_restore_db")->setValue(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["restore_db"], 0.0);
    EXPECT_EQ(value_text(d, "restore_db"), "off");
}

TEST_F(CochannelDialog, CleansWhatItIsGivenAndFollowsTheChannel)
{
    struct Case {
        Json settings;
        double restore, search;
    };
    // A number given as text is converted, "5" to 5.0, and one beyond the range is brought to its
    // end, 500 to 80. A missing key, unreadable text, infinity, NaN or something that is not a map
    // gives the defaults 4.0 and 12.0.
    const Case cases[] = {
        {Json{{"restore_db", "5"}, {"search_hz", 500}}, 5.0, 80.0},
        {Json::object(), 4.0, 12.0},
        {Json("not a map"), 4.0, 12.0},
        {Json{{"restore_db", "x"}}, 4.0, 12.0},
        {Json{{"restore_db", std::numeric_limits<double>::infinity()}}, 4.0, 12.0},
        {Json{{"restore_db", std::nan("")}}, 4.0, 12.0},
    };
    for (const auto& c : cases) {
        // Each round opens over the dialog of the round before, which is replaced without a call
        // to close.
        auto* d = open(603, c.settings);
        EXPECT_EQ(d->settings, (Json{{"restore_db", c.restore}, {"search_hz", c.search}})) << c.settings.dump();
    }
    auto* d = dc::content();
    dc::settings_changed(1008, Json{{"search_hz", 30}});
    EXPECT_EQ(d->findChild<QLabel*>("label_channel")->text(), "Settings for 1008 kHz");
    // Settings from outside update the widgets, and the list must stay empty, otherwise following
    // a channel would apply its settings a second time.
    EXPECT_EQ(value_text(d, "search_hz"), "\u00b130 Hz");
    EXPECT_TRUE(sent.empty());
    // a new dialog replaces the open one; Escape closes it; then changes from outside are dropped
    auto* again = open(1494, Json());
    EXPECT_NE(dc::popup(), nullptr);
    again->ostrela_close_request();
    EXPECT_EQ(dc::popup(), nullptr);
    EXPECT_EQ(dc::content(), nullptr);
    dc::settings_changed(999, Json());
    EXPECT_EQ(dc::content(), nullptr);
    // The pointer is still used after closing, which relies on the deletion being deferred until
    // TearDown delivers it.
    EXPECT_EQ(again->get_ostrela_help(), "cochannel.html");
}

}  // namespace
