// A test client of the Web Interface: a WebSocket over TLS (Beast) and raw
// requests over TLS or plain TCP, each operation with a time limit.
#pragma once

#include "remote/remote_protocol.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Runs the context until `done` or the time is up (then cancels everything).
inline bool run_until(net::io_context& ioc, const bool& done, double seconds)
{
    ioc.restart();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done && std::chrono::steady_clock::now() < end) {
        ioc.run_for(std::chrono::milliseconds(10));
        ioc.restart();
    }
    return done;
}

struct Received {
    bool closed = false;
    bool binary = false;
    std::string data;
    int close_code = 0;
    std::string close_reason;
    remote_protocol::Json json() const { return remote_protocol::Json::parse(data); }
};

class WsClient {
public:
    // Connects to 127.0.0.1:port as "localhost", trusting `ca_file`; extra
    // header fields go into the upgrade request, whose target is `target`.
    // `before_upgrade` runs between the TLS handshake and the upgrade request.
    WsClient(int port, const std::string& ca_file, const std::vector<std::pair<std::string, std::string>>& fields = {},
             const std::string& target = "/ws", const std::function<void()>& before_upgrade = {})
        : ctx_(net::ssl::context::tls_client), ws_(ioc_, ctx_)
    {
        ctx_.load_verify_file(ca_file);
        ctx_.set_verify_mode(net::ssl::verify_peer);
        auto& ssl = ws_.next_layer();
        SSL_set_tlsext_host_name(ssl.native_handle(), "localhost");
        ssl.set_verify_callback(net::ssl::host_name_verification("localhost"));
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        ssl.handshake(net::ssl::stream_base::client);
        if (before_upgrade)
            before_upgrade();
        ws_.set_option(websocket::stream_base::decorator([fields](websocket::request_type& req) {
            for (const auto& [name, value] : fields)
                req.insert(name, value);
        }));
        ws_.read_message_max(0);
        ws_.handshake("localhost:" + std::to_string(port), target);
    }

    void send(const std::string& text)
    {
        ws_.text(true);
        ws_.write(net::buffer(text));
    }
    void send(const char* text) { send(std::string(text)); }
    void send(const remote_protocol::Json& message) { send(remote_protocol::encode(message)); }
    void send_binary(const std::string& bytes)
    {
        ws_.binary(true);
        ws_.write(net::buffer(bytes));
    }
    void hello(const remote_protocol::Json& credential = nullptr, const remote_protocol::Json& versions = {remote_protocol::MAJOR})
    {
        send(remote_protocol::make_hello("test", "1", credential, versions));
    }

    // The next message, or the close that ends the connection; throws when
    // nothing comes within `seconds`.
    Received read(double seconds = 10)
    {
        bool done = false;
        beast::error_code error;
        buffer_.consume(buffer_.size());
        ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
            error = ec;
            done = true;
        });
        if (!run_until(ioc_, done, seconds)) {
            beast::get_lowest_layer(ws_).cancel();
            run_until(ioc_, done, 5);
            throw std::runtime_error("nothing received in time");
        }
        Received r;
        if (error) {
            r.closed = true;
            r.close_code = ws_.reason().code;
            r.close_reason = ws_.reason().reason.c_str();
            return r;
        }
        r.binary = ws_.got_binary();
        r.data = beast::buffers_to_string(buffer_.data());
        return r;
    }

    // Reads until the connection closes; the close, with the messages before it.
    Received read_until_closed(std::vector<Received>* before = nullptr, double seconds = 10)
    {
        for (;;) {
            Received r = read(seconds);
            if (r.closed)
                return r;
            if (before)
                before->push_back(std::move(r));
        }
    }

    websocket::stream<beast::ssl_stream<tcp::socket>>& stream() { return ws_; }

private:
    net::io_context ioc_;
    net::ssl::context ctx_;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws_;
    beast::flat_buffer buffer_;
};

// Sends raw bytes over TLS (or plain TCP) and reads until the server closes;
// empty when it closes without a word. With `between`, the request goes in two
// parts: `first_part` bytes, then `between()` runs, then the rest. `received`
// sees the answer so far after each piece of it.
inline std::string raw_exchange(int port, const std::string& request, const std::string& ca_file, bool tls = true,
                                double seconds = 10, std::size_t first_part = 0,
                                const std::function<void()>& between = {},
                                const std::function<void(std::string_view)>& received = {})
{
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    if (tls)
        ctx.load_verify_file(ca_file);
    beast::ssl_stream<tcp::socket> stream(ioc, ctx);
    tcp::socket& socket = beast::get_lowest_layer(stream);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    if (tls) {
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        stream.handshake(net::ssl::stream_base::client);
    }
    std::string response;
    std::array<char, 65536> chunk{};
    bool done = false;
    std::function<void()> read_more = [&] {
        auto on_read = [&](beast::error_code ec, std::size_t n) {
            response.append(chunk.data(), n);
            if (received && n > 0)
                received(response);
            if (ec)
                done = true;
            else
                read_more();
        };
        if (tls)
            stream.async_read_some(net::buffer(chunk), on_read);
        else
            socket.async_read_some(net::buffer(chunk), on_read);
    };
    std::string_view rest = request;
    if (between) {
        if (tls)
            net::write(stream, net::buffer(request.data(), first_part));
        else
            net::write(socket, net::buffer(request.data(), first_part));
        between();
        rest.remove_prefix(first_part);
    }
    auto on_write = [&](beast::error_code, std::size_t) { read_more(); };
    if (tls)
        net::async_write(stream, net::buffer(rest.data(), rest.size()), on_write);
    else
        net::async_write(socket, net::buffer(rest.data(), rest.size()), on_write);
    if (!run_until(ioc, done, seconds))
        throw std::runtime_error("no end of the answer in time");
    return response;
}

// Connections to 127.0.0.1:port that send nothing (or what `send` gives
// them), as a peer that never pairs holds them, made from loopback
// addresses: which of them the server has closed.
class IdleConnections {
public:
    IdleConnections(int port, std::size_t count, const std::string& from = "127.0.0.1") : port_(port)
    {
        open(count, from);
    }
    // `count` more from `from`.
    void open(std::size_t count, const std::string& from)
    {
        for (std::size_t i = 0; i < count; ++i) {
            sockets_.emplace_back(ioc_);
            sockets_.back().open(tcp::v4());
            sockets_.back().bind(tcp::endpoint(net::ip::make_address(from), 0));
            sockets_.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
        }
    }
    // Writes the bytes on each of them still open.
    void send(const std::string& bytes)
    {
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            beast::error_code ignored;
            if (!is_closed(i))
                net::write(sockets_[i], net::buffer(bytes), ignored);
        }
    }
    std::size_t size() const { return sockets_.size(); }
    bool is_closed(std::size_t i)
    {
        char byte = 0;
        const ssize_t n = ::recv(sockets_[i].native_handle(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    std::size_t closed()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < sockets_.size(); ++i)
            n += is_closed(i);
        return n;
    }

private:
    int port_;
    net::io_context ioc_;
    std::vector<tcp::socket> sockets_;
};

} // namespace test_net
