// Process priority levels.
#pragma once

namespace osapi_process {

// Program-wide priority levels (index into the platform's table).
constexpr int PRIO_IDLE = 0;
constexpr int PRIO_BELOW_NORMAL = 1;
constexpr int PRIO_NORMAL = 2;
constexpr int PRIO_ABOVE_NORMAL = 3;
constexpr int PRIO_HIGH = 4;
constexpr int PRIO_REALTIME = 5;

// Sets the priority of the calling process (all its threads). Throws
// std::out_of_range for a level outside 0..5 and std::system_error when the
// system refuses, except that a refused raise (lower nice value) is tolerated.
// On Linux nice is per thread: call it before starting threads.
void set_priority(int prio);

}  // namespace osapi_process
