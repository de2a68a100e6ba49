// A libairspyhf of the tests. Script words: airspyhf serial=<hex>
// rates=<list> block=<samples> refuse=<setter,...> no_front_end=1
// unplug_after_ms=<ms>; setters are named by their function without the
// "airspyhf_set_" prefix.
#include "fake_script.h"
#include "fake_stream.h"

#include <libairspyhf/airspyhf.h>

#include <vector>

// Stands in for libairspyhf: each open turns a script entry into a heap-allocated device, which
// airspyhf_close stops and deletes. Setters share one helper that logs the call and then decides
// whether the script refuses it. airspyhf_start gives the receive thread closures that fill the
// device's block with a complex float ramp, pass it to the callback and read the current rate. The
// atomic rate and gone flag are shared between those closures and the API calls.
struct airspyhf_device {
    fake::Entry script;
    uint64_t serial = 0;
    std::vector<uint32_t> rates;
    std::atomic<uint32_t> rate{0};
    std::vector<airspyhf_complex_float_t> block;
    uint64_t sample = 0;
    std::atomic<bool> gone{false};
    fake::ReceiveThread thread;
};

namespace {

// Keeps the order of the script, which decides what airspyhf_open picks: the first entry.
std::vector<fake::Entry> receivers()
{
    std::vector<fake::Entry> out;
    for (auto& e : fake::parse(fake::script_from_environment()))
        if (e.kind == "airspyhf")
            out.push_back(e);
    return out;
}

uint64_t serial_of(const fake::Entry& e) { return std::strtoull(e.text("serial", "0").c_str(), nullptr, 16); }

// Logging comes after the check for a missing device but before the refusals, so a refused call
// still leaves its line in the log.
int setter(airspyhf_device* d, const char* name, long long value)
{
    if (!d || d->gone.load())
        return AIRSPYHF_ERROR;
    fake::log("airspyhf %s %lld", name, value);
    const std::string refused = "," + d->script.text("refuse") + ",";
    // A nonzero no_front_end acts like refuse=hf_att,hf_lna,hf_agc, on top of whatever refuse=
    // names.
    if (d->script.number("no_front_end", 0) && (std::string(name) == "hf_att" || std::string(name) == "hf_lna" ||
                                                 std::string(name) == "hf_agc"))
        return AIRSPYHF_ERROR;
    return refused.find(std::string(",") + name + ",") != std::string::npos ? AIRSPYHF_ERROR : AIRSPYHF_SUCCESS;
}

int open_entry(airspyhf_device** out, const fake::Entry& e)
{
    auto* d = new airspyhf_device;
    d->script = e;
    d->serial = serial_of(e);
    std::string rates = e.text("rates", "912000,768000,456000,384000,256000,192000");
    // For "912000,768000" the comma at 6 yields 912000 and moves the position to 7; the next
    // search finds none, so the remainder yields 768000 and the loop ends.
    for (size_t at = 0; at < rates.size();) {
        const size_t comma = rates.find(',', at);
        d->rates.push_back(static_cast<uint32_t>(std::stoul(rates.substr(at, comma - at))));
        at = comma == std::string::npos ? rates.size() : comma + 1;
    }
    d->rate.store(d->rates.front());
    *out = d;
    return AIRSPYHF_SUCCESS;
}

}  // namespace

extern "C" {

void airspyhf_lib_version(airspyhf_lib_version_t* v)
{
    v->major_version = 1;
    v->minor_version = 6;
    v->revision = 8;
}

// The count goes on past the end of the array, so null serials give the number of receivers; with
// an array the result is capped to what was written.
int airspyhf_list_devices(uint64_t* serials, int count)
{
    int n = 0;
    for (const auto& e : receivers()) {
        if (serials && n < count)
            serials[n] = serial_of(e);
        ++n;
    }
    return serials ? std::min(n, count) : n;
}

int airspyhf_open_sn(airspyhf_device_t** device, uint64_t serial)
{
    // The loop opens the first entry whose serial matches, so a duplicate further down cannot be
    // reached by serial.
    for (const auto& e : receivers())
        if (serial_of(e) == serial)
            return open_entry(device, e);
    return AIRSPYHF_ERROR;
}

int airspyhf_open(airspyhf_device_t** device)
{
    const auto all = receivers();
    return all.empty() ? AIRSPYHF_ERROR : open_entry(device, all.front());
}

int airspyhf_close(airspyhf_device_t* d)
{
    // The closures given to the thread point at this device, so stopping has to come before the
    // delete.
    d->thread.stop();
    fake::log("airspyhf close");
    delete d;
    return AIRSPYHF_SUCCESS;
}

int airspyhf_get_samplerates(airspyhf_device_t* d, uint32_t* buffer, const uint32_t len)
{
    // A zero length returns the number of rates in buffer[0], so the buffer needs room for one
    // value even then.
    if (len == 0) {
        buffer[0] = static_cast<uint32_t>(d->rates.size());
        return AIRSPYHF_SUCCESS;
    }
    for (uint32_t i = 0; i < len && i < d->rates.size(); ++i)
        buffer[i] = d->rates[i];
    return AIRSPYHF_SUCCESS;
}

int airspyhf_set_samplerate(airspyhf_device_t* d, uint32_t rate)
{
    const int rc = setter(d, "samplerate", rate);
    // Small values are indexes into the rate list and larger ones are rates: with the default list
    // 2 stores 456000, and 768000 is stored as itself. The thread's rate closure sees the change
    // while streaming.
    if (rc == AIRSPYHF_SUCCESS)
        d->rate.store(rate < d->rates.size() ? d->rates[rate] : rate);
    return rc;
}

int airspyhf_set_freq(airspyhf_device_t* d, const uint32_t hz) { return setter(d, "freq", hz); }
int airspyhf_set_hf_att(airspyhf_device_t* d, uint8_t v) { return setter(d, "hf_att", v); }
int airspyhf_set_hf_lna(airspyhf_device_t* d, uint8_t v) { return setter(d, "hf_lna", v); }
int airspyhf_set_hf_agc(airspyhf_device_t* d, uint8_t v) { return setter(d, "hf_agc", v); }

int airspyhf_start(airspyhf_device_t* d, airspyhf_sample_block_cb_fn callback, void* ctx)
{
    if (d->gone.load())
        return AIRSPYHF_ERROR;
    fake::log("airspyhf start %u", d->rate.load());
    const size_t samples = static_cast<size_t>(d->script.number("block", 4096));
    // Sized before the thread starts and not resized by the closures, so the sample pointer given
    // to the callback stays valid during the call.
    d->block.assign(samples, airspyhf_complex_float_t{0.0f, 0.0f});
    d->thread.start(
        [d, callback, ctx, samples] {
            // The sample count carries over from block to block, which lets a consumer spot lost
            // or repeated blocks as a jump in the ramp.
            for (size_t i = 0; i < samples; ++i, ++d->sample) {
                // Sample 8192 gives 0.25 with -0.25 as the imaginary part, and the ramp returns to
                // 0 at each multiple of 32768.
                d->block[i].re = static_cast<float>(d->sample % 32768) / 32768.0f;
                d->block[i].im = -d->block[i].re;
            }
            airspyhf_transfer_t t{};
            t.device = d;
            t.ctx = ctx;
            t.samples = d->block.data();
            t.sample_count = static_cast<int>(samples);
            return callback(&t);
        },
        [d] { return static_cast<double>(d->rate.load()); }, samples, d->script.number("unplug_after_ms", -1),
        [d] {
            // Set when the scripted unplug happens; setters and a new start then return an error.
            d->gone.store(true);
            fake::log("airspyhf unplugged");
        });
    return AIRSPYHF_SUCCESS;
}

int airspyhf_stop(airspyhf_device_t* d)
{
    // Stopping reports success even after an unplug, unlike the setters.
    d->thread.stop();
    fake::log("airspyhf stop");
    return AIRSPYHF_SUCCESS;
}

int airspyhf_is_streaming(airspyhf_device_t* d) { return d->thread.running() ? 1 : 0; }

}  // extern "C"
