// The Web Interface's transport: one HTTPS + WebSocket port (pairing, offered
// downloads, the browser client's files, theme images and fonts, the protocol
// WebSocket) and one plain-HTTP port that hands out the local certificate
// authority. Only bytes and connections live here: what a message says is
// the protocol's (remote_protocol), what it does the session's.
//
// Threads: a few background threads run every connection; each connection has
// a strand, so its handlers never run at once. Everything sent to a client
// goes into that client's queue, drained by one chain of writes on its
// strand; nothing that sends waits for the network. Only stop waits, at most
// STOP_FLUSH_SECONDS in all.
#pragma once

#include "base/file_access.h"
#include "remote/remote_devices.h"
#include "remote/remote_http.h"
#include "remote/remote_protocol.h"
#include "remote/remote_tls.h"
#include "remote/remote_unpaired.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace remote_server {

namespace fs = std::filesystem;
using Json = remote_protocol::Json;

// Folders beside the program: the browser client and the protocol description.
extern const fs::path CLIENT_DIR;
extern const fs::path API_DIR;
extern const fs::path HELP_DIR;
extern const fs::path LICENSE_PATH;
// Content types of static files and of offered downloads, by lower-case extension.
extern const std::map<std::string, std::string> CONTENT_TYPES;
extern const std::map<std::string, std::string> DOWNLOAD_TYPES;
inline constexpr double DOWNLOAD_SECONDS = 600;
inline constexpr double DOWNLOAD_SWEEP_SECONDS = 10;
inline constexpr std::uint64_t STREAM_BYTES = 8388608;
inline constexpr std::uint64_t STREAM_CHUNK_BYTES = 1048576;
// The largest static file served.
inline constexpr std::uint64_t MAX_STATIC_BYTES = 64u << 20;
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1048576;
// The longest hello a WebSocket peer may send before it is welcomed (the
// page's is a few hundred bytes); a longer one closes the connection unread.
inline constexpr std::size_t MAX_HELLO_BYTES = 8192;
// Connections of one port whose peer is not welcomed yet (a request being
// read or answered, a WebSocket before its welcome) held at once: a new one
// past this cuts the oldest of them off, whatever its address.
// Each holds up to some 100 KiB (a TLS handshake's buffers and a head), so
// a full table stays within a few tens of megabytes.
inline constexpr std::size_t MAX_UNPAIRED_CONNECTIONS = 512;
// Of those, the most one address holds (a browser opens six to a host and
// its WebSocket): its new one past this cuts its own oldest off. Sixty-four
// addresses holding this many each fill the total.
inline constexpr std::size_t MAX_UNPAIRED_PER_ADDRESS = 8;
extern const std::map<std::string, std::string> CLOSE_TEXTS;
inline constexpr double STOP_FLUSH_SECONDS = 1.0;
inline constexpr const char* DEVICE_COOKIE = "ostrela_device";
inline constexpr long long DEVICE_COOKIE_SECONDS = 34560000;
// The certificate port's page; {fp} and {https} are filled in.
extern const std::string HOWTO;
// Theme images and fonts of the GUI toolkit, for the browser client.
inline constexpr const char* THEME_PREFIX = "/qt/theme/";
inline constexpr const char* FONT_PREFIX = "/qt/fonts/";

// After sending a message this long (a long listing's answer) the memory
// the allocator keeps free is handed back to the system.
inline constexpr std::size_t TRIM_AFTER_BYTES = 1u << 20;
// A client whose queue holds more than this is closed with 1011.
inline constexpr std::size_t MAX_QUEUE_BYTES = 64u << 20;
inline constexpr const char* QUEUE_FULL_TEXT = "send queue full";
// Keepalive: a ping after this long without a word from the peer, and the
// connection closed after twice as long.
inline constexpr double PING_INTERVAL_SECONDS = 20;
// Time for the TLS handshake and the request head, and for a closing handshake.
inline constexpr double OPEN_TIMEOUT_SECONDS = 10;
inline constexpr double CLOSE_TIMEOUT_SECONDS = 10;

namespace detail {
// The connection side of a client: what its queue asks of its connection.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // Takes the next queued item and writes it (on the connection's strand).
    virtual void write_queued() = 0;
    // Closes the connection with a close frame (on the connection's strand).
    virtual void close_now(int code, std::string reason) = 0;
};
// A connection with a streamed download, which stop cuts off, or one not
// welcomed yet, which newer ones cut off.
using Cuttable = remote_unpaired::Cuttable;
// Open while the server's threads run; a client reaches its connection only then.
struct Gate {
    std::shared_mutex lock;
    bool open = true;
};
} // namespace detail

// One accepted WebSocket connection and what goes out to it.
class Client {
public:
    Client(std::string address, std::weak_ptr<detail::ClientLink> link, std::shared_ptr<detail::Gate> gate);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::string address;  // the peer, "host:port"
    Json welcome;               // set before the writer starts
    std::optional<remote_devices::Device> device;

    // Queues a message (sent as compact JSON text), never waits and never
    // fails; a message without a JSON form counts as a failed send.
    void send(const Json& message);
    // The same for a message let go of before its text is queued: a large
    // answer's tree is freed before its text goes out.
    void send(Json&& message);
    // Queues text already encoded (a broadcast encodes once for all).
    void send_text(std::shared_ptr<const std::string> text);
    // Queues bytes sent as one binary message.
    void send_binary(std::string bytes);
    void send_binary(std::shared_ptr<const std::string> bytes);
    // Drops what is queued, queues last_message and the close; returns at once.
    void close(int code = remote_protocol::CLOSE_GOING_AWAY, std::string reason = "",
               const std::optional<Json>& last_message = std::nullopt);
    // The same, but the texts already queued (a command's answer) go out
    // before last_message; only binary frames are dropped.
    void close_after_texts(int code, std::string reason, const std::optional<Json>& last_message);
    // Waits at most `seconds` for a running writer to end.
    void wait_closed(double seconds);

    void start_writer();
    // Bytes queued and not yet handed to the connection.
    std::size_t queued_bytes() const;

    // Connection side
    struct Item {
        std::shared_ptr<const std::string> data;
        bool binary = false;
        bool close = false;
        int code = 0;
        std::string reason;
    };
    // The next item, or none (the writer goes idle).
    std::optional<Item> take_next();
    // The writer has closed the connection or failed; nothing more is sent.
    void writer_ended();

private:
    friend class RemoteServer;
    enum class Writer { created, idle, writing, ended };
    // The message's text; none (and the client closed) when it has no JSON form.
    std::shared_ptr<const std::string> encoded(const Json& message);
    void enqueue(Item item);
    // Queues without waking the writer; whether it must be woken.
    bool queue_item(Item item);
    // With lock_ held: empties the queue (of its binary frames only with
    // keep_texts) and queues the close; whether a direct close is needed and
    // whether the writer must be woken.
    std::pair<bool, bool> queue_close(int code, std::string reason, std::shared_ptr<const std::string> last,
                                      bool keep_texts);
    void close_queued(int code, std::string reason, const std::optional<Json>& last_message, bool keep_texts);
    void wake_writer();
    void close_directly(int code, std::string reason);

    std::weak_ptr<detail::ClientLink> link_;
    std::shared_ptr<detail::Gate> gate_;
    mutable std::mutex lock_;
    std::condition_variable ended_;
    std::deque<Item> queue_;
    std::size_t queued_bytes_ = 0;
    Writer writer_ = Writer::created;
    bool closing_ = false;  // a close is queued
};

// What the server asks of the remote session. Called on connection threads;
// none of them may wait for the GUI thread.
class Session {
public:
    virtual ~Session() = default;
    virtual std::string server_version() const = 0;
    virtual std::vector<std::string> capabilities() const = 0;
    // {player, buttons, mono_font_size}, or null.
    virtual Json layout() const = 0;
    // The client is welcomed and listed: queue its snapshot.
    virtual void client_joined(const std::shared_ptr<Client>& client) = 0;
    // A command ("cmd" with id and a text name) to run later; returns at once.
    virtual void command(const std::shared_ptr<Client>& client, const Json& message) = 0;
    // The client is unlisted and closed.
    virtual void client_left(const std::shared_ptr<Client>& client) = 0;
};

// The device credential of a request's "ostrela_device" cookie.
std::optional<std::string> cookie_credential(const remote_http::Request& request);
// What "Authorization: Bearer " carries, trimmed; none when empty.
std::optional<std::string> bearer(const remote_http::Request& request);

// A file about to be sent in chunks: the open file, its size at the open
// (what is sent) and the answer's fields.
struct StreamPlan {
    std::shared_ptr<const file_access::OpenedFile> file;  // closed with the last owner
    std::uint64_t size = 0;
    remote_http::Fields headers;
};
// The hook's decision: go on with the WebSocket handshake, answer, or stream.
struct Upgrade {};
using Routed = std::variant<Upgrade, remote_http::Answer, StreamPlan>;

class Network;

// What the remote session asks of the server it is attached to.
class SessionServer {
public:
    virtual ~SessionServer() = default;
    virtual std::vector<std::shared_ptr<Client>> clients() const = 0;
    virtual void broadcast(const Json& message) = 0;
    // Frames queued for every client at once, in this order, with one wake-up.
    virtual void broadcast_binary(const std::vector<std::shared_ptr<const std::string>>& frames) = 0;
    // `keep` is held until the offer ends (expired, or the server gone).
    virtual std::string offer_download(const fs::path& file_path, const std::string& name = "",
                                       bool inline_ = false, std::shared_ptr<const void> keep = {}) = 0;
};

struct ServerOptions {
    int https_port = 8443;
    int http_port = 8080;
    std::string host = "0.0.0.0";
    fs::path client_dir = CLIENT_DIR;
    fs::path api_dir = API_DIR;
    fs::path help_dir = HELP_DIR;
    fs::path license_path = LICENSE_PATH;
    // The store of paired devices, not owned; none: a store in memory.
    remote_devices::DeviceStore* devices = nullptr;
    // Where the theme atlas and fonts, and the colour atlases, lie
    // (default: the toolkit's data folder and the resources folder).
    std::optional<fs::path> theme_dir;
    std::optional<fs::path> resources_dir;
    // For tests: the monotonic clock of the downloads, in seconds, and
    // the keepalive interval.
    std::function<double()> monotonic;
    double ping_interval_seconds = PING_INTERVAL_SECONDS;
    // How often offers that ran out are looked for.
    double download_sweep_seconds = DOWNLOAD_SWEEP_SECONDS;
};

// A port that cannot be opened: the system's error, what() naming the ports.
class PortError : public std::system_error {
public:
    using std::system_error::system_error;
};

class RemoteServer : public SessionServer {
public:
    using Options = ServerOptions;

    RemoteServer(remote_tls::TlsFiles tls_files, std::string token, Session& session, Options options = {});
    ~RemoteServer() override;
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // Opens both ports (port 0: any free one; https_port and http_port then
    // say which); throws PortError when a port cannot be opened,
    // std::system_error naming the file when the certificate chain cannot be
    // written, and remote_theme::ThemeError for a theme file that cannot be
    // read or is damaged, before any port opens.
    void start();
    // Tells every client why ("crash", "exit" or "off") after the texts
    // already queued for it (binary frames dropped), closes them, cuts
    // streamed downloads and closes both ports; waits at most
    // STOP_FLUSH_SECONDS for the clients.
    void stop(const std::string& reason = "off");

    void set_token(std::string token);
    // Closes the clients of a removed device with 4401 "device removed".
    void drop_device(const std::string& device_id);
    std::vector<std::shared_ptr<Client>> clients() const override;
    void broadcast(const Json& message) override;
    void broadcast_binary(const std::string& bytes);
    void broadcast_binary(const std::vector<std::shared_ptr<const std::string>>& frames) override;

    // The address under which the file can be fetched for DOWNLOAD_SECONDS;
    // `keep` is let go of when the offer expires or the server goes (a
    // download asked for while it stops is still answered).
    std::string offer_download(const fs::path& file_path, const std::string& name = "",
                               bool inline_ = false, std::shared_ptr<const void> keep = {}) override;
    // Forgets the offers that have run out (also every download_sweep_seconds).
    void expire_downloads();
    // The HTTPS address of this PC's primary interface.
    std::string https_url() const;
    // The certificate port's page with this server's fingerprint and address.
    std::string howto_page() const;
    // The connections of the HTTPS port (or of the certificate port) whose
    // peer is not welcomed yet: how many, and the bytes of their request
    // heads held; none while the server has not started.
    struct UnpairedCount {
        std::size_t connections = 0;
        std::size_t head_bytes = 0;
    };
    UnpairedCount unpaired(bool https) const;

    // The request hook: routing with the Host and Origin checks, pairing,
    // downloads and static files. Errors of a handler (an unreadable file, a
    // repeated field) escape as exceptions.
    Routed process_request(const remote_http::Request& request);
    std::optional<std::pair<std::string, std::string>> static_file(const std::string& path) const;
    // The bytes and content type of a regular file of a served type, judged on
    // what one open found; with `real_root`, only where the opened file
    // really lies inside that folder.
    static std::optional<std::pair<std::string, std::string>> read(const fs::path& file_path,
                                                                   const std::optional<fs::path>& real_root = {});

    const remote_tls::TlsFiles tls_files;
    // The server certificate's names and addresses, read when the server is made.
    const remote_tls::SubjectNames names;
    Session& session;
    int https_port;
    int http_port;
    const std::string host;
    const fs::path license_path;
    // URL prefix to the folder and its default file name.
    using Roots = std::vector<std::pair<std::string, std::pair<fs::path, std::string>>>;
    const Roots roots;
    // The URL paths of the files in the roots when the server was made (no
    // hidden name on the way, links only to files inside their root): the
    // only ones served from the roots.
    const std::set<std::string> served;
    std::map<std::string, std::string> theme_images;

private:
    friend class Network;
    static std::set<std::string> served_paths(const Roots& roots);
    // Whether a Host field's or an origin's authority names this server: the
    // HTTPS port and one of the names or addresses its certificate holds.
    bool names_this_server(const remote_http::Authority& authority) const;
    remote_http::Answer handle_pair(const remote_http::Request& request);
    remote_http::Answer handle_device(const remote_http::Request& request);
    Routed handle_download(const std::string& path);
    double now() const;
    // Queues the same bytes for every client; the writers that wait are woken
    // from a server thread, so the caller pays for one wake-up, not one per client.
    void queue_for_all(const std::vector<std::shared_ptr<const std::string>>& data, bool binary);
    void wake_writers(std::vector<std::shared_ptr<Client>> clients);
    void add_client(const std::shared_ptr<Client>& client);
    void remove_client(const std::shared_ptr<Client>& client);
    // Registers a streamed download; false (nothing registered) while stopping.
    bool begin_stream(const std::shared_ptr<detail::Cuttable>& stream);
    void end_stream(const std::shared_ptr<detail::Cuttable>& stream);

    struct Download {
        fs::path file_path;
        std::string name;
        bool inline_ = false;
        double expiry = 0;
        std::shared_ptr<const void> keep;
    };

    std::unique_ptr<remote_devices::DeviceStore> own_devices_;
    remote_devices::DeviceStore& devices_;
    const Options options_;

    mutable std::mutex token_lock_;
    std::string token_;

    mutable std::mutex lock_;
    std::set<std::shared_ptr<Client>> clients_;
    std::map<std::string, Download> downloads_;
    std::set<std::shared_ptr<detail::Cuttable>> streams_;
    bool stopping_ = false;

    std::unique_ptr<Network> network_;
};

} // namespace remote_server
