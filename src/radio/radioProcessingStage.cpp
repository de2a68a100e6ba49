/*
 * Turns blocks of complex IF samples into audio blocks. One loop takes a request from the input
 * queue, finds its handler by tag and runs it to the end, so handlers share the stage's state
 * without locks. A data block passes the noise blanker, the AM or FM path, the change to the audio
 * rate and the cut to its core, then goes out with its spectrum. Blocks overlap their neighbours,
 * so the shift, BFO and carrier loop carry their state to the sample where the next block takes
 * over. A new demodulator or binaural mode waits until a block made with the old one has gone out.
 */
#include "radio/radioProcessingStage.h"

#include "base/debug.h"
#include "dsp/angle.h"
#include "dsp/iir_design.h"
#include "dsp/unwrap.h"
#include "dsp/windows.h"
#include "native/ostrela_lib.h"
#include "os/osapi_process.h"
#include "radio/audio_agc.h"
#include "radio/cochannel_eliminator_fm.h"
#include "radio/demodulators.h"
#include "radio/radio_constants.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>

namespace radioProcessingStage {

namespace {

constexpr double kPi = std::numbers::pi;
const char* const kCarrierAnalyzerQueueName = "queue_carrier_analyzer_in";
const char* const kInfoQueueName = "queue_info_out";

// FM audio is limited to this, Hz.
constexpr double kFmAudioCutoffHz = 15000.0;

// A null record means that the filter is switched off. The empty optional keeps that apart from a
// filter with taps, and the signal path tests for it.
std::optional<std::vector<Complex>> taps_of(const Record& v)
{
    if (v.is_null())
        return std::nullopt;
    return record_codec::decode_array<Complex>(v);
}

// Cuts the overlap off both ends: 1000 samples with an overlap of 100 leave samples 100 to 899.
// The data must hold at least twice the overlap, or the unsigned subtraction wraps; read_block
// checks that for IF blocks.
template <typename T>
std::span<T> core_of(std::span<T> data, int overlap)
{
    return data.subspan(std::size_t(overlap), data.size() - 2 * std::size_t(overlap));
}

std::vector<std::complex<float>> to_complex_float(std::span<const Complex> v)
{
    std::vector<std::complex<float>> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(),
                   [](Complex c) { return std::complex<float>(float(c.real()), float(c.imag())); });
    return out;
}

std::vector<float> to_float(std::span<const double> v)
{
    return std::vector<float>(v.begin(), v.end());
}

// "same" convolution with fixed taps: through FFTs when the block is at least
// as long as the filter, directly otherwise. The result is in the convolver's
// storage (valid until its next call) or in data.
std::span<Complex> convolve_block(std::optional<convolve::SameConvolver>& convolver, const std::vector<Complex>& taps,
                                  std::span<Complex> data, std::vector<Complex>& work)
{
    if (data.size() >= taps.size()) {
        // The convolver is built from the taps at its first use and then kept, so whoever changes
        // the taps must also reset it, as process_config does. Otherwise the old filter would go
        // on running.
        if (!convolver)
            convolver.emplace(taps);
        return convolver->filter(data);
    }
    // The result is written over data, while each output sample still needs its neighbours' input
    // values, so the input is copied first.
    work.assign(data.begin(), data.end());
    convolve::convolve_same<Complex>(work, taps, data);
    return data;
}

}  // namespace

// --------------------------------------------------------------- start-up

void start(Queue queue_in, Queue queue_out, Queue queue_info, Queue queue_carrier_analyzer,
           const Record& ring_descriptor, radio_shm::PipelineCredit credit)
{
    osapi_process::set_priority(osapi_process::PRIO_REALTIME);
    auto ring = radio_shm::SharedRing::attach(ring_descriptor);
    // Closes the ring however the function is left, also by an exception. It is declared before
    // the stage, so it is destroyed after it and the ring stays open for the stage's whole life.
    struct CloseRing {
        radio_shm::SharedRing& r;
        ~CloseRing() { r.close(); }
    } close_ring{ring};
    RadioProcessingStage stage(queue_in, queue_out, queue_info, queue_carrier_analyzer, ring, credit);
    stage.run();
}

RadioProcessingStage::RadioProcessingStage(Queue queue_in_, Queue queue_out_, Queue queue_info_,
                                           Queue queue_carrier_analyzer_, radio_shm::SharedRing& data_ring_,
                                           radio_shm::PipelineCredit& credit_)
    : queue_in(std::move(queue_in_)), queue_out(std::move(queue_out_)), queue_info(std::move(queue_info_)),
      queue_carrier_analyzer(std::move(queue_carrier_analyzer_)), data_ring(data_ring_), credit(credit_),
      noise_blanker_settings(noise_blanker::load_all(nullptr))
{
    // The handlers capture this, so a copied or moved stage would still call into the old object.
    request_map = {
        {"config", [this](const Record& r) { process_config(r); }},
        {"data", [this](const Record& r) { process_request_data(r); }},
        {"fftdatasize", [this](const Record& r) { process_request_fftdatasize(r); }},
        {"fftzoom", [this](const Record& r) { process_request_fftzoom(r); }},
        {"noiseblanker", [this](const Record& r) { process_request_noise_blanker(r); }},
        {"noiseblanker-group", [this](const Record& r) { process_request_noise_blanker_group(r); }},
        {"end", [this](const Record& r) { process_request_end(r); }},
    };
    create_filters();
}

// Makes the two complex filters of the FIL binaural mode. The real part passes the signal with a
// delay and the imaginary part is a Hilbert transformer, so each filter passes one side of 0 Hz
// and weakens the other.
void RadioProcessingStage::create_filters()
{
    // unit impulse plus i times the ideal Hilbert transformer cut to 19 taps
    hilbert_usb.assign(20, Complex(0.0, 0.0));
    hilbert_usb[9] = 1.0;
    // Odd n alone have a coefficient, which also keeps the loop clear of a division by zero at n =
    // 0. For n = 1 the tap at index 10 gets 2 / pi, about 0.637, and n = -1 puts the negative of
    // it at index 8. The twentieth tap stays zero.
    for (int n = -9; n <= 9; n += 2)
        hilbert_usb[std::size_t(n + 9)] += Complex(0.0, 2.0 / (kPi * n));
    hilbert_lsb.assign(21, Complex(0.0, 0.0));
    for (std::size_t i = 0; i < 21; ++i)
        hilbert_lsb[i] = Complex(i == 10 ? 1.0 : 0.0, hilbert::REMEZ_HILBERT_21[i]);
}

// The reset comes first so that the loop state exists before the first request. The quit flag is
// tested between requests, so the request in hand is finished.
void RadioProcessingStage::run()
{
    reset();
    while (!quit_requested)
        handle(queue_in.get());
}

void RadioProcessingStage::handle(const Record& request)
{
    const std::string tag = radio_messages::tag_of(request);
    const auto it = request_map.find(tag);
    // An unknown tag is logged and dropped, and the loop goes on with the next request.
    if (it == request_map.end()) {
        debug::debug_print("RadioProcessingStage ignoring unknown request (" + tag + ")");
        return;
    }
    record_reader::take("RadioProcessingStage", [&] { it->second(request); });
    if (quit_requested)
        debug::debug_print("RadioProcessingStage quitting");
}

// Copies the block's samples into out after checking that slot, length and overlaps fit together.
// A block that does not fit throws before out is touched, so the handler stops with the stage's
// filter states as they were.
void RadioProcessingStage::read_block(const radio_messages::DataBlock& block, std::vector<Complex>& out) const
{
    // the decoder saw samples in the record or a slot, and a length of at least one
    if (block.slot >= data_ring.slot_count())
        throw record_reader::WrongShape(fmt::format("ring slot {} outside 0..{}", block.slot,
                                                    data_ring.slot_count() - 1));
    if (block.slot >= 0 && block.length > data_ring.slot_samples())
        throw record_reader::WrongShape(fmt::format("a data block of {} samples, more than a ring slot's {}",
                                                    block.length, data_ring.slot_samples()));
    // the core between the overlaps holds a sample at least
    if (block.length <= 2 * std::int64_t(overlap_size_if))
        throw record_reader::WrongShape(fmt::format("a data block of {} samples inside its overlaps of {}",
                                                    block.length, overlap_size_if));
    // A negative slot means that the samples travel in the record itself and not in the shared
    // ring.
    if (block.slot < 0) {
        out.assign(block.data->begin(), block.data->end());
        return;
    }
    data_ring.read_into<Complex>(int(block.slot), block.length, out);
}

void RadioProcessingStage::replace_non_finite(std::span<Complex> data)
{
    // a damaged float recording must not leave NaN in filter and loop states;
    // x - x is +0 for every finite x and NaN otherwise, so the OR of their bits
    // is 0 exactly while all are finite: one pass without branches first
    const auto* v = reinterpret_cast<const double*>(data.data());
    std::uint64_t any = 0;
    // Real and imaginary part lie side by side, hence two doubles a sample.
    for (std::size_t i = 0; i < 2 * data.size(); ++i)
        any |= std::bit_cast<std::uint64_t>(v[i] - v[i]);
    if (any == 0)
        return;
    std::size_t bad = 0;
    for (Complex& c : data)
        if (!std::isfinite(c.real()) || !std::isfinite(c.imag())) {
            // The whole sample goes to zero even when just one of its parts is bad.
            c = Complex();
            ++bad;
        }
    non_finite_samples += std::int64_t(bad);
    // The log gets one line for the stage's lifetime, while the counter goes on adding.
    if (!non_finite_reported) {
        non_finite_reported = true;
        debug::debug_print(fmt::format("warning: {} IF samples that were not finite replaced by zeros", bad));
    }
}

// ----------------------------------------------------------- configuration

void RadioProcessingStage::process_config(const Record& request)
{
    // An update may carry just the keys that changed. Each present key is applied, absent ones
    // keep their value, and player_settings collects the merged state for the steps below that
    // need a key from an earlier update.
    const Record& u = radio_messages::from_record<radio_messages::ConfigUpdate>(request).settings;
    player_settings.update(u);

    if (u.contains("sampling_rate_af_hz"))
        sample_rate_af = u["sampling_rate_af_hz"].get<std::int64_t>();
    if (u.contains("processing_blocks_per_second"))
        blocks_per_second = u["processing_blocks_per_second"].get<int>();
    if (u.contains("overlap_size_if"))
        overlap_size_if = u["overlap_size_if"].get<int>();
    if (u.contains("overlap_size_af"))
        overlap_size_af = u["overlap_size_af"].get<int>();
    if (u.contains("carrier_offset_correction"))
        carrier_offset_correction = u["carrier_offset_correction"].get<double>();
    if (u.contains("fm_preemphasis_us"))
        fm_preemphasis_us = u["fm_preemphasis_us"].get<double>();
    if (u.contains("iq_server_enabled"))
        iq_server_enabled = u["iq_server_enabled"].get<bool>();
    if (u.contains("carrier_display"))
        carrier_display = u["carrier_display"].get<bool>();
    if (u.contains("playback_frequency_hz"))
        playback_frequency_hz = u["playback_frequency_hz"].get<double>();
    if (u.contains("playback_continues"))
        playback_continues = u["playback_continues"].get<bool>();
    // The pair is the complex factor by which the BFO's phasor turns each sample; null switches
    // the BFO off.
    if (u.contains("bfo")) {
        const auto& v = u["bfo"];
        oscillator_ssb_rot = v.is_null() ? std::nullopt
                                         : std::optional<Complex>(Complex(v.at(0).get<double>(), v.at(1).get<double>()));
    }
    if (u.contains("if_shift"))
        if_shift_step = u["if_shift"].is_null() ? std::nullopt : std::optional<double>(u["if_shift"].get<double>());
    if (u.contains("bandpass")) {
        filter_if_bandpass = taps_of(u["bandpass"]);
        // The convolver was built from the old taps; the next block makes a new one.
        bandpass_convolver_.reset();
        if (filter_if_bandpass)
            filter_if_bandpass_missing_reported = false;
    }
    if (u.contains("bandstop")) {
        filter_if_bandstop = taps_of(u["bandstop"]);
        bandstop_convolver_.reset();
    }
    if (u.contains("sampling_rate_if_hz")) {
        sample_rate_if = u["sampling_rate_if_hz"].get<std::int64_t>();
        sample_rate_if_half = sample_rate_if / 2;
    }
    // The eliminators depend on rate, overlap and block rate as well as on their own list. Their
    // list therefore comes from the merged settings: an update with a new rate alone still
    // rebuilds them.
    if (u.contains("eliminators") || u.contains("sampling_rate_if_hz") || u.contains("overlap_size_if") ||
        u.contains("processing_blocks_per_second")) {
        const Record specs = player_settings.contains("eliminators") ? player_settings["eliminators"] : Record::array();
        eliminators = neighbour_eliminator::rebuild(std::move(eliminators), specs, double(sample_rate_if),
                                                    overlap_size_if, blocks_per_second);
    }
    if (u.contains("cochannel_eliminator")) {
        const auto& v = u["cochannel_eliminator"];
        // Accepts several shapes: a boolean as it is, a number as on unless it is 0, null as off,
        // and anything else as on.
        const bool enabled = v.is_boolean() ? v.get<bool>() : (v.is_number() ? v.get<double>() != 0 : !v.is_null());
        // Switching the eliminator changes the signal that the carrier loop sees, so its state and
        // the corrected samples kept from the last block no longer fit.
        if (enabled != cochannel_enabled)
            sync_am_reset();
        cochannel_enabled = enabled;
    }
    if (u.contains("cochannel_settings")) {
        cochannel_settings = u["cochannel_settings"];
        // Before the eliminator exists the settings are just kept; cochannel_eliminate hands them
        // over when it makes one.
        if (cochannel)
            cochannel->set_settings(*cochannel_settings);
    }
    if (u.contains("cochannel_carrier_hz")) {
        const auto& v = u["cochannel_carrier_hz"];
        cochannel_carrier_hz = v.is_null() ? std::nullopt : std::optional<double>(v.get<double>());
        if (cochannel)
            cochannel->set_manual_carrier(cochannel_carrier_hz);
    }
    // The name is put aside and not used yet: the next block is still made with the old
    // demodulator so that the change can be faded.
    if (u.contains("demodulator")) {
        next_demodulator = u["demodulator"].get<std::string>();
        activate_settings_pending = true;
    }
    if (u.contains("binaural_mode")) {
        next_binaural_mode = u["binaural_mode"].get<std::string>();
        activate_settings_pending = true;
    }
    // The loop counts frequency in units of half the IF rate: an offset of 480 Hz at 48000 Hz
    // gives 480 / 24000 = 0.02. A new rate alone changes that value too, so the offset is read
    // from the merged settings. The test for zero guards the division.
    if ((u.contains("carrier_offset") || u.contains("sampling_rate_if_hz")) && sample_rate_if_half != 0 &&
        player_settings.contains("carrier_offset")) {
        fixed_sam_freq_in = player_settings["carrier_offset"].get<double>() / double(sample_rate_if_half);
        if (pll_par)
            pll_par->freq = fixed_sam_freq_in;
    }
    // Before the first config there is no audio to fade out, so the settings become active at
    // once.
    if (!have_settings) {
        activate_settings();
        have_settings = true;
    }
    // The request is passed on after it has been applied here. On queue_out it shares the way with
    // the audio blocks, so it is queued ahead of the blocks that are made with it.
    queue_carrier_analyzer.put(request);
    queue_out.put(request);
}

void RadioProcessingStage::process_request_fftdatasize(const Record& request)
{
    // The size is just stored here, and a negative one is refused; configure_fftout turns it into
    // a range of bins when the zoom or the active settings change.
    fftout_num_samples_out_requested = std::size_t(
        record_reader::integer(record_reader::element(request, 1, "spectrum size"), "spectrum size", 0));
}

void RadioProcessingStage::process_request_fftzoom(const Record& request)
{
    fftout_zoom = spectrum_display::zoom_from(record_reader::element(request, 1, "spectrum zoom"));
    configure_fftout();
}

void RadioProcessingStage::process_request_end(const Record&)
{
    quit_requested = true;
}

// -------------------------------------------------------- settings, stream

void RadioProcessingStage::activate_settings()
{
    // Makes the waiting settings the active ones. This must not happen in the middle of a block,
    // since the signal path reads them at several places.
    demodulator = next_demodulator;
    binaural_mode = next_binaural_mode;
    // A binaural mode counts only with a demodulator that supports it; otherwise the block stays
    // mono.
    binaural_mode_enabled = binaural_mode != "OFF" && demodulators::get(demodulator).binaural;
    // The demodulator can change the transform length, so the spectrum starts again from an empty
    // history.
    fftout_history.clear();
    configure_fftout();
}

void RadioProcessingStage::reset()
{
    // Forgets what was carried over from the samples before, for the start of a stream: loop,
    // blanker, eliminators and spectrum history.
    sync_am_reset();
    noise_blanker.reset();
    for (auto& e : eliminators)
        e.reset();
    if (cochannel)
        cochannel->reset(playback_continues);
    fftout_history.clear();
    // A restarted stream has no old audio to fade out, so waiting settings take effect here. With
    // the flag cleared, the block that follows is not marked for a fade on their account.
    if (activate_settings_pending) {
        activate_settings();
        activate_settings_pending = false;
    }
}

// Notes the new frequency, and for a new channel also drops the carrier loop's state, which
// belongs to the old carrier. The flag is handed back so that the FM path can mark its RDS data as
// restarted.
bool RadioProcessingStage::retune(double frequency_hz, bool new_channel)
{
    playback_frequency_hz = frequency_hz;
    player_settings["playback_frequency_hz"] = frequency_hz;
    if (new_channel) {
        sync_am_reset();
        for (auto& e : eliminators)
            e.retune();
    }
    return new_channel;
}

// ---------------------------------------------------------------- one block

void RadioProcessingStage::send_lossy(const Record& record)
{
    radio_queue::put_lossy(queue_carrier_analyzer, record, radio_queue::LIMIT_CARRIER_ANALYZER,
                           kCarrierAnalyzerQueueName);
}

// Sends the core alone, so that consecutive blocks join up without repeating the overlap.
// suppressed_hz names the carrier that the cochannel eliminator took out, if there is one.
void RadioProcessingStage::send_carrier_block(std::span<const Complex> data, std::int64_t block_count, Date date,
                                              std::optional<double> suppressed_hz)
{
    if (!carrier_display)
        return;
    radio_messages::CarrierBlock carrier;
    carrier.request_id = request_id;
    carrier.block_count = block_count;
    carrier.date = date;
    carrier.data = to_complex_float(core_of(data, overlap_size_if));
    carrier.suppressed_hz = suppressed_hz;
    send_lossy(radio_messages::to_record(carrier));
}

void RadioProcessingStage::process_request_data(const Record& request)
{
    auto block = radio_messages::from_record<radio_messages::DataBlock>(request);
    // The generation has moved on since this block was sent, so it belongs to a superseded
    // request. It is dropped before its samples are read and before any state changes.
    if (block.request_id != credit.generation()) {
        radio_queue::count_drop("superseded IF blocks");
        return;
    }
    read_block(block, data_);
    request_id = block.request_id;
    std::span<Complex> data(data_);
    replace_non_finite(data);

    // Restart and retune act before the samples reach a filter or loop, so that no state from the
    // old signal is applied to the new one.
    if (block.restart_flag)
        reset();
    const bool new_channel = block.retune ? retune(block.retune->first, block.retune->second) : false;

    // The server gets the IF ahead of blanker, eliminators and filters, but after the retune, so
    // that the frequency sent belongs to these samples.
    if (iq_server_enabled) {
        radio_messages::ServerBlock server;
        server.request_id = request_id;
        server.sample_rate_hz = sample_rate_if;
        server.playback_frequency_hz = playback_frequency_hz;
        server.data = to_complex_float(core_of(data, overlap_size_if));
        send_lossy(radio_messages::to_record(server));
    }

    noise_blank(data);

    const bool fm = demodulator == "FM";
    if (fm)
        demodulate_fm(data, block.block_count, block.date, block.restart_flag || new_channel);
    else
        demodulate_am(data, block.block_count, block.date);

    // to the audio rate
    const int down = sample_rate_if != sample_rate_af && sample_rate_af > 0 ? int(sample_rate_if / sample_rate_af) : 1;
    // The ratio is taken as a whole number, for example 96000 / 12000 = 8; at 1 the samples are
    // just copied. One downsampler serves both channels and is rebuilt only when the ratio
    // changes.
    auto to_audio_rate = [&](const std::vector<double>& in, std::vector<double>& out) {
        if (down <= 1) {
            out = in;
            return;
        }
        if (!downsampler_ || downsampler_->down() != down)
            downsampler_.emplace(down);
        out.resize(downsampler_->output_length(in.size()));
        downsampler_->process(in, out);
    };
    to_audio_rate(left, audio_l_);
    if (have_right)
        to_audio_rate(right, audio_r_);

    if (fm) {
        // de-emphasis, from rest on every block
        const double tau = fm_preemphasis_us / 1e6;
        const double alpha = 1.0 / (1.0 + 1.0 / (2 * kPi * tau * double(sample_rate_af)));
        double y = 0.0;
        for (double& v : audio_l_) {
            y = alpha * v + (1.0 - alpha) * y;
            v = y;
        }
    }

    const std::size_t ov = std::size_t(overlap_size_af);
    // Takes the overlap off at the audio rate: 1200 samples with an overlap of 100 leave 1000. A
    // block no longer than its two overlaps gives an empty result, where a plain subtraction would
    // wrap.
    auto audio_core = [ov](const std::vector<double>& v) {
        const std::size_t n = v.size() > 2 * ov ? v.size() - 2 * ov : 0;
        return to_float(std::span<const double>(v).subspan(std::min(ov, v.size()), n));
    };

    // A settings change spans two blocks: this one, still made with the old settings, is marked
    // "o"; the settings then change and the next is marked "i". After that the mark is "-" again.
    if (activate_settings_pending)
        fader = "o";

    radio_messages::AudioBlock audio;
    audio.request_id = request_id;
    audio.block_count = block.block_count;
    audio.date = audio_date(block.date);
    audio.restart_flag = block.restart_flag;
    audio.halt_request = block.halt_flag;
    audio.disable_soundcard = block.disable_soundcard;
    audio.fader = fader;
    audio.binaural_mode = binaural_mode_enabled;
    audio.data_l = audio_core(audio_l_);
    if (have_right)
        audio.data_r = audio_core(audio_r_);
    if (block_spectrum)
        audio.spectrum = std::move(*block_spectrum);
    queue_out.put(radio_messages::to_record(audio));

    // The spectrum was moved into the message, so it is cleared here and cannot go out a second
    // time.
    block_spectrum.reset();
    if (activate_settings_pending) {
        fader = "i";
        activate_settings_pending = false;
        activate_settings();
    } else {
        fader = "-";
    }
}

// Runs the cochannel eliminator on the block in place, making it on first use and again when the
// demodulator's kind, the IF rate or the overlap no longer match. It is called while switched off
// too, with the flag passed along. Without a rate or an overlap it does nothing.
void RadioProcessingStage::cochannel_eliminate(std::span<Complex> data)
{
    if (sample_rate_if == 0 || overlap_size_if == 0)
        return;
    const std::string kind = demodulators::get(demodulator).cochannel;
    if (!cochannel || cochannel->kind() != kind || !cochannel->matches(double(sample_rate_if), overlap_size_if)) {
        if (kind == "fm")
            cochannel = std::make_unique<cochannel_eliminator_fm::FmCochannelEliminator>(double(sample_rate_if),
                                                                                         overlap_size_if);
        else
            cochannel = std::make_unique<cochannel_eliminator::CochannelEliminator>(double(sample_rate_if),
                                                                                    overlap_size_if);
        // A new eliminator has missed the earlier config updates, so the kept settings and the
        // manual carrier are handed to it here.
        if (cochannel_settings)
            cochannel->set_settings(*cochannel_settings);
        cochannel->set_manual_carrier(cochannel_carrier_hz);
    }
    // The offset in the settings is passed on just for demodulators that keep the clicked carrier.
    // It may be missing or null, hence the test for a number.
    std::optional<double> selected;
    if (demodulators::keeps_clicked_carrier(demodulator) && player_settings.contains("carrier_offset") &&
        player_settings["carrier_offset"].is_number())
        selected = player_settings["carrier_offset"].get<double>();
    cochannel->process(data, cochannel_enabled, selected);
}

// Moves the spectrum by multiplying with a turning phasor, step being radians a sample.
// if_shift_step must hold a value; the caller checks that.
void RadioProcessingStage::shift_if(std::span<Complex> data)
{
    const double step = *if_shift_step;
    const double phi0 = if_shift_phase;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double a = phi0 + step * double(i);
        data[i] *= Complex(std::cos(a), std::sin(a));
    }
    // The phase moves on by the core alone, because the next block's first sample is this block's
    // sample n - 2 * overlap. With n = 1000, an overlap of 100 and a step of 0.01 that is 8 rad,
    // kept as 8 - 2 pi, about 1.717.
    double next = std::fmod(phi0 + step * double(data.size() - 2 * std::size_t(overlap_size_if)), 2 * kPi);
    // fmod keeps the sign, so a downward shift gives a negative rest, which is brought into the
    // range from 0 to 2 pi.
    if (next < 0)
        next += 2 * kPi;
    // A tiny negative rest plus 2 pi can round to 2 pi itself; this keeps the phase below it.
    if_shift_phase = next >= 2 * kPi ? 0.0 : next;
}

// The caller must go on with the span returned here: it may lie in the convolver's storage instead
// of in data. Without a filter the block passes unchanged, and the log is told once until a filter
// has arrived.
std::span<Complex> RadioProcessingStage::apply_bandpass(std::span<Complex> data)
{
    if (!filter_if_bandpass) {
        if (!filter_if_bandpass_missing_reported) {
            debug::debug_print("warning: no IF bandpass in the config, passing the IF through unfiltered");
            filter_if_bandpass_missing_reported = true;
        }
        return data;
    }
    return convolve_block(bandpass_convolver_, *filter_if_bandpass, data, work_);
}

// The cochannel eliminator gives its samples out late, so the audio belongs to an earlier moment:
// a latency of 0.25 s moves the date back by 250000 microseconds. FM blocks and a switched-off
// eliminator keep the date.
Date RadioProcessingStage::audio_date(Date date) const
{
    if (demodulator == "FM" || !cochannel_enabled || !cochannel)
        return date;
    return date - std::chrono::microseconds(std::llround(cochannel->latency_s() * 1e6));
}

// -------------------------------------------------------------- AM family

namespace {

// The binaural modes that split the block into two channels.
bool is_split_mode(const std::string& mode)
{
    // These are the modes that demodulate_am has a branch for; with another one it logs a line and
    // gives mono sound.
    return mode == "CSB" || mode == "FIL" || mode == "I/Q" || mode == "I\u00b1Q";
}

// Calls f(i, phasor) for the n samples of a block with the BFO's phasor,
// which turns by `rot` a sample. It runs on without a jump in the stream's
// time: the phasor of sample `seam` (the next block's first) is the one the
// next block starts with.
template <typename F>
void turn_bfo(Complex& phasor, Complex rot, std::size_t n, std::size_t seam, F&& f)
{
    // With 1000 samples and an overlap of 100 the seam is at 800. Samples 800 to 999 still get
    // their phasor, but the value kept is the one at 800, since the next block begins there. The
    // seam must not lie beyond n.
    Complex osc = phasor;
    for (std::size_t i = 0; i < seam; ++i) {
        f(i, osc);
        osc *= rot;
    }
    const Complex next = osc;
    for (std::size_t i = seam; i < n; ++i) {
        f(i, osc);
        osc *= rot;
    }
    phasor = next;
}

}  // namespace

// Leaves its result in left, and in right when have_right is set, still at the IF rate and with
// the overlaps on. The order matters: carrier data is taken before the IF shift and so keeps its
// frequencies, while the spectrum is taken after the shift but before the bandpass and so also
// shows what lies outside the passband.
void RadioProcessingStage::demodulate_am(std::span<Complex> data, std::int64_t block_count, Date date)
{
    const std::size_t n = data.size();
    const std::size_t ov = std::size_t(overlap_size_if);

    for (auto& e : eliminators)
        e.process(data);
    cochannel_eliminate(data);

    send_carrier_block(data, block_count, date, cochannel ? cochannel->suppressed_hz() : std::nullopt);

    if (if_shift_step)
        shift_if(data);
    fftout(core_of(data, overlap_size_if));
    // from here on the block is the band-pass' output, in its own storage
    data = apply_bandpass(data);
    // the notches are applied once
    if (filter_if_bandstop)
        data = convolve_block(bandstop_convolver_, *filter_if_bandstop, data, work_);

    const bool sam = demodulator == "SAM" || demodulator == "FSAM";
    const bool split = binaural_mode_enabled && is_split_mode(binaural_mode);
    left.resize(n);
    have_right = false;
    if (oscillator_ssb_rot && !sam && !split) {
        // product detection: the linear part of the envelope of IF + BFO,
        // |o| + Re(x·conj(o)) / |o|, which the full envelope only is while
        // the BFO dominates; the IF's own level makes no harmonics
        turn_bfo(oscillator_ssb, *oscillator_ssb_rot, n, n - 2 * ov, [&](std::size_t i, Complex osc) {
            // For a phasor of 2 and a sample of 0.5 this gives (4 + 1) / 2 = 2.5, the same as the
            // envelope. A sample of 0.5i gives 2, where the envelope would be about 2.06.
            const double norm = osc.real() * osc.real() + osc.imag() * osc.imag();
            left[i] = (norm + data[i].real() * osc.real() + data[i].imag() * osc.imag()) / std::sqrt(norm);
        });
        if (binaural_mode_enabled)
            debug::debug_print("unsupported binaural mode (" + binaural_mode + "), using AM");
        return;
    }
    // For the synchronous and split modes the BFO is added to the samples as a carrier. This comes
    // after the filters, so they cannot weaken it.
    if (oscillator_ssb_rot)
        turn_bfo(oscillator_ssb, *oscillator_ssb_rot, n, n - 2 * ov,
                 [&](std::size_t i, Complex osc) { data[i] += osc; });

    if (sam)
        sync_am(data, demodulator == "FSAM");

    auto envelope = [&] {
        for (std::size_t i = 0; i < n; ++i)
            left[i] = std::sqrt(data[i].real() * data[i].real() + data[i].imag() * data[i].imag());
    };
    if (!binaural_mode_enabled) {
        envelope();
        return;
    }
    right.resize(n);
    have_right = true;
    if (binaural_mode == "CSB") {
        // lower sideband left: Q - H(I); upper right: I - H(Q)
        real_a_.resize(n);
        analytic_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            real_a_[i] = data[i].real();
        // The imaginary part of the analytic signal is the Hilbert transform of the input. Both
        // buffers are used again for Q, so left must be finished before Q goes in.
        hilbert_.process(real_a_, analytic_);
        for (std::size_t i = 0; i < n; ++i)
            left[i] = data[i].imag() - analytic_[i].imag();
        for (std::size_t i = 0; i < n; ++i)
            real_a_[i] = data[i].imag();
        hilbert_.process(real_a_, analytic_);
        for (std::size_t i = 0; i < n; ++i)
            right[i] = data[i].real() - analytic_[i].imag();
    } else if (binaural_mode == "FIL") {
        // work_ is free for this: after the filters the block lies in a convolver's storage or in
        // its own buffer.
        work_.resize(n);
        convolve::convolve_same<Complex>(data, hilbert_lsb, work_);
        for (std::size_t i = 0; i < n; ++i)
            left[i] = work_[i].real();
        convolve::convolve_same<Complex>(data, hilbert_usb, work_);
        for (std::size_t i = 0; i < n; ++i)
            right[i] = work_[i].real();
    } else if (binaural_mode == "I/Q") {
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = data[i].real();
            right[i] = data[i].imag();
        }
    } else if (binaural_mode == "I\u00b1Q") {
        // With I = 0.3 and Q = 0.1 the left channel gets 0.4 and the right one 0.2.
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = data[i].real() + data[i].imag();
            right[i] = data[i].real() - data[i].imag();
        }
    } else {
        debug::debug_print("unsupported binaural mode (" + binaural_mode + "), using AM");
        // Taking the flag back keeps the right channel, already resized above, out of the audio
        // message.
        have_right = false;
        envelope();
    }
}

// ------------------------------------------------------------ carrier loop

void RadioProcessingStage::sync_am_reset()
{
    // A new PllPar is marked fresh, so pll picks the start frequency itself. Without kept samples
    // sync_am treats the next block as the first of a stream.
    pll_par = PllPar{};
    pll_frequency_avg = 0;
    pll_frequency_avg_hist.reset();
    pll_frequency_count = 0;
    pll_lock_count = 0;
    pll_phase_in_data.reset();
}

// Runs the carrier loop over data and moves par on to the sample after it. The state is the
// caller's, so sync_am can also run the loop on a copy without disturbing the real one.
void RadioProcessingStage::pll(std::span<Complex> data, PllPar& par, bool fsam) const
{
    if (par.fresh) {
        par = PllPar{};
        par.fresh = false;
        par.freq = demodulator == "FSAM" ? fixed_sam_freq_in : 0.0;
    }
    // FSAM uses a fixed setting with a beta of about 3.2e-5 and leaves before the lock logic.
    // Otherwise the lock level reached so far picks the bandwidth.
    const double bandwidth = fsam ? 0.0 : PLL_BANDWIDTHS[par.lock_level];
    const double beta = fsam ? std::sqrt(1e-9) : std::sqrt(bandwidth);
    const auto r = ostrela_lib::pll_core(data, bandwidth, beta, par.freq, par.phase, par.phase_difference, 1);
    // A value that is not finite would stay in the loop for good, so the state is thrown away.
    if (!std::isfinite(r.freq) || !std::isfinite(r.phase) || !std::isfinite(r.phase_difference)) {
        par = PllPar{};  // starts afresh with the next block
        return;
    }
    par.freq = r.freq;
    par.phase = r.phase;
    par.phase_difference = r.phase_difference;
    par.freq_avg = r.freq_avg;
    if (fsam)
        return;
    // the variation compares the oldest ten block means with the ten before
    // the newest; the history is never shorter than those eleven
    const std::size_t length = std::max<std::size_t>(std::size_t(3 * blocks_per_second), 11);
    if (!par.fo_hist) {
        // At 10 blocks a second the history holds 30 means, at 2 a second the minimum of 11. It
        // starts with zeros at the old end, so a carrier away from 0 reads as strong variation
        // until they have moved out, which holds the lock level down at first.
        par.fo_hist = std::vector<double>(length, 0.0);
        std::fill(par.fo_hist->end() - 11, par.fo_hist->end() - 1, par.freq_avg);
    } else {
        auto& h = *par.fo_hist;
        h.erase(h.begin());
        h.push_back(par.freq_avg);
        const double oldest = std::accumulate(h.begin(), h.begin() + 10, 0.0);
        const double newest = std::accumulate(h.end() - 11, h.end() - 1, 0.0);
        const double variation_fo = std::abs(oldest - newest) * 3333;
        // The level moves by at most one step a block. With a threshold of 2 it falls above 3,
        // rises below 2 and stays in between, so that it does not flicker. The bounds keep it
        // between 0 and 5, as it indexes both tables.
        if (par.lock_level > 0 && variation_fo > PLL_THRESHOLDS[par.lock_level] * 1.5)
            --par.lock_level;
        else if (par.lock_level < 5 && variation_fo < PLL_THRESHOLDS[par.lock_level])
            ++par.lock_level;
    }
    par.locked = par.lock_level >= 4;
}

// Corrects the block in place without a phase jump between blocks. With 1000 samples and an
// overlap of 100, a first block runs the loop over 0 to 899 and keeps the corrected 800 to 899.
// These are the next block's samples 0 to 99: they are copied over its start, and the loop goes on
// at its sample 100, exactly where it stopped.
void RadioProcessingStage::sync_am(std::span<Complex> data, bool fsam)
{
    if (!pll_par)
        sync_am_reset();
    const std::size_t n = data.size();
    const std::size_t ov = std::size_t(overlap_size_if);
    if (!pll_phase_in_data) {
        pll(data.first(n - ov), *pll_par, fsam);
    } else {
        std::copy(pll_phase_in_data->begin(), pll_phase_in_data->end(), data.begin());
        pll(data.subspan(ov, n - 2 * ov), *pll_par, fsam);
    }
    pll_frequency_avg += pll_par->freq_avg;
    if (pll_par->locked)
        ++pll_lock_count;
    // the trailing overlap with a throw-away copy: the next block redoes it
    PllPar lookahead = *pll_par;
    // The overlap must be corrected as well, because the filters after the demodulator reach into
    // it.
    pll(data.subspan(n - ov, ov), lookahead, fsam);
    if (!pll_phase_in_data)
        pll_phase_in_data.emplace();
    // This has to come after the loop has run: the samples kept are the corrected ones.
    pll_phase_in_data->assign(data.begin() + std::ptrdiff_t(n - 2 * ov), data.begin() + std::ptrdiff_t(n - ov));
    if (!fsam)
        send_pll_info();
}

// Reports about once a second, after blocks_per_second blocks. Lock is reported only when the loop
// was locked in each of them.
void RadioProcessingStage::send_pll_info()
{
    if (++pll_frequency_count < blocks_per_second)
        return;
    pll_frequency_count = 0;
    const bool pll_locked = pll_lock_count == blocks_per_second;
    pll_lock_count = 0;
    // The mean frequency comes in units of half the IF rate: 0.02 at a half rate of 24000 gives
    // 480 Hz.
    const double f = double(sample_rate_if_half) * pll_frequency_avg / blocks_per_second;
    pll_frequency_avg = 0;
    // Without lock the history is filled with the present value, so the report follows at once.
    // With lock it averages four seconds: a step from 100 to 104 Hz first reads 101.
    if (!pll_frequency_avg_hist || !pll_locked)
        pll_frequency_avg_hist = std::vector<double>(4, f);
    auto& h = *pll_frequency_avg_hist;
    h.erase(h.begin());
    h.push_back(f);
    const double carrier_offset_hz = std::accumulate(h.begin(), h.end(), 0.0) / double(h.size()) /
                                     carrier_offset_correction;
    radio_queue::put_lossy(queue_info,
                           radio_messages::info_message(radio_constants::PLL_INFO, request_id, carrier_offset_hz,
                                                        pll_locked, false),
                           radio_queue::LIMIT_INFO, kInfoQueueName);
}

// ---------------------------------------------------------------------- FM

void RadioProcessingStage::demodulate_fm(std::span<Complex> data, std::int64_t block_count, Date date,
                                         bool restart_flag)
{
    // The FM path has its own order and leaves out the neighbour eliminators, the IF shift, the
    // bandstop and the BFO. Its result is one channel in left, at the IF rate.
    const std::size_t n = data.size();
    cochannel_eliminate(data);
    fftout(core_of(data, overlap_size_if));

    send_carrier_block(data, block_count, date, std::nullopt);

    data = apply_bandpass(data);

    // discriminator: the unwrapped phase's differences; the block's last
    // sample is repeated, so the last value is 0
    phase_.resize(n + 1);
    angle::angle(data, std::span<double>(phase_).first(n));
    phase_[n] = phase_[n - 1];
    // The phase jumps by 2 pi where it passes the end of its range. From 3.1 to -3.1 the plain
    // difference is -6.2; unwrapped it is about 0.083, the true turn. Without this each such
    // passage would be a click.
    unwrap::unwrap(phase_);
    real_a_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        real_a_[i] = phase_[i + 1] - phase_[i];

    // RDS gets the discriminator's signal ahead of the audio low-pass, which would remove its
    // subcarrier at 57 kHz.
    radio_messages::RdsBlock rds;
    rds.request_id = request_id;
    rds.data = to_float(core_of(std::span<const double>(real_a_), overlap_size_if));
    rds.restart_flag = restart_flag;
    send_lossy(radio_messages::to_record(rds));

    // the 4th-order Butterworth low-pass depends only on the IF rate: made
    // once per rate
    if (!fm_lowpass_ || fm_lowpass_rate_ != sample_rate_if) {
        const double wn = kFmAudioCutoffHz;
        const auto ba = iir_design::butter_ba(4, std::span<const double>(&wn, 1), iir_design::BType::lowpass,
                                              double(sample_rate_if));
        fm_lowpass_.emplace(ba.b, ba.a);
        fm_lowpass_rate_ = sample_rate_if;
    }
    left.resize(n);
    fm_lowpass_->process(real_a_, left);
    have_right = false;
}

// -------------------------------------------------------- bandpass spectrum

void RadioProcessingStage::configure_fftout()
{
    // The transform length is the number of IF samples that gives the wanted resolution: 48000 Hz
    // at zoom 1 and a resolution of 10 would take 4800, and zoom 2 twice as many. It must be set
    // again whenever rate, zoom or demodulator changes.
    const double r = demodulator == "FM" ? FFT_RESOLUTION_FM : FFT_RESOLUTION;
    const auto n = std::size_t(double(sample_rate_if) * fftout_zoom / r);
    fftout_num_samples_in = n;
    if (fftout_fftwindow.size() != n || fftout_fftwindow.empty())
        fftout_fftwindow = windows::blackman(n, true);
    // No more values are given out than there are bins. The range lies around the middle: 1000 of
    // 4800 bins are 1900 to 2899. An odd count loses one value, as half of it is rounded down.
    fftout_num_samples_out = std::min(n, fftout_num_samples_out_requested);
    const double m = double(n) / 2;
    const auto h = std::size_t(fftout_num_samples_out / 2);
    fftout_range_start = std::size_t(m - double(h));
    fftout_range_stop = std::size_t(m + double(h));
}

void RadioProcessingStage::fftout(std::span<const Complex> core)
{
    // Transforms the latest n samples of the stream, gathered over several blocks when a core is
    // shorter than that. With n = 4800 and cores of 1000, the third block finds 3000 samples and
    // gets 1800 zeros in front.
    const std::size_t n = fftout_num_samples_in;
    if (core.size() >= n)
        fftout_history.clear();
    const auto newest = core.last(std::min(core.size(), n));
    fftout_history.insert(fftout_history.end(), newest.begin(), newest.end());
    if (fftout_history.size() > n)
        fftout_history.erase(fftout_history.begin(),
                             fftout_history.begin() + std::ptrdiff_t(fftout_history.size() - n));
    // no transform while no display asks for values (none is shown)
    if (n == 0 || fftout_num_samples_out == 0) {
        block_spectrum = spectrum_display::BlockSpectrum{fftout_zoom, {}};
        return;
    }
    // The plan works in place and is tied to its buffer, so the two are replaced together, and
    // only when the length changes.
    if (fft_plan_size_ != n) {
        fft_buffer_ = fftw_planner::alloc_complex(n);
        fft_plan_ = fftw_planner::plan_inplace(n, fft_buffer_.get(), FFTW_FORWARD);
        fft_plan_size_ = n;
    }
    auto* buf = reinterpret_cast<Complex*>(fft_buffer_.get());
    const std::size_t pad = n - fftout_history.size();
    std::fill(buf, buf + pad, Complex(0.0, 0.0));
    // The samples sit at the end of the window, so the newest is at the same place however short
    // the history is.
    for (std::size_t i = pad; i < n; ++i)
        buf[i] = fftout_history[i - pad] * fftout_fftwindow[i];
    fftw_execute(fft_plan_.get());

    // centred: 0 Hz at index n / 2, negative frequencies first
    const std::size_t start = *fftout_range_start, stop = *fftout_range_stop;
    const std::size_t shift = n / 2;
    std::vector<float> values(stop - start);
    for (std::size_t k = start; k < stop; ++k) {
        // With n = 8, k = 4 reads bin 0, which is 0 Hz, and k = 3 reads bin 7, the one just below
        // it. Adding n first keeps the unsigned difference from wrapping.
        const Complex x = buf[(k + n - shift) % n];
        // The lower bound keeps the logarithm finite when a bin is exactly zero, as with silent
        // input.
        const double magnitude = std::max(std::sqrt(x.real() * x.real() + x.imag() * x.imag()),
                                          double(smallest_normal32));
        values[k - start] = float(20.0 * std::log10(magnitude));
    }
    block_spectrum = spectrum_display::BlockSpectrum{fftout_zoom, std::move(values)};
}

// ------------------------------------------------------------ noise blanker

void RadioProcessingStage::process_request_noise_blanker(const Record& request)
{
    noise_blanker_settings = noise_blanker::load_all(request.at(1));
    apply_noise_blanker_settings();
}

void RadioProcessingStage::process_request_noise_blanker_group(const Record& request)
{
    const Record& g = request.at(1);
    // Cleared first, so that null or an unknown name means no chosen group instead of leaving the
    // former one.
    noise_blanker_group.reset();
    if (g.is_string() && audio_agc::is_group(g.get<std::string>()))
        noise_blanker_group = g.get<std::string>();
    apply_noise_blanker_settings();
}

void RadioProcessingStage::apply_noise_blanker_settings()
{
    // A group chosen by request wins; without one the group follows from the demodulator.
    const std::string group = noise_blanker_group.value_or(audio_agc::group_of(demodulator, true));
    const auto& settings = noise_blanker_settings.at(group);
    // While switched off the blanker sees no samples, so what it holds is stale when it is
    // switched on. This must be tested before set_settings, which brings in the new switch.
    if (settings.at("enabled").get<bool>() && !noise_blanker.enabled())
        noise_blanker.reset();
    noise_blanker.set_settings(settings);
}

void RadioProcessingStage::noise_blank(std::span<Complex> data)
{
    if (!noise_blanker.enabled())
        return;
    const std::size_t ov = std::size_t(overlap_size_if);
    // The blanker gets the whole block together with the bounds of its core: 1000 samples with an
    // overlap of 100 give 100 and 900.
    noise_blanker.process(data, double(sample_rate_if), ov, data.size() - ov);
    if (const auto report = noise_blanker.take_report(double(sample_rate_if)))
        radio_queue::put_lossy(queue_info,
                               radio_messages::info_message(radio_constants::NOISE_BLANKER, request_id,
                                                            report->events_per_second, report->percent_blanked,
                                                            report->backoff_db),
                               radio_queue::LIMIT_INFO, kInfoQueueName);
}

}  // namespace radioProcessingStage
