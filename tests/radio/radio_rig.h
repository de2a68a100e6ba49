// A controller whose queues exist but whose stages do not run: the test reads
// what the controller sends and writes what the stages would report.
#pragma once

#include "os/osapi_process.h"
#include "runtime/process_context.h"
#include "radio/ostrelaRadio.h"

#include <string>
#include <tuple>
#include <vector>

namespace radio_rig {

using Record = ostrelaRadio::Record;

// Everything waiting on q, in order.
inline std::vector<Record> take_all(process_context::Queue& q)
{
    process_context::flush_queues();
    std::vector<Record> out;
    while (auto r = q.get(0.05))
        out.push_back(std::move(*r));
    return out;
}

inline std::vector<std::string> tags(const std::vector<Record>& messages)
{
    std::vector<std::string> t;
    for (const auto& m : messages)
        t.push_back(m.at(0).get<std::string>());
    return t;
}

struct Call {
    std::string type;
    std::int64_t id;
    Record payload;
};

struct Rig {
    ostrelaRadio::ostrelaRadio radio;
    std::vector<Call> calls;

    Rig()
    {
        auto& ctx = process_context::get_context();
        radio.queue_mainloop_in = ctx.make_queue();
        radio.queue_process_data_in = ctx.make_queue();
        radio.queue_sound_out_in = ctx.make_queue();
        radio.queue_info_out = ctx.make_queue();
        radio.queue_carrier_analyzer_in = ctx.make_queue();
        radio.queue_remote_audio = ctx.make_queue();
        radio.set_poll_callback([this](const std::string& type, std::int64_t id, const Record& payload) {
            calls.push_back({type, id, payload});
        });
    }

    // a stage's report, seen by the next poll
    void report(Record message)
    {
        radio.queue_info_out.put(message);
        process_context::flush_queues();
    }

    std::vector<Record> mainloop() { return take_all(radio.queue_mainloop_in); }
    std::vector<Record> process_data() { return take_all(radio.queue_process_data_in); }
    std::vector<Record> sound_out() { return take_all(radio.queue_sound_out_in); }
    std::vector<Record> carrier_analyzer() { return take_all(radio.queue_carrier_analyzer_in); }
};

}  // namespace radio_rig
