// Click-to-audio through the main window: a left press and release on the
// overview of a 10-hour analysis (ten one-hour 2 MS/s Linrad recordings
// around 1 MHz) to the first audio block the timer-paced output stream
// takes, as its playback report says, over 20 clicks at moments spread over
// the ten hours. The recordings are sparse files whose samples around the
// clicked moments are written and read once before, so that they are in the
// page cache. Before each click the locked view is brought to the moment, as
// the user would scroll there; only the click is timed. Goal: median <= 200
// ms, worst <= 300 ms.
#include "base/helpers_dates.h"
#include "window/synthetic_document.h"
#include "bench_home.h"
#include "bench_first_block.h"
#include "bench_latency.h"
#include "bench_gui_main.h"
#include "synth.h"

#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "radio/radio_constants.h"
#include "recordings/sdr_wav_header.h"
#include "runtime/process_context.h"
#include "window/ostrelaWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kClicks = 20;
constexpr int kHours = 10;
constexpr std::int64_t kRate = 2000000;
constexpr std::int64_t kFramesPerHour = kRate * 3600;
constexpr int kBytesPerFrame = 4;  // 16-bit I and Q
constexpr double kClickedKhz = 1000;
// samples written around each clicked moment, from a second before: more
// than the player reads ahead
constexpr std::int64_t kWindowFrames = kRate * 6;

// On a row of the analysis (every 7.5 s), so that the clicked row is the moment.
synth::UtcTime click_moment(int i)
{
    return synth::UtcTime{synthetic_document::kStart.time_since_epoch()} + i * 30min + 7min + 7500ms;
}

// The ten recordings, sparse but for the windows around the clicked moments;
// answers the document's view of them.
synthetic_document::Recordings write_recordings(const fs::path& folder)
{
    synthetic_document::Recordings recordings{json_value::Json::array(), ""};
    for (int h = 0; h < kHours; ++h) {
        synth::Recording r;
        r.format = synth::Format::Linrad;
        r.kind = synth::SampleKind::PCM_16;
        r.signal.sampling_rate_hz = kRate;
        r.signal.frames = kFramesPerHour;
        r.signal.tones = {{-1000.0, 0.3}, {0.0, 0.3}, {20000.0, 0.05}};
        r.signal.noise_rms = 0.01;
        r.center_frequency_hz = 1000000;
        r.start = synth::UtcTime{synthetic_document::kStart.time_since_epoch()} + h * 1h;
        const fs::path path = folder / synth::default_file_name(r);
        const synth::Bytes header = synth::linrad_file_header(r);
        synth::write_file(path, header);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t(header.size()) + off_t(kFramesPerHour) * kBytesPerFrame) != 0)
            std::abort();
        for (int i = 0; i < kClicks; ++i) {
            const std::int64_t first = (click_moment(i) - r.start) / 1us * kRate / 1000000 - kRate;
            if (first < 0 || first + kWindowFrames > kFramesPerHour)
                continue;
            const synth::Bytes bytes = synth::encode(r.signal, r.kind, first, kWindowFrames);
            if (::pwrite(fd, bytes.data(), bytes.size(), off_t(header.size()) + off_t(first) * kBytesPerFrame) !=
                ssize_t(bytes.size()))
                std::abort();
        }
        ::close(fd);
        const sdr_wav_header::SdrWavHeader read_back(path);
        recordings.file_format = read_back.format.value_or("");
        recordings.file_list.push_back({{"name", path.filename().string()},
                                        {"date", helpers::date_to_string(*read_back.datetimeutc)},
                                        {"num_frames", kFramesPerHour},
                                        {"time_gap_seconds", 0}});
    }
    recordings.file_list.push_back({{"name", nullptr},
                                    {"date", helpers::date_to_string(synth::UtcTime{synthetic_document::kStart.time_since_epoch()} + kHours * 1h)},
                                    {"num_frames", 0},
                                    {"time_gap_seconds", 0}});
    return recordings;
}

// Reads every file whole: the written windows come into the page cache, the
// holes cost nothing.
void warm(const fs::path& folder)
{
    std::vector<char> chunk(1 << 20);
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".raw") {
            std::ifstream in(e.path(), std::ios::binary);
            while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
            }
        }
}

fs::path g_document;


void BM_WindowClickToAudio(benchmark::State& state)
{
    ostrelaRadio::ostrelaRadio radio;
    ostrelaWindow::OstrelaApp app;
    app.set_load_file(g_document.string());
    app.set_radio(&radio);
    auto& window = app.build();
    window.show();
    auto& overview = *window.overview();
    if (!analysis_on_screen(window)) {
        state.SkipWithError("the analysis did not come on screen");
        return;
    }
    radio.set_remote_audio(false, true);  // the timer paces
    auto& player = *window.player;
    std::optional<double> first_block_at;
    watch_first_block(radio, player, first_block_at);

    std::vector<double> latencies_ms;
    for (auto _ : state) {
        latencies_ms.clear();
        for (int i = 0; i < kClicks && latencies_ms.size() == std::size_t(i); ++i) {
            // the view brought to the moment by the lock, as a scrolling user would
            const auto moment = click_moment(i);
            overview.set_locked(true);
            window.coordinates_player.set(kClickedKhz, moment);
            window.update_player_marker(true, true);
            const auto x = overview.conv_frequency_to_x(kClickedKhz);
            const auto y = overview.conv_date_to_y(moment);
            if (!x || !y)
                break;
            const QRect area = overview.image_container_rect();
            const QPoint at(area.left() + int(*x), area.top() + area.height() - int(*y));
            first_block_at.reset();
            const double clicked = seconds_now();
            QTest::mouseClick(&overview, Qt::LeftButton, {}, at);
            // the radio polled every millisecond, not at the player's 50 ms, so that the
            // report of the first block is not held back by the poll
            if (!run_until(
                    [&] {
                        player.poll_radio_data(0);
                        return first_block_at.has_value();
                    },
                    5))
                break;
            latencies_ms.push_back((*first_block_at - clicked) * 1000);
            run_until([] { return false; }, 0.3);  // let it play a little before the next click
        }
    }
    player.halt();
    window.close();
    run_until([&] { return !window.isVisible(); }, 5);
    report_latencies(state, latencies_ms, kClicks, "a click brought no audio within 5 s");
}
BENCHMARK(BM_WindowClickToAudio)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // pool workers and radio stages are started from this program
    process_context::dispatch_worker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench_home::BenchDir dir("ostrela-bench-window-click");
    dir.quiet_preferences();
    const fs::path folder = dir.path / "rec";
    fs::create_directories(folder);
    g_document = folder / "analysis_10h.orl";
    synthetic_document::write_document(g_document, 4800, 1000000, write_recordings(folder));
    warm(folder);
    return run_benchmarks(argc, argv);
}
