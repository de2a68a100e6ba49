// The live analysis is made with the options chosen through the live
// dialog's Frequency page: the window on the manual clock, a stand-in
// Perseus started from the dialog.
#include "live_fixture.h"
#include "livedialog/dialog_live_frequency.h"
#include "livedialog/dialog_live_settings.h"
#include "panels/import_dialogs.h"
#include "ui/clickable_button.h"
#include "window_frame_fixture.h"

#include <gtest/gtest.h>

#include <QPushButton>

using live_fixture::Location;
using live_fixture::StandInReceivers;
using live_fixture::store_perseus;
using window_frame_fixture::Frame;

TEST(LiveAnalysisOptions, TheOptionsSavedFromTheFrequencyPageReachTheLiveAnalysis)
{
    // Declared before the Frame so that the environment is set when the window starts its
    // processes and is restored only after the window is gone.
    StandInReceivers receivers;
    Location location;
    Frame f;
    // Needs the frame's home folder, and comes before start_up so the window starts with these
    // preferences.
    store_perseus(f.home.path());
    import_dialogs::register_option_dialogs();
    f.radio.set_remote_audio(false, true);  // no sound device: the timer paces
    f.start_up();
    f.clock.advance(1.5);
    f.window->widgets().button_live->click();
    auto* dialog = qobject_cast<dialog_live_settings::LiveSettingsDialog*>(f.front()->content());
    ASSERT_TRUE(dialog);
    // Clicks the button with this text, then moves the manual clock a little; an unknown title
    // clicks nothing.
    const auto show_page = [&](const QString& title) {
        for (auto* b : dialog->button_list())
            if (b->text() == title)
                b->click();
        f.clock.advance(0.01);
    };
    show_page("Frequency");
    auto* page = dialog->findChild<dialog_live_frequency::PanelLiveFrequency*>();
    ASSERT_TRUE(page && page->options_button);

    page->options_button->click();
    ASSERT_EQ(f.front_title(), "MW 10kHz Channel Analysis Configuration");
    ASSERT_TRUE(f.press_front("240"));
    ASSERT_TRUE(f.press_front("Save"));
    f.clock.advance(1);
    // Saving has closed the popup and the same live dialog is in front again.
    ASSERT_EQ(f.front()->content(), dialog);

    show_page("Overview");
    dialog->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
    ASSERT_TRUE(f.window->live_enabled) << f.front_title() << ": " << f.front_text();
    // The session, its analysis and the parameters appear one after another while the clock runs,
    // so each is tested before the next is used.
    ASSERT_TRUE(f.run_until([&] {
        const auto* session = f.window->live_session.get();
        return session && session->analysis && !session->analysis->parameters.is_null();
    }));
    // A reference into the session, so it is read before the session is stopped below.
    const auto& parameters = f.window->live_session->analysis->parameters;
    EXPECT_EQ(parameters["measurements_per_minute"], 240);
    // what the popup did not change stays as stored
    EXPECT_EQ(parameters["time_interval_ms"], 2500);

    // The same two clicks that started the session now end it; the button is looked up in whatever
    // dialog is in front, not through the earlier pointer.
    f.window->widgets().button_live->click();
    f.front()->content()->findChild<QPushButton*>("session")->click();
    f.clock.advance(0.01);
    EXPECT_FALSE(f.window->live_enabled);
}
