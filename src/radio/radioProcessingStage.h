// The processing stage process: takes the IF blocks of the current request
// out of the shared ring, cleans, filters and demodulates them and hands audio
// (with the block's bandpass spectrum) to the output stage and side streams to
// the carrier analyzer. The whole chain runs on one thread, one request at a
// time in queue order; fields are public so tests can look at the state.
#pragma once

#include "dsp/convolve.h"
#include "dsp/fftw_planner.h"
#include "dsp/hilbert.h"
#include "dsp/lfilter.h"
#include "dsp/resample_poly.h"
#include "radio/cochannel_eliminator.h"
#include "radio/neighbour_eliminator.h"
#include "radio/noise_blanker.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"
#include "radio/radio_shm.h"
#include "radio/spectrum_display.h"
#include "runtime/process_context.h"

#include "base/json_value.h"

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace radioProcessingStage {

using Queue = process_context::Queue;
using Record = json_value::Json;
using Complex = std::complex<double>;  // the working sample type
using Date = radio_messages::Date;

// Body of the processing stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_out, Queue queue_info, Queue queue_carrier_analyzer,
           const Record& ring_descriptor, radio_shm::PipelineCredit credit);

// State of the synchronous-AM carrier loop. Phase in half-cycles, frequency
// in half-cycles per sample (Hz / half the IF rate).
struct PllPar {
    bool fresh = true;  // the next run starts it with its first values
    double phase = 0;
    double freq = 0;
    double phase_difference = 0;  // radians
    double freq_avg = 0;          // mean freq of the last run
    std::optional<std::vector<double>> fo_hist;  // block means of the last 3 s, oldest first
    int lock_level = 0;                          // 0 (widest loop) .. 5 (narrowest)
    bool locked = false;                         // lock_level >= 4
};

class RadioProcessingStage {
public:
    // Loop gains by lock level; the phase gain is the square root.
    static constexpr double PLL_BANDWIDTHS[6] = {2e-06, 5e-07, 2e-07, 1e-07, 5e-08, 1e-08};
    static constexpr double PLL_THRESHOLDS[6] = {200.0, 20.0, 5.0, 3.0, 2.0, 1.0};
    // Spectrum bin width at zoom 1, Hz.
    static constexpr double FFT_RESOLUTION_FM = 571.43;
    static constexpr double FFT_RESOLUTION = 46.875;

    RadioProcessingStage(Queue queue_in, Queue queue_out, Queue queue_info, Queue queue_carrier_analyzer,
                         radio_shm::SharedRing& data_ring, radio_shm::PipelineCredit& credit);

    // Resets once, then serves queue_in until "end".
    void run();
    // One request through the request table (unknown tags: a debug line).
    void handle(const Record& request);

    // ---- requests
    void process_config(const Record& request);
    void process_request_data(const Record& request);
    void process_request_fftdatasize(const Record& request);
    void process_request_fftzoom(const Record& request);
    void process_request_noise_blanker(const Record& request);
    void process_request_noise_blanker_group(const Record& request);
    void process_request_end(const Record& request);

    // The block's samples as a private working-type copy, into `out`.
    void read_block(const radio_messages::DataBlock& block, std::vector<Complex>& out) const;
    // Zeros for samples that are not finite, counted; the first are reported once.
    void replace_non_finite(std::span<Complex> data);

    // ---- settings and stream
    void activate_settings();
    void reset();
    bool retune(double playback_frequency_hz, bool new_channel);

    // ---- IF chain steps; each works on the whole block in place
    void cochannel_eliminate(std::span<Complex> data);
    void shift_if(std::span<Complex> data);
    // but this one: its result is in the band-pass' own storage until the next block
    std::span<Complex> apply_bandpass(std::span<Complex> data);
    Date audio_date(Date date) const;
    // Fills left (and right in the binaural modes) at the IF rate.
    void demodulate_am(std::span<Complex> data, std::int64_t block_count, Date date);
    void demodulate_fm(std::span<Complex> data, std::int64_t block_count, Date date, bool restart_flag);

    // ---- carrier loop of SAM and FSAM
    void sync_am(std::span<Complex> data, bool fsam);
    void sync_am_reset();
    void pll(std::span<Complex> data, PllPar& par, bool fsam) const;
    void send_pll_info();

    // ---- bandpass spectrum and noise blanker
    void configure_fftout();
    void fftout(std::span<const Complex> core);
    void apply_noise_blanker_settings();
    void noise_blank(std::span<Complex> data);

    // ---- queues and shared memory
    Queue queue_in, queue_out, queue_info, queue_carrier_analyzer;
    radio_shm::SharedRing& data_ring;
    radio_shm::PipelineCredit& credit;
    radio_queue::Handlers request_map;
    bool quit_requested = false;

    // ---- configuration
    Record player_settings = Record::object();
    double playback_frequency_hz = 0;
    std::int64_t sample_rate_if = 0;
    std::int64_t sample_rate_if_half = 0;
    std::int64_t sample_rate_af = 0;
    int blocks_per_second = 0;
    int overlap_size_if = 0;
    int overlap_size_af = 0;
    double carrier_offset_correction = 0;
    double fm_preemphasis_us = 50;
    bool iq_server_enabled = false;
    // something shows the carrier display: only then are CarrierBlocks sent
    bool carrier_display = true;
    bool playback_continues = false;
    std::optional<std::vector<Complex>> filter_if_bandpass;
    bool filter_if_bandpass_missing_reported = false;
    std::optional<std::vector<Complex>> filter_if_bandstop;
    std::optional<double> if_shift_step;  // radians per IF sample
    double if_shift_phase = 0;            // [0, 2 pi)
    std::optional<Complex> oscillator_ssb_rot;
    Complex oscillator_ssb{0.0, 0.1};
    std::vector<Complex> hilbert_usb;  // 20 taps
    std::vector<Complex> hilbert_lsb;  // 21 taps
    std::string demodulator = "AM";
    std::string next_demodulator = "AM";
    std::string binaural_mode = "OFF";
    std::string next_binaural_mode = "OFF";
    bool binaural_mode_enabled = false;
    bool activate_settings_pending = false;
    bool have_settings = false;

    // ---- per block
    std::int64_t request_id = 0;
    std::string fader = "i";

    // ---- cleaners
    std::vector<neighbour_eliminator::NeighbourEliminator> eliminators;
    std::unique_ptr<cochannel_eliminator::Eliminator> cochannel;
    bool cochannel_enabled = false;
    std::optional<Record> cochannel_settings;
    std::optional<double> cochannel_carrier_hz;
    std::int64_t non_finite_samples = 0;
    bool non_finite_reported = false;
    noise_blanker::NoiseBlanker noise_blanker;
    std::map<std::string, noise_blanker::Settings> noise_blanker_settings;
    std::optional<std::string> noise_blanker_group;

    // ---- carrier loop
    std::optional<PllPar> pll_par;
    std::optional<std::vector<Complex>> pll_phase_in_data;
    std::optional<std::vector<double>> pll_frequency_avg_hist;
    double pll_frequency_avg = 0;
    int pll_frequency_count = 0;
    int pll_lock_count = 0;
    double fixed_sam_freq_in = 0;

    // ---- bandpass spectrum
    std::size_t fftout_num_samples_in = 0;
    std::size_t fftout_num_samples_out = 0;
    std::size_t fftout_num_samples_out_requested = 0;
    std::vector<double> fftout_fftwindow;
    std::optional<std::size_t> fftout_range_start, fftout_range_stop;
    int fftout_zoom = 1;
    std::vector<Complex> fftout_history;
    std::optional<spectrum_display::BlockSpectrum> block_spectrum;
    static constexpr float smallest_normal32 = 1.17549435e-38f;

    // Demodulated audio of the block in work at the IF rate (right: binaural).
    std::vector<double> left, right;
    bool have_right = false;

private:
    void create_filters();
    void send_lossy(const Record& record);
    // The block's core for the carrier analyzer's spectra, while something shows them.
    void send_carrier_block(std::span<const Complex> data, std::int64_t block_count, Date date,
                            std::optional<double> suppressed_hz);

    // filters and transforms made when their inputs change, kept across blocks
    std::optional<convolve::SameConvolver> bandpass_convolver_, bandstop_convolver_;
    std::optional<resample_poly::Downsampler> downsampler_;
    std::optional<lfilter::FiltFilt> fm_lowpass_;
    std::int64_t fm_lowpass_rate_ = 0;
    hilbert::Hilbert hilbert_;
    fftw_planner::Buffer fft_buffer_;
    fftw_planner::Plan fft_plan_;
    std::size_t fft_plan_size_ = 0;

    // work buffers reused from block to block
    std::vector<Complex> data_, work_;
    std::vector<double> phase_, real_a_, real_b_, audio_l_, audio_r_;
    std::vector<std::complex<double>> analytic_;
};

}  // namespace radioProcessingStage
