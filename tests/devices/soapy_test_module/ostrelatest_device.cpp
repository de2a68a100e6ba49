// Test receiver for SoapySDR, driver "ostrelatest": streams two tones at the
// requested rate without pacing, logs every call it takes to the file named
// by the device argument "log", refuses the calls named by "refuse", and
// takes its stream events from the setting "test_script".
//
// Device arguments: log=<path>, refuse=<call>[:<name>]|..., hardware=<key>,
// reported_rate=<Hz>, sensors=<name>:<value>|..., overflow_every=<n> (every
// n-th read reports an overflow), paced=1 (no more frames than the time
// since activation holds at the rate; a read finding none times out).
// Arguments a device string leaves out are taken from OSTRELA_TEST_SOAPY_ARGS
// ("key=value" pairs separated by "&"), so a receiver opened by a device
// module's own string can still be paced and logged.
// Built with OSTRELATEST_DRIVER it registers under that driver name instead,
// standing in for a receiver of a device module.
// Enumeration: OSTRELA_TEST_SOAPY_DEVICES holds entries separated by ";",
// each "key=value" pairs separated by "&"; unset means one receiver, serial 0001.
// Script items, separated by ",": a frame count, "T" (time-out), "O<n>"
// (overflow that drops n frames), "E<code>" (that status).
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef OSTRELATEST_DRIVER
// A build may define the name beforehand; getDriverKey, find and the registry entry all use it, so
// they stay in agreement.
#define OSTRELATEST_DRIVER "ostrelatest"
#endif

namespace {

// The tones repeat every 16 and 50 samples, and 400 is the least common multiple: 25 turns of one
// and 8 of the other. A read may therefore wrap from the last entry to the first without a phase
// jump.
constexpr std::size_t TABLE = 400;  // one period of both tones
constexpr std::size_t MTU = 65536;

// Empty items are dropped, so "a,,b" gives two items and an empty string gives none.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// 17 significant digits are enough to tell any two doubles apart, so the log shows the exact value
// the driver received; whole numbers such as 1280000 still print without a fraction.
std::string number_text(double v)
{
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
}

class TestDevice : public SoapySDR::Device {
public:
    explicit TestDevice(const SoapySDR::Kwargs& args)
    {
        // An argument that is present wins even when its value is empty; the environment is asked
        // only for keys the arguments leave out. A key found in neither place gives an empty
        // string, which the callers below take as not set.
        auto get = [&](const char* k) {
            const auto it = args.find(k);
            if (it != args.end())
                return it->second;
            const char* env = std::getenv("OSTRELA_TEST_SOAPY_ARGS");
            // The "=" is part of the prefix compared, so asking for "log" does not match a pair
            // such as "logfile=x".
            for (const auto& pair : split(env ? env : "", '&'))
                if (pair.rfind(std::string(k) + "=", 0) == 0)
                    return pair.substr(std::strlen(k) + 1);
            return std::string();
        };
        log_path_ = get("log");
        hardware_ = get("hardware");
        for (const auto& r : split(get("refuse"), '|'))
            refused_.insert(r);
        paced_ = get("paced") == "1";
        // std::stoull and std::stod throw on text that is no number, so a malformed argument makes
        // construction fail.
        if (!get("overflow_every").empty())
            overflow_every_ = std::stoull(get("overflow_every"));
        if (!get("reported_rate").empty())
            reported_rate_ = std::stod(get("reported_rate"));
        for (const auto& s : split(get("sensors"), '|')) {
            // The first colon splits name from value; an item without one becomes a sensor with an
            // empty reading.
            const auto colon = s.find(':');
            sensors_[s.substr(0, colon)] = colon == std::string::npos ? "" : s.substr(colon + 1);
        }
        // Both tones turn in the positive direction, at 1/16 and 1/50 of the sample rate, with
        // amplitudes 0.5 and 0.1. Their sum stays within 0.6, below the full scale of 1.0 reported
        // for the stream.
        for (std::size_t i = 0; i < TABLE; ++i) {
            const double a = 2 * M_PI * double(i) / 16.0, b = 2 * M_PI * double(i) / 50.0;
            table_[i] = {float(0.5 * std::cos(a) + 0.1 * std::cos(b)), float(0.5 * std::sin(a) + 0.1 * std::sin(b))};
        }
        // Must follow the reading of "log", since nothing is written while the path is empty.
        log("make");
    }
    ~TestDevice() override { log("unmake"); }

    std::string getDriverKey() const override { return OSTRELATEST_DRIVER; }
#ifdef OSTRELATEST_SHADOW
    // This build has a fixed hardware key and does not use the "hardware" argument.
    std::string getHardwareKey() const override { return "shadow"; }
#else
    std::string getHardwareKey() const override { return hardware_; }
#endif
    std::size_t getNumChannels(const int) const override { return 2; }
    std::vector<std::string> listAntennas(const int, const std::size_t) const override { return {"RX", "HF1", "HF2"}; }

    void setAntenna(const int, const std::size_t ch, const std::string& name) override
    {
        // The number in front of each logged value is the channel, so a test can tell which one
        // was addressed.
        call("setAntenna", name, std::to_string(ch) + " " + name);
    }
    void setGainMode(const int, const std::size_t ch, const bool automatic) override
    {
        call("setGainMode", "", std::to_string(ch) + (automatic ? " true" : " false"));
        agc_ = automatic;
    }
    bool getGainMode(const int, const std::size_t) const override { return agc_; }
    void setGain(const int, const std::size_t ch, const std::string& name, const double value) override
    {
        // call throws when the gain is refused, so the stored value below changes only for
        // accepted calls. The other setters keep the same order.
        call("setGain", name, std::to_string(ch) + " " + name + " " + number_text(value));
        gains_[name] = value;
    }
    double getGain(const int, const std::size_t, const std::string& name) const override
    {
        const auto it = gains_.find(name);
        return it == gains_.end() ? 0.0 : it->second;
    }
    void setSampleRate(const int, const std::size_t ch, const double rate) override
    {
        call("setSampleRate", "", std::to_string(ch) + " " + number_text(rate));
        rate_ = rate;
    }
    // A non-zero reported_rate replaces only what is read back; pacing goes on using the rate that
    // was set.
    double getSampleRate(const int, const std::size_t) const override { return reported_rate_ ? reported_rate_ : rate_; }
    void setFrequency(const int, const std::size_t ch, const double f, const SoapySDR::Kwargs&) override
    {
        call("setFrequency", "", std::to_string(ch) + " " + number_text(f));
        frequency_ = f;
    }
    double getFrequency(const int, const std::size_t) const override { return frequency_; }

    void writeSetting(const std::string& key, const std::string& value) override
    {
        // Test controls are handled before call, so they neither appear in the log nor can be
        // refused. Script items are added behind those still waiting.
        if (key == "test_script") {
            std::lock_guard lock(mutex_);
            for (const auto& item : split(value, ','))
                script_.push_back(item);
            return;
        }
        // Adds a refusal to a device already made, in the same form as one item of the "refuse"
        // argument, for example "setGain:LNA".
        if (key == "test_refuse") {
            refused_.insert(value);
            return;
        }
        call("writeSetting", key, key + "=" + value);
        settings_[key] = value;
    }
    std::string readSetting(const std::string& key) const override
    {
        const auto it = settings_.find(key);
        return it == settings_.end() ? "" : it->second;
    }
    std::string readSensor(const std::string& key) const override
    {
        const auto it = sensors_.find(key);
        return it == sensors_.end() ? "" : it->second;
    }

    // what setupStream takes, also for SoapySDRUtil's rate test
    std::vector<std::string> getStreamFormats(const int, const std::size_t) const override { return {SOAPY_SDR_CF32}; }
    std::string getNativeStreamFormat(const int, const std::size_t, double& full_scale) const override
    {
        full_scale = 1.0;
        return SOAPY_SDR_CF32;
    }
    SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<std::size_t>& channels,
                                  const SoapySDR::Kwargs&) override
    {
        std::string list;
        for (const auto c : channels)
            list += (list.empty() ? "" : ",") + std::to_string(c);
        // Logged before the format check, so an unsupported format still leaves its line in the
        // log.
        call("setupStream", "", format + " " + list);
        if (format != SOAPY_SDR_CF32)
            throw std::runtime_error("ostrelatest streams CF32 only");
        // An empty channel list means channel 0; readStream needs one buffer for each channel kept
        // here.
        channels_ = channels.empty() ? std::vector<std::size_t>{0} : channels;
        // The device itself serves as the stream handle. Nothing is allocated, so closeStream has
        // nothing to free, and there is one stream state per device.
        return reinterpret_cast<SoapySDR::Stream*>(this);
    }
    void closeStream(SoapySDR::Stream*) override { log("closeStream"); }
    std::size_t getStreamMTU(SoapySDR::Stream*) const override { return MTU; }
    int activateStream(SoapySDR::Stream*, const int, const long long, const std::size_t) override
    {
        log("activateStream");
        // Refusal is reported by a status code here, not by the exception that call would throw.
        if (refused_.count("activateStream"))
            return SOAPY_SDR_STREAM_ERROR;
        // Pacing measures elapsed time from this moment.
        activated_ = std::chrono::steady_clock::now();
        return 0;
    }
    int deactivateStream(SoapySDR::Stream*, const int, const long long) override
    {
        log("deactivateStream");
        return 0;
    }
    int readStream(SoapySDR::Stream*, void* const* buffs, const std::size_t num, int& flags, long long&,
                   const long) override
    {
        flags = 0;
        std::size_t frames = std::min(num, MTU);
        // With overflow_every=3, reads 3, 6 and 9 report an overflow. The position stays put, so
        // these overflows skip no samples, unlike the script's "O" items.
        if (overflow_every_ && ++reads_ % overflow_every_ == 0)
            return SOAPY_SDR_OVERFLOW;
        if (paced_) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - activated_).count();
            // At 1000 frames/s, 0.5 s after activation 500 frames are due; with 450 already
            // delivered, this read gives at most 50. The comparison before the subtraction keeps
            // the unsigned difference from wrapping.
            const auto due = static_cast<std::size_t>(elapsed * rate_);
            frames = std::min(frames, due > position_ ? due - position_ : 0);
            // Returns before the script is looked at, so a paced read with nothing due uses up no
            // script item.
            if (frames == 0)
                return SOAPY_SDR_TIMEOUT;
        }
        {
            // The lock covers the script queue, which writeSetting may fill while another thread
            // reads.
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                const std::string item = script_.front();
                script_.pop_front();
                if (item == "T")
                    return SOAPY_SDR_TIMEOUT;
                if (item[0] == 'O') {
                    // Moving the position on without delivering makes the tones jump in phase, as
                    // they would after a real loss of n frames.
                    position_ += std::stoull(item.substr(1));
                    return SOAPY_SDR_OVERFLOW;
                }
                // The number is returned as it stands, so "E-4" makes this read return -4.
                if (item[0] == 'E')
                    return std::stoi(item.substr(1));
                // A scripted count replaces the paced or default one, but never exceeds the room
                // the caller gave.
                frames = std::min<std::size_t>(num, std::stoull(item));
            }
        }
        // Each channel gets the same samples, starting at the same place in the table. From
        // position 390, a read of 30 frames copies 10 entries up to the end and then 20 from the
        // start.
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            auto* out = static_cast<std::complex<float>*>(buffs[c]);
            std::size_t done = 0, at = position_ % TABLE;
            while (done < frames) {
                const std::size_t n = std::min(frames - done, TABLE - at);
                std::memcpy(out + done, table_ + at, n * sizeof(std::complex<float>));
                done += n;
                at = 0;
            }
        }
        // Advanced once per read, after all channels are filled, so they stay aligned.
        position_ += frames;
        return static_cast<int>(frames);
    }

private:
    void log(const std::string& line) const
    {
        if (log_path_.empty())
            return;
        // The file is opened for appending and closed again for each line, so a test can read a
        // line as soon as the call has returned.
        std::ofstream(log_path_, std::ios::app) << line << "\n";
    }
    // Logs first and refuses afterwards, so a refused call is still on record. "setGain" refuses
    // every gain, "setGain:LNA" only that one. Callers must change their state after this returns.
    void call(const std::string& what, const std::string& name, const std::string& line)
    {
        log(what + " " + line);
        if (refused_.count(what) || (!name.empty() && refused_.count(what + ":" + name)))
            throw std::runtime_error("ostrelatest refuses " + what + (name.empty() ? "" : " " + name));
    }

    std::string log_path_;
    std::string hardware_;
    std::set<std::string> refused_;
    double reported_rate_ = 0;
    std::map<std::string, std::string> sensors_;
    std::map<std::string, std::string> settings_;
    std::map<std::string, double> gains_;
    bool agc_ = false;
    double rate_ = 0;
    double frequency_ = 0;
    std::vector<std::size_t> channels_{0};
    std::mutex mutex_;
    std::deque<std::string> script_;
    // Frames delivered or dropped so far; its remainder by TABLE gives the tone phase.
    std::size_t position_ = 0;
    // 0 turns the periodic overflows off.
    std::size_t overflow_every_ = 0;
    bool paced_ = false;
    std::chrono::steady_clock::time_point activated_{};
    std::size_t reads_ = 0;
    std::complex<float> table_[TABLE];
};

// Builds the receiver list anew from the environment on each call, so a test can add or remove
// receivers between enumerations. An empty variable gives no receivers, while an unset one gives
// the default receiver.
SoapySDR::KwargsList find(const SoapySDR::Kwargs& args)
{
    const char* env = std::getenv("OSTRELA_TEST_SOAPY_DEVICES");
    const std::string listing = env ? env : "serial=0001&label=Ostrela test receiver";
    SoapySDR::KwargsList out;
    for (const auto& entry : split(listing, ';')) {
        SoapySDR::Kwargs device{{"driver", OSTRELATEST_DRIVER}};
        for (const auto& pair : split(entry, '&')) {
            const auto eq = pair.find('=');
            // Assignment lets an entry override the driver name set above; a word without "="
            // becomes a key with an empty value.
            device[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
        const auto wanted = args.find("serial");
        const auto has = device.find("serial");
        // Only the serial filters. An empty one matches every entry, while a given one leaves out
        // entries that have no serial.
        if (wanted != args.end() && !wanted->second.empty() && (has == device.end() || has->second != wanted->second))
            continue;
        // the filter's own keys stay, so SoapySDR's cache of made devices
        // tells receivers of different test arguments apart
        for (const auto& [key, value] : args)
            if (!device.count(key))
                device[key] = value;
        out.push_back(device);
    }
    return out;
}

// Ownership passes to SoapySDR, which deletes the device when it is unmade.
SoapySDR::Device* make(const SoapySDR::Kwargs& args) { return new TestDevice(args); }

// Constructed when the module is loaded, which is what makes the driver known. SoapySDR checks the
// ABI version to turn away modules built against an incompatible one.
const SoapySDR::Registry registration(OSTRELATEST_DRIVER, &find, &make, SOAPY_SDR_ABI_VERSION);

}  // namespace
