/*
 * Serves blocks of I/Q samples to WebSocket clients on 127.0.0.1. One thread accepts clients and a
 * second pumps blocks from the shared DataQueue to the connections. Each connection has its own
 * io_context, thread and bounded queue, so a slow client loses its own blocks and holds up nobody
 * else. A client passes from HTTP request through handshake to a text greeting, then gets binary
 * blocks, with a text message before the first one and wherever rate or frequency changes. The
 * caller's DataQueue must outlive the server, until halt_server has returned.
 */
#include "radio/data_server.h"

#include "base/debug.h"
#include "base/json_writer.h"
#include "os/osapi_user_agent.h"
#include "radio/radio_queue.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace data_server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

// Bounds the reading of the HTTP request and, separately, the WebSocket handshake.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// how long a halt waits for a client to answer its close frame
constexpr auto kCloseTimeout = std::chrono::milliseconds(250);
const char* const kDropName = "queue_server_client";

// The cast is needed because a floating-point duration does not convert to the clock's integer
// ticks by itself; fractions of a tick are cut off.
std::chrono::steady_clock::duration seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

int status_of(const Request& request, int port)
{
    if (!websocket::is_upgrade(request))
        return 400;
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
        const std::string value(origin->value());
        const std::string suffix = ":" + std::to_string(port);
        if (value != "http://127.0.0.1" + suffix && value != "http://localhost" + suffix)
            return 403;
    }
    return 101;
}

// One client. Its handlers run on its own thread, so most of its state needs no lock; other
// threads reach it through posted handlers, the locked blocks_ and the atomic done_. The socket
// moves from socket_ to stream_ to ws_ as the connection advances.
class Connection {
public:
    explicit Connection(int port) : port_(port) {}
    // A std::thread destroyed while joinable terminates the program, hence the join. It blocks
    // until the connection's run has ended.
    ~Connection()
    {
        if (thread_.joinable())
            thread_.join();
    }

    net::io_context& context() { return ioc_; }
    // True once the thread has left its event loop. The thread may still be joinable then, but a
    // join returns almost at once.
    bool done() const { return done_; }

    void begin(tcp::socket socket)
    {
        socket_.emplace(std::move(socket));
        // read_request must queue its read before run, which would otherwise return at once for
        // want of work. An exception leaving a thread would terminate the program, so it is caught
        // here, and done_ is set on either way out.
        thread_ = std::thread([this] {
            try {
                read_request();
                ioc_.run();
            } catch (const std::exception& e) {
                debug::debug_print(std::string("I/Q server: connection ended: ") + e.what());
            }
            done_ = true;
        });
    }

    // From the pump thread: one more block for this connection.
    void offer(const Entry& entry)
    {
        {
            std::lock_guard g(mutex_);
            // A full queue drops the new block and keeps the older ones, so what the client gets
            // stays in order, with a gap.
            if (blocks_.size() >= std::size_t(MAX_QUEUED_BLOCKS)) {
                radio_queue::count_drop(kDropName);
                return;
            }
            blocks_.push_back(entry);
        }
        // next_write uses state of the connection's thread, so it is posted there. If a message is
        // still being sent, the call does nothing and the end of that send picks up the block.
        net::post(ioc_, [this] { next_write(); });
    }

    // Asks for an orderly end and returns at once. Before the handshake is complete the socket is
    // simply cut; an idle connection gets its close frame now; during a send, the send's
    // completion runs next_write, which closes once it finds nothing to send.
    void halt()
    {
        net::post(ioc_, [this] {
            halting_ = true;
            {
                std::lock_guard g(mutex_);
                blocks_.clear();
            }
            // Leaves the message being sent untouched, since that one lives in current_.
            out_.clear();
            if (!open_)
                cut();
            else if (!writing_)
                close();
        });
    }

    // Ends the connection's thread at once (a halt that took too long).
    void stop()
    {
        // May be called from another thread. Handlers still waiting are not run, so no close frame
        // goes out; the join waits for a handler that is already running.
        ioc_.stop();
        if (thread_.joinable())
            thread_.join();
        done_ = true;
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void read_request()
    {
        stream_.emplace(std::move(*socket_));
        socket_.reset();
        beast::error_code ec;
        // Asked for with an error code because the client may have gone already; the address only
        // serves the debug output.
        const auto remote = stream_->socket().remote_endpoint(ec);
        address_ = ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
        // A client that sends no complete request in time makes the read fail, which cuts the
        // connection.
        stream_->expires_after(kRequestTimeout);
        http::async_read(*stream_, buffer_, request_, [this](beast::error_code e, std::size_t) {
            if (e) {
                cut();
                return;
            }
            on_request();
        });
    }

    void on_request()
    {
        const int status = halting_ ? 503 : status_of(request_, port_);
        if (status != 101) {
            // Shared with the completion handler so that the response outlives this function until
            // the write is done.
            auto response = std::make_shared<http::response<http::string_body>>(http::status(status), request_.version());
            response->set(http::field::server, "Ostrela");
            response->set(http::field::content_type, "text/plain");
            response->body() = status == 403 ? "Forbidden\n" : status == 400 ? "WebSocket upgrade expected\n" : "";
            response->keep_alive(false);
            // Sets Content-Length from the body, so it has to follow the body's assignment.
            response->prepare_payload();
            http::async_write(*stream_, *response, [this, response](beast::error_code, std::size_t) { cut(); });
            return;
        }
        // The WebSocket stream keeps its own timeouts; the deadline set for the request would
        // otherwise end the connection later.
        stream_->expires_never();
        ws_.emplace(std::move(*stream_));
        stream_.reset();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kRequestTimeout;
        // A client may listen for any length of time without sending a thing, so silence must not
        // end the connection.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_->set_option(timeouts);
        ws_->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "Ostrela"); }));
        // A longer message makes the read fail, and read_control then cuts the connection.
        ws_->read_message_max(MAX_CLIENT_MESSAGE);
        // The upgrade request has already been taken off the socket, so it is handed over instead
        // of being read again.
        ws_->async_accept(request_, [this](beast::error_code e) {
            if (e) {
                cut();
                return;
            }
            open_ = true;
            debug::debug_print("Client connected  " + address_);
            // Queued before the first next_write, so the greeting precedes all else. Blocks
            // offered during the handshake have waited in blocks_, as next_write does nothing
            // until open_ is set.
            out_.emplace_back(false, hello_message());
            read_control();
            if (halting_)
                close();
            else
                next_write();
        });
    }

    // The client's messages: text goes to the debug output, binary is dropped.
    void read_control()
    {
        // A read has to be pending all the time, even for clients that send nothing: pings and
        // close frames are handled inside it, and its failure shows that the client has gone.
        ws_->async_read(read_buffer_, [this](beast::error_code e, std::size_t) {
            if (e) {
                open_ = false;
                cut();
                return;
            }
            if (ws_->got_text())
                debug::debug_print(control_line(beast::buffers_to_string(read_buffer_.data())));
            // Empties the buffer, or the next message would be appended to this one and both
            // printed.
            read_buffer_.consume(read_buffer_.size());
            read_control();
        });
    }

    // Starts the next message if none is under way, since a stream allows one write at a time.
    // Each completed write calls it again, so the queues drain without a loop.
    void next_write()
    {
        if (writing_ || !open_ || closing_)
            return;
        // Blocks are turned into bytes only when nothing else is waiting, so at most one is held
        // in converted form and the rest stay as entries.
        if (out_.empty()) {
            Entry entry;
            {
                std::lock_guard g(mutex_);
                if (!blocks_.empty()) {
                    entry = blocks_.front();
                    blocks_.pop_front();
                }
            }
            if (entry) {
                // The starting values of -1 make the first block announce its format. With rates
                // 240000, 240000, 250000 at one frequency, a stream message goes out before the
                // first and the third block.
                if (entry->sample_rate_hz != last_rate_ || entry->playback_frequency_hz != last_hz_) {
                    last_rate_ = entry->sample_rate_hz;
                    last_hz_ = entry->playback_frequency_hz;
                    out_.emplace_back(false, stream_message(last_rate_, last_hz_));
                }
                out_.emplace_back(true, tagged(IQ16, iq_to_bytes(entry->samples)));
            }
        }
        if (out_.empty()) {
            if (halting_)
                close();
            return;
        }
        writing_ = true;
        const bool binary = out_.front().first;
        // The asynchronous write refers to these bytes until it completes, so they must stay in a
        // member and not change while writing_ is true.
        current_ = std::move(out_.front().second);
        out_.pop_front();
        ws_->binary(binary);
        send_timer_.expires_after(seconds(SEND_TIMEOUT_S));
        send_timer_.async_wait([this](beast::error_code e) {
            // A cancelled timer also calls its handler, with an error; only a real expiry comes
            // without one.
            if (!e) {
                debug::debug_print("I/Q server: a send to " + address_ + " took too long, closing the connection");
                cut();
            }
        });
        ws_->async_write(net::buffer(current_), [this](beast::error_code e, std::size_t) {
            writing_ = false;
            send_timer_.cancel();
            if (e) {
                cut();
                return;
            }
            next_write();
        });
    }

    void close()
    {
        if (closing_ || !ws_)
            return;
        // Keeps next_write from starting another message after the close frame and makes a second
        // close do nothing.
        closing_ = true;
        close_timer_.expires_after(kCloseTimeout);
        close_timer_.async_wait([this](beast::error_code e) {
            if (!e)
                cut();
        });
        ws_->async_close(websocket::close_code::going_away, [this](beast::error_code) {
            close_timer_.cancel();
            cut();
        });
    }

    // Closes the socket and ends the connection's thread.
    void cut()
    {
        open_ = false;
        send_timer_.cancel();
        close_timer_.cancel();
        beast::error_code ignored;
        if (ws_)
            beast::get_lowest_layer(*ws_).socket().close(ignored);
        if (stream_)
            stream_->socket().close(ignored);
        if (socket_)
            socket_->close(ignored);
        // Makes run return after the current handler, which in turn sets done_. Calling cut again
        // is harmless, as closing and cancelling twice have no further effect.
        ioc_.stop();
    }

    const int port_;
    // Declared before the sockets and timers that refer to it, so that it is destroyed after them.
    net::io_context ioc_;
    std::optional<tcp::socket> socket_;
    std::optional<beast::tcp_stream> stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_, read_buffer_;
    Request request_;
    net::steady_timer send_timer_{ioc_};
    net::steady_timer close_timer_{ioc_};
    std::string address_;
    std::thread thread_;
    std::atomic<bool> done_{false};

    // on the connection's thread only
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool halting_ = false;
    // Messages ready to send: true marks a binary one, false text.
    std::deque<std::pair<bool, std::string>> out_;
    std::string current_;
    std::int64_t last_rate_ = -1;
    double last_hz_ = -1;

    // Guards blocks_, which the pump fills and the connection's thread empties.
    std::mutex mutex_;
    std::deque<Entry> blocks_;
};

// The state shared by the accept thread, the pump and the caller of halt_server. The mutex guards
// connections; the queue belongs to the caller of start_server.
struct Server {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread serving, pump;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    DataQueue* queue = nullptr;
    int port = 0;

    void accept()
    {
        // Made ahead of the client, so that the accepted socket is bound to this connection's own
        // io_context. The handler itself runs on the serving thread.
        auto connection = std::make_shared<Connection>(port);
        acceptor.async_accept(connection->context(), [this, connection](beast::error_code e, tcp::socket socket) {
            if (e)
                return;  // halted, or an error of the system: the loop ends quietly
            std::lock_guard g(mutex);
            // Checked under the mutex: halt_server sets stop before it copies the list under the
            // same mutex, so a new connection is either in that copy or turned away here.
            if (stop)
                return;
            // Destroying a connection joins its thread, which is quick for those that are done.
            std::erase_if(connections, [](const auto& c) { return c->done(); });
            connection->begin(std::move(socket));
            connections.push_back(connection);
            // Called with the mutex held, which cannot deadlock because Asio never runs a handler
            // inside the call that starts the operation.
            accept();
        });
    }

    // Hands each block of the shared queue to every connection; waits while
    // there is none, so a first client still gets the blocks that waited.
    void pump_blocks()
    {
        while (!stop) {
            bool any = false;
            {
                std::lock_guard g(mutex);
                any = !connections.empty();
            }
            if (!any) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // The short wait lets the loop notice stop even when no blocks arrive.
            const auto entry = queue->get(0.1);
            if (!entry)
                continue;
            std::lock_guard g(mutex);
            for (const auto& c : connections)
                if (!c->done())
                    c->offer(*entry);
        }
    }
};

// Guards the_server() and makes starting, halting and the queries below take turns.
std::mutex& server_mutex()
{
    static std::mutex m;
    return m;
}
std::unique_ptr<Server>& the_server()
{
    static std::unique_ptr<Server> s;
    return s;
}

[[noreturn]] void throw_system(const beast::error_code& e)
{
    throw std::system_error(std::error_code(e.value(), std::system_category()), e.message());
}

}  // namespace

void DataQueue::put(Entry entry)
{
    {
        std::lock_guard g(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Notified after the lock is released, so the woken thread does not at once wait for the
    // mutex.
    ready_.notify_one();
}

std::optional<Entry> DataQueue::get(double timeout_s)
{
    std::unique_lock g(mutex_);
    // The condition is tested again after each wake-up, so a spurious one does not return early.
    // Nothing by the end of the timeout gives nullopt.
    if (!ready_.wait_for(g, seconds(timeout_s), [&] { return !entries_.empty(); }))
        return std::nullopt;
    Entry e = std::move(entries_.front());
    entries_.pop_front();
    return e;
}

std::size_t DataQueue::size() const
{
    std::lock_guard g(mutex_);
    return entries_.size();
}

std::size_t DataQueue::clear()
{
    std::lock_guard g(mutex_);
    const std::size_t n = entries_.size();
    entries_.clear();
    return n;
}

// Puts the type in front as two bytes, low byte first: 0x0102 becomes 02 01. Higher bits of the
// type are lost.
std::string tagged(int frame_type, std::string_view payload)
{
    std::string out;
    out.reserve(2 + payload.size());
    out.push_back(char(frame_type & 0xFF));
    out.push_back(char((frame_type >> 8) & 0xFF));
    out.append(payload);
    return out;
}

std::string iq_to_bytes(std::span<const std::int16_t> interleaved_int16)
{
    std::string out(2 * interleaved_int16.size(), '\0');
    for (std::size_t i = 0; i < interleaved_int16.size(); ++i) {
        // Unsigned, so that the shift yields the plain high byte: -2 becomes 0xFFFE and is sent as
        // FE FF, whatever the host's byte order.
        const auto v = std::uint16_t(interleaved_int16[i]);
        out[2 * i] = char(v & 0xFF);
        out[2 * i + 1] = char(v >> 8);
    }
    return out;
}

std::string hello_message()
{
    return json_writer::dumps(json_value::Json{{"kind", "hello"},
                                                     {"protocol", "rds-bridge-iq/1"},
                                                     {"source", osapi_user_agent::get_user_agent_string()},
                                                     {"live", false},
                                                     {"controllable", false}});
}

std::string stream_message(std::int64_t sample_rate, double centre_hz)
{
    return json_writer::dumps(json_value::Json{{"kind", "stream"},
                                                     {"mode", "iq16"},
                                                     {"sample_rate", sample_rate},
                                                     {"centre_hz", centre_hz},
                                                     {"vfo_hz", centre_hz}});
}

// Gives the answer a connection would give to this request text, without a socket. Malformed,
// oversized or incomplete headers give 400.
int handshake_status(std::string_view request, int port)
{
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(MAX_CLIENT_MESSAGE);
    parser.header_limit(std::uint32_t(MAX_CLIENT_MESSAGE));
    beast::error_code e;
    parser.put(net::buffer(request.data(), request.size()), e);
    if (e || !parser.is_header_done())
        return 400;
    return status_of(parser.get(), port);
}

std::string control_line(std::string_view text)
{
    std::string_view shown = text;
    std::size_t cut = 0, characters = 0;
    while (cut < text.size() && characters < MAX_LOGGED_TEXT) {
        const auto c = static_cast<unsigned char>(text[cut]);
        // The lead byte tells the length of a UTF-8 character, so the cut never splits one: the
        // bytes 61 C3 A9 count as two characters, ending at 1 and 3. A stray continuation byte
        // counts as one. Text that ends inside a character is cut before it and gets the dots.
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (cut + length > text.size())
            break;
        cut += length;
        ++characters;
    }
    shown = text.substr(0, cut);
    return "I/Q server client: " + std::string(shown) + (cut < text.size() ? "..." : "");
}

// Call halt_server before starting again. Failures are thrown before any thread exists, so they
// leave no server behind. Port 0, which would let the system choose, is refused; the Origin check
// needs the real number.
void start_server(int port, DataQueue& data_queue)
{
    std::lock_guard g(server_mutex());
    debug::debug_print("Starting I/Q server");
    if (port < 1 || port > 65535)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no such port");
    auto server = std::make_unique<Server>();
    server->queue = &data_queue;
    server->port = port;
    const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    beast::error_code e;
    if (server->acceptor.open(at.protocol(), e); e)
        throw_system(e);
    server->acceptor.set_option(net::socket_base::reuse_address(true), e);
    if (server->acceptor.bind(at, e); e)
        throw_system(e);
    if (server->acceptor.listen(net::socket_base::max_listen_connections, e); e)
        throw_system(e);
    // Comes before the serving thread starts, because run returns at once when no operation is
    // pending.
    server->accept();
    // The threads keep this plain pointer; moving the unique_ptr does not move the Server itself.
    Server* s = server.get();
    s->serving = std::thread([s] {
        try {
            s->ioc.run();
        } catch (const std::exception&) {
            // an error of the system ends the accept loop quietly
        }
    });
    s->pump = std::thread([s] { s->pump_blocks(); });
    the_server() = std::move(server);
    debug::debug_print("Starting I/Q server complete");
}

void halt_server()
{
    std::lock_guard g(server_mutex());
    auto& server = the_server();
    if (!server)
        return;
    debug::debug_print("Halting I/Q server");
    Server& s = *server;
    s.stop = true;
    // Posted because the acceptor is used on the serving thread. Closing it fails the pending
    // accept, which ends the accept loop.
    net::post(s.ioc, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
    });
    // Worked on as a copy, so the mutex is free during the wait for the accept handler and the
    // pump, which need it.
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(s.mutex);
        connections = s.connections;
    }
    for (const auto& c : connections)
        c->halt();
    // All connections have been asked by now and share one deadline, so the wait does not grow
    // with their number.
    const auto deadline = std::chrono::steady_clock::now() + seconds(HALT_WAIT_S);
    auto all_done = [&] {
        return std::all_of(connections.begin(), connections.end(), [](const auto& c) { return c->done(); });
    };
    while (!all_done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::size_t cut_off = 0;
    for (const auto& c : connections) {
        if (!c->done()) {
            ++cut_off;
            c->stop();
        }
        c->join();
    }
    if (cut_off > 0)
        debug::debug_print("I/Q server: " + std::to_string(cut_off) + " connection(s) did not end in time and were cut off");
    s.ioc.stop();
    if (s.serving.joinable())
        s.serving.join();
    if (s.pump.joinable())
        s.pump.join();
    // Only after both threads are joined, since they use the Server through a plain pointer.
    server.reset();
    debug::debug_print("Halting I/Q server complete");
}

// Waits for a start or halt in progress, which holds the same mutex throughout.
bool is_running()
{
    std::lock_guard g(server_mutex());
    return the_server() != nullptr;
}

std::size_t connection_count()
{
    std::lock_guard g(server_mutex());
    auto& server = the_server();
    if (!server)
        return 0;
    // Taken after server_mutex, the same order as in halt_server; the reverse order could
    // deadlock.
    std::lock_guard lock(server->mutex);
    return std::size_t(std::count_if(server->connections.begin(), server->connections.end(),
                                     [](const auto& c) { return !c->done(); }));
}

}  // namespace data_server
