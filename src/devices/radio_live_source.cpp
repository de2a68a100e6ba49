#include "devices/radio_live_source.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "devices/radio_file_source.h"
#include "devices/file_monitor.h"
#include "devices/sdr_device_module.h"
#include "devices/sdr_devices.h"
#include "devices/soapy_lib.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <time.h>

namespace radio_live_source {

namespace {

// "an Airspy Mini", "a Perseus"
std::string with_article(const std::string& name)
{
    const bool vowel = !name.empty() && std::string_view("AEIOUaeiou").find(name.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + name;
}

using soapy_lib::OSError;

bool adjustable_key(const std::string& k)
{
    return std::any_of(ADJUSTABLE_KEYS.begin(), ADJUSTABLE_KEYS.end(), [&](const char* a) { return k == a; });
}

const Settings& value_or_null(const Settings& map, const std::string& key)
{
    static const Settings null_value;
    const auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

bool fixed_keys_agree(const Settings& a, const Settings& b)
{
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!adjustable_key(it.key()) && it.value() != value_or_null(b, it.key()))
            return false;
    return true;
}

const Settings& object_or_empty(const Settings& v)
{
    static const Settings empty = Settings::object();
    return v.is_object() ? v : empty;
}

const Settings& array_or_empty(const Settings& v)
{
    static const Settings empty = Settings::array();
    return v.is_array() ? v : empty;
}

using sdr_device_module::truth;

std::size_t channel_number(const std::string& key)
{
    std::size_t pos = 0;
    const unsigned long long n = std::stoull(key, &pos);
    if (pos != key.size())
        throw LiveSourceError("\"" + key + "\" is not a channel number.");
    return static_cast<std::size_t>(n);
}

// Deferred entries ascending by seconds, equal seconds in their given order.
Settings sorted_deferred(const Settings& list)
{
    std::vector<Settings> entries(array_or_empty(list).begin(), array_or_empty(list).end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Settings& a, const Settings& b) { return a.at(0).get<double>() < b.at(0).get<double>(); });
    return Settings(entries);
}

std::optional<bool> load_state;  // none: not tried yet
std::string load_error;

// Detection enumerates on a thread of its own, so the first load may come
// from there or from the GUI thread.
std::mutex load_mutex;

bool load_soapy()
{
    std::lock_guard lock(load_mutex);
    if (load_state)
        return *load_state;
    try {
        soapy_lib::load();
    } catch (const std::exception& e) {
        load_error = e.what();
        load_state = false;
        debug::debug_print(std::string("live input unavailable: ") + e.what());
        return false;
    }
    try {
        soapy_lib::install_log_handler([](std::string_view line) { debug::debug_print(line); });
    } catch (const std::exception& e) {
        debug::debug_print(std::string("SoapySDR log handler not installed: ") + e.what());
    }
    load_state = true;
    return true;
}

}  // namespace

bool adjustable(const Settings& current, const Settings& wanted)
{
    const Settings& c = object_or_empty(current);
    const Settings& w = object_or_empty(wanted);
    if (!fixed_keys_agree(c, w) || !fixed_keys_agree(w, c))
        return false;
    return c.contains("agc") == w.contains("agc");
}

bool is_available() { return load_soapy(); }

std::string unavailable_reason()
{
    if (load_soapy())
        return {};
    std::lock_guard lock(load_mutex);
    return load_error;
}

std::vector<Settings> enumerate_devices(const std::string& filter_args)
{
    if (!load_soapy())
        return {};
    try {
        return soapy_lib::enumerate_devices(filter_args);
    } catch (const OSError& e) {
        debug::debug_print(std::string("LiveSource enumeration failed: ") + e.what());
        return {};
    }
}

bool driver_has_module(const std::string& driver)
{
    if (!load_soapy())
        return true;
    return soapy_lib::driver_registered(driver);
}

LiveClock system_clock()
{
    return {[] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
            },
            [] { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }};
}

LiveSource::LiveSource(Settings settings, LiveClock clock)
    : settings_(settings.is_object() ? std::move(settings) : Settings::object()), clock_(std::move(clock))
{
    for (const auto& c : array_or_empty(value_or_null(settings_, "channels")))
        channels_.push_back(c.get<std::size_t>());
    if (channels_.empty())
        channels_.push_back(0);
}

LiveSource::~LiveSource() { close(); }

Settings LiveSource::per_channel(const char* key, std::size_t index) const
{
    const Settings& v = value_or_null(settings_, key);
    if (v.is_array())
        return index < v.size() ? v[index] : Settings();
    return v;
}

std::int64_t LiveSource::open(double sample_rate_hz, double center_frequency_hz)
{
    if (!load_soapy())
        throw LiveSourceError("live input unavailable: " + unavailable_reason());
    const Settings& args_value = value_or_null(settings_, "device_args");
    std::string args = args_value.is_string() ? args_value.get<std::string>() : "";
    const Settings& identify_by = value_or_null(settings_, "identify_by");
    if (identify_by.is_array() && !identify_by.empty()) {
        try {
            args = soapy_lib::complete_device_args(args, identify_by.get<std::vector<std::string>>());
        } catch (const OSError& e) {
            debug::debug_print(std::string("LiveSource enumeration failed: ") + e.what());
        }
    }
    try {
        device_ = std::make_unique<soapy_lib::SoapyDevice>(args);
    } catch (const OSError& e) {
        const auto driver = soapy_lib::parse_device_args(args).value("driver", std::string());
        if (!driver.empty() && soapy_lib::is_no_match(e.what())) {
            const Settings& key = value_or_null(settings_, "hardware_key");
            const auto models = sdr_devices::models_of_hardware_key(key.is_string() ? key.get<std::string>() : "");
            throw LiveSourceError(
                sdr_devices::missing_module_text(models ? "the " + models->name() : "this receiver", driver));
        }
        throw LiveSourceError(e.what());
    }
    try {
        check_hardware();
        for (const auto& [key, value] : object_or_empty(value_or_null(settings_, "settings")).items())
            device_->write_setting(key, soapy_lib::setting_text(value));
        settings_written_at_ = clock_.monotonic();
        schedule_deferred(value_or_null(settings_, "deferred_settings"));
        if (settings_.contains("agc"))
            for (const auto ch : channels_)
                device_->set_gain_mode(truth(settings_["agc"]), ch);
        for (const auto& [ch, name] : object_or_empty(value_or_null(settings_, "antennas")).items())
            device_->set_antenna(name.get<std::string>(), channel_number(ch));
        for (const auto& [ch, elements] : object_or_empty(value_or_null(settings_, "gains")).items())
            for (const auto& [name, db] : elements.items())
                device_->set_gain(name, db.get<double>(), channel_number(ch));
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            const std::size_t ch = channels_[i];
            device_->set_sample_rate(sample_rate_hz, ch);
            device_->set_frequency(center_frequency_hz, ch);
            const Settings antenna = per_channel("antenna", i);
            if (antenna.is_string() && !antenna.get<std::string>().empty())
                device_->set_antenna(antenna.get<std::string>(), ch);
            const Settings gain = per_channel("gain", i);
            if (gain.is_object())
                for (const auto& [name, db] : gain.items())
                    device_->set_gain(name, db.get<double>(), ch);
        }
        const double rate = device_->get_sample_rate(channels_.front());
        if (!std::isfinite(rate) || std::nearbyint(rate) <= 0 || rate >= 9.2e18)
            throw LiveSourceError("the receiver reports no sample rate");
        sample_rate_hz_ = static_cast<std::int64_t>(std::nearbyint(rate));
        center_frequency_hz_ = device_->get_frequency(channels_.front());
        device_->setup_stream(channels_, soapy_lib::FORMAT_CF32);
    } catch (const OSError& e) {
        close();
        throw LiveSourceError(e.what());
    } catch (...) {
        // the receiver and its antenna supply are never left claimed
        close();
        throw;
    }
    return sample_rate_hz_;
}

void LiveSource::check_hardware()
{
    const Settings& expected_value = value_or_null(settings_, "hardware_key");
    const std::string expected = expected_value.is_string() ? expected_value.get<std::string>() : "";
    if (expected.empty())
        return;
    const std::string found = device_->get_hardware_key();
    if (found.empty() || found == expected)
        return;
    // name only models the live dialog offers
    const auto wanted = sdr_devices::models_of_hardware_key(expected);
    const std::string wanted_name = wanted ? wanted->name() : expected;
    if (const auto connected = sdr_devices::models_of_hardware_key(found)) {
        const std::string select = !wanted || connected->device_key == wanted->device_key
                                       ? connected->titles() + " as the model"
                                       : connected->name() + " as the device";
        throw LiveSourceError("The connected receiver is " + with_article(connected->name()) +
                              ", but the settings are for " + with_article(wanted_name) + ". Select " + select +
                              ", or choose the " + wanted_name + " by its serial number in Device ID.");
    }
    const auto& args_value = value_or_null(settings_, "device_args");
    const std::string driver = soapy_lib::parse_device_args(args_value.is_string() ? args_value.get<std::string>() : "")
                                   .value("driver", std::string());
    const auto plugin = sdr_devices::plugin_of_driver(driver);
    throw LiveSourceError("The connected receiver reports itself as \"" + found + "\"" +
                          ", which is none of the models offered for it: it was opened by a SoapySDR module other "
                          "than " +
                          (plugin ? "Ostrela's " + *plugin + " plug-in" : std::string("the program's own")) +
                          ", which the settings for the " + wanted_name + " are made for." +
                          (plugin ? " Put the " + *plugin + " plug-in into the folder " +
                                        (osapi_directories::get_resources_path() / "soapy_modules").string() +
                                        ", where it takes over the driver \"" + driver + "\"."
                                  : std::string()));
}

void LiveSource::schedule_deferred(const Settings& deferred)
{
    deferred_.clear();
    for (const auto& e : sorted_deferred(deferred))
        deferred_.push_back({e.at(0).get<double>(), e.at(1).get<std::string>(), soapy_lib::setting_text(e.at(2))});
}

void LiveSource::stop()
{
    if (device_ && running_)
        device_->deactivate_stream();
    running_ = false;
}

void LiveSource::close()
{
    if (device_) {
        for (const auto& [key, value] : object_or_empty(value_or_null(settings_, "close_settings")).items()) {
            try {
                device_->write_setting(key, soapy_lib::setting_text(value));
            } catch (const OSError& e) {
                debug::debug_print("LiveSource close setting " + key + ": " + e.what());
            }
        }
    }
    stop();
    if (device_) {
        device_->close();
        device_.reset();
    }
    deferred_.clear();
}

void LiveSource::set_block_size(std::size_t block_frames)
{
    if (block_frames == block_frames_)
        return;
    block_frames_ = block_frames;
    buffers_.assign(channels_.size(), std::vector<Sample>(block_frames));
    pointers_.assign(channels_.size(), nullptr);
    filled_ = 0;
    partial_frames_ = 0;
}

void LiveSource::start()
{
    if (!device_ || block_frames_ == 0)
        throw LiveSourceError("LiveSource.start() before open()/set_block_size()");
    filled_ = partial_frames_ = 0;
    frames_delivered_ = overflow_count_ = lost_frames_ = 0;
    anchor_ = clock_.utc();
    anchor_monotonic_ = clock_.monotonic();
    last_sample_monotonic_ = anchor_monotonic_;
    try {
        device_->activate_stream();
    } catch (const OSError& e) {
        throw LiveSourceError(std::string("the receiver refused to start: ") + e.what());
    }
    running_ = true;
}

void LiveSource::fill_pointers(std::size_t offset)
{
    for (std::size_t i = 0; i < buffers_.size(); ++i)
        pointers_[i] = buffers_[i].data() + offset;
}

DateTime LiveSource::date_for(std::int64_t frame_index) const
{
    const double us = std::nearbyint(static_cast<double>(frame_index) * 1000000.0 / static_cast<double>(sample_rate_hz_));
    return anchor_ + std::chrono::microseconds(static_cast<std::int64_t>(us));
}

std::optional<Block> LiveSource::read_block(long timeout_us)
{
    if (!running_)
        return std::nullopt;
    if (!deferred_.empty())
        write_deferred_settings();
    while (filled_ < block_frames_) {
        const std::size_t wanted = block_frames_ - filled_;
        fill_pointers(filled_);
        const int frames = device_->read_stream(pointers_.data(), wanted, timeout_us).first;
        if (frames > 0) {
            filled_ += static_cast<std::size_t>(frames);
            last_sample_monotonic_ = clock_.monotonic();
            continue;
        }
        if (frames == soapy_lib::SOAPY_SDR_OVERFLOW) {
            ++overflow_count_;
            partial_frames_ = filled_;
            partial_date_ = date_for(frames_delivered_);
            last_sample_monotonic_ = clock_.monotonic();
            advance_past_gap();
            return std::nullopt;
        }
        if (frames < 0 && frames != soapy_lib::SOAPY_SDR_TIMEOUT)
            throw LiveSourceError("SDR read failed (SoapySDR status " + std::to_string(frames) + ")");
        // a time-out or nothing yet: a receiver silent for too long is gone
        if (clock_.monotonic() - last_sample_monotonic_ >= STALL_SECONDS)
            throw LiveSourceError("the receiver stopped delivering samples");
        return std::nullopt;
    }
    const DateTime date = date_for(frames_delivered_);
    frames_delivered_ += static_cast<std::int64_t>(block_frames_);
    filled_ = 0;
    return Block{&buffers_, date};
}

void LiveSource::advance_past_gap()
{
    const double elapsed = clock_.monotonic() - anchor_monotonic_;
    const double position = std::trunc(elapsed * static_cast<double>(sample_rate_hz_));
    if (position > static_cast<double>(frames_delivered_)) {
        const auto p = static_cast<std::int64_t>(position);
        lost_frames_ += p - frames_delivered_;
        frames_delivered_ = p;
    }
    filled_ = 0;
}

std::optional<PartialBlock> LiveSource::take_partial()
{
    if (partial_frames_ == 0)
        return std::nullopt;
    const std::size_t frames = partial_frames_;
    partial_frames_ = 0;
    PartialBlock out{{}, partial_date_};
    for (const auto& b : buffers_)
        out.channels.emplace_back(b.data(), frames);
    return out;
}

double LiveSource::latency_seconds() const
{
    if (!running_ || sample_rate_hz_ == 0)
        return 0.0;
    return (clock_.monotonic() - anchor_monotonic_) -
           static_cast<double>(frames_delivered_) / static_cast<double>(sample_rate_hz_);
}

std::int64_t LiveSource::flush()
{
    if (!running_)
        return 0;
    const std::int64_t before = frames_delivered_;
    partial_frames_ = 0;
    fill_pointers(0);
    while (device_->read_stream(pointers_.data(), block_frames_, 0).first > 0) {
    }
    advance_past_gap();
    return std::max<std::int64_t>(0, frames_delivered_ - before);
}

Settings LiveSource::get_status()
{
    Settings status = Settings::object();
    status["overflows"] = overflow_count_;
    status["lost_frames"] = lost_frames_;
    status["sample_rate_hz"] = sample_rate_hz_;
    if (!device_)
        return status;
    for (const char* name : {"temperature", "gps_locked", "packets_lost", "ring_usage"}) {
        try {
            const std::string value = device_->read_sensor(name);
            if (!value.empty())
                status[name] = value;
        } catch (const OSError&) {
        }
    }
    return status;
}

void LiveSource::write_deferred_settings()
{
    const double elapsed = clock_.monotonic() - settings_written_at_;
    std::size_t done = 0;
    for (; done < deferred_.size() && deferred_[done].seconds <= elapsed; ++done) {
        try {
            device_->write_setting(deferred_[done].key, deferred_[done].value);
        } catch (const OSError& e) {
            debug::debug_print("LiveSource deferred setting " + deferred_[done].key + ": " + e.what());
        }
    }
    deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(done));
}

std::vector<std::string> LiveSource::adjust(const Settings& settings)
{
    const Settings wanted = settings.is_object() ? settings : Settings::object();
    if (!adjustable(settings_, wanted))
        throw LiveSourceError("These settings cannot be changed while the receiver is running.");
    const Settings previous = std::move(settings_);
    settings_ = wanted;
    std::vector<std::string> messages;
    if (!device_)
        return messages;
    auto attempt = [&](const std::string& what, auto&& call) {
        try {
            call();
        } catch (const OSError& e) {
            messages.push_back(what + ": " + e.what());
        }
    };
    const Settings& previous_settings = object_or_empty(value_or_null(previous, "settings"));
    for (const auto& [key, value] : object_or_empty(value_or_null(settings_, "settings")).items())
        if (value_or_null(previous_settings, key) != value)
            attempt(key, [&, &key = key, &value = value] { device_->write_setting(key, soapy_lib::setting_text(value)); });
    if (settings_.contains("agc") && truth(settings_["agc"]) != truth(value_or_null(previous, "agc")))
        for (const auto ch : channels_)
            attempt("automatic gain", [&] { device_->set_gain_mode(truth(settings_["agc"]), ch); });
    const Settings& previous_gains = object_or_empty(value_or_null(previous, "gains"));
    for (const auto& [ch, elements] : object_or_empty(value_or_null(settings_, "gains")).items()) {
        const Settings& sent = object_or_empty(value_or_null(previous_gains, ch));
        for (const auto& [name, db] : elements.items())
            if (value_or_null(sent, name) != db)
                attempt(name, [&, &name = name, &db = db, &ch = ch] {
                    device_->set_gain(name, db.get<double>(), channel_number(ch));
                });
    }
    const Settings now = sorted_deferred(value_or_null(settings_, "deferred_settings"));
    if (now != sorted_deferred(value_or_null(previous, "deferred_settings"))) {
        settings_written_at_ = clock_.monotonic();
        schedule_deferred(now);
    }
    return messages;
}

std::unique_ptr<Source> make_source(const Settings& settings)
{
    const Settings& source = value_or_null(object_or_empty(settings), "source");
    if (source.is_string() && source.get<std::string>() == file_monitor::SOURCE_KEY)
        return std::make_unique<radio_file_source::FileMonitorSource>(settings);
    return std::make_unique<LiveSource>(settings);
}

}  // namespace radio_live_source
