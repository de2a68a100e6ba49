// The carrier analyzer process: carrier spectra, RDS, the auxiliary sound
// output and the I/Q server. Until those arrive it takes its requests and
// keeps their values.
#pragma once

#include "runtime/process_context.h"

namespace radioCarrierAnalyzer {

using Queue = process_context::Queue;

// Body of the carrier analyzer process; returns after handling "end".
void start(Queue queue_in, Queue queue_info);

}  // namespace radioCarrierAnalyzer
