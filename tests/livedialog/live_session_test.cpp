// A session started from the dialog on the stand-in Perseus: the radio
// records into the buffer folder and rotates its files, the dialog opened
// during the session offers the halt, and an Input change reaches the
// running receiver without a restart.
#include "live_dialog_fixture.h"

#include "devices/sdr_devices.h"
#include "livedialog/dialog_live_input.h"
#include "player/player_fakes.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace pc = player_controller;
using namespace std::chrono_literals;

// The hooks take the place of the main window: the dialog calls start, stop and adjust, and each
// notes itself in calls before driving the player controller and radio. The dialog's buttons thus
// act on a running capture, and calls shows which hook ran.
class SessionFromTheDialog : public LiveDialogTest {
protected:
    SessionFromTheDialog()
    {
        hooks.start = [this](const std::string& key) {
            calls.push_back("start " + key);
            window.live_settings = sdr_devices::get_player_settings(key);
            // The playback frequency comes back in Hz and is divided by 1000 for prepare_live(),
            // which runs before start_live() on the same settings.
            player->prepare_live(player->sdr_playback_frequency_hz(
                                     window.live_settings["center_frequency_hz"].get<double>(),
                                     window.live_settings["sampling_rate_hf_hz"].get<double>()) /
                                 1000);
            player->start_live(window.live_settings);
        };
        hooks.stop = [this] {
            calls.push_back("stop");
            player->stop_live_capture();
        };
        // Reads the settings anew at each change and hands over only their "live_settings" part,
        // which is what a running capture takes.
        hooks.adjust = [this] {
            calls.push_back("adjust");
            player->adjust_live_settings(sdr_devices::get_player_settings("PERSEUS")["live_settings"]);
        };
        player = std::make_unique<pc::PlayerController>(window, radio);
        player->startup();
        radio.set_remote_audio(false, true);  // the timer paces
    }
    ~SessionFromTheDialog() override
    {
        // Polling ends before the shutdown, while player, radio and window all still exist. The
        // check is an EXPECT because an ASSERT cannot be used in a destructor.
        player->stop_polling();
        EXPECT_EQ(player->shutdown(), std::pair(true, std::string()));
    }

    // Ticks the dialog's clock, then tests the condition, and gives up with false once the limit
    // has passed. The limit is real time, since the radio works in real time too.
    template <typename F>
    bool run_until(F done, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            tick(0.05);
            if (done())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::size_t buffer_files() const
    {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(buffer()))
            n += e.path().extension() == ".raw";
        return n;
    }
    std::string receiver_log() const
    {
        std::ifstream in(log_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The order of these members matters. receiver_args reads log_path and sets the environment
    // before the radio is made, and the player, declared last, is destroyed before the window and
    // radio it was given.
    std::string log_path = (home.path() / "receiver.log").string();
    ScopedEnv receiver_args{"OSTRELA_TEST_SOAPY_ARGS", "paced=1&log=" + log_path};
    player_fakes::Window window;
    ostrelaRadio::ostrelaRadio radio;
    std::unique_ptr<pc::PlayerController> player;
};

TEST_F(SessionFromTheDialog, StartsRotatesHaltsAndTakesAGainChangeWithoutARestart)
{
    store("PERSEUS", {{"center_frequency_mhz", 1.0}, {"bandwidth_mhz", 0.125}, {"attenuation", 0}});
    open();
    dialog()->findChild<QPushButton*>("session")->click();
    tick();
    ASSERT_EQ(calls, std::vector<std::string>{"start PERSEUS"});
    ASSERT_TRUE(run_until([&] { return radio.is_live_capture_active() && buffer_files() >= 1; }, 20s))
        << testing::PrintToString(window.log);
    // Kept to compare after the gain change: an unchanged id shows that the same request is still
    // running.
    const auto request = radio.request_id;

    // the window opens the dialog on the running session
    open(true);
    EXPECT_EQ(dialog()->findChild<QPushButton*>("session")->text(), "Halt Live Listening Session");
    show_page("Input");
    auto* page = dialog()->findChild<dialog_live_input::PanelLiveInput*>();
    ASSERT_TRUE(page);
    // An attenuation of 20 reaches the receiver as a gain of -20, which is what its log is
    // searched for.
    page->rows().back().slider->set_real_value(20);
    ASSERT_TRUE(run_until([&] { return receiver_log().find("setGain 0 ATT -20") != std::string::npos; }, 10s))
        << receiver_log();
    EXPECT_EQ(radio.request_id, request);
    EXPECT_TRUE(radio.is_live_capture_active());

    // 30 s files: the second one follows the first
    ASSERT_TRUE(run_until([&] { return buffer_files() >= 2; }, 60s));

    show_page("Overview");
    dialog()->findChild<QPushButton*>("session")->click();
    // Checked before the next tick, because the press itself runs the stop hook. The button's text
    // is checked only after the tick.
    EXPECT_FALSE(radio.is_live_capture_active());
    tick();
    EXPECT_EQ(dialog()->findChild<QPushButton*>("session")->text(), "Start Live Listening Session");
}

}  // namespace
