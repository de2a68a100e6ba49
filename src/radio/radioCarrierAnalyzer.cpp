/*
 * Serves the requests of one queue, one at a time: the tag of a record picks its handler from a
 * map, and results leave on a second queue. A config fixes the IF rate and with it the spectrum's
 * length; until one has come, spectrum and multiplex blocks are discarded. Spectrum blocks fill a
 * sliding buffer that is windowed, transformed and then advanced by part of its length, while
 * multiplex blocks feed both the RDS decoder and the auxiliary output. I/Q blocks are scaled to 16
 * bits and queued for the local server. Between requests the loop also checks the auxiliary sound
 * stream.
 */
#include "radio/radioCarrierAnalyzer.h"

#include "base/debug.h"
#include "dsp/windows.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "runtime/record_codec.h"
#include "runtime/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace radioCarrierAnalyzer {

namespace {

namespace rm = radio_messages;
namespace rc = radio_constants;
namespace rr = record_reader;

double monotonic_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void start(Queue queue_in, Queue queue_info)
{
    osapi_process::set_priority(osapi_process::PRIO_BELOW_NORMAL);
    CarrierAnalyzer analyzer(std::move(queue_in), std::move(queue_info));
    analyzer.run();
}

// `aux` is built from the member `queue_info`, not from the parameter already moved from, so
// `queue_info` must stay declared ahead of `aux`.
CarrierAnalyzer::CarrierAnalyzer(Queue queue_in_, Queue queue_info_, aux_output::Devices devices)
    : queue_in(std::move(queue_in_)), queue_info(std::move(queue_info_)), aux(queue_info, std::move(devices))
{
    // The handlers capture `this`, so the map is valid only for this object; a copy's map would
    // still call into the original.
    request_map = {
        {rm::TAG_CONFIG, [this](const Record& r) { process_config(r); }},
        {rm::TAG_FFT, [this](const Record& r) { process_request_fft(r); }},
        {rm::TAG_RDS, [this](const Record& r) { process_request_rds(r); }},
        {"aux-output", [this](const Record& r) { process_request_aux_output(r); }},
        {rm::TAG_AUX_AUDIO, [this](const Record& r) { process_request_aux_audio(r); }},
        {"server-config", [this](const Record& r) { process_request_server_config(r); }},
        {rm::TAG_SERVER_DATA, [this](const Record& r) { process_request_server_data(r); }},
        {rm::TAG_END, [this](const Record& r) { process_request_end(r); }},
    };
}

CarrierAnalyzer::~CarrierAnalyzer()
{
    // a server of this analyzer never outlives its queue
    data_server::halt_server();
}

void CarrierAnalyzer::run()
{
    for (;;) {
        // The wait is bounded so that the stream check below also runs while no request comes.
        if (const auto request = queue_in.get(STREAM_WATCHDOG_SECONDS)) {
            handle(*request);
            if (quit_requested) {
                log("CarrierAnalyzer quitting");
                aux.stop();
                return;
            }
        }
        const double now = monotonic_now();
        // The clock, not the timeout, paces the check: under a steady flow of requests `get`
        // returns early each time, and the stream is still looked at no more than twice a second.
        if (now - aux_stream_checked >= STREAM_WATCHDOG_SECONDS) {
            aux_stream_checked = now;
            aux.check_stream();
        }
    }
}

void CarrierAnalyzer::handle(const Record& request)
{
    const std::string tag = rm::tag_of(request);
    const auto it = request_map.find(tag);
    if (it == request_map.end()) {
        log("CarrierAnalyzer ignoring unknown request (" + tag + ")");
        return;
    }
    record_reader::take("CarrierAnalyzer", [&] { it->second(request); });
}

// Reads into locals first and writes the members only after the last check, so a setting that
// throws leaves the old configuration whole. Settings missing from the record keep their present
// value.
void CarrierAnalyzer::process_config(const Record& request)
{
    const Record settings = rm::from_record<rm::ConfigUpdate>(request).settings;
    std::int64_t rate = sample_rate;
    double resolution = fft_resolution;
    std::optional<bool> display;
    if (const auto it = settings.find("sampling_rate_if_hz"); it != settings.end())
        rate = std::int64_t(rr::number(*it, "IF rate", rm::MIN_IF_RATE_HZ, rm::MAX_IF_RATE_HZ));
    if (const auto it = settings.find("carrier_view_fft_resolution_hz"); it != settings.end())
        resolution = rr::number(*it, "carrier points a hertz", 0, 1e3);
    if (const auto it = settings.find("carrier_display"); it != settings.end())
        display = rr::boolean(*it, "carrier display");
    // the spectrum's length, known once both are; nothing changes for a length out of range
    const double length = double(rate) * resolution;
    const bool known = rate > 0 && resolution > 0;
    // At 48000 Hz and 4 points a hertz the length is 192000 points, which is 4 s of signal. The
    // negated form also refuses a length that is not a number.
    if (known && !(length >= 1 && length <= double(MAX_FFT_LENGTH)))
        throw rr::WrongShape(fmt::format("a carrier spectrum of {} points, outside 1..{}", length, MAX_FFT_LENGTH));
    sample_rate = rate;
    fft_resolution = resolution;
    if (display && *display != carrier_display) {
        carrier_display = *display;
        data_buffer.clear();
        leading_zeros = 0;
    }
    if (!known) {
        // Without a length, spectrum blocks are ignored. The next valid config differs from the
        // empty value, whatever its length, and so starts with an empty buffer.
        fft_size.reset();
        return;
    }
    const auto size = std::size_t(length);
    if (fft_size && *fft_size == size)
        return;
    fft_size = size;
    fft_window.clear();  // made with the first spectrum
    data_buffer.clear();
    leading_zeros = 0;
}

// Keeps a sliding window of n samples: append the block, make at most one spectrum once n are
// held, then drop the oldest part. The remainder overlaps into the next spectrum.
void CarrierAnalyzer::process_request_fft(const Record& request)
{
    auto block = rm::from_record<rm::CarrierBlock>(request);
    if (!fft_size)
        return;
    const std::size_t n = *fft_size;
    // A new request id means other signal, which must not share a spectrum with the old. The count
    // of withheld spectra starts again too.
    if (block.request_id != last_request_id) {
        last_request_id = block.request_id;
        suppress_output = WITHHELD_SPECTRA;
        data_buffer.clear();
        leading_zeros = 0;
    }
    suppressed_hz = block.suppressed_hz;
    // Padding lets the first block complete a window at once instead of after n samples: with n =
    // 192000 and a block of 10000, 182000 zeros are counted. It must come before the append, which
    // moves the samples out of the block.
    if (leading_zeros + data_buffer.length() == 0 && block.data.size() < n)
        leading_zeros = n - block.data.size();
    data_buffer.append(std::move(block.data));
    const std::size_t held = leading_zeros + data_buffer.length();
    if (held < n)
        return;

    // a withheld spectrum is not computed at all
    if (suppress_output > 0) {
        // Only the transform is skipped; the buffer still advances below, so the withheld spectra
        // use up signal as sent ones do.
        --suppress_output;
    } else {
        const Record sh = suppressed_hz ? Record(*suppressed_hz) : Record(nullptr);
        radio_queue::put_lossy(queue_info,
                               rm::info_message(rc::CARRIER_ANALYSIS, block.request_id, fft_resolution,
                                                record_codec::encode_array<double>(spectrum_of_buffer(n)), sh),
                               radio_queue::LIMIT_INFO, "queue_info_out");
    }
    // With 192000 held, 2 updates a second and 4 points a hertz, the advance is 192000 / 8 = 24000
    // samples, half a second at 48000 Hz.
    const auto advance = std::size_t(double(held) / (updates_per_second * fft_resolution));
    // The zeros are the oldest part and go first: with 10000 left and an advance of 24000, all of
    // them go and then 14000 real samples.
    const std::size_t zeros_dropped = std::min(advance, leading_zeros);
    leading_zeros -= zeros_dropped;
    data_buffer.drop(advance - zeros_dropped);
}

// Needs at least n samples held, zeros included. The transform works in place, so points not
// filled here would keep the previous spectrum's output.
std::vector<double> CarrierAnalyzer::spectrum_of_buffer(std::size_t n)
{
    if (planned_size_ != n) {
        // The old plan refers to the old buffer and goes before it. Planning comes before the
        // samples are written, as FFTW may overwrite the array while it plans.
        fft_plan_.reset();
        fft_buffer_ = fftw_planner::alloc_complex_f(n);
        fft_plan_ = fftw_planner::plan_inplace_f(n, fft_buffer_.get(), FFTW_FORWARD);
        planned_size_ = n;
    }
    if (fft_window.size() != n)
        fft_window = windows::blackman_float(n);
    auto* x = reinterpret_cast<std::complex<float>*>(fft_buffer_.get());
    // the missing past, then the window over the blocks as they came, none
    // joined into a copy first
    std::size_t at = std::min(leading_zeros, n);
    std::fill(x, x + at, std::complex<float>(0.0f, 0.0f));
    for (const auto& chunk : data_buffer.chunks()) {
        const std::size_t m = std::min(chunk.length, n - at);
        const std::complex<float>* in = chunk.data();
        // The window continues where the zeros ended: after 182000 zeros the first real sample
        // gets weight 182000, not weight 0.
        const float* w = fft_window.data() + at;
        std::complex<float>* out = x + at;
        for (std::size_t i = 0; i < m; ++i)
            out[i] = in[i] * w[i];
        at += m;
        if (at == n)
            break;
    }
    fftwf_execute(fft_plan_.get());
    // the FFT shift puts zero frequency at n / 2: bin k of the shifted
    // spectrum is bin (k + n - n / 2) mod n of the transform
    const std::size_t h = n / 2;
    std::vector<double> spectrum(2 * HALF_WIDTH);
    for (int i = 0; i < 2 * HALF_WIDTH; ++i) {
        const auto shifted = std::int64_t(h) - HALF_WIDTH + i;
        // For n = 192000, i = 0 gives bin 189000, which is 3000 below zero frequency, and i = 3000
        // gives bin 0. The second modulo keeps k in range when the sum is negative, as for n below
        // 2 * HALF_WIDTH, where bins repeat.
        const auto k = std::size_t(((shifted + std::int64_t(n) - std::int64_t(h)) % std::int64_t(n) + std::int64_t(n)) %
                                   std::int64_t(n));
        // The floor keeps the logarithm of an empty bin finite, at about -759 dB.
        const double magnitude = std::max(double(std::abs(x[k])), smallest_normal32);
        spectrum[std::size_t(i)] = 20 * std::log10(magnitude);
    }
    return spectrum;
}

void CarrierAnalyzer::process_request_rds(const Record& request)
{
    auto block = rm::from_record<rm::RdsBlock>(request);
    if (sample_rate <= 0)
        return;
    std::size_t bad = 0;
    // The samples are replaced in place, so the decoder and the auxiliary output both get the
    // zeroed block.
    for (float& v : block.data)
        if (!std::isfinite(v)) {
            v = 0.0f;
            ++bad;
        }
    if (bad > 0) {
        non_finite_samples += std::int64_t(bad);
        if (!non_finite_reported_) {
            // Logged for the first affected block only; later ones just add to
            // `non_finite_samples`.
            non_finite_reported_ = true;
            log(
                fmt::format("CarrierAnalyzer: {} multiplex samples that were not finite replaced by zeros", bad));
        }
    }
    decoder.process_data(block.request_id, block.data, double(sample_rate), block.restart_flag,
                         [this](const Record& m) { queue_info.put(m); });
    aux.feed_mpx(block.data, block.restart_flag, double(sample_rate));
}

void CarrierAnalyzer::process_request_aux_output(const Record& request)
{
    const auto text = [&](std::size_t i, const char* what) { return rr::text(rr::element(request, i, what), what); };
    const std::string name = text(1, "device name"), api = text(2, "device interface");
    const bool prefilter = rr::boolean(rr::element(request, 3, "prefilter"), "prefilter");
    // All four fields are read before `configure` is called, so a malformed record leaves the
    // output as it was.
    aux.configure(name, api, prefilter, text(4, "output signal"));
}

void CarrierAnalyzer::process_request_aux_audio(const Record& request)
{
    const auto block = rm::from_record<rm::AuxAudioBlock>(request);
    // These blocks bring their own sample rate and so need no config first.
    aux.feed_af(block.data, block.restart_flag, double(block.sample_rate));
}

void CarrierAnalyzer::process_request_server_config(const Record& request)
{
    const std::string mode = rr::text(rr::element(request, 1, "server mode"), "server mode");
    // a port of the user's outside 1024..65535 is told below
    const int port = int(rr::integer(rr::element(request, 2, "server port"), "server port",
                                     std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // Repeating the running configuration does not restart the server.
    if (mode == server_mode && port == server_port)
        return;
    server_mode = mode;
    server_port = port;
    // The server is halted before its queue is emptied, so blocks of the old configuration are not
    // left for the next server.
    data_server::halt_server();
    queue_server_data.clear();
    if (server_mode == "OFF")
        return;
    std::string error;
    if (server_port < 1024 || server_port > 65535) {
        error = "the port must lie between 1024 and 65535";
    } else {
        try {
            data_server::start_server(server_port, queue_server_data);
        } catch (const std::system_error& e) {
            error = e.code().message();
        }
    }
    if (error.empty())
        return;
    log("CarrierAnalyzer: I/Q server could not be started (" + error + ")");
    // Makes the data handler ignore further blocks, and lets the same mode and port be requested
    // again: they no longer match the stored mode, so another start is tried.
    server_mode = "OFF";
    queue_info.put(rm::info_message(rc::IQ_SERVER_ERROR, 0,
                                    "Could not start the I/Q server on port " + std::to_string(server_port) +
                                        ", continuing without it.\n" + error));
}

void CarrierAnalyzer::process_request_server_data(const Record& request)
{
    if (server_mode == "OFF")
        return;
    // A full queue loses the new block, not a waiting one. The check comes first, so a dropped
    // block is neither decoded nor counted in the scaling.
    if (queue_server_data.size() >= std::size_t(radio_queue::LIMIT_CARRIER_ANALYZER)) {
        radio_queue::count_drop("queue_server_data");
        return;
    }
    const auto block = rm::from_record<rm::ServerBlock>(request);
    // NaN parts are passed over, as comparisons with them fail
    float largest = 0;
    for (const auto& v : block.data) {
        const float re = std::abs(v.real()), im = std::abs(v.imag());
        largest = re > largest ? re : largest;
        largest = im > largest ? im : largest;
    }
    // The floor keeps the division below finite for a silent block.
    const double peak = std::max(double(largest), 1e-09);
    // An infinite peak would give a target of 0 and silence the output, so such a block leaves the
    // scaling alone.
    if (std::isfinite(peak)) {
        const double scaled = peak * server_scaling;
        if (!(32767.8 < scaled && scaled < 32768.2)) {
            const double target = 32768.0 / peak;
            // Falls at once so a louder block does not clip, but rises by a tenth of the way: from
            // 1, a peak of 0.5 (target 65536) gives 6554.5; a peak of 2 then sets 16384 directly.
            server_scaling = target < server_scaling ? target : 0.9 * server_scaling + 0.1 * target;
        }
    }
    auto entry = std::make_shared<data_server::IqBlock>();
    entry->request_id = block.request_id;
    entry->sample_rate_hz = block.sample_rate_hz;
    entry->playback_frequency_hz = block.playback_frequency_hz;
    entry->samples.resize(2 * block.data.size());
    for (std::size_t i = 0; i < block.data.size(); ++i) {
        // Real and imaginary parts alternate, two values a sample.
        entry->samples[2 * i] = to_int16(double(block.data[i].real()) * server_scaling);
        entry->samples[2 * i + 1] = to_int16(double(block.data[i].imag()) * server_scaling);
    }
    queue_server_data.put(std::move(entry));
}

void CarrierAnalyzer::process_request_end(const Record&)
{
    // Only sets the flag; `run` reads it once the handler has returned, stops the auxiliary output
    // and leaves. The server is halted by the destructor.
    quit_requested = true;
}

}  // namespace radioCarrierAnalyzer
