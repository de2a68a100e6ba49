/*
 * Drives the carrier view settings widget over made-up recordings and checks that its rows show
 * the model and that sliders, fields and buttons keep in step. A test builds a
 * CarrierViewSettings, hands it to the widget, acts on the controls through ids(), and reads the
 * result from their texts, get_parameters() or get_time_range(). A refused range comes back empty
 * and is explained in a message box, which the tests read with front_box().
 */
#include "carrierview/carrier_view_settings_view.h"

#include "dialog_fixture.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

using namespace std::chrono;
using carrier_view_settings_view::CarrierViewSettingsWidget;
using carrier_view_settings_widget::CarrierViewSettings;
using carrier_view_settings_widget::Json;

// Puts every time on the same day, so tests differ by time of day alone; the microseconds allow a
// recording to begin within a second.
carrier_view_settings_widget::DateTime at(int h, int mi, int s = 0, int us = 0)
{
    return sys_days(year(2024) / 1 / 5) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

// The zeros are not shown as they stand: with this recording the rows read 1 Hz, 60 s and 800 Hz.
const Json STORED_DEFAULT = {{"resolution_hz", 0},           {"resolution_seconds", 0}, {"bandwidth_hz", 0},
                             {"iq_channel_selection", "ab"}, {"diversity_data", false}};
// Neither end falls on a full minute. The rows offer only full minutes inside the span, so
// 09:58:20.4 gives 09:59 as the first and 10:21:40 gives 10:21 as the last.
const carrier_view_settings_widget::Span RECORDING{at(9, 58, 20, 400000), at(10, 21, 40)};

using SettingsView = DialogFixture;

TEST_F(SettingsView, RowsShowTheModel)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}));
    const auto& ids = widget.ids();
    EXPECT_EQ(ids.label_time_span->text(), QString::fromUtf8("recording 09:59 \u2013 10:21"));
    EXPECT_EQ(ids.slider_start_time->maximum(), 5);
    EXPECT_EQ(ids.slider_end_time->maximum(), 5);
    EXPECT_EQ(ids.edit_start_time->text(), "09:59");
    EXPECT_EQ(ids.edit_end_time->text(), "10:21");
    EXPECT_EQ(ids.label_frequency_resolution->text(), "1 Hz");
    EXPECT_EQ(ids.label_time_resolution->text(), "60 s");
    EXPECT_EQ(ids.label_spectrum_bandwidth->text(), "800 Hz");
    EXPECT_TRUE(ids.btn_dualchannel_ab->isChecked());
    EXPECT_FALSE(ids.btn_dualchannel_a->isChecked());
    EXPECT_TRUE(ids.row_diversity->isEnabled());
    // The live button exists only if the model's last argument asks for it, and here it is left
    // out.
    EXPECT_EQ(ids.button_live, nullptr);
    // Three headings, seven rows, two gaps and eleven spacings.
    EXPECT_EQ(carrier_view_settings_view::column_height(widget.column()), 336);
}

TEST_F(SettingsView, SliderAndFieldFollowEachOther)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}));
    const auto& ids = widget.ids();
    ids.edit_start_time->setText("10:03");
    // The slider has only a few positions, so a typed time moves it to one of them. The field must
    // keep 10:03 and not be overwritten by the time of that position.
    EXPECT_EQ(ids.slider_start_time->value(), 1);
    EXPECT_EQ(ids.edit_start_time->text(), "10:03");
    ids.slider_end_time->setValue(2);
    EXPECT_EQ(ids.edit_end_time->text(), "10:10");
    ids.slider_spectrum_bandwidth->setValue(7);
    EXPECT_EQ(ids.label_spectrum_bandwidth->text(), "1200 Hz");
    EXPECT_EQ(widget.get_parameters()["bandwidth_hz"], 1200);
}

// Where a slider draws its handle, from 0 (left) to 1 (right).
double handle_place(QSlider* slider)
{
    // the protected member named through a class of its own, called on the
    // slider itself (no cast to a class the slider is not)
    struct Slider : QSlider {
        // C++ lets a derived class take the address of a protected member only through its own
        // name. As QSlider declares the function, the result is still a pointer to a QSlider
        // member and can be called on any QSlider.
        static auto init() { return &Slider::initStyleOption; }
    };
    QStyleOptionSlider option;
    (slider->*Slider::init())(&option);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The handle has a width of its own, so its centre never quite reaches 0 or 1; callers compare
    // with 0.25 and 0.75 instead.
    return double(handle.center().x()) / slider->width();
}

// The sliders stand where the times they read lie in the recording, also
// where a row offers one time only.
TEST_F(SettingsView, SlidersStandAtTheTimesTheyRead)
{
    const struct {
        carrier_view_settings_widget::Span recording;
        const char* start;
        // The second recording, 20:15:30 to 20:17:40, holds just two full minutes. The start takes
        // 20:16, which leaves 20:17 as the only end, so its text is the same with the slider at
        // the left.
        const char* end;
        const char* end_at_left;  // the End row's text once its slider is put to the left
    } cases[] = {{RECORDING, "09:59", "10:21", "10:00"}, {{at(20, 15, 30), at(20, 17, 40)}, "20:16", "20:17", "20:17"}};
    for (const auto& c : cases) {
        CarrierViewSettingsWidget widget(CarrierViewSettings(2, c.recording, STORED_DEFAULT, {}));
        widget.resize(600, widget.height());
        // The handle's place depends on the slider's real width, which the layout sets only once
        // the widget is shown and its events are handled.
        widget.show();
        QApplication::processEvents();
        const auto& ids = widget.ids();
        EXPECT_EQ(ids.edit_start_time->text(), c.start);
        EXPECT_EQ(ids.edit_end_time->text(), c.end);
        EXPECT_LT(handle_place(ids.slider_start_time), 0.25) << c.start;
        EXPECT_GT(handle_place(ids.slider_end_time), 0.75) << c.end;
        // a one-time End row takes its handle back to the right
        ids.slider_end_time->setValue(0);
        EXPECT_EQ(ids.edit_end_time->text(), c.end_at_left);
        // Both sides must agree: 10:21 became 10:00, so that handle has left the right end, while
        // 20:17 stayed and its handle must be back there. The std::string makes this compare text,
        // not pointers.
        EXPECT_EQ(handle_place(ids.slider_end_time) > 0.75, std::string(c.end) == c.end_at_left);
    }
}

TEST_F(SettingsView, ChannelButtonsKeepOnePressed)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}));
    const auto& ids = widget.ids();
    ids.switch_diversity->click();
    EXPECT_FALSE(ids.label_diversity_size->text().isEmpty());
    // Diversity needs both channels, so choosing one disables the row and clears the size, even
    // though the switch was turned on.
    ids.btn_dualchannel_a->click();
    EXPECT_TRUE(ids.btn_dualchannel_a->isChecked());
    EXPECT_FALSE(ids.btn_dualchannel_ab->isChecked());
    EXPECT_FALSE(ids.row_diversity->isEnabled());
    EXPECT_TRUE(ids.label_diversity_size->text().isEmpty());
    // Pressing the chosen button again must not release it, or no channel would be selected.
    ids.btn_dualchannel_a->click();
    EXPECT_TRUE(ids.btn_dualchannel_a->isChecked());
    EXPECT_EQ(widget.get_parameters()["iq_channel_selection"], "a");
}

TEST_F(SettingsView, RefusedRangeIsToldInABox)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}));
    widget.ids().edit_start_time->setText("09:30");
    EXPECT_FALSE(widget.get_time_range());
    EXPECT_EQ(front_box(), "Illegal Input: Start time out of range.");
    // The first box is closed so that front_box() below reads the second refusal.
    close_all();
    widget.ids().edit_start_time->setText("10:05");
    // Equal times are refused too: the end must be strictly later.
    widget.ids().edit_end_time->setText("10:05");
    EXPECT_FALSE(widget.get_time_range());
    EXPECT_EQ(front_box(), "Illegal Input: End time must be later than start time.");
}

TEST_F(SettingsView, LiveToggleDisablesTheEnd)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}, true));
    const auto& ids = widget.ids();
    ASSERT_NE(ids.button_live, nullptr);
    EXPECT_FALSE(ids.button_live->isChecked());
    // A live view has no chosen end, so both End controls are disabled until the button is
    // released.
    ids.button_live->click();
    EXPECT_TRUE(widget.model().live());
    EXPECT_FALSE(ids.slider_end_time->isEnabled());
    EXPECT_FALSE(ids.edit_end_time->isEnabled());
    ids.button_live->click();
    EXPECT_TRUE(ids.edit_end_time->isEnabled());
}

TEST_F(SettingsView, LeavingAFieldNormalisesIt)
{
    host.window.show();
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, RECORDING, STORED_DEFAULT, {}), &host.window);
    widget.show();
    const auto& ids = widget.ids();
    ids.edit_start_time->setFocus();
    ids.edit_start_time->setText("930");
    QFocusEvent out(QEvent::FocusOut);
    // The event is sent by hand, so the test does not depend on the window system moving the
    // focus. Leaving the field only puts "930" into the form 09:30, although that lies before the
    // recording; the range is checked in get_time_range().
    QApplication::sendEvent(ids.edit_start_time, &out);
    EXPECT_EQ(ids.edit_start_time->text(), "09:30");
}

TEST_F(SettingsView, NoSamplesDisablesTheTimeRows)
{
    CarrierViewSettingsWidget widget(CarrierViewSettings(2, std::nullopt, STORED_DEFAULT, {}, true));
    EXPECT_FALSE(widget.ids().row_start_time->isEnabled());
    EXPECT_FALSE(widget.ids().row_end_time->isEnabled());
    // A live button was asked for, but without a recording there is none.
    EXPECT_EQ(widget.ids().button_live, nullptr);
    EXPECT_FALSE(widget.get_time_range());
    EXPECT_EQ(front_box(), "No Recording: The recording files of this analysis are not available.");
}

}  // namespace
