#include "radio/radioCarrierAnalyzer.h"

#include "base/debug.h"
#include "os/osapi_process.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"

#include <functional>
#include <map>
#include <string>

namespace radioCarrierAnalyzer {

namespace {

using Record = process_context::Record;

class CarrierAnalyzer {
public:
    explicit CarrierAnalyzer(Queue& in) : in_(in)
    {
        auto ignore = [](const Record&) {};
        handlers_ = {
            {"config", [this](const Record& m) {
                 settings_.update(radio_messages::from_record<radio_messages::ConfigUpdate>(m).settings);
             }},
            {"fft", ignore},
            {"rds", ignore},
            {"aux-output", [this](const Record& m) { aux_output_ = m; }},
            {"aux-audio", ignore},
            {"server-config", [this](const Record& m) { server_config_ = m; }},
            {"server-data", ignore},
            {"end", [](const Record&) { debug::debug_print("CarrierAnalyzer quitting"); }},
        };
    }

    void run() { radio_queue::serve_requests(in_, handlers_, "CarrierAnalyzer"); }

private:
    Queue& in_;
    radio_queue::Handlers handlers_;
    Record settings_ = Record::object();
    Record aux_output_;
    Record server_config_;
};

}  // namespace

void start(Queue queue_in, Queue /*queue_info*/)
{
    osapi_process::set_priority(osapi_process::PRIO_BELOW_NORMAL);
    CarrierAnalyzer analyzer(queue_in);
    analyzer.run();
}

}  // namespace radioCarrierAnalyzer
