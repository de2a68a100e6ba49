// Sends of droppable messages, and the count of what was dropped.
#pragma once

#include "runtime/process_context.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace radio_queue {

// The longest record a radio's queue carries: the longest is an IF block
// handed over in the record rather than the ring, at the highest IF rate
// (10 MS/s in blocks of 1/20 s with their overlaps, 6 MB). A longer one is
// no record of the radio's own, refused before it is read.
inline constexpr std::uint64_t LONGEST_RECORD = std::uint64_t{8} << 20;

inline constexpr int LIMIT_INFO = 250;
inline constexpr int LIMIT_CARRIER_ANALYZER = 60;

// Puts the message unless the queue already holds `limit` or more; then the
// drop is counted under `name` and false is answered.
bool put_lossy(process_context::Queue& target_queue, const process_context::Record& message, int limit,
               const std::string& name);

// Counts one dropped message under `name`; the 1st, 101st, 201st ... drop of
// a name writes a debug line. Thread-safe.
void count_drop(const std::string& name);

// Drops counted under `name` in this process.
std::int64_t drop_count(const std::string& name);

// A stage's request handlers by tag.
using Handlers = std::map<std::string, std::function<void(const process_context::Record&)>>;

}  // namespace radio_queue
