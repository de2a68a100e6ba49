#include "radio/radioOutputStage.h"

#include "base/debug.h"
#include "os/osapi_process.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"
#include "radio/radio_queue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace radioOutputStage {

namespace {

using Record = process_context::Record;

class Stage {
public:
    Stage(Queue& in, Queue& info, radio_shm::PipelineCredit& credit) : in_(in), info_(info), credit_(credit)
    {
        auto store = [this](const char* key) {
            return [this, key](const Record& m) { values_[key] = m; };
        };
        handlers_ = {
            {"config", [this](const Record& m) { on_config(m); }},
            {"audio", [this](const Record& m) { on_audio(m); }},
            {"volume", store("volume")},
            {"balance", store("balance")},
            {"agc", store("agc")},
            {"agc-group", store("agc-group")},
            {"recording-start", [this](const Record& m) { recording_ = m.at(1).get<std::string>(); }},
            {"recording-stop", [this](const Record& m) { on_recording_stop(m.at(1).get<bool>()); }},
            {"sound-device", store("sound-device")},
            {"reset", [](const Record&) {}},
            {"remote-audio", store("remote-audio")},
            {"aux-audio", store("aux-audio")},
            {"end", [](const Record&) { debug::debug_print("RadioOutputStage quitting"); }},
        };
    }

    void run() { radio_queue::serve_requests(in_, handlers_, "RadioOutputStage"); }

private:
    void on_config(const Record& m)
    {
        settings_.update(radio_messages::from_record<radio_messages::ConfigUpdate>(m).settings);
    }

    // without a sound device every block counts as dropped: its credit goes back
    void on_audio(const Record& m)
    {
        request_id_ = radio_messages::from_record<radio_messages::AudioBlock>(m).request_id;
        credit_.release(request_id_);
        if (close_after_block_)
            close_recording();
    }

    // with force at once, else after the next block
    void on_recording_stop(bool force)
    {
        if (!recording_)
            return;
        if (force)
            close_recording();
        else
            close_after_block_ = true;
    }

    void close_recording()
    {
        recording_.reset();
        close_after_block_ = false;
        info_.put(radio_messages::info_message(radio_constants::RECORDING_COMPLETE, request_id_));
    }

    Queue& in_;
    Queue& info_;
    radio_shm::PipelineCredit& credit_;
    radio_queue::Handlers handlers_;
    Record settings_ = Record::object();
    Record values_ = Record::object();
    std::optional<std::string> recording_;
    bool close_after_block_ = false;
    std::int64_t request_id_ = 0;  // of the last audio block
};

}  // namespace

void start(Queue queue_in, Queue /*queue_out*/, Queue queue_info, radio_shm::PipelineCredit credit,
           Queue /*queue_remote_audio*/, Queue /*queue_aux_audio*/)
{
    osapi_process::set_priority(osapi_process::PRIO_ABOVE_NORMAL);
    Stage stage(queue_in, queue_info, credit);
    stage.run();
}

}  // namespace radioOutputStage
