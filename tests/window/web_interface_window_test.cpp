// When the main window starts and stops the Web Interface: after the radio
// at the late start-up, again for Setup's event, with "exit" before the
// radio shuts down at the close, and first of all after a crash.
#include "window/web_interface_control.h"
#include "window_frame_fixture.h"

#include "base/message_routing.h"

namespace {

using namespace window_frame_fixture;

struct RecordingControl : web_interface_control::WebInterfaceControl {
    std::vector<std::string> calls;
    ostrelaRadio::ostrelaRadio* radio = nullptr;
    std::optional<std::string> error;
    std::string with_radio(const std::string& call) const
    {
        return call + (radio && radio->is_radio_running() ? " (radio on)" : " (radio off)");
    }
    std::optional<std::string> start(OstrelaWindow&) override
    {
        calls.push_back(with_radio("start"));
        return error;
    }
    std::optional<std::string> restart(OstrelaWindow&) override
    {
        calls.push_back(with_radio("restart"));
        return error;
    }
    void stop(const std::string& reason) override { calls.push_back(with_radio("stop " + reason)); }
    void stop_after_crash() noexcept override { calls.push_back(with_radio("stop_after_crash")); }
};

TEST(WebInterfaceWindow, StartedAfterTheRadioRestartedBySetupStoppedBeforeTheRadioCloses)
{
    Frame f;
    RecordingControl control;
    control.radio = &f.radio;
    f.app.set_web_interface(&control);
    f.start_up();
    EXPECT_EQ(control.calls, (std::vector<std::string>{"start (radio on)"}));

    std::vector<std::string> told;
    {
        message_routing::addressed_to scope([&](const std::string& title, const std::string& text) {
            told.push_back(title + ": " + text);
            return true;
        });
        control.error = "The tablet remote could not be started: Address already in use";
        f.window->setup_dialog_callback("on_remote_server_changed");
    }
    EXPECT_EQ(control.calls.back(), "restart (radio on)");
    EXPECT_EQ(told, (std::vector<std::string>{"Tablet Remote: The tablet remote could not be started: Address already in use"}));

    f.window->close();
    f.clock.advance(0.2);
    EXPECT_EQ(control.calls.back(), "stop exit (radio on)");
    EXPECT_FALSE(f.radio.is_radio_running());
}

TEST(WebInterfaceWindow, AfterACrashTheTabletsAreToldFirst)
{
    Frame f;
    RecordingControl control;
    control.radio = &f.radio;
    f.app.set_web_interface(&control);
    f.start_up();
    f.window->emergency_shutdown("crash report");
    EXPECT_EQ(control.calls, (std::vector<std::string>{"start (radio on)", "stop_after_crash (radio on)"}));
}

} // namespace
