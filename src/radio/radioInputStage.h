// The input stage process: reads the recording or the receiver, cuts IF
// blocks into the shared ring and sends them on under the pipeline credit.
// Until the readers arrive it takes its requests and answers them, and plays
// nothing.
#pragma once

#include "runtime/process_context.h"
#include "radio/radio_shm.h"

#include <nlohmann/json.hpp>

namespace radioInputStage {

using Queue = process_context::Queue;
using Record = nlohmann::ordered_json;

class RadioInputStage {
public:
    // where the two channels of a dual-channel input are summed
    enum CombineMode { CM_PREMIX = 0, CM_POSTMIX = 1 };
    // element type of the IF blocks in the ring
    static constexpr radio_shm::DType c_type = radio_shm::DType::complex64;
    // blocks the pipeline credit lets be in flight
    static constexpr int pipeline_depth = 3;
};

// Body of the input stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_data_out, Queue queue_info, const Record& ring_descriptor,
           radio_shm::PipelineCredit credit, int combine_mode);

}  // namespace radioInputStage
