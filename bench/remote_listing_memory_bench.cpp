// A tablet's recording listing of a folder of 100 000 files, answered as the
// session answers it: made on the tile worker, acknowledged through the
// started server and read by a client in a process of its own (so that only
// the PC's side counts here).
// - "kept_over_answer": the resident memory still held once the answer has
//   gone, over the answer's size; goal: at most 2 (0 when the program has
//   given back what the answer took; glibc may keep the top of the tile
//   worker's arena below its trim threshold, about 1.5 in some runs, which
//   the next listing reuses).
// - "peak_over_answer": the highest resident memory during the answer above
//   that before it, over the answer's size.
// - "listing_vs_readdir_stat": the time from the request to the client
//   holding the answer, over reading the folder's entries and the status of
//   each file (what any listing of it must do).
#include "process_memory.h"
#include "remote_server_fixture.h"

#include "remote/remote_analysis.h"
#include "remote/remote_overview.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace ra = remote_analysis;
using Json = remote_protocol::Json;
using Clock = std::chrono::steady_clock;
using process_memory::status_bytes;

constexpr int FILES = 100000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A folder of its own on /dev/shm, with `count` recordings, gone with it.
struct Folder {
    fs::path path;
    Folder(const std::string& name, int count)
        : path(fs::path("/dev/shm") / (name + "_" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
        char file[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(file, sizeof file, "take_%06d.wav", i);
            std::ofstream(path / file).put('x');
        }
    }
    ~Folder() { fs::remove_all(path); }
};

// The tablet: a process forked before any thread starts, which connects with
// the port and credential read from `in` and writes the size of each text
// message it receives to `out`, one line each, until the connection ends.
pid_t start_tablet(int in, int out)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int status = 0;
    try {
        FILE* from = ::fdopen(in, "r");
        char line[512] = {};
        int port = 0;
        char credential[400] = {};
        char ca[400] = {};
        if (!std::fgets(line, sizeof line, from) || std::sscanf(line, "%d %399s %399s", &port, credential, ca) != 3)
            ::_exit(2);
        test_net::WsClient client(port, ca);
        client.hello(std::string(credential));
        for (;;) {
            const test_net::Received r = client.read(600);
            if (r.closed)
                break;
            const std::string size = std::to_string(r.data.size()) + "\n";
            if (::write(out, size.data(), size.size()) != static_cast<ssize_t>(size.size()))
                break;
        }
    } catch (const std::exception&) {
        status = 1;
    }
    ::_exit(status);
}

// Reads the size of the tablet's next message.
std::size_t next_size(FILE* from)
{
    char line[64] = {};
    return std::fgets(line, sizeof line, from) ? std::stoull(line) : 0;
}

// What any listing of the folder reads: its entries and each one's status.
double readdir_stat_seconds(const fs::path& folder)
{
    const auto t0 = Clock::now();
    std::size_t files = 0;
    struct stat st {};
    for (const auto& entry : fs::directory_iterator(folder))
        files += ::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
    benchmark::DoNotOptimize(files);
    return seconds_since(t0);
}

void BM_LongListingMemory(benchmark::State& state)
{
    const Folder small("listing_memory_small", 10);
    const Folder large("listing_memory_large", FILES);
    int to_tablet[2];
    int from_tablet[2];
    if (::pipe(to_tablet) != 0 || ::pipe(from_tablet) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    const pid_t tablet = start_tablet(to_tablet[0], from_tablet[1]);
    ::close(to_tablet[0]);
    ::close(from_tablet[1]);
    FILE* said = ::fdopen(from_tablet[0], "r");
    {
        bench_remote::Server s;
        const std::string hello =
            std::to_string(s.server->https_port) + " " + s.credential + " " + s.files.ca_cert_path + "\n";
        if (::write(to_tablet[1], hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()))
            state.SkipWithError("the tablet did not start");
        next_size(said);  // welcome
        next_size(said);  // snapshot
        const auto client = s.server->clients().front();
        const auto worker = remote_overview::make_tile_worker();
        const auto list = [&](const fs::path& folder, int id) {
            const auto purpose = remote_file_choice::Purpose::recording;
            worker->submit(client, id, "files.browse", [folder, purpose](remote_parts::TileWorker&) {
                return remote_parts::Result::encoded(
                    ra::listing(folder.string(), {}, remote_file_choice::purpose_patterns(purpose), {}, purpose));
            });
            // a small answer after it leaves once the listing's has gone
            worker->submit(client, id + 1, "after", [](remote_parts::TileWorker&) { return Json::object(); });
            const std::size_t answer = next_size(said);
            next_size(said);
            return answer;
        };
        list(small.path, 1);  // the threads and their buffers as they stay
        for (auto _ : state) {
            const double before = status_bytes("VmRSS");
            const auto t0 = Clock::now();
            const std::size_t answer = list(large.path, 10);
            const double seconds = seconds_since(t0);
            const double after = status_bytes("VmRSS");
            const double peak = status_bytes("VmHWM");
            if (answer < FILES * 40u)
                state.SkipWithError("the listing was not answered whole");
            state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
            state.counters["kept_MB"] = (after - before) / 1e6;
            state.counters["kept_over_answer"] = (after - before) / static_cast<double>(answer);
            state.counters["peak_over_answer"] = (peak - before) / static_cast<double>(answer);
            state.counters["listing_vs_readdir_stat"] = seconds / readdir_stat_seconds(large.path);
        }
        worker->stop();
        s.server->stop("exit");
    }
    ::close(to_tablet[1]);
    std::fclose(said);
    int status = 0;
    ::waitpid(tablet, &status, 0);
}
BENCHMARK(BM_LongListingMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
