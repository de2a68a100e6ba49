// The Web Interface as a whole, as Setup switches it on and off: the one
// running server and its session, the pairing token, the paired devices and
// the pairing links. GUI thread only; the server's threads never call here.
#pragma once

#include "remote/remote_devices.h"
#include "remote/remote_parts.h"
#include "remote/remote_server.h"
#include "remote/remote_session.h"
#include "remote/remote_tls.h"
#include "remote/remote_window.h"
#include "window/web_interface_control.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace remote_host {

inline constexpr const char* START_FAILED = "The tablet remote could not be started: ";
// Bytes of random behind a pairing token (32 characters of URL-safe Base64).
inline constexpr std::size_t TOKEN_BYTES = 24;

// What Setup shows for pairing a tablet.
struct PairingInfo {
    std::string browser_url;  // https://ADDRESS:PORT/#token=TOKEN
    std::string app_url;      // ostrela://ADDRESS:PORT?token=TOKEN&fp=FINGERPRINT
    std::string ca_url;       // http://ADDRESS:HTTP_PORT/
    std::string fingerprint;  // the CA's SHA-256, 64 hex digits
    std::string token;
};

// Starts the interface when Setup has it on (and the feature web_client is
// shown): the error text for the user when a port, the certificates or the
// theme files could not be had, else none. An error of attaching the session
// stops the server again and passes on.
std::optional<std::string> start(remote_window::RemoteWindow& window);
// The error text of the last start that failed; none once a start succeeded
// or found the interface switched off.
std::optional<std::string> start_error();
// Stops it if it runs; "off" pauses playback a tablet started, "exit" and
// "crash" do not. The tablets are told why.
void stop(const std::string& reason = "off");
std::optional<std::string> restart(remote_window::RemoteWindow& window);
// Tells the tablets of a crash; never throws, reports only to the debug output.
void stop_after_crash() noexcept;
// The tablets get the state now rather than at the next poll.
void notify_changed();
bool is_running();

// The pairing token, made (and written) on first use.
std::string token();
// A new token, written at once; a running server takes it at once. A write
// that fails throws std::system_error after that: the token holds until the
// program ends.
std::string renew_token();

std::vector<remote_devices::Device> paired_devices();
remote_devices::Change rename_device(const std::string& device_id, const std::string& name);
// Removes the device; a connected one is closed with 4401 "device removed".
remote_devices::Change remove_device(const std::string& device_id);

remote_tls::TlsFiles tls_files();
PairingInfo pairing_info();

// What the sessions are made of (the remote parts, the overview model, the
// tile worker); without it a session has its own commands only.
void set_parts_factory(remote_parts::PartsFactory factory);

// The host as the main window reaches it.
class WindowControl : public web_interface_control::WebInterfaceControl {
public:
    WindowControl();
    ~WindowControl() override;
    std::optional<std::string> start(ostrelaWindow::OstrelaWindow& window) override;
    std::optional<std::string> restart(ostrelaWindow::OstrelaWindow& window) override;
    void stop(const std::string& reason) override;
    void stop_after_crash() noexcept override;
    std::optional<web_interface_control::StoreDamage> keep_damaged_devices() override;

private:
    remote_window::RemoteWindow& adapter(ostrelaWindow::OstrelaWindow& window);
    // lives as long as the program: work posted by a session may outlast it
    std::unique_ptr<remote_window::MainWindow> adapter_;
};

namespace detail {
// Adjusts the options of every server a start makes (tests: folders, host).
void set_server_options(std::function<void(remote_server::ServerOptions&)> adjust);
// Where the pairing links point: the default route's address (tests: any).
void set_primary_address(std::function<std::optional<std::string>()> address);
// The running server and session, for tests; none while nothing runs.
remote_server::RemoteServer* server();
std::shared_ptr<remote_session::RemoteSession> session();
} // namespace detail

} // namespace remote_host
