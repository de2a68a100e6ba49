// A started Web Interface server on loopback with a test CA, and clients that
// read everything sent to them on threads of their own.
#pragma once

#include "fake_session.h"
#include "remote/remote_server.h"
#include "ws_client.h"

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace bench_remote {

namespace fs = std::filesystem;

// Runs a real server on ports of its own and pairs one device by calling the request handler
// directly, so a client needs only the port, the CA file and `credential`. `session` is declared
// before `server`, which is built with it.
struct Server {
    // The process id keeps parallel runs apart; two instances in one process would share the
    // folder, and the first destroyed removes it.
    fs::path folder = fs::path("/dev/shm") / ("remote_bench_" + std::to_string(::getpid()));
    remote_tls::TlsFiles files;
    FakeSession session{remote_protocol::Json{{"n", 0}}};
    std::unique_ptr<remote_server::RemoteServer> server;
    std::string credential;

    Server()
    {
        fs::create_directories(folder);
        files = remote_tls::ensure_certificates(folder, std::vector<std::string>{"localhost"},
                                                std::vector<std::string>{"127.0.0.1"});
        remote_server::ServerOptions options;
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free one; read the actual port from `server` after
        // start().
        options.https_port = 0;
        options.http_port = 0;
        options.theme_dir = fs::path(OSTRELA_BUILD_TREE) / "resources" / "remote_theme";
        options.resources_dir = fs::path(OSTRELA_BUILD_TREE) / "resources";
        server = std::make_unique<remote_server::RemoteServer>(files, "token", session, options);
        server->start();
        session.attach(server.get());
        const auto routed = server->process_request(
            remote_http::Request{"GET", "/pair", "HTTP/1.1", {{"Authorization", "Bearer token"}}});
        // std::get throws if the request was not routed to a plain answer.
        credential = remote_protocol::Json::parse(std::get<remote_http::Answer>(routed).body)["credential"];
    }
    ~Server()
    {
        // Detached first, so the session no longer holds the server's pointer when it is
        // destroyed.
        session.attach(nullptr);
        server.reset();
        fs::remove_all(folder);
    }
};

// Clients that joined and read until their connection closes.
struct Readers {
    std::vector<std::unique_ptr<test_net::WsClient>> clients;
    std::vector<std::thread> threads;

    Readers(Server& s, int count, bool reading = true)
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<test_net::WsClient>(s.server->https_port, s.files.ca_cert_path));
            clients.back()->hello(s.credential);
        }
        // Counts all clients the server lists, so it expects none from before; there is no
        // timeout.
        while (s.server->clients().size() < static_cast<std::size_t>(count))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!reading)
            return;
        for (auto& c : clients)
            threads.emplace_back([client = c.get()] {
                // An exception leaving a thread's function would terminate the process.
                try {
                    client->read_until_closed(nullptr, 3600);
                } catch (const std::exception&) {
                }
            });
    }
    ~Readers()
    {
        // Blocks until each read ends, so close the connections before destroying this; without
        // readers it returns at once.
        for (auto& t : threads)
            t.join();
    }
};

} // namespace bench_remote
