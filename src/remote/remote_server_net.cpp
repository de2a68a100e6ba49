// The network side of RemoteServer: Boost.Asio threads, the two listening
// ports, HTTPS requests, WebSocket connections and the certificate port.
#include "remote/remote_server.h"

#include "base/debug.h"
#include "remote/remote_theme.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace remote_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace rp = remote_protocol;
using tcp = net::ip::tcp;
using remote_http::Answer;
using remote_http::HeadStatus;
using remote_http::Request;

namespace {

// Body of the 500 answer when process_request() throws, whatever the exception was; the peer
// learns no details from it.
const char* const FAILED_TEXT = "Failed to open a WebSocket connection.\nSee server log for more information.\n";
constexpr const char* SERVER_NAME = "Ostrela";
// A streamed download gives up on a peer that takes no chunk for this long.
constexpr double CHUNK_TIMEOUT_SECONDS = 60;
// Bounds the TLS goodbye in HttpsConnection::shut(): a peer that never answers the close notice
// keeps its socket this much longer at most.
constexpr double SHUTDOWN_SECONDS = 5;
// All connections share these threads. File pieces of a download are read in a handler, so a slow
// disk holds up one of the four for that long.
constexpr std::size_t IO_THREADS = 4;
constexpr std::size_t LOG_TEXT_BYTES = 200;

std::chrono::steady_clock::duration seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

std::string peer_address(const tcp::socket& socket)
{
    // The overload with an error code is used because a peer can be gone before its address is
    // asked for; that gives "?" and no exception in the accept handler.
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return "?";
    // An IPv6 address gets no brackets here: ::1 with port 5000 becomes "::1:5000". address_of()
    // copes by cutting at the last colon, and returns "?" whole because it has none.
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

std::string clipped(std::string text)
{
    // A text of 250 bytes comes out as its first 200 plus three dots, 203 in all. The cut counts
    // bytes, not characters.
    if (text.size() > LOG_TEXT_BYTES)
        text = text.substr(0, LOG_TEXT_BYTES) + "...";
    return text;
}

// The cast lets the protocol's own close codes through, which Beast's enum doesn't name. A close
// frame has room for 123 bytes of text, so reasons have to stay short.
websocket::close_reason reason_of(int code, const std::string& text)
{
    return websocket::close_reason(static_cast<websocket::close_code>(code), text);
}

// Each connection not welcomed yet on either port takes a descriptor: the
// soft limit is raised towards what they and the program's own files need
// (as far as the hard limit lets it), so a crowd meets those bounds before
// the process runs out of descriptors.
void raise_descriptor_limit()
{
    constexpr rlim_t wanted = 2 * MAX_UNPAIRED_CONNECTIONS + 2048;
    rlimit limit{};
    // An unreadable limit or one already high enough is left alone, so a repeated start() never
    // lowers it.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    // Only the soft limit moves, up to the hard one at most: where the hard limit is below wanted,
    // the soft limit ends equal to it. A failed setrlimit leaves the old limit in force and the
    // server starts all the same.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

Answer with_server_field(Answer answer)
{
    answer.headers.emplace_back("Server", SERVER_NAME);
    return answer;
}

} // namespace

using Ticket = std::unique_ptr<remote_unpaired::Unpaired::Ticket>;

// `peer` as peer_address() gives it ("address:port"): the address.
std::string address_of(const std::string& peer) { return peer.substr(0, peer.rfind(':')); }

class Network;

// A request head read piece by piece until it is whole: then the owner's
// on_request has it. A refused head goes to the owner's refuse (the status
// and the text of the answer), one that is no HTTP to its drop. The owner
// is told the bytes held for it (held).
struct HeadBuffer {
    // Has one read out at a time: each handler either asks for the next piece or ends the reading.
    // It holds this and the stream by plain address, and both are members of the owner, so the
    // owner pointer captured beside them is what keeps them alive.
    template <class Stream, class Owner>
    void read(Stream& stream, std::shared_ptr<Owner> owner)
    {
        // Until a refusal, bytes go into the parser's own room. Afterwards they overwrite one
        // fixed buffer, so an oversized head takes no more memory however long it goes on.
        const std::span<char> room = refused ? std::span<char>(discard) : head.room();
        stream.async_read_some(net::buffer(room.data(), room.size()), [this, &stream, owner](beast::error_code ec,
                                                                                             std::size_t n) {
            // A failed read, which is also how a timeout or a cut shows up here, gets no answer.
            // The handler lets go of the owner, and the connection ends once nothing else holds
            // it.
            if (ec)
                return;
            if (refused) {
                if (!read_to_end(std::string_view(discard.data(), n))) {
                    read(stream, owner);
                    return;
                }
                answer_refused(*owner);
                return;
            }
            remote_http::HeadParse parsed = head.received(n);
            owner->held(head.held());
            switch (parsed.status) {
            case HeadStatus::incomplete: read(stream, owner); return;
            case HeadStatus::line_too_long:
            case HeadStatus::fields_too_large:
                // Has to be set before the next read(), which chooses its buffer by it.
                refused = parsed.status;
                discard.resize(DISCARD_PIECE_BYTES);
                owner->held(DISCARD_PIECE_BYTES);
                // Swapping in an empty HeadStream frees the bytes gathered so far. They are
                // searched once on the way out, since the blank line may already be among them and
                // no further piece would then come.
                if (!read_to_end(std::exchange(head, remote_http::HeadStream()).text())) {
                    read(stream, owner);
                    return;
                }
                answer_refused(*owner);
                return;
            case HeadStatus::bad_request: owner->refuse(400, parsed.refusal); return;
            case HeadStatus::bad: owner->drop(); return;
            case HeadStatus::complete: owner->on_request(std::move(parsed.request)); return;
            }
        });
    }
    // A refused head is read to its end (within a bound) before the answer,
    // so that the close does not meet unread bytes and reset the connection
    // before the peer has read the answer; its bytes are only looked at for
    // the blank line that ends it, never kept. Whether it has ended.
    bool read_to_end(std::string_view more)
    {
        discarded += more.size();
        std::string seen = tail;
        seen.append(more);
        // Three bytes are enough to find a blank line split between pieces. If one piece ends in
        // "\r\n\r" and the next is "\n", the kept tail and the new byte together make "\r\n\r\n".
        // The min() covers pieces shorter than three bytes.
        tail = seen.substr(seen.size() - std::min<std::size_t>(3, seen.size()));
        return seen.find("\r\n\r\n") != std::string::npos || discarded >= DISCARD_BYTES;
    }
    template <class Owner>
    void answer_refused(Owner& owner) const
    {
        // Needs refused to be set, as it is on both paths that lead here.
        if (*refused == HeadStatus::line_too_long)
            owner.refuse(414, "request line too long\n");
        else
            owner.refuse(431, "request header fields too large\n");
    }
    // The bound is 4 MiB, or 1024 full pieces; after that the answer goes out even though the head
    // has not ended.
    static constexpr std::size_t DISCARD_BYTES = 4u << 20;
    static constexpr std::size_t DISCARD_PIECE_BYTES = 4096;
    remote_http::HeadStream head;
    std::optional<HeadStatus> refused;
    std::string discard;  // a refused head's next piece
    // Counts the bytes that were in the parser at the refusal too, as read_to_end() is given those
    // first.
    std::size_t discarded = 0;
    std::string tail;  // the last bytes of a refused head read so far
};

// Accepts connections on one port, each on a strand of its own.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    using OnAccept = std::function<void(tcp::socket)>;

    // Binds and listens at once, so a bad address or a taken port throws from the constructor,
    // where Network::open_ports() can still undo its work. Nothing is accepted before run(). The
    // timer shares the acceptor's strand, so their handlers never overlap.
    Listener(net::io_context& ioc, const std::string& host, int port, OnAccept on_accept)
        : ioc_(ioc), acceptor_(net::make_strand(ioc)), retry_(acceptor_.get_executor()), on_accept_(std::move(on_accept))
    {
        const tcp::endpoint endpoint(net::ip::make_address(host), static_cast<unsigned short>(port));
        acceptor_.open(endpoint.protocol());
        // Lets a restarted server bind its port again while connections of the last run still
        // linger in TIME_WAIT.
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    // The port really bound, which differs from the one asked for when that was 0. The acceptor
    // must still be open, or local_endpoint() throws.
    int port() const { return acceptor_.local_endpoint().port(); }

    void run()
    {
        // Posted, so that the acceptor is touched on its strand. shared_from_this() needs an
        // owning pointer, which is why the constructor can't do this itself.
        net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
    }

    // Closes the listening socket and waits (briefly) until it is closed.
    void close()
    {
        // The promise is shared because the wait below can give up first; a handler that runs late
        // must still find it.
        auto done = std::make_shared<std::promise<void>>();
        auto closed = done->get_future();
        net::post(acceptor_.get_executor(), [self = shared_from_this(), done] {
            beast::error_code ec;
            self->acceptor_.close(ec);
            self->retry_.cancel();
            done->set_value();
        });
        // Blocks the caller until an io thread has run the handler. Called on the acceptor's own
        // strand, or with no thread running, it would sit out the full two seconds.
        closed.wait_for(std::chrono::seconds(2));
    }

private:
    void accept()
    {
        // The new socket gets its own strand, so handlers bound to one connection run one after
        // another although several threads serve the io_context. That is why the connection
        // classes need no locks for their members.
        acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            // Closing the acceptor ends the pending accept with an error. Without this check that
            // error would be taken for a passing one and start the retry timer.
            if (!self->acceptor_.is_open())
                return;
            if (!ec) {
                self->on_accept_(std::move(socket));
                self->accept();
                return;
            }
            // Out of descriptors and the like: try again a little later.
            self->retry_.expires_after(std::chrono::milliseconds(50));
            // The pause keeps a lasting error from spinning a thread. close() cancels the timer,
            // and the second look at the acceptor catches a wait that had already finished by
            // then.
            self->retry_.async_wait([self](beast::error_code wait) {
                if (!wait && self->acceptor_.is_open())
                    self->accept();
            });
        });
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    OnAccept on_accept_;
};

// The server's threads and ports.
class Network {
public:
    // The work guard keeps run() from returning in a thread when no handler is waiting. The sweep
    // timer is armed before the threads exist, so nothing competes for it here.
    explicit Network(RemoteServer& s) : server(s), work_(net::make_work_guard(ioc))
    {
        arm_sweep();
        for (std::size_t i = 0; i < IO_THREADS; ++i)
            threads_.emplace_back([this] { ioc.run(); });
    }

    ~Network()
    {
        {
            // The gate is closed before anything is taken down. Clients hold a share of it and can
            // outlive this object, so it can't simply be a member that dies with it.
            std::unique_lock closing(gate->lock);
            gate->open = false;
        }
        // Has to come while the threads still run, because Listener::close() waits for a handler
        // that one of them must execute.
        close_ports();
        work_.reset();
        // Returns the threads without waiting for open connections; handlers not run by then are
        // dropped with the io_context. The joins must follow before any member goes, since
        // handlers use this object by plain reference.
        ioc.stop();
        for (auto& t : threads_)
            t.join();
    }

    void open_ports(std::shared_ptr<net::ssl::context> context);
    // Can be called again at no cost: an empty pointer is skipped. Connections already accepted
    // are not touched, only the listening ends.
    void close_ports()
    {
        if (https_) {
            https_->close();
            https_.reset();
        }
        if (http_) {
            http_->close();
            http_.reset();
        }
    }

    // What the connections need of the server's private parts.
    remote_devices::DeviceStore& devices() { return server.devices_; }
    void add_client(const std::shared_ptr<Client>& c) { server.add_client(c); }
    void remove_client(const std::shared_ptr<Client>& c) { server.remove_client(c); }
    bool begin_stream(const std::shared_ptr<detail::Cuttable>& s) { return server.begin_stream(s); }
    void end_stream(const std::shared_ptr<detail::Cuttable>& s) { server.end_stream(s); }
    double ping_interval() const { return server.options_.ping_interval_seconds; }

    RemoteServer& server;
    net::io_context ioc;
    std::shared_ptr<detail::Gate> gate = std::make_shared<detail::Gate>();
    // the connections of each port whose peer is not welcomed yet
    std::shared_ptr<remote_unpaired::Unpaired> https_unpaired =
        std::make_shared<remote_unpaired::Unpaired>(MAX_UNPAIRED_CONNECTIONS, MAX_UNPAIRED_PER_ADDRESS);
    std::shared_ptr<remote_unpaired::Unpaired> http_unpaired =
        std::make_shared<remote_unpaired::Unpaired>(MAX_UNPAIRED_CONNECTIONS, MAX_UNPAIRED_PER_ADDRESS);

private:
    // Offers that ran out go (with the files they keep) even when nobody asks again.
    void arm_sweep()
    {
        // Each pass arms the next one when it is done, so two never overlap and the real gap is
        // the interval plus the time the pass took.
        sweep_.expires_after(std::chrono::duration_cast<net::steady_timer::duration>(
            std::chrono::duration<double>(server.options_.download_sweep_seconds)));
        sweep_.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            server.expire_downloads();
            arm_sweep();
        });
    }

    net::executor_work_guard<net::io_context::executor_type> work_;
    net::steady_timer sweep_{ioc};
    std::vector<std::thread> threads_;
    std::shared_ptr<Listener> https_;
    std::shared_ptr<Listener> http_;
};

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One accepted WebSocket connection, from its hello to its end.
class WsConnection : public detail::ClientLink,
                     public detail::Cuttable,
                     public std::enable_shared_from_this<WsConnection> {
public:
    // `unpaired` is the place its request held, kept at its age until the welcome.
    WsConnection(Network& network, TlsStream&& stream, std::shared_ptr<net::ssl::context> context, Request request,
                 std::string address, Ticket unpaired)
        : network_(network), session_(network.server.session), context_(std::move(context)), ws_(std::move(stream)),
          request_(std::move(request)), address_(std::move(address)), hello_timer_(ws_.get_executor()),
          unpaired_(std::move(unpaired))
    {
    }

    // Separate from the constructor because weak_from_this() and shared_from_this() work only once
    // a shared_ptr owns the object.
    void accept()
    {
        // The WebSocket stream keeps its own timeouts from here on. A deadline left on the TCP
        // stream below would cut a healthy connection.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        // Beast applies this one to the opening handshake and to the closing one alike.
        timeouts.handshake_timeout = seconds(CLOSE_TIMEOUT_SECONDS);
        // Beast pings after half the idle timeout without traffic, so doubling gives one ping per
        // interval. With an interval of 20 s a silent peer is pinged after 20 s and dropped after
        // 40 s.
        timeouts.idle_timeout = seconds(2 * network_.ping_interval());
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, SERVER_NAME); }));
        // until its welcome a peer may send a hello and nothing else: a longer message closes it unread
        ws_.read_message_max(MAX_HELLO_BYTES);
        // The place in the table so far pointed at the HttpsConnection, which has given its stream
        // away; a cut must now reach this object. The head is parsed and gone, so no bytes are
        // held for it any more.
        unpaired_->pass_to(weak_from_this());
        unpaired_->hold(0);
        upgrade_.method_string(request_.method);
        upgrade_.target(request_.target);
        // The head was read by HeadBuffer, so it is rebuilt as a Beast request for the handshake.
        // Anything but HTTP/1.1 is passed as 1.0, which Beast doesn't upgrade.
        upgrade_.version(request_.version == "HTTP/1.1" ? 11 : 10);
        // insert() keeps repeated fields as they came, where set() would leave the last one only.
        for (const auto& [name, value] : request_.fields)
            upgrade_.insert(name, value);
        ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    void write_queued() override
    {
        // May be called from any thread: posting moves the work to the connection's strand, where
        // the stream and writing_ are used.
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }

    // A connection not welcomed yet that the newer ones cut off.
    void cut() override
    {
        // Closes the socket without a close frame. Pending operations then fail, and their
        // handlers let go of the last references to this object.
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

    void close_now(int code, std::string reason) override
    {
        net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
            self->ws_.async_close(reason_of(code, reason),
                                  [self](beast::error_code) {});
        });
    }

private:
    void on_accept(beast::error_code ec)
    {
        // A failed handshake needs no leave(): there is no client yet and the session has heard
        // nothing. Destroying the object closes the socket and gives up its place.
        if (ec)
            return;
        client_ = std::make_shared<Client>(address_, weak_from_this(), network_.gate);
        hello_timer_.expires_after(std::chrono::seconds(rp::HELLO_TIMEOUT_SECONDS));
        hello_timer_.async_wait([self = shared_from_this()](beast::error_code wait) {
            // Cancelling can't call back a handler that is already queued, so the flag decides
            // whether a hello came in time. In the opposite case hello_timed_out_ makes on_hello()
            // ignore whatever the read still brings.
            if (wait || self->first_received_)
                return;
            self->hello_timed_out_ = true;
            self->ws_.async_close(reason_of(rp::CLOSE_HELLO_TIMEOUT, "no hello"), [self](beast::error_code) {});
        });
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_hello(e); });
    }

    void on_hello(beast::error_code ec)
    {
        first_received_ = true;
        hello_timer_.cancel();
        if (hello_timed_out_ || ec)
            return;
        // Stays null for a binary message, for text that doesn't decode and for text nested too
        // deeply. negotiate() gets the null and decides, so these cases share one way out.
        Json hello = nullptr;
        if (ws_.got_text()) {
            try {
                if (auto message = rp::decode(beast::buffers_to_string(buffer_.data())))
                    hello = std::move(*message);
            } catch (const rp::NestingTooDeep&) {
                // no hello
            }
        }
        // Each read appends to the buffer; without this the hello would stand in front of the next
        // message.
        buffer_.consume(buffer_.size());

        Json device = nullptr;
        std::optional<remote_devices::Device> found;
        try {
            // A credential in the hello wins over the cookie of the upgrade request. With neither,
            // the device store isn't asked and negotiate() is given a null device.
            auto credential = rp::hello_credential(hello);
            if (!credential)
                credential = cookie_credential(request_);
            if (credential)
                found = network_.devices().authenticate(*credential);
            if (found)
                device = {{"id", found->id}, {"name", found->name}};
            rp::Negotiation negotiation =
                rp::negotiate(hello, device, session_.server_version(), session_.capabilities(), session_.layout());
            if (!negotiation.welcome) {
                debug::debug_print("Remote client " + address_ + " refused: " + std::to_string(negotiation.close_code));
                ws_.async_close(reason_of(negotiation.close_code, "refused"),
                                [self = shared_from_this()](beast::error_code) {});
                return;
            }
            client_->welcome = *negotiation.welcome;
            client_->device = found;
        } catch (const std::exception&) {
            // A repeated Cookie field or a session without a layout: no welcome.
            ws_.async_close(websocket::close_reason(websocket::close_code::internal_error),
                            [self = shared_from_this()](beast::error_code) {});
            return;
        }
        // The welcome is certain now: the place in the table goes back for other newcomers, and
        // only from here may messages be larger than a hello.
        unpaired_.reset();
        ws_.read_message_max(MAX_MESSAGE_BYTES);
        client_->start_writer();
        // Queued before add_client(), so that whatever is sent by way of the client list comes
        // after the welcome.
        client_->send(client_->welcome);
        network_.add_client(client_);
        debug::debug_print("Remote client " + address_ + " connected: "
                           + clipped(hello.contains("client") ? rp::text_form(hello["client"]) : std::string("None")));
        try {
            session_.client_joined(client_);
        } catch (const std::exception&) {
            // The client is already listed by now, so it has to be taken out again. The earlier
            // failures in this method come before add_client() and only close the socket.
            leave();
            return;
        }
        read_next();
    }

    void read_next()
    {
        // The next read starts only after the last message was handled, so commands reach the
        // session in the order they arrived.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        if (ec) {
            leave();
            return;
        }
        try {
            // An exception out of the session or the decoding ends this one connection and doesn't
            // escape into the io thread, where it would end the process.
            handle_message();
        } catch (const std::exception&) {
            leave();
            return;
        }
        read_next();
    }

    void handle_message()
    {
        const bool text = ws_.got_text();
        std::string data = beast::buffers_to_string(buffer_.data());
        // Done before any return below, so that an ignored binary message doesn't stay in the
        // buffer. The text was copied out just before.
        buffer_.consume(buffer_.size());
        if (!text)
            return;
        std::optional<Json> message;
        try {
            message = rp::decode(data);
        } catch (const rp::NestingTooDeep& e) {
            // The sender gets an error only if the id could still be made out; otherwise there is
            // nothing to tie an answer to, and the message is dropped with the connection kept.
            if (e.command_id)
                client_->send(rp::make_error(*e.command_id, "bad_args", e.what()));
            return;
        }
        // Undecodable text and other kinds are passed over in silence. A cmd is always answered
        // when malformed: {"kind":"cmd","name":"x"} gets bad_args with a null id.
        if (!message || (*message)["kind"] != "cmd")
            return;
        const auto id = message->find("id");
        const auto name = message->find("name");
        if (id == message->end() || name == message->end() || !name->is_string()) {
            client_->send(rp::make_error(id == message->end() ? Json(nullptr) : *id, "bad_args", "cmd needs id and name"));
            return;
        }
        session_.command(client_, *message);
    }

    // However the connection ended: unlisted, closed, and the session told.
    void leave()
    {
        // The session must hear of the departure once, however many paths end here. The flag is
        // set before the calls below, so a call back into this method does nothing.
        if (left_)
            return;
        left_ = true;
        network_.remove_client(client_);
        client_->close();
        try {
            session_.client_left(client_);
        } catch (const std::exception&) {
        }
        debug::debug_print("Remote client " + address_ + " gone");
    }

    void write_next()
    {
        // Sends one item and comes back from the write handler for the next, since Beast allows
        // one write at a time. An empty queue ends the chain until write_queued() starts it again.
        std::optional<Client::Item> item = client_->take_next();
        if (!item)
            return;
        // Nothing is written after a close, so the chain ends here and writer_ended() is told once
        // the closing handshake is over or has failed.
        if (item->close) {
            ws_.async_close(reason_of(item->code, item->reason),
                            [self = shared_from_this()](beast::error_code) { self->client_->writer_ended(); });
            return;
        }
        // The write uses these bytes until its handler runs, so a member holds them. They can be
        // shared with other clients, which is why only the last holder trims.
        writing_ = std::move(item->data);
        ws_.binary(item->binary);
        ws_.async_write(net::buffer(*writing_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // The last holder of a large message lets it go and hands the
            // allocator's free pages back: glibc keeps what a long listing's
            // tree and text took in its arenas otherwise.
            const bool large = self->writing_->size() >= TRIM_AFTER_BYTES && self->writing_.use_count() == 1;
            self->writing_.reset();
            if (large)
                ::malloc_trim(0);
            if (ec) {
                // A failed send ends the connection, so the reading side cleans up.
                self->client_->writer_ended();
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
                return;
            }
            self->write_next();
        });
    }

    Network& network_;
    Session& session_;
    // Declared ahead of the stream so that it is destroyed after it. A restart makes a new
    // context, and connections from before keep the one they began with.
    std::shared_ptr<net::ssl::context> context_;
    websocket::stream<TlsStream> ws_;
    Request request_;
    http::request<http::empty_body> upgrade_;
    const std::string address_;
    net::steady_timer hello_timer_;
    beast::flat_buffer buffer_;
    // Null until the handshake is done; leave() and write_next() are reached only after that.
    std::shared_ptr<Client> client_;
    std::shared_ptr<const std::string> writing_;
    Ticket unpaired_;
    bool first_received_ = false;
    bool hello_timed_out_ = false;
    bool left_ = false;
};

// One connection on the HTTPS port until its answer, its stream or its upgrade.
class HttpsConnection : public detail::Cuttable, public std::enable_shared_from_this<HttpsConnection> {
public:
    HttpsConnection(Network& network, tcp::socket&& socket, std::shared_ptr<net::ssl::context> context)
        : network_(network), address_(peer_address(socket)), context_(std::move(context)), socket_(std::move(socket)),
          open_timer_(socket_.get_executor()), chunk_timer_(socket_.get_executor())
    {
    }

    // The TLS stream is made when the peer's first bytes are there: one that
    // sends nothing holds no TLS buffers (tens of kilobytes), only its socket.
    void start()
    {
        // Enters the connection among the unwelcomed ones by its address without the port, so
        // several connections from one host count together.
        unpaired_ = network_.https_unpaired->admit(address_of(address_), weak_from_this());
        const auto opened = std::chrono::steady_clock::now();
        open_timer_.expires_after(seconds(OPEN_TIMEOUT_SECONDS));
        open_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            // Closing the socket ends the wait below with an error. Once the stream exists it has
            // its own deadline, and socket_ has been moved from.
            if (!ec && !self->stream_)
                self->socket_.close(ec);
        });
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), opened](beast::error_code ec) {
            self->open_timer_.cancel();
            if (ec || !self->socket_.is_open())
                return;
            TlsStream& stream = self->stream_.emplace(std::move(self->socket_), *self->context_);
            // The deadline counts from the accept, not from the first byte, and covers the
            // handshake and the head together. With 10 s allowed, a peer that waits 4 s to speak
            // has 6 s left for both.
            beast::get_lowest_layer(stream).expires_at(opened + seconds(OPEN_TIMEOUT_SECONDS));
            stream.async_handshake(net::ssl::stream_base::server, [self](beast::error_code e) {
                if (!e)
                    self->read_head();
            });
        });
    }

    void cut() override
    {
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            // The socket lives in one of two places, depending on whether the first bytes have
            // come; only the posted handler, on the strand, can tell which.
            if (self->stream_)
                beast::get_lowest_layer(*self->stream_).close();
            else
                self->socket_.close(ignored);
        });
    }

private:
    void read_head() { head_.read(*stream_, shared_from_this()); }

public:
    // for HeadBuffer
    void refuse(int status, std::string_view text) { answer(remote_http::plain_text(status, text)); }
    void drop() { shut(); }
    void held(std::size_t bytes) { unpaired_->hold(bytes); }

    void on_request(Request request)
    {
        Routed routed;
        try {
            // An exception becomes a 500 here, while the stream is still in hand to carry an
            // answer. The request is moved away only in the last branch, after routing has read
            // it.
            routed = network_.server.process_request(request);
        } catch (const std::exception&) {
            answer(remote_http::plain_text(500, FAILED_TEXT));
            return;
        }
        if (std::holds_alternative<Answer>(routed)) {
            answer(std::get<Answer>(std::move(routed)));
        } else if (std::holds_alternative<StreamPlan>(routed)) {
            stream_file(std::get<StreamPlan>(std::move(routed)));
        } else {
            beast::get_lowest_layer(*stream_).expires_never();
            // The new object takes the stream and the place in the table with it, so the upgrade
            // doesn't count as a fresh arrival. Nothing of this connection may use the stream
            // afterwards.
            auto socket = std::make_shared<WsConnection>(network_, std::move(*stream_), context_, std::move(request),
                                                         address_, std::move(unpaired_));
            stream_.reset();  // a cut meanwhile finds nothing of it here
            socket->accept();
        }
    }

private:
    void answer(Answer a)
    {
        // The write reads from out_ until its handler runs, so the text has to live in a member.
        // The deadline is set anew, as reading the head may have used up most of the old one.
        out_ = remote_http::serialize(with_server_field(std::move(a)));
        beast::get_lowest_layer(*stream_).expires_after(seconds(OPEN_TIMEOUT_SECONDS));
        net::async_write(*stream_, net::buffer(out_), [self = shared_from_this()](beast::error_code, std::size_t) {
            self->shut();
        });
    }

    void shut()
    {
        // Also ends connections that got no answer, through drop(). The socket is closed whether
        // the peer answers the TLS goodbye or lets the time run out.
        beast::get_lowest_layer(*stream_).expires_after(seconds(SHUTDOWN_SECONDS));
        stream_->async_shutdown([self = shared_from_this()](beast::error_code) {
            beast::get_lowest_layer(*self->stream_).close();
        });
    }

    void stream_file(StreamPlan plan)
    {
        // Registered before anything is sent, so that stop() can find the stream and cut it. From
        // here on the ways out go through end_stream(), which takes it off the list again.
        if (!network_.begin_stream(shared_from_this())) {
            answer(remote_http::plain_text(503, "shutting down\n"));
            return;
        }
        // an offered download, whose name only a paired device was given
        unpaired_.reset();
        plan_ = std::move(plan);
        sent_ = 0;
        out_ = remote_http::serialize(Answer{200, "OK", plan_.headers, ""});
        // One timer for each chunk rather than the stream's own for each TLS
        // record it writes.
        beast::get_lowest_layer(*stream_).expires_never();
        arm_chunk_timer();
        net::async_write(*stream_, net::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                self->end_stream();
            else
                self->next_chunk();
        });
    }

    // The next piece from the open file; a file that ends early or cannot
    // be read cuts the answer short.
    void next_chunk()
    {
        // one buffer for every piece: a new one each time would leave its
        // megabyte in the allocator of each server thread that read one
        file_chunk_.resize(STREAM_CHUNK_BYTES);
        // Stays 0 if the read is refused, which then ends the stream like an early end of file.
        // The headers are already out by then, so no error status can be sent.
        std::size_t got = 0;
        try {
            got = plan_.file->read_into(sent_, file_chunk_.data(), file_chunk_.size());
        } catch (const file_access::Refused&) {
        }
        if (got == 0) {
            end_stream();
            return;
        }
        // The offset of the next read. With pieces of 4 bytes and a file of 10, the reads start at
        // 0, 4 and 8; the last brings 2, sent_ equals the size and the stream ends.
        sent_ += got;
        arm_chunk_timer();
        net::async_write(*stream_, net::buffer(file_chunk_.data(), got),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec || self->sent_ == self->plan_.size)
                                 self->end_stream();
                             else
                                 self->next_chunk();
                         });
    }

    // A peer that takes no chunk for CHUNK_TIMEOUT_SECONDS is cut off.
    void arm_chunk_timer()
    {
        // Setting a new expiry cancels the wait before it, whose handler sees an error and does
        // nothing, so one deadline counts at a time. When it does run out, closing the stream
        // fails the pending write, and that leads to end_stream().
        chunk_timer_.expires_after(seconds(CHUNK_TIMEOUT_SECONDS));
        chunk_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                beast::get_lowest_layer(*self->stream_).close();
        });
    }

    void end_stream()
    {
        // Stopped first, because shut() has a deadline of its own. The file and the buffer are let
        // go before the TLS goodbye, which can take seconds and needs neither.
        chunk_timer_.cancel();
        network_.end_stream(shared_from_this());
        plan_.file.reset();
        file_chunk_ = std::string();
        shut();
    }

    Network& network_;
    const std::string address_;
    std::shared_ptr<net::ssl::context> context_;
    tcp::socket socket_;  // until the TLS stream takes it
    net::steady_timer open_timer_;
    std::optional<TlsStream> stream_;
    HeadBuffer head_;
    std::string out_;
    StreamPlan plan_;
    std::uint64_t sent_ = 0;
    std::string file_chunk_;
    net::steady_timer chunk_timer_;
    Ticket unpaired_;
};

// One request on the plain-HTTP certificate port.
class CertConnection : public detail::Cuttable, public std::enable_shared_from_this<CertConnection> {
public:
    CertConnection(Network& network, tcp::socket&& socket) : network_(network), stream_(std::move(socket)) {}

    void start()
    {
        unpaired_ = network_.http_unpaired->admit(address_of(peer_address(stream_.socket())), weak_from_this());
        // The one deadline of this connection: nothing renews it, so it covers both reading the
        // head and writing the reply.
        stream_.expires_after(seconds(OPEN_TIMEOUT_SECONDS));
        read_head();
    }

    void cut() override
    {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
    }

private:
    void read_head() { head_.read(stream_, shared_from_this()); }

public:
    // for HeadBuffer
    void refuse(int status, std::string_view text) { reply(status, {{"Content-Type", "text/plain"}}, std::string(text)); }
    void drop() { close(); }
    void held(std::size_t bytes) { unpaired_->hold(bytes); }

    void on_request(const Request& request)
    {
        // Anything but GET is turned away, HEAD included, before the path is looked at.
        if (request.method != "GET") {
            reply(501, {{"Content-Type", "text/plain"}}, "unsupported method\n");
            return;
        }
        const std::string& target = request.target;
        // The query is ignored: "/ca.crt?x=1" asks for "/ca.crt". Without a question mark find()
        // gives npos and the whole target is the path.
        const std::string path = target.substr(0, target.find('?'));
        RemoteServer& server = network_.server;
        if (path == "/ca.crt") {
            std::string der;
            try {
                der = remote_tls::ca_certificate_der(server.tls_files);
            } catch (const std::exception&) {
                close();  // this request ends without an answer
                return;
            }
            reply(200,
                  {{"Content-Type", "application/x-x509-ca-cert"},
                   {"Content-Disposition", "attachment; filename=\"ostrela-ca.crt\""}},
                  std::move(der));
        } else if (path == "/") {
            reply(200, {{"Content-Type", "text/html; charset=utf-8"}}, server.howto_page());
        } else {
            reply(404, {{"Content-Type", "text/plain"}}, "not found\n");
        }
    }

private:
    void reply(int status, remote_http::Fields fields, std::string body)
    {
        Answer a;
        a.status = status;
        a.reason = remote_http::reason_phrase(status);
        a.headers = {{"Server", SERVER_NAME},
                     {"Date", remote_http::http_date(std::chrono::system_clock::now())},
                     {"Connection", "close"}};
        a.headers.insert(a.headers.end(), fields.begin(), fields.end());
        // The length is taken before the body is moved into the answer on the next line; the other
        // way round it would no longer be the body's.
        a.headers.emplace_back("Content-Length", std::to_string(body.size()));
        a.body = std::move(body);
        out_ = remote_http::serialize(a);
        net::async_write(stream_, net::buffer(out_),
                         [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
    }

    void close()
    {
        beast::error_code ignored;
        // Ends the sending side first, so the peer sees a clean end after the last byte. An error
        // here means the peer is already gone and changes nothing.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    Network& network_;
    beast::tcp_stream stream_;
    HeadBuffer head_;
    std::string out_;
    Ticket unpaired_;
};

void Network::open_ports(std::shared_ptr<net::ssl::context> context)
{
    // The old listeners must let go before the new ones bind, as a restart asks for the same
    // ports.
    close_ports();
    auto https = std::make_shared<Listener>(ioc, server.host, server.https_port, [this, context](tcp::socket socket) {
        std::make_shared<HttpsConnection>(*this, std::move(socket), context)->start();
    });
    std::shared_ptr<Listener> http;
    try {
        http = std::make_shared<Listener>(ioc, server.host, server.http_port, [this](tcp::socket socket) {
            std::make_shared<CertConnection>(*this, std::move(socket))->start();
        });
    } catch (...) {
        // Both ports open or neither does: if the second can't be bound, the first is closed and
        // the caller gets the original exception.
        https->close();
        throw;
    }
    // Written back only when both are bound. A port given as 0 is replaced by the one the system
    // chose, and a later start() asks for that same number.
    server.https_port = https->port();
    server.http_port = http->port();
    https_ = std::move(https);
    http_ = std::move(http);
    // Accepting starts last, when the ports and listeners are in place. Peers that connect a
    // little earlier wait in the listen queue.
    https_->run();
    http_->run();
}

// Without a device store in the options the server makes and owns one; a store passed in is only
// referred to and must outlive the server. Members are initialised in the order the class declares
// them, so options_, which moves from options, must be declared after those that read it.
RemoteServer::RemoteServer(remote_tls::TlsFiles files, std::string token, Session& session_, Options options)
    : tls_files(std::move(files)), names(remote_tls::server_names(tls_files)), session(session_),
      https_port(options.https_port), http_port(options.http_port), host(options.host),
      license_path(options.license_path),
      roots{{"/api/", {options.api_dir, "protocol.md"}},
            {"/help/", {options.help_dir, "index.html"}},
            {"/", {options.client_dir, "index.html"}}},
      served(served_paths(roots)),
      own_devices_(options.devices ? nullptr : std::make_unique<remote_devices::DeviceStore>()),
      devices_(options.devices ? *options.devices : *own_devices_), options_(std::move(options)),
      token_(std::move(token))
{
}

// Defined here because destroying network_ needs the complete Network class, which exists in this
// source only. That destruction closes the ports and joins the threads.
RemoteServer::~RemoteServer() = default;

RemoteServer::UnpairedCount RemoteServer::unpaired(bool https) const
{
    // Before the first start() there are no tables to ask. After stop() they still exist, so
    // connections that are ending can still be counted.
    if (!network_)
        return {};
    const remote_unpaired::Unpaired& table = https ? *network_->https_unpaired : *network_->http_unpaired;
    return {table.count(), table.held_bytes()};
}

void RemoteServer::wake_writers(std::vector<std::shared_ptr<Client>> idle)
{
    if (idle.empty())
        return;
    // With no io threads yet the writers are woken on the caller's thread. Otherwise one posted
    // handler wakes them all, and the caller doesn't wait for it.
    if (!network_) {
        for (const auto& client : idle)
            client->wake_writer();
        return;
    }
    net::post(network_->ioc, [idle = std::move(idle)] {
        for (const auto& client : idle)
            client->wake_writer();
    });
}

void RemoteServer::start()
{
    debug::debug_print("Starting remote server on " + std::to_string(https_port) + "/" + std::to_string(http_port));
    {
        std::lock_guard guard(lock_);
        stopping_ = false;
    }
    std::map<std::string, std::string> images = remote_theme::theme_images(options_.theme_dir);
    // merge() leaves existing keys alone, so where both sets have the same name the image from
    // theme_dir wins.
    images.merge(remote_theme::color_images(options_.resources_dir));
    theme_images = std::move(images);
    // Made anew at each start, so changed certificate files take effect after a stop and a start.
    // A failure here is outside the try below and is not reported as a port error.
    auto context = std::make_shared<net::ssl::context>(remote_tls::server_ssl_context(tls_files));
    raise_descriptor_limit();
    // The threads outlive stop(), so a second start() finds them running and only opens ports.
    if (!network_)
        network_ = std::make_unique<Network>(*this);
    try {
        network_->open_ports(std::move(context));
    } catch (const boost::system::system_error& e) {
        // The message can name the ports asked for, as open_ports() changes them only on success.
        throw PortError(e.code().value(), std::generic_category(),
                        "cannot open port " + std::to_string(https_port) + " or " + std::to_string(http_port) +
                            " on " + host);
    }
}

// Clients are served first, then downloads are cut, then the ports close. The io threads must run
// throughout, since the last messages and the closes are written by them; they stay up afterwards.
void RemoteServer::stop(const std::string& reason)
{
    debug::debug_print("Halting remote server (" + reason + ")");
    const Json last = rp::make_shutdown(reason);
    const std::vector<std::shared_ptr<Client>> listed = clients();
    const int code = reason == "crash" ? rp::CLOSE_CRASH : rp::CLOSE_GOING_AWAY;
    // what was queued for a client before, an answer above all, goes first
    for (const auto& client : listed)
        client->close_after_texts(code, CLOSE_TEXTS.at(reason), last);
    // One deadline for all clients, not one each: if the first uses up two of three seconds, the
    // rest share the last one. All were told to close before the first wait, so they flush side by
    // side.
    const auto deadline = std::chrono::steady_clock::now() + seconds(STOP_FLUSH_SECONDS);
    for (const auto& client : listed)
        client->wait_closed(std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
    std::vector<std::shared_ptr<detail::Cuttable>> streams;
    {
        std::lock_guard guard(lock_);
        // Set under the same lock as the copy, so that no stream is entered between the two. The
        // cuts follow outside the lock, because a stream that ends has to take itself off the
        // list.
        stopping_ = true;
        streams.assign(streams_.begin(), streams_.end());
    }
    for (const auto& stream : streams)
        stream->cut();
    if (network_)
        network_->close_ports();
}

} // namespace remote_server
