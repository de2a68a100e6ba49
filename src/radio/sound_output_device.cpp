/*
 * Forwards device questions and stream opening to the process-wide sound process, and holds the
 * helpers for lost streams. The lookups let errors through to the caller, while refresh() and
 * close() log them. ReopenSchedule only does the arithmetic: its owner supplies the time, asks
 * due(), calls begin_try() before a try and failed() after one that did not work.
 */
#include "radio/sound_output_device.h"

#include "base/debug.h"
#include "radio/sound_process.h"

#include <stdexcept>

namespace sound_output_device {

namespace sp = sound_process;
using Record = sp::Record;

void prepare() { sp::this_process().prepare(); }

std::optional<int> default_device()
{
#ifdef _WIN32
    const Record d = sp::this_process().call(Record::array({"default"}));
    if (!d.is_null())
        return d.get<int>();
#endif
    return std::nullopt;
}

std::optional<int> find(const std::string& name, const std::optional<std::string>& api)
{
    const Record d = sp::this_process().call(Record::array({"find", name, api ? Record(*api) : Record(nullptr)}));
    return d.is_null() ? std::nullopt : std::optional<int>(d.get<int>());
}

std::optional<int> find_or_refresh(const std::string& name, const std::optional<std::string>& api)
{
    if (auto d = find(name, api))
        return d;
    // A refresh that ended in a PortAudio error still counts as answered; the find below then
    // makes the worker initialise PortAudio again and passes on that error if it persists.
    if (!refresh())
        throw sp::NoAnswer(sp::no_answer_text());
    return find(name, api);
}

bool refresh()
{
    try {
        sp::this_process().call(Record::array({"refresh"}));
    } catch (const sp::NoAnswer& e) {
        debug::debug_print(std::string("sound_output_device: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        debug::debug_print(std::string("sound_output_device: PortAudio initialize failed: ") + e.what());
    }
    return true;
}

bool is_lost(OutputStream& stream)
{
    try {
        return stream.stalled() || !stream.active();
    } catch (const std::exception&) {
        return true;
    }
}

void close(OutputStream& stream, const std::string& how)
{
    try {
        if (how == "abort")
            stream.abort();
        else
            stream.stop();
    } catch (const std::exception& e) {
        debug::debug_print("sound_output_device: " + how + " failed: " + e.what());
    }
    // In a try of its own, so a stream whose stop failed is still closed.
    try {
        stream.close();
    } catch (const std::exception& e) {
        debug::debug_print(std::string("sound_output_device: close failed: ") + e.what());
    }
}

std::unique_ptr<OutputStream> open_stream(std::optional<int> device, int channels, double sample_rate,
                                          unsigned long frames_per_buffer, StreamCallback callback)
{
    return sp::this_process().open_stream(device, channels, sample_rate, frames_per_buffer, std::move(callback));
}

bool ReopenSchedule::begin_try()
{
    // Nothing is pending while the try runs. The result is true for the last try, the one after
    // the 4 s delay.
    due_at = 0.0;
    return failures >= 4;
}

std::optional<double> ReopenSchedule::failed(double now)
{
    // Four failures use up the delays; the fifth resets the schedule and returns none. A second
    // failure at now = 100 gives 1.0 and due_at 101.
    if (failures >= 4) {
        cancel();
        return std::nullopt;
    }
    const double delay = DELAYS[failures];
    ++failures;
    due_at = now + delay;
    return delay;
}

void ReopenSchedule::cancel()
{
    due_at = 0.0;
    failures = 0;
}

}  // namespace sound_output_device
