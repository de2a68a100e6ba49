/*
 * Starts, stops and restarts the one server and session of the process, and looks after the token,
 * the devices and the pairing links around them. The running pair, the last start error and the
 * replaceable hooks live in function statics behind small accessors, with no lock of their own. A
 * start builds the pair aside, starts the server, attaches the session and then publishes both; a
 * stop takes the pair out, detaches the session and stops the server. Token and device changes go
 * to their stores whether or not a server runs, and a running one is told.
 */
#include "remote/remote_host.h"

#include "base/beta_features.h"
#include "base/debug.h"
#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "remote/remote_secrets.h"
#include "remote/remote_theme.h"

#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>

#include <system_error>
#include <typeinfo>

namespace remote_host {

namespace {

// The order of declaration matters, since members are destroyed from the last to the first.
struct Running {
    // the server is dropped before the session it calls into
    std::shared_ptr<remote_session::RemoteSession> session;
    std::unique_ptr<remote_server::RemoteServer> server;
};

Running& running()
{
    static Running r;
    return r;
}

remote_parts::PartsFactory& parts_factory()
{
    static remote_parts::PartsFactory factory;
    return factory;
}

std::function<void(remote_server::ServerOptions&)>& options_hook()
{
    static std::function<void(remote_server::ServerOptions&)> hook;
    return hook;
}

std::optional<std::string>& last_start_error()
{
    static std::optional<std::string> error;
    return error;
}

std::function<std::optional<std::string>()>& address_source()
{
    static std::function<std::optional<std::string>()> source = [] { return remote_tls::primary_ipv4_address(); };
    return source;
}

std::string printable(const std::exception& e)
{
    // typeid on a reference to a polymorphic class gives the type that was thrown, so the debug
    // line names the real class and not std::exception.
    return boost::core::demangle(typeid(e).name()) + "(" + e.what() + ")";
}

// The debug output gets the type and the whole what(); the user gets START_FAILED followed by
// system_message, or by what() when that is empty.
std::optional<std::string> start_failed(const std::exception& e, const std::string& system_message)
{
    debug::debug_print("Remote server not started: " + printable(e));
    return START_FAILED + (system_message.empty() ? std::string(e.what()) : system_message);
}

int port(const char* key) { return static_cast<int>(preferences::get_pref_int("remote", key, 1, 65535)); }

// Takes what runs and stops it: the session first, then the server.
void stop_running(const std::string& reason)
{
    // The pair leaves the shared place before anything is called on it, so code reached from
    // detach or stop finds nothing running, and a nested stop has nothing to do.
    Running taken = std::move(running());
    running() = {};
    if (taken.session)
        taken.session->detach(reason == "off");
    if (taken.server)
        taken.server->stop(reason);
}

// Steps of a start the preferences ask for: the error text for the user, or none.
std::optional<std::string> start_server(remote_window::RemoteWindow& window)
{
    // Held in a local until all steps are done: when one throws, running() stays empty and the
    // parts made so far are destroyed with the local.
    Running started;
    try {
        const remote_tls::TlsFiles files = tls_files();
        started.session = remote_session::RemoteSession::create(window, parts_factory());
        // The first use of the token may write the preferences, so a failed write ends in the
        // std::system_error handler below.
        const std::string pairing_token = token();
        remote_server::ServerOptions options;
        options.https_port = port("https_port");
        options.http_port = port("http_port");
        options.devices = &remote_devices::store();
        // The hook comes after the ports and the device store are filled in, so what it sets wins
        // over them.
        if (options_hook())
            options_hook()(options);
        started.server =
            std::make_unique<remote_server::RemoteServer>(files, pairing_token, *started.session, std::move(options));
        started.server->start();
    } catch (const file_access::Refused& e) {
        return start_failed(e, "");
    } catch (const remote_theme::ThemeError& e) {
        return start_failed(e, "");
    } catch (const remote_server::PortError& e) {
        // For this error and the Boost one the user sees just the message of the error code; the
        // full what() still goes to the debug output. Exceptions not listed here leave the
        // function.
        return start_failed(e, e.code().message());
    } catch (const std::system_error& e) {
        // a write of the data folder: the writer's line names the file
        return start_failed(e, "");
    } catch (const boost::system::system_error& e) {
        return start_failed(e, e.code().message());
    } catch (const remote_tls::CertificateError& e) {
        return start_failed(e, "");
    }
    try {
        started.session->attach(*started.server);
    } catch (...) {
        // no half-started interface: what began is undone, the error goes on
        try {
            // The pair is not published yet, so stop_running could not reach it. A std::exception
            // from detaching is logged and goes no further: the server is still stopped, and the
            // error of attach is the one passed on.
            started.session->detach(false);
        } catch (const std::exception& e) {
            debug::debug_print("Remote session not detached after a failed start: " + printable(e));
        }
        started.server->stop("off");
        throw;
    }
    running() = std::move(started);
    return std::nullopt;
}

} // namespace

std::optional<std::string> start(remote_window::RemoteWindow& window)
{
    if (running().server)
        return std::nullopt;
    // Cleared before the two switches are read, so an interface found switched off does not go on
    // showing an earlier failure. It also stays clear when start_server throws.
    last_start_error().reset();
    if (!beta_features::enabled(beta_features::WEB_CLIENT))
        return std::nullopt;
    if (!preferences::get_pref_bool("remote", "enabled"))
        return std::nullopt;
    last_start_error() = start_server(window);
    return last_start_error();
}

std::optional<std::string> start_error() { return last_start_error(); }

void stop(const std::string& reason) { stop_running(reason); }

std::optional<std::string> restart(remote_window::RemoteWindow& window)
{
    // Without the stop, start would see a running server and return at once, leaving changed ports
    // or certificates without effect.
    stop("off");
    return start(window);
}

// Detaching, telling the clients and destroying have a catch of their own, so a session that fails
// to detach does not keep the clients from being told.
void stop_after_crash() noexcept
{
    Running taken;
    try {
        taken = std::move(running());
        running() = {};
    } catch (...) {
        return;
    }
    if (taken.session) {
        try {
            taken.session->detach(false);
        } catch (const std::exception& e) {
            debug::debug_print("Remote session not detached after the crash: " + printable(e));
        } catch (...) {
            debug::debug_print("Remote session not detached after the crash");
        }
    }
    if (taken.server) {
        try {
            taken.server->stop("crash");
        } catch (const std::exception& e) {
            debug::debug_print("Remote clients not told of the crash: " + printable(e));
        } catch (...) {
            debug::debug_print("Remote clients not told of the crash");
        }
    }
    try {
        // The same order as in the destructor of Running: the server goes before the session it
        // holds a reference to.
        taken.server.reset();
        taken.session.reset();
    } catch (...) {
    }
}

void notify_changed()
{
    if (running().session)
        running().session->notify_changed();
}

bool is_running() { return running().server != nullptr; }

std::string token()
{
    const preferences::Value stored = preferences::get_pref_checked(
        "remote", "token", [](const preferences::Value& v) { return v.is_string() && !v.get<std::string>().empty(); });
    // Tested again after the checked read, so whatever that returns, only a text that is not empty
    // counts as a token; otherwise a new one is made and saved.
    if (stored.is_string() && !stored.get<std::string>().empty())
        return stored.get<std::string>();
    return renew_token();
}

std::string renew_token()
{
    std::string made = remote_secrets::random_token(TOKEN_BYTES);
    preferences::set_pref("remote", "token", made);
    // the new token holds for this run even when it cannot be written
    if (running().server)
        running().server->set_token(made);
    preferences::save_pref();
    return made;
}

std::vector<remote_devices::Device> paired_devices() { return remote_devices::store().devices(); }

remote_devices::Change rename_device(const std::string& device_id, const std::string& name)
{
    return remote_devices::store().rename(device_id, name);
}

remote_devices::Change remove_device(const std::string& device_id)
{
    // The store forgets the device before its connection is dropped. The other way round it could
    // connect again with its credential in between.
    remote_devices::Change change = remote_devices::store().remove(device_id);
    if (running().server)
        running().server->drop_device(device_id);
    return change;
}

remote_tls::TlsFiles tls_files() { return remote_tls::ensure_certificates(osapi_directories::get_remote_tls_directory()); }

// More than a query: it makes the certificates sure and may create and save a token, so it can
// throw where those do. Without a known address the links fall back to the loopback address, which
// reaches nothing but the PC itself.
PairingInfo pairing_info()
{
    const std::string address = address_source()().value_or("127.0.0.1");
    const std::string https = std::to_string(port("https_port"));
    const std::string http = std::to_string(port("http_port"));
    const remote_tls::TlsFiles files = tls_files();
    const std::string pairing_token = token();
    // The browser link has the token behind the #, a part that browsers do not send with the
    // request. The app link has it in the query, next to the fingerprint of the CA.
    return {"https://" + address + ":" + https + "/#token=" + pairing_token,
            "ostrela://" + address + ":" + https + "?token=" + pairing_token + "&fp=" + files.ca_fingerprint,
            "http://" + address + ":" + http + "/", files.ca_fingerprint, pairing_token};
}

void set_parts_factory(remote_parts::PartsFactory factory) { parts_factory() = std::move(factory); }

// ---- the window's way in

WindowControl::WindowControl() = default;

WindowControl::~WindowControl() = default;

remote_window::RemoteWindow& WindowControl::adapter(ostrelaWindow::OstrelaWindow& window)
{
    // The same window gets the same adapter back, so a restart does not destroy the one the
    // running session uses.
    if (!adapter_ || &adapter_->window != &window)
        adapter_ = std::make_unique<remote_window::MainWindow>(window);
    return *adapter_;
}

std::optional<std::string> WindowControl::start(ostrelaWindow::OstrelaWindow& window)
{
    return remote_host::start(adapter(window));
}

std::optional<std::string> WindowControl::restart(ostrelaWindow::OstrelaWindow& window)
{
    return remote_host::restart(adapter(window));
}

void WindowControl::stop(const std::string& reason) { remote_host::stop(reason); }

void WindowControl::stop_after_crash() noexcept { remote_host::stop_after_crash(); }

std::optional<web_interface_control::StoreDamage> WindowControl::keep_damaged_devices()
{
    return remote_devices::store().keep_damaged_file();
}

namespace detail {

void set_server_options(std::function<void(remote_server::ServerOptions&)> adjust) { options_hook() = std::move(adjust); }

void set_primary_address(std::function<std::optional<std::string>()> address) { address_source() = std::move(address); }

// Borrowed: the pointer is good until the server is stopped, whereas session() returns a share
// that keeps the session alive.
remote_server::RemoteServer* server() { return running().server.get(); }

std::shared_ptr<remote_session::RemoteSession> session() { return running().session; }

} // namespace detail

} // namespace remote_host
