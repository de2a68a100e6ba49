// When the main window starts and stops the Web Interface: after the radio
// at the late start-up, again for Setup's event, with "exit" before the
// radio shuts down at the close, and first of all after a crash; and the
// session over the real window and its player.
#include "window/web_interface_control.h"
#include "window_frame_fixture.h"

#include "../remote/session_fakes.h"
#include "base/beta_features.h"
#include "base/message_routing.h"
#include "free_port.h"
#include "player/player_controller.h"
#include "remote/remote_host.h"
#include "remote/remote_theme.h"

#include <QTemporaryDir>

#include <fstream>

namespace {

using namespace window_frame_fixture;

// Starts no server. It writes down each call as text together with the radio's state at that
// moment, so a comparison of `calls` checks the order of the calls and their place around the
// radio's start and shutdown at once. `radio` has to be set before the window makes its first
// call: with a null pointer the entries read "(radio off)" whatever the radio does.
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
    std::optional<web_interface_control::StoreDamage> keep_damaged_devices() override { return std::nullopt; }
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
        // Set between the start-up and Setup's event, so the earlier start came back without a
        // text and the restart is the one call here that has something to tell.
        control.error = "The tablet remote could not be started: Address already in use";
        f.window->setup_dialog_callback("on_remote_server_changed");
    }
    EXPECT_EQ(control.calls.back(), "restart (radio on)");
    EXPECT_EQ(told, (std::vector<std::string>{"Tablet Remote: The tablet remote could not be started: Address already in use"}));

    f.window->close();
    // close() only begins the shutdown; the rest runs when the manual clock moves. The last entry
    // still reads "(radio on)" while the radio is off after this step, which shows that the stop
    // came before the radio's end.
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
    // The whole list is compared and not just its last entry, so an ordinary stop beside
    // stop_after_crash would fail here too.
    EXPECT_EQ(control.calls, (std::vector<std::string>{"start (radio on)", "stop_after_crash (radio on)"}));
}

TEST(WebInterfaceWindow, TheSessionReadsTheWindowAndHearsItsPlayer)
{
    using session_fakes::Json;
    Frame f;
    remote_host::WindowControl control;
    session_fakes::Kit kit;
    beta_features::load_as(false);
    remote_host::set_parts_factory(kit.factory());
    remote_host::detail::set_server_options([](remote_server::ServerOptions& options) { options.host = "127.0.0.1"; });
    f.app.set_web_interface(&control);
    f.app.set_load_file(document().string());
    f.show();
    // These have to be stored before the clock step below: init_late runs in it and starts the
    // service with the switch and the ports it finds in the preferences.
    preferences::set_pref("remote", "enabled", true);
    preferences::set_pref("remote", "https_port", free_port());
    preferences::set_pref("remote", "http_port", free_port());
    f.clock.advance(0.1);  // init_late
    ASSERT_TRUE(remote_host::is_running());
    ASSERT_TRUE(f.run_until([&] { return f.window->overview()->have_image(); }));
    const auto session = remote_host::detail::session();
    Json state = session->read_state();
    EXPECT_EQ(state["analysis"]["name"], document().filename().string());
    EXPECT_EQ(state["analysis"]["method"], *f.window->active_analysis_name);
    EXPECT_EQ(state["audio"], (Json{{"owner", "pc"}, {"listeners", 0}}));
    // a start through the window's player belongs to the tablet whose command made it
    session_fakes::RecordingClient tablet("aaaa");
    // The start is made inside the callback, so the session can tie it to this client. The same
    // call outside of commanding() gives the audio back to "pc".
    session->commanding(tablet.client, [&] { f.window->player->user_started_playback(); });
    EXPECT_EQ(session->read_state()["audio"]["owner"], "aaaa");
    f.window->player->user_started_playback();
    EXPECT_EQ(session->read_state()["audio"]["owner"], "pc");

    remote_host::stop("off");
    EXPECT_FALSE(f.window->player->playback_started_hook);  // the session took its hooks along
    EXPECT_FALSE(f.window->player->playback_error_hook);
    remote_host::set_parts_factory({});
    remote_host::detail::set_server_options({});
}

// The theme the Web Interface draws with, damaged in a copy of the
// resources: the window opens without the Web Interface and says why, once.
TEST(WebInterfaceWindow, ADamagedThemeIsToldOnceAndTheWindowOpensWithoutIt)
{
    Frame f;
    remote_host::WindowControl control;
    beta_features::load_as(false);
    QTemporaryDir copy;
    const fs::path theme = fs::path(copy.path().toStdString()) / "remote_theme";
    // The whole theme is copied first and one file of the copy is then cut down to "{", so the
    // atlas is the single damaged part and the text has to name it.
    fs::copy(remote_theme::toolkit_data_dir(), theme, fs::copy_options::recursive);
    const fs::path atlas = theme / "images" / "defaulttheme.atlas";
    std::ofstream(atlas, std::ios::trunc) << "{";
    remote_host::detail::set_server_options([&](remote_server::ServerOptions& options) {
        options.host = "127.0.0.1";
        options.theme_dir = theme;
    });
    f.app.set_web_interface(&control);
    std::vector<std::string> told;
    {
        message_routing::addressed_to scope([&](const std::string& title, const std::string& text) {
            told.push_back(title + ": " + text);
            return true;
        });
        f.show();
        preferences::set_pref("remote", "enabled", true);
        preferences::set_pref("remote", "https_port", free_port());
        preferences::set_pref("remote", "http_port", free_port());
        f.clock.advance(0.1);  // init_late
        // One more second after the start-up, so that a repeated message would be in `told` as
        // well.
        f.clock.advance(1);
    }
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_FALSE(remote_host::is_running());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("Tablet Remote: The tablet remote could not be started: the theme file " + atlas.string()
                                + " is damaged: ",
                            0),
              0u)
        << told[0];
    // `told` joins title and text with ": ", so cutting the 15 characters of "Tablet Remote: "
    // leaves the bare text, which start_error() has to give unchanged.
    EXPECT_EQ(remote_host::start_error(), told[0].substr(std::string("Tablet Remote: ").size()));
    // The options set above refer to the local `theme`; they are replaced while it still exists.
    remote_host::detail::set_server_options({});
}

} // namespace
