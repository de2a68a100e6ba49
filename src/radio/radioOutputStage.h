// The output stage process: filters, levels and plays the audio and gives the
// pipeline credit back. Until the sound output arrives it takes its requests,
// keeps their values and gives back the credit of every audio block.
#pragma once

#include "runtime/process_context.h"
#include "radio/radio_shm.h"

namespace radioOutputStage {

using Queue = process_context::Queue;

// Body of the output stage process; returns after handling "end".
void start(Queue queue_in, Queue queue_out, Queue queue_info, radio_shm::PipelineCredit credit,
           Queue queue_remote_audio, Queue queue_aux_audio);

}  // namespace radioOutputStage
