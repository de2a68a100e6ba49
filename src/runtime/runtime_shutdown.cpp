#include "runtime/runtime_shutdown.h"

#include "runtime/multiprocessing_pool.h"
#include "runtime/process_context.h"

#include <atomic>

namespace runtime_shutdown {

void shutdown()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true) || process_context::is_worker_process())
        return;
    multiprocessing_pool::shutdown();
    process_context::stop_fork_server();
}

}  // namespace runtime_shutdown
