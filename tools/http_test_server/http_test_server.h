// A small HTTP/1.1 server on the loopback interface for tests of the
// downloads and posts, plain or over TLS: every request is answered by a
// handler (status, headers, body, an optional delay before the answer), on
// its own thread, then the connection closes. Requests are kept for
// inspection.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace http_test_server {

struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // Content-Length bytes
};

struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    double delay_s = 0;          // before the answer
    bool close_at_once = false;  // no answer at all
};

using Handler = std::function<Response(const Request&)>;

class HttpTestServer {
public:
    // Listens on 127.0.0.1 at a free port (or `port`); with a TLS context
    // it speaks HTTPS.
    explicit HttpTestServer(Handler handler, unsigned short port = 0,
                            std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>", or https
    std::string address() const;
    unsigned short port() const;
    std::vector<Request> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Answers in turn, the last one again for every further request.
Handler answers(std::vector<Response> responses);

} // namespace http_test_server
