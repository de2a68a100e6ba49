/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which reads a
 * single request, records it, asks the handler for the answer and writes it back. All socket calls
 * block, so nothing runs the io_context. The accept thread, the connection threads and the caller
 * share the state in Impl, where one mutex guards the recorded requests and the thread list. The
 * destructor ends the accept thread first and then waits for the connections still being served.
 */
#include "http_test_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

namespace http_test_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Takes the head without its closing blank line. In "GET /a?b HTTP/1.1" the spaces are at 3 and 8,
// so the target is the 4 characters from 4, "/a?b".
Request parse(const std::string& head)
{
    Request request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    while (line_end != std::string::npos) {
        const auto start = line_end + 2;
        // The last header has no line end after it: find gives npos, substr then stops at the end
        // of the head, and the loop ends after this line.
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header keeps its last value.
        request.headers[name] = value;
    }
    return request;
}

} // namespace

// The acceptor is built on io, so io has to be declared before it.
struct HttpTestServer::Impl {
    Handler handler;
    std::shared_ptr<asio::ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::thread> connections;
    std::atomic<bool> stopping{false};

    template <class Stream>
    void exchange(Stream& stream)
    {
        asio::streambuf buffer;
        asio::read_until(stream, buffer, "\r\n\r\n");
        std::string data(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        const auto head_end = data.find("\r\n\r\n");
        Request request = parse(data.substr(0, head_end));
        // read_until may take in more than the head, so the start of the body can already be here.
        // With Content-Length 10 and 4 bytes here, 6 more are read below.
        request.body = data.substr(head_end + 4);
        if (const auto length = request.headers.find("content-length"); length != request.headers.end()) {
            const std::size_t wanted = std::stoul(length->second);
            if (request.body.size() < wanted) {
                std::string rest(wanted - request.body.size(), '\0');
                asio::read(stream, asio::buffer(rest));
                request.body += rest;
            }
        }
        {
            // Recorded before the handler runs, so delayed and unanswered requests are listed too.
            // The lock is released before the handler call, so handlers of parallel connections
            // can overlap and must guard their own state.
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        const Response response = handler(request);
        if (response.delay_s > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(response.delay_s));
        if (response.close_at_once)
            return;
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        asio::write(stream, asio::buffer(out));
        asio::write(stream, asio::buffer(response.body));
    }

    void serve(tcp::socket socket)
    {
        try {
            boost::system::error_code ignored;
            if (tls) {
                asio::ssl::stream<tcp::socket&> stream(socket, *tls);
                stream.handshake(asio::ssl::stream_base::server);
                exchange(stream);
                // Passing an error code keeps a client that has already closed from raising an
                // exception here.
                stream.shutdown(ignored);
            } else {
                exchange(socket);
            }
            socket.shutdown(tcp::socket::shutdown_both, ignored);
        } catch (const std::exception&) {
            // the client went away
        }
    }

    void accept_loop()
    {
        while (!stopping) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            // The connection the destructor makes to wake accept ends here, unserved.
            if (ec || stopping)
                return;
            std::lock_guard lock(mutex);
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
};

HttpTestServer::HttpTestServer(Handler handler, unsigned short port, std::shared_ptr<asio::ssl::context> tls)
    : impl_(std::make_unique<Impl>())
{
    impl_->handler = std::move(handler);
    impl_->tls = std::move(tls);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    // Listening starts before the constructor returns, so a client can connect at once.
    impl_->acceptor.listen();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpTestServer::~HttpTestServer()
{
    // Must be set before the wake-up connection, or the loop would serve it and block in accept
    // again.
    impl_->stopping = true;
    boost::system::error_code ignored;
    // wakes the blocked accept
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()), ignored);
    impl_->accept_thread.join();
    impl_->acceptor.close(ignored);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        // The threads are joined outside the lock because exchange takes the same mutex to record
        // its request.
        connections.swap(impl_->connections);
    }
    for (auto& t : connections)
        t.join();
}

// Asks the socket, so a requested port 0 gives the port the system chose.
unsigned short HttpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::address() const
{
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

std::vector<Request> HttpTestServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

Handler answers(std::vector<Response> responses)
{
    // Copies of the returned handler share this counter. Two responses are picked as 0, 1, 1 and
    // so on; the list needs at least one.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    return [state, responses = std::move(responses)](const Request&) {
        std::lock_guard lock(state->first);
        const std::size_t i = std::min(state->second++, responses.size() - 1);
        return responses[i];
    };
}

} // namespace http_test_server
