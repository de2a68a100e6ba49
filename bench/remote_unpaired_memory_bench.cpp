// Peers that never pair, from a process of their own, while the Web
// Interface runs: 2000 TLS connections that send nothing after their
// handshake, 1000 trickling a request line to the plain port, one TLS
// connection sending a 16 MB header and 200 WebSocket upgrades that never
// say hello; a paired device's command answered after them.
// - "kept_mb": the resident memory still held once every one of them has
//   closed, over that before they came; goal: near 0 (what unpaired
//   connections take is bounded and handed back when they go).
// - "peak_mb": the highest resident memory meanwhile above that before.
// - "command_ms": the paired device's command answered at the end.
#include "process_memory.h"
#include "remote_server_fixture.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ssl.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using process_memory::status_bytes;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

tcp::endpoint local(int port) { return {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}; }

// The peers, in a process forked before the server's threads: the ports and
// the CA read from `in`, a line to `out` once all are open, then all closed
// and a line more.
pid_t start_peers(int in, int out)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int status = 0;
    try {
        FILE* from = ::fdopen(in, "r");
        char ca[400] = {};
        int https = 0, http = 0;
        if (std::fscanf(from, "%d %d %399s", &https, &http, ca) != 3)
            ::_exit(2);
        net::io_context ioc;
        net::ssl::context ctx(net::ssl::context::tls_client);
        ctx.load_verify_file(ca);
        using Tls = net::ssl::stream<tcp::socket>;
        std::vector<std::unique_ptr<Tls>> tls;
        std::vector<std::unique_ptr<tcp::socket>> plain;
        const auto handshaken = [&] {
            auto s = std::make_unique<Tls>(ioc, ctx);
            boost::system::error_code ec;
            s->lowest_layer().connect(local(https), ec);
            SSL_set_tlsext_host_name(s->native_handle(), "localhost");
            s->handshake(net::ssl::stream_base::client, ec);  // a peer cut off meanwhile fails here
            return s;
        };
        const auto send = [](auto& stream, const std::string& bytes) {
            boost::system::error_code ec;
            net::write(stream, net::buffer(bytes), ec);
        };
        for (int i = 0; i < 2000; ++i)
            tls.push_back(handshaken());
        for (int i = 0; i < 1000; ++i) {
            plain.push_back(std::make_unique<tcp::socket>(ioc));
            boost::system::error_code ec;
            plain.back()->connect(local(http), ec);
            send(*plain.back(), "GET /aaaa");
        }
        {
            auto large = handshaken();
            send(*large, "GET / HTTP/1.1\r\nX: " + std::string(16u << 20, 'v'));
            tls.push_back(std::move(large));
        }
        for (int i = 0; i < 200; ++i) {
            tls.push_back(handshaken());
            send(*tls.back(), "GET /ws HTTP/1.1\r\nHost: localhost:" + std::to_string(https) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        }
        if (::write(out, "open\n", 5) != 5)
            ::_exit(3);
        tls.clear();
        plain.clear();
        if (::write(out, "closed\n", 7) != 7)
            ::_exit(3);
    } catch (const std::exception&) {
        status = 1;
    }
    ::_exit(status);
}

void BM_UnpairedConnections(benchmark::State& state)
{
    int to_peers[2], from_peers[2];
    if (::pipe(to_peers) != 0 || ::pipe(from_peers) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    const pid_t peers = start_peers(to_peers[0], from_peers[1]);
    ::close(to_peers[0]);
    ::close(from_peers[1]);
    FILE* said = ::fdopen(from_peers[0], "r");
    char line[32] = {};
    {
        bench_remote::Server s;
        auto paired = std::make_unique<test_net::WsClient>(s.server->https_port, s.files.ca_cert_path);
        paired->hello(s.credential);
        paired->read();  // welcome
        paired->read();  // snapshot
        const double before = status_bytes("VmRSS");
        const std::string ports = std::to_string(s.server->https_port) + " " + std::to_string(s.server->http_port) +
                                  " " + s.files.ca_cert_path + "\n";
        if (::write(to_peers[1], ports.data(), ports.size()) != static_cast<ssize_t>(ports.size()))
            state.SkipWithError("the peers did not start");
        for (auto _ : state) {
            double peak = before;
            if (!std::fgets(line, sizeof line, said))  // all open
                state.SkipWithError("the peers ended");
            peak = std::max(peak, status_bytes("VmRSS"));
            if (!std::fgets(line, sizeof line, said))  // all closed
                state.SkipWithError("the peers ended");
            // the server sees them close: wait until no unpaired connection is left
            const auto t0 = Clock::now();
            while (seconds_since(t0) < 2)
                peak = std::max(peak, status_bytes("VmRSS"));
            const auto asked = Clock::now();
            paired->send(R"({"kind":"cmd","id":"s","name":"session.get_snapshot"})");
            paired->read();
            paired->read();
            state.counters["command_ms"] = seconds_since(asked) * 1e3;
            state.counters["peak_mb"] = (peak - before) / 1e6;
            state.counters["kept_mb"] = (status_bytes("VmRSS") - before) / 1e6;
        }
    }
    ::close(to_peers[1]);
    int status = 0;
    ::waitpid(peers, &status, 0);
}

} // namespace

BENCHMARK(BM_UnpairedConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
