// The carrier analyzer, the fourth radio process: the carrier spectrum of the
// player's carrier strip (the last 4 s around the playback frequency, twice
// per second of signal), the RDS decoder, the auxiliary sound output and the
// local I/Q stream server. One request loop runs every handler; all bulk
// input arrives droppably from the stages. Fields are public so tests can
// look at the state.
#pragma once

#include "base/debug.h"
#include "dsp/fftw_planner.h"
#include "radio/aux_output.h"
#include "radio/data_server.h"
#include "radio/rds.h"
#include "radio/radio_queue.h"
#include "radio/sample_buffer.h"
#include "runtime/process_context.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radioCarrierAnalyzer {

using Queue = process_context::Queue;
using Record = process_context::Record;

// Body of the carrier analyzer process; returns after handling "end".
void start(Queue queue_in, Queue queue_info);

// The I/Q server's 16-bit value of a scaled sample: truncated towards zero
// and held within -32768..32767; 0 for a value that is not finite. Without
// branches, so a block's loop runs in vector lanes.
inline std::int16_t to_int16(double scaled)
{
    const bool finite = std::abs(scaled) <= std::numeric_limits<double>::max();
    const double held = scaled < -32768.0 ? -32768.0 : (scaled > 32767.0 ? 32767.0 : scaled);
    return finite ? std::int16_t(std::int32_t(held)) : std::int16_t(0);
}

class CarrierAnalyzer {
public:
    static constexpr double STREAM_WATCHDOG_SECONDS = 0.5;
    static constexpr int HALF_WIDTH = 3000;       // bins each side of the playback frequency
    static constexpr int WITHHELD_SPECTRA = 3;    // after a new request id
    // Longest spectrum, points (a 1 MHz IF at 4 points a hertz): a config
    // asking for more is dropped.
    static constexpr std::size_t MAX_FFT_LENGTH = std::size_t{1} << 22;

    CarrierAnalyzer(Queue queue_in, Queue queue_info, aux_output::Devices devices = aux_output::portaudio_devices());
    ~CarrierAnalyzer();

    // The request loop; returns after the end request.
    void run();
    // One request through the request map (unknown tags: a debug line).
    void handle(const Record& request);

    void process_config(const Record& request);
    void process_request_fft(const Record& request);
    // The levels of the first n buffered samples, windowed (n: the FFT length).
    std::vector<double> spectrum_of_buffer(std::size_t n);
    void process_request_rds(const Record& request);
    void process_request_aux_output(const Record& request);
    void process_request_aux_audio(const Record& request);
    void process_request_server_config(const Record& request);
    void process_request_server_data(const Record& request);
    void process_request_end(const Record& request);

    // Diagnostic lines (tests catch them).
    std::function<void(std::string_view)> log = debug::debug_print;
    Queue queue_in, queue_info;
    radio_queue::Handlers request_map;
    bool quit_requested = false;
    std::int64_t sample_rate = 0;
    double fft_resolution = 4;
    std::optional<std::size_t> fft_size;
    std::vector<float> fft_window;  // Blackman, of fft_size; made with the first spectrum
    sample_buffer::ChunkBuffer<std::complex<float>> data_buffer;
    // the missing past of a new buffer: zeros ahead of data_buffer, counted
    // rather than held
    std::size_t leading_zeros = 0;
    // something shows the spectra; the blocks stop while nothing does, so
    // what is held is dropped at each change rather than joined over the gap
    bool carrier_display = true;
    int updates_per_second = 2;
    int suppress_output = WITHHELD_SPECTRA;
    std::int64_t last_request_id = 0;
    std::optional<double> suppressed_hz;
    static constexpr double smallest_normal32 = 0x1p-126;
    rds::rds decoder;
    aux_output::AuxOutput aux;
    std::string server_mode;
    int server_port = 0;
    double server_scaling = 1;
    data_server::DataQueue queue_server_data;
    double aux_stream_checked = 0.0;
    // multiplex samples that were not finite, replaced by 0
    std::int64_t non_finite_samples = 0;

private:
    // single precision, as the blocks arrive
    fftw_planner::BufferF fft_buffer_;
    fftw_planner::PlanF fft_plan_;
    std::size_t planned_size_ = 0;
    bool non_finite_reported_ = false;
};

}  // namespace radioCarrierAnalyzer
