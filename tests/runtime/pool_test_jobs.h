// Pool jobs and helpers shared by the pool and scheduler tests.
#pragma once

#include "runtime/multiprocessing_pool.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace pool_test {

// Waits in real time (up to 20 s) until the result is ready.
bool wait_ready(const multiprocessing_pool::AsyncResult& result);

// With a one-worker pool: returns once every job submitted before is done.
void drain(multiprocessing_pool::Pool& pool);

// Processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent);

// True when `pid` is gone or a zombie.
bool process_gone(pid_t pid);

}  // namespace pool_test
