// A tablet's log.save of a new log published to MWLIST while the service is
// slow: the post runs on a thread of its own (the real one, to a local
// socket that takes the connection and never answers, given up after
// 0.5 s), so the GUI thread is held only by the save itself. The figure is
// the longest gap between two turns of the GUI thread from the command to
// its answer; the lower bound, in the same run, is the same save without
// publishing (the logbook written, nothing posted). Goal: <= 100 ms.
#include "window/synthetic_document.h"
#include "bench_home.h"
#include "bench_gui_main.h"

#include "base/preferences.h"
#include "radio/ostrelaRadio.h"
#include "remote/remote_log.h"
#include "runtime/process_context.h"
#include "stations/qth_container.h"
#include "window/ostrelaWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using remote_log::Json;

fs::path g_document;

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }


// A listening socket on loopback that never accepts: connections are made
// by the kernel and then hear nothing.
struct SilentService {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentService()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
    }
    ~SilentService() { ::close(fd); }
};

void BM_SaveWithSlowPost(benchmark::State& state)
{
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    app.set_load_file(g_document.string());
    app.set_radio(&radio);
    auto& window = app.build();
    window.show();
    if (!analysis_on_screen(window)) {
        state.SkipWithError("the analysis did not come on screen");
        return;
    }
    preferences::set_pref("credentials_mwlist", "email", std::string("dx@example.org"));
    preferences::set_pref("credentials_mwlist", "omid", std::string("4711"));
    auto& qths = qth_container::get_qth_container();
    auto home = qths.get_new_entry();
    home.name = "Home";
    home.mwlist_id = "4711";
    qths.qth_list = {home};

    SilentService service;
    log_uploader_mwlist::Endpoint endpoint;
    endpoint.url = "https://127.0.0.1:" + std::to_string(service.port) + "/logpost5.php";
    endpoint.connect_timeout_s = 0.5;
    endpoint.read_timeout_s = 0.5;
    remote_log::RemoteLog part(window);
    part.confirm = false;
    part.post = [endpoint](log_uploader_mwlist::PostData form, std::function<void(bool)> done) {
        log_uploader_mwlist::post_in_background(std::move(form), std::move(done), endpoint);
    };
    const Json fields{{"date", "2024-03-05 21:30"}, {"frequency_khz_exact", ""}, {"station", "Radio Bench"},
                      {"location", ""},           {"itu_country", ""},          {"language", ""},
                      {"lang_iso639_2", ""},      {"details", "heard well"},    {"details2", ""},
                      {"snr", ""}};
    Json args{{"mode", "manual"},  {"frequency_khz", 999},           {"fmlist_id", "123"},
              {"fields", fields},  {"sinpo", {"-", "-", "-", "-", "-"}}, {"rx_qth", *home.uuid}};

    double longest = 0;
    double save_alone = 0;
    double answer = 0;
    bool failed = false;
    for (auto _ : state) {
        // the lower bound: the log written alone
        args["send_mwlist"] = false;
        auto t0 = Steady::now();
        benchmark::DoNotOptimize(part.save(args, {[](const Json&) {}, [](const std::exception_ptr&) {}}));
        save_alone = std::max(save_alone, seconds_since(t0));

        args["send_mwlist"] = true;
        std::optional<Json> replied;
        auto turn = Steady::now();
        t0 = turn;
        if (part.save(args, {[&](const Json& result) { replied = result; },
                             [&](const std::exception_ptr&) { replied = Json(); failed = true; }}))
            failed = true;
        while (!replied && seconds_since(t0) < 10) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            const auto now = Steady::now();
            longest = std::max(longest, std::chrono::duration<double>(now - turn).count());
            turn = now;
        }
        answer += seconds_since(t0);
        if (!replied || !replied->contains("ask"))
            failed = true;
    }
    if (failed)
        state.SkipWithError("the post was not answered with the retry question");
    state.counters["ms_longest_gap"] = longest * 1e3;
    state.counters["ms_save_alone"] = save_alone * 1e3;
    state.counters["vs_save_alone"] = longest / save_alone;
    state.counters["s_to_answer"] = answer / static_cast<double>(state.iterations());
    window.close();
    run_until([&] { return !window.isVisible(); }, 5);
}
BENCHMARK(BM_SaveWithSlowPost)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench_home::BenchDir dir("ostrela-bench-remote-log");
    dir.quiet_preferences();
    g_document = dir.path / "analysis.orl";
    synthetic_document::write_document(g_document, 400);
    return run_benchmarks(argc, argv);
}
