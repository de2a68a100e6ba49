#include "radio/radioProcessingStage.h"

#include "base/debug.h"
#include "os/osapi_process.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"

#include <complex>
#include <functional>
#include <map>
#include <vector>

namespace radioProcessingStage {

namespace {

class Stage {
public:
    Stage(Queue& in, Queue& out, Queue& carrier_analyzer, radio_shm::SharedRing& ring,
          radio_shm::PipelineCredit& credit)
        : in_(in), out_(out), carrier_analyzer_(carrier_analyzer), ring_(ring), credit_(credit)
    {
        handlers_ = {
            {"config", [this](const Record& m) { on_config(m); }},
            {"data", [this](const Record& m) { on_data(m); }},
            {"fftdatasize", [this](const Record& m) { fft_datasize_ = m.at(1).get<int>(); }},
            {"fftzoom", [this](const Record& m) { fft_zoom_ = m.at(1).get<int>(); }},
            {"noiseblanker", [this](const Record& m) { noise_blanker_ = m.at(1); }},
            {"noiseblanker-group", [this](const Record& m) { noise_blanker_group_ = m.at(1); }},
            {"end", [](const Record&) { debug::debug_print("RadioProcessingStage quitting"); }},
        };
    }

    void run() { radio_queue::serve_requests(in_, handlers_, "RadioProcessingStage"); }

private:
    void on_config(const Record& m)
    {
        const auto update = radio_messages::from_record<radio_messages::ConfigUpdate>(m);
        settings_.update(update.settings);
        carrier_analyzer_.put(m);
        out_.put(m);
    }

    void on_data(const Record& m)
    {
        const auto block = radio_messages::from_record<radio_messages::DataBlock>(m);
        if (block.request_id != credit_.generation()) {
            radio_queue::count_drop("superseded IF blocks");
            return;
        }
        if (block.slot >= 0) {
            samples_ = ring_.read_copy<std::complex<double>>(int(block.slot), block.length);
        } else if (block.data) {
            samples_.assign(block.data->begin(), block.data->end());
        }
    }

    Queue& in_;
    Queue& out_;
    Queue& carrier_analyzer_;
    radio_shm::SharedRing& ring_;
    radio_shm::PipelineCredit& credit_;
    radio_queue::Handlers handlers_;
    Record settings_ = Record::object();
    std::vector<std::complex<double>> samples_;
    int fft_datasize_ = 0;
    int fft_zoom_ = 1;
    Record noise_blanker_;
    Record noise_blanker_group_;
};

}  // namespace

void start(Queue queue_in, Queue queue_out, Queue /*queue_info*/, Queue queue_carrier_analyzer,
           const Record& ring_descriptor, radio_shm::PipelineCredit credit)
{
    osapi_process::set_priority(osapi_process::PRIO_REALTIME);
    auto ring = radio_shm::SharedRing::attach(ring_descriptor);
    struct CloseRing {
        radio_shm::SharedRing& r;
        ~CloseRing() { r.close(); }
    } close_ring{ring};
    Stage stage(queue_in, queue_out, queue_carrier_analyzer, ring, credit);
    stage.run();
}

}  // namespace radioProcessingStage
