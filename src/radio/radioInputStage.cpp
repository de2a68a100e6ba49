#include "radio/radioInputStage.h"

#include "base/debug.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <numbers>

namespace radioInputStage {

namespace {

namespace rc = radio_constants;
using radio_messages::info_message;

class Stage {
public:
    Stage(Queue& in, Queue& data_out, Queue& info, radio_shm::PipelineCredit& credit, int combine_mode)
        : in_(in), data_out_(data_out), info_(info), credit_(credit), combine_mode_(combine_mode)
    {
        handlers_ = {
            {"start", [this](const Record& m) { on_start(m); }},
            {"halt", [this](const Record&) { on_halt(); }},
            {"phasing", [this](const Record& m) { on_phasing(m); }},
            {"recording", [this](const Record&) { on_recording(); }},
            {"adjust", [](const Record&) {}},
            {"release_ram", [](const Record&) {}},
            {"tune", [this](const Record& m) { on_tune(m); }},
            {"reset", [this](const Record&) { on_reset(); }},
            {"test", [](const Record&) {}},
            {"end", [](const Record&) { debug::debug_print("RadioInputStage quitting"); }},
        };
    }

    void run() { radio_queue::serve_requests(in_, handlers_, "RadioInputStage"); }

private:
    void on_start(const Record& m)
    {
        request_id_ = m.at(1).get<std::int64_t>();
        credit_.reset(request_id_);
        settings_ = m.at(2);
        const auto fl = settings_.find("file_list");
        const bool has_files = fl != settings_.end() && fl->is_array() && !fl->empty();
        const auto ls = settings_.find("live_settings");
        const bool has_live = ls != settings_.end() && !ls->is_null();
        if (!has_files && !has_live) {
            playing_ = false;
            info_.put(info_message(rc::PLAYBACK_ERROR, request_id_, "Nothing to play: no recording and no SDR."));
            return;
        }
        data_out_.put(radio_messages::to_record(radio_messages::ConfigUpdate{radio_messages::TAG_CONFIG, settings_}));
        playing_ = true;
    }

    // no block travels yet, so every halt completes here
    void on_halt()
    {
        playing_ = false;
        info_.put(info_message(rc::PLAYBACK_INFO, request_id_, false, nullptr));
    }

    void on_phasing(const Record& m)
    {
        phase_ = m.at(1).get<double>();
        rotation_ = std::exp(std::complex<double>(0.0, std::numbers::pi * phase_));
        balance_a_ = m.at(2).get<double>();
        balance_b_ = m.at(3).get<double>();
    }

    void on_recording()
    {
        info_.put(info_message(rc::RECORDING_SWITCHED, request_id_, "", "There is no live recording to switch."));
    }

    void on_tune(const Record& m)
    {
        if (!settings_.contains("center_frequency_hz"))
            return;
        settings_["playback_frequency_hz"] = m.at(1);
    }

    void on_reset()
    {
        credit_.reset(request_id_);
        playing_ = false;
    }

    Queue& in_;
    Queue& data_out_;
    Queue& info_;
    radio_shm::PipelineCredit& credit_;
    [[maybe_unused]] int combine_mode_;
    radio_queue::Handlers handlers_;
    std::int64_t request_id_ = 0;
    Record settings_ = Record::object();
    bool playing_ = false;
    double phase_ = 0;
    std::complex<double> rotation_{1.0, 0.0};
    double balance_a_ = 1;
    double balance_b_ = 1;
};

}  // namespace

void start(Queue queue_in, Queue queue_data_out, Queue queue_info, const Record& ring_descriptor,
           radio_shm::PipelineCredit credit, int combine_mode)
{
    osapi_process::set_priority(osapi_process::PRIO_HIGH);
    auto ring = radio_shm::SharedRing::attach(ring_descriptor);
    struct CloseRing {
        radio_shm::SharedRing& r;
        ~CloseRing() { r.close(); }
    } close_ring{ring};
    Stage stage(queue_in, queue_data_out, queue_info, credit, combine_mode);
    stage.run();
}

}  // namespace radioInputStage
