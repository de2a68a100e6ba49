// An offered 200 MB file fetched over loopback TLS, streamed in chunks,
// set against the same bytes written from memory over a bare TLS connection
// on loopback ("vs_bare_tls"). The process's resident memory is sampled
// during the download: it may grow by less than 4 MiB. Goal: 300 MB/s.
#include "remote_server_fixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>

namespace {

namespace net = test_net::net;
using tcp = test_net::tcp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t BYTES = 200u * 1000 * 1000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The second number in statm is the resident size in pages, so the first is read only to step past
// it, and the page size turns the count into bytes.
long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Bytes received over TLS from 127.0.0.1:port after sending `request`.
std::size_t fetch(int port, const std::string& ca, const std::string& request)
{
    // Returns only once a read fails, which includes the peer closing the connection, so a peer
    // that kept the connection open would hold the caller here.
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.load_verify_file(ca);
    boost::beast::ssl_stream<tcp::socket> stream(ioc, ctx);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    boost::beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    stream.handshake(net::ssl::stream_base::client);
    if (!request.empty())
        net::write(stream, net::buffer(request));
    // Each read overwrites this one 1 MiB buffer, so the body does not pile up in the process
    // whose resident memory is being sampled.
    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    boost::system::error_code ec;
    for (;;) {
        // The count is added before the error is looked at, so bytes that arrive together with the
        // end still count.
        const std::size_t n = stream.read_some(net::buffer(buffer), ec);
        total += n;
        if (ec)
            return total;
    }
}

void BM_Download200Mb(benchmark::State& state)
{
    bench_remote::Server s;
    const auto file = s.folder / "large.bin";
    {
        // BYTES is no multiple of the block: 190 whole blocks make 199,229,440 bytes and the last
        // write is cut to 770,560. The inner scope closes the file, and so flushes it, before it
        // is offered.
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (std::size_t done = 0; done < BYTES; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), BYTES - done)));
    }
    const std::string address = s.server->offer_download(file);

    // The bare peer: a TLS server writing the same bytes from memory.
    net::io_context peer_ioc;
    net::ssl::context peer_ctx = remote_tls::server_ssl_context(s.files);
    // Port 0 lets the kernel pick a free one. The acceptor listens from here on, so the later
    // fetch can connect even before the writer thread has reached accept.
    tcp::acceptor acceptor(peer_ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::string chunk(1 << 20, 'x');

    double own = 0;
    double bound = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = resident_bytes();
        std::atomic<bool> running{true};
        // Starts at the level before the download, so the growth cannot come out negative; a rise
        // that falls between two samples 2 ms apart goes unseen.
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (running) {
                peak = std::max(peak.load(), resident_bytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        auto t0 = Clock::now();
        const std::size_t got = fetch(s.server->https_port, s.files.ca_cert_path,
                                      "GET " + address + " HTTP/1.1\r\nHost: localhost:"
                                          + std::to_string(s.server->https_port) + "\r\n\r\n");
        own += seconds_since(t0);
        // Cleared before the join, or the sampler would never end; after the join the peak is
        // final.
        running = false;
        sampler.join();
        // Keeps the worst round, not a sum or a mean.
        growth = std::max(growth, peak.load() - before);
        if (got < BYTES)
            state.SkipWithError("the download came short");

        std::thread writer([&] {
            boost::beast::ssl_stream<tcp::socket> stream(acceptor.accept(), peer_ctx);
            stream.handshake(net::ssl::stream_base::server);
            for (std::size_t done = 0; done < BYTES; done += chunk.size())
                net::write(stream, net::buffer(chunk.data(), std::min(chunk.size(), BYTES - done)));
            // Taking the error code keeps a failed shutdown from throwing, which would end the
            // program from inside this thread.
            boost::system::error_code ec;
            stream.shutdown(ec);
        });
        t0 = Clock::now();
        // With an empty request nothing is sent: the bare peer writes as soon as the handshake is
        // done.
        fetch(acceptor.local_endpoint().port(), s.files.ca_cert_path, "");
        bound += seconds_since(t0);
        writer.join();
    }
    const double n = static_cast<double>(state.iterations());
    // Rates are in decimal megabytes: three rounds taking 2 s together give 200 * 3 / 2 = 300
    // MB/s.
    state.counters["MB_per_s"] = static_cast<double>(BYTES) * n / own / 1e6;
    state.counters["bare_tls_MB_per_s"] = static_cast<double>(BYTES) * n / bound / 1e6;
    // A ratio of times: 1 is as fast as the bare connection, 2 takes twice as long.
    state.counters["vs_bare_tls"] = own / bound;
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
}
BENCHMARK(BM_Download200Mb)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
