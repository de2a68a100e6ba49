// Click-to-audio latency of the player: from restart_player on a 2 MS/s
// recording in the page cache to the first audio block the output stream
// (the timer-paced one here) takes, as its playback report says, over 20
// restarts at different moments while playing. Goal: median <= 150 ms,
// worst <= 300 ms.
#include "bench_gui_main.h"
#include "bench_first_block.h"
#include "bench_latency.h"
#include "bench_recording.h"
#include "player_fakes.h"
#include "radio/radio_constants.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace pc = player_controller;
using namespace std::chrono_literals;

void BM_ClickToAudio(benchmark::State& state)
{
    constexpr int kRestarts = 20;
    BenchRecording rec({{-1000.0, 0.3}, {0.0, 0.3}}, 14 * BenchRecording::kRate, 0.01);
    {
        std::ifstream warm(rec.path, std::ios::binary);  // into the page cache
        std::vector<char> chunk(1 << 20);
        while (warm.read(chunk.data(), std::streamsize(chunk.size())) || warm.gcount() > 0) {
        }
    }
    const sdr_wav_header::SdrWavHeader header(rec.path);
    ManualClock clock;
    player_fakes::Window window;
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->sampling_rate_hz = double(*header.sampling_rate_hz);
    dc->center_frequency_hz = double(*header.center_frequency_hz);
    dc->append_file(rec.path.filename().string(), *header.datetimeutc, *header.frames, *header.format);
    dc->file_list.back().path = rec.path.string();
    dc->append_file(std::nullopt, *header.datetimeutc + 14s, 0);
    window.container = std::move(dc);

    ostrelaRadio::ostrelaRadio radio;
    pc::PlayerController player(window, radio);
    player.startup();
    radio.set_remote_audio(false, true);  // the timer paces
    std::optional<double> first_block_at;
    watch_first_block(radio, player, first_block_at);

    std::vector<double> latencies_ms;
    for (auto _ : state) {
        latencies_ms.clear();
        for (int i = 0; i < kRestarts && latencies_ms.size() == std::size_t(i); ++i) {
            const auto moment = *header.datetimeutc + 1s + i * 450ms;
            first_block_at.reset();
            const double clicked = seconds_now();
            player.restart_player(999.0, moment, true);
            while (!first_block_at && seconds_now() - clicked < 5) {
                player.poll_radio_data(0);
                std::this_thread::sleep_for(1ms);
            }
            if (!first_block_at)
                break;
            latencies_ms.push_back((*first_block_at - clicked) * 1000);
            const double played_from = seconds_now();  // let it play a little before the next click
            while (seconds_now() - played_from < 0.3) {
                player.poll_radio_data(0);
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    player.stop_polling();
    player.shutdown();
    report_latencies(state, latencies_ms, kRestarts, "a restart brought no audio within 5 s");
}
BENCHMARK(BM_ClickToAudio)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
