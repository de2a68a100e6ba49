// Click-to-audio latency of the player: from restart_player on a 2 MS/s
// recording in the page cache to the first audio block the output stream
// (the timer-paced one here) takes, as its playback report says, over 20
// restarts at different moments while playing. Goal: median <= 150 ms,
// worst <= 300 ms.
//
// And the CPU of the radio's four processes while the player plays, with
// the carrier strip on screen and with nothing showing it (the window
// minimised), phases alternated in the same run.
#include "bench_gui_main.h"
#include "bench_first_block.h"
#include "bench_latency.h"
#include "bench_recording.h"
#include "player_fakes.h"
#include "radio/radio_constants.h"
#include "os/osapi_process.h"
#include "recordings/sdr_wav_header.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace pc = player_controller;
using namespace std::chrono_literals;

// The window's analysis: the one recording, `length` long, from its header.
void hold_recording(player_fakes::Window& window, const BenchRecording& rec, const sdr_wav_header::SdrWavHeader& header,
                    std::chrono::seconds length)
{
    auto dc = std::make_unique<data_container::DataContainer>();
    dc->sampling_rate_hz = double(*header.sampling_rate_hz);
    dc->center_frequency_hz = double(*header.center_frequency_hz);
    dc->append_file(rec.path.filename().string(), *header.datetimeutc, *header.frames, *header.format);
    dc->file_list.back().path = rec.path.string();
    dc->append_file(std::nullopt, *header.datetimeutc + length, 0);
    window.container = std::move(dc);
}

// The radio and its player over the window, the timer pacing, the first
// block of each start noted.
struct PlayingRadio {
    explicit PlayingRadio(player_fakes::Window& window) : player(window, radio)
    {
        player.startup();
        radio.set_remote_audio(false, true);  // the timer paces
        watch_first_block(radio, player, first_block_at);
    }
    ostrelaRadio::ostrelaRadio radio;
    pc::PlayerController player;
    std::optional<double> first_block_at;
};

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
    hold_recording(window, rec, header, 14s);

    PlayingRadio playing(window);
    pc::PlayerController& player = playing.player;
    std::optional<double>& first_block_at = playing.first_block_at;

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

// AM at 250 kS/s, played at its pace: the CPU per second of the four radio
// processes with the carrier display shown (spectra of 192000 points twice a
// second) and hidden, each phase after half a second in which the switch
// takes effect, the order alternated over the rounds.
void BM_PlayingWithTheCarrierDisplayShownAndHidden(benchmark::State& state)
{
    constexpr std::int64_t kRate = 250000;
    constexpr double kPhaseSeconds = 6;
    constexpr int kRounds = 2;
    const auto seconds = std::int64_t(kRounds * 2 * (kPhaseSeconds + 0.5) + 6);
    BenchRecording rec({{-1000.0, 0.3}, {-2000.0, 0.075}, {0.0, 0.075}}, seconds * kRate, 0.01, kRate);
    const sdr_wav_header::SdrWavHeader header(rec.path);
    player_fakes::Window window;
    hold_recording(window, rec, header, std::chrono::seconds(seconds));

    PlayingRadio playing(window);
    ostrelaRadio::ostrelaRadio& radio = playing.radio;
    pc::PlayerController& player = playing.player;
    std::optional<double>& first_block_at = playing.first_block_at;
    const auto play_for = [&](double s) {
        const double from = seconds_now();
        while (seconds_now() - from < s) {
            player.poll_radio_data(0);
            std::this_thread::sleep_for(5ms);
        }
    };
    const auto stages_cpu = [&] {
        double cpu = 0;
        for (auto* p : {&radio.proc_mainloop, &radio.proc_process_data, &radio.proc_sound_out,
                        &radio.proc_carrier_analyzer})
            cpu += osapi_process::cpu_seconds_of(p->pid());
        return cpu;
    };
    double cpu[2] = {0, 0}, wall[2] = {0, 0};  // hidden, shown
    for (auto _ : state) {
        player.restart_player(999.0, *header.datetimeutc + 1s, true);
        const double clicked = seconds_now();
        while (!first_block_at && seconds_now() - clicked < 5)
            play_for(0.01);
        if (!first_block_at) {
            state.SkipWithError("the playback brought no audio within 5 s");
            break;
        }
        for (int round = 0; round < kRounds; ++round)
            for (int shown : round % 2 == 0 ? std::array{1, 0} : std::array{0, 1}) {
                window.panel.carrier_shown = shown == 1;
                play_for(0.5);
                const double c0 = stages_cpu(), t0 = seconds_now();
                play_for(kPhaseSeconds);
                cpu[shown] += stages_cpu() - c0;
                wall[shown] += seconds_now() - t0;
            }
    }
    player.stop_polling();
    player.shutdown();
    if (wall[0] > 0 && wall[1] > 0 && cpu[1] > 0) {
        state.counters["shown_cpu_pct"] = 100 * cpu[1] / wall[1];
        state.counters["hidden_cpu_pct"] = 100 * cpu[0] / wall[0];
        state.counters["hidden_over_shown"] = (cpu[0] / wall[0]) / (cpu[1] / wall[1]);
    }
}
BENCHMARK(BM_PlayingWithTheCarrierDisplayShownAndHidden)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return run_gui_benchmarks(argc, argv); }
