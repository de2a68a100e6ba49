// A libairspy of the tests. Script words: airspy serial=<hex> version=<text>
// rates=<list> block=<samples> refuse=<setter,...> unplug_after_ms=<ms>;
// setters are named by their function without the "airspy_set_" prefix.
#include "fake_script.h"
#include "fake_stream.h"

#include <libairspy/airspy.h>

#include <cstring>
#include <memory>
#include <vector>

// Stands in for libairspy with receivers read from the script. Opening one copies its script entry
// into a heap-allocated device, which lives until airspy_close deletes it. Settings go through one
// helper that logs the value and answers with the scripted refusal or success. Starting reception
// sizes a single block buffer and gives the receive thread closures that fill it with a ramp, call
// the user's callback and report the current rate. Those closures hold the raw device pointer, so
// the thread has to be stopped before the device is freed; the atomic rate and gone flag are
// shared with it.
struct airspy_device {
    fake::Entry script;
    uint64_t serial = 0;
    std::vector<uint32_t> rates;
    std::atomic<uint32_t> rate{0};
    airspy_sample_type type = AIRSPY_SAMPLE_FLOAT32_IQ;
    std::vector<uint8_t> block;
    uint64_t sample = 0;
    std::atomic<bool> gone{false};
    fake::ReceiveThread thread;
};

namespace {

// The script is read again on each call, so an edited file shows at the next listing or open,
// while open devices keep the entry they copied.
std::vector<fake::Entry> receivers()
{
    std::vector<fake::Entry> out;
    for (auto& e : fake::parse(fake::script_from_environment()))
        if (e.kind == "airspy")
            out.push_back(e);
    return out;
}

// Parsed as hexadecimal: serial=1F gives 31, and a missing serial gives 0.
uint64_t serial_of(const fake::Entry& e) { return std::strtoull(e.text("serial", "0").c_str(), nullptr, 16); }

// A null or unplugged device fails before the log line, so the log holds just the calls that
// reached a present device, refused ones included.
int setter(airspy_device* d, const char* name, long long value)
{
    if (!d || d->gone.load())
        return AIRSPY_ERROR_LIBUSB;
    // The added commas make the search match whole names: refuse=lna_agc,rf_bias becomes
    // ",lna_agc,rf_bias,", and an absent word gives ",,", which matches no setter.
    const std::string refused = "," + d->script.text("refuse") + ",";
    fake::log("airspy %s %lld", name, value);
    return refused.find(std::string(",") + name + ",") != std::string::npos ? AIRSPY_ERROR_INVALID_PARAM
                                                                             : AIRSPY_SUCCESS;
}

int open_entry(airspy_device** out, const fake::Entry& e)
{
    auto* d = new airspy_device;
    d->script = e;
    d->serial = serial_of(e);
    std::string rates = e.text("rates", "10000000,2500000");
    // With the default list the first comma is at 8, so substr(0, 8) gives 10000000 and the scan
    // resumes at 9. No further comma is found, the rest is taken as 2500000, and setting the
    // position to the size ends the loop.
    for (size_t at = 0; at < rates.size();) {
        const size_t comma = rates.find(',', at);
        d->rates.push_back(static_cast<uint32_t>(std::stoul(rates.substr(at, comma - at))));
        at = comma == std::string::npos ? rates.size() : comma + 1;
    }
    // The first listed rate holds until airspy_set_samplerate succeeds.
    d->rate.store(d->rates.front());
    *out = d;
    fake::log("airspy open %llx", static_cast<unsigned long long>(d->serial));
    return AIRSPY_SUCCESS;
}

}  // namespace

extern "C" {

void airspy_lib_version(airspy_lib_version_t* v)
{
    v->major_version = 1;
    v->minor_version = 0;
    v->revision = 10;
}

// Null serials ask for the total. With three receivers and room for two, two serials are written
// and 2 is returned.
int airspy_list_devices(uint64_t* serials, int count)
{
    const auto all = receivers();
    int n = 0;
    for (const auto& e : all) {
        if (serials && n < count)
            serials[n] = serial_of(e);
        ++n;
    }
    return serials ? std::min(n, count) : n;
}

// Where two script lines share a serial, the first one is opened.
int airspy_open_sn(airspy_device** device, uint64_t serial)
{
    for (const auto& e : receivers())
        if (serial_of(e) == serial)
            return open_entry(device, e);
    return AIRSPY_ERROR_NOT_FOUND;
}

int airspy_open(airspy_device** device)
{
    const auto all = receivers();
    return all.empty() ? AIRSPY_ERROR_NOT_FOUND : open_entry(device, all.front());
}

int airspy_close(airspy_device* d)
{
    if (!d)
        return AIRSPY_ERROR_INVALID_PARAM;
    // Stopped first because the thread's closures use the device and its block.
    d->thread.stop();
    fake::log("airspy close");
    delete d;
    return AIRSPY_SUCCESS;
}

int airspy_version_string_read(airspy_device* d, char* version, uint8_t length)
{
    const std::string text = d->script.text("version", "AirSpy NOS v1.0.0-rc10");
    // The script word version=unreadable makes this one read fail while the device otherwise
    // works.
    if (text == "unreadable")
        return AIRSPY_ERROR_LIBUSB;
    std::snprintf(version, length, "%s", text.c_str());
    return AIRSPY_SUCCESS;
}

int airspy_get_samplerates(airspy_device* d, uint32_t* buffer, const uint32_t len)
{
    // A length of 0 asks for the number of rates, which is put in buffer[0]; the caller then calls
    // again with a buffer of that length.
    if (len == 0) {
        buffer[0] = static_cast<uint32_t>(d->rates.size());
        return AIRSPY_SUCCESS;
    }
    for (uint32_t i = 0; i < len && i < d->rates.size(); ++i)
        buffer[i] = d->rates[i];
    return AIRSPY_SUCCESS;
}

int airspy_set_samplerate(airspy_device* d, uint32_t rate)
{
    const int rc = setter(d, "samplerate", rate);
    // A value below the number of rates is an index, anything else a rate in Hz: with the default
    // list 1 selects 2500000, and 3000000 is stored as given though it is not listed. A refused
    // call keeps the old rate.
    if (rc == AIRSPY_SUCCESS)
        d->rate.store(rate < d->rates.size() ? d->rates[rate] : rate);
    return rc;
}

int airspy_set_sample_type(airspy_device* d, enum airspy_sample_type type)
{
    const int rc = setter(d, "sample_type", type);
    // The block is sized for this type in airspy_start_rx but the type is read again for each
    // block, so it has to be settled before streaming starts.
    if (rc == AIRSPY_SUCCESS)
        d->type = type;
    return rc;
}

int airspy_set_freq(airspy_device* d, const uint32_t hz) { return setter(d, "freq", hz); }
int airspy_set_lna_gain(airspy_device* d, uint8_t v) { return setter(d, "lna_gain", v); }
int airspy_set_mixer_gain(airspy_device* d, uint8_t v) { return setter(d, "mixer_gain", v); }
int airspy_set_vga_gain(airspy_device* d, uint8_t v) { return setter(d, "vga_gain", v); }
int airspy_set_lna_agc(airspy_device* d, uint8_t v) { return setter(d, "lna_agc", v); }
int airspy_set_mixer_agc(airspy_device* d, uint8_t v) { return setter(d, "mixer_agc", v); }
int airspy_set_rf_bias(airspy_device* d, uint8_t v) { return setter(d, "rf_bias", v); }
int airspy_set_packing(airspy_device* d, uint8_t v) { return setter(d, "packing", v); }

int airspy_start_rx(airspy_device* d, airspy_sample_block_cb_fn callback, void* ctx)
{
    if (d->gone.load())
        return AIRSPY_ERROR_LIBUSB;
    fake::log("airspy start_rx %u", d->rate.load());
    const size_t samples = static_cast<size_t>(d->script.number("block", 65536));
    // A float I/Q pair takes 8 bytes and an int16 pair 4, so the default 65536 samples need 524288
    // or 262144 bytes.
    d->block.assign(samples * (d->type == AIRSPY_SAMPLE_FLOAT32_IQ ? 8 : 4), 0);
    d->thread.start(
        [d, callback, ctx, samples] {
            if (d->type == AIRSPY_SAMPLE_FLOAT32_IQ) {
                auto* f = reinterpret_cast<float*>(d->block.data());
                // The counter belongs to the device and is not reset here, so the ramp runs on
                // across blocks and across a stop and restart.
                for (size_t i = 0; i < samples; ++i, ++d->sample) {
                    // Sample 16384 gives I = 0.5 and Q = -0.5, and sample 32768 starts again at 0.
                    // Division by a power of two keeps the values exact in float.
                    f[2 * i] = static_cast<float>(d->sample % 32768) / 32768.0f;
                    f[2 * i + 1] = -f[2 * i];
                }
            } else {
                auto* s = reinterpret_cast<int16_t*>(d->block.data());
                for (size_t i = 0; i < samples; ++i, ++d->sample) {
                    // Wrapping at 32768 keeps both the value and its negative within int16.
                    s[2 * i] = static_cast<int16_t>(d->sample % 32768);
                    s[2 * i + 1] = static_cast<int16_t>(-s[2 * i]);
                }
            }
            airspy_transfer t{};
            t.device = d;
            t.ctx = ctx;
            t.samples = d->block.data();
            t.sample_count = static_cast<int>(samples);
            t.sample_type = d->type;
            return callback(&t);
        },
        [d] { return static_cast<double>(d->rate.load()); }, samples, d->script.number("unplug_after_ms", -1),
        [d] {
            // From here on setters and airspy_start_rx fail, and airspy_stop_rx reports a USB
            // error.
            d->gone.store(true);
            fake::log("airspy unplugged");
        });
    return AIRSPY_SUCCESS;
}

int airspy_stop_rx(airspy_device* d)
{
    // The thread is stopped even after an unplug; only the returned code differs.
    d->thread.stop();
    fake::log("airspy stop_rx");
    return d->gone.load() ? AIRSPY_ERROR_LIBUSB : AIRSPY_SUCCESS;
}

int airspy_is_streaming(airspy_device* d) { return d->thread.running() ? AIRSPY_TRUE : 0; }

const char* airspy_error_name(enum airspy_error code)
{
    switch (code) {
    case AIRSPY_SUCCESS: return "AIRSPY_SUCCESS";
    case AIRSPY_ERROR_INVALID_PARAM: return "AIRSPY_ERROR_INVALID_PARAM";
    case AIRSPY_ERROR_NOT_FOUND: return "AIRSPY_ERROR_NOT_FOUND";
    case AIRSPY_ERROR_LIBUSB: return "AIRSPY_ERROR_LIBUSB";
    default: return "AIRSPY_ERROR_OTHER";
    }
}

}  // extern "C"
