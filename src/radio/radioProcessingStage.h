// The processing stage process: cleans, filters and demodulates the IF blocks
// and hands on audio, spectra and side streams. Until the demodulators arrive
// it takes its requests, forwards settings and copies blocks out of the ring.
#pragma once

#include "runtime/process_context.h"
#include "radio/radio_shm.h"

#include <nlohmann/json.hpp>

namespace radioProcessingStage {

using Queue = process_context::Queue;
using Record = nlohmann::ordered_json;

// Body of the processing stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_out, Queue queue_info, Queue queue_carrier_analyzer,
           const Record& ring_descriptor, radio_shm::PipelineCredit credit);

}  // namespace radioProcessingStage
