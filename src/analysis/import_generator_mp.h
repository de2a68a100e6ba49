// Import worker processes: the handle the import run holds for each worker,
// the worker loop and the table from import method to measurement.
//
// Requests on a worker's own queue: ["DATA", job] and ["END"]. Answers on the
// run's shared queue: ["DATA", result], ["ERROR", text] and the echoed ["END"].
#pragma once

#include "analysis/import_helpers.h"
#include "runtime/process_context.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace import_generator_mp {

using Record = json_value::Json;

// A job function: (job, work data) -> (success, result envelope or failure text).
using JobFunction = std::pair<bool, Record> (*)(const Record& job, import_helpers::WorkData& work_data);

struct MethodEntry {
    JobFunction function;
    const char* work_data_key;
};

// Import method text -> its measurement and the key of the work data it uses.
// Methods without an entry are answered with an error.
const std::map<std::string, MethodEntry>& _ANALYSIS();

// The function and work-data key that run `job`: its import method for
// command "analysis", the clock calibration for "calibration" (when present
// in _ANALYSIS under "calibration"); none for anything else.
std::optional<MethodEntry> job_entry(const Record& job);

// Runs one job the way a worker does: begin_job, the job function, end_job
// on every path. Answers ["DATA", result] or ["ERROR", text]; a job nobody
// can run is answered ["ERROR", text]. Errors raised by the job pass through.
Record run_job(const Record& job, std::map<std::string, import_helpers::WorkData>& store);

// Runs `body`; an escaping error becomes "Crash in process <name>\n" and its
// report, one line break after every line, written through debug_print and
// put as ["ERROR", text] on queue_error.
void _process_wrapper(const std::function<void()>& body, const std::string& process_name,
                      process_context::Queue& queue_error);

// The worker loop: lowers the priority, then serves requests until one that
// is not "DATA" (echoed to queue_out). `cancelled` says whether the owner has
// cancelled the requests still waiting (they are dropped unanswered).
void _worker_func(const std::string& idstring, process_context::Queue& queue_in, process_context::Queue& queue_out,
                  const std::function<bool()>& cancelled);

// Handle of one import worker process, started when the handle is made.
class ProcessingBlock {
public:
    // `window`: a segment holding the analysis window the run's jobs need
    // (see import_helpers::offer_window), or none.
    ProcessingBlock(const std::string& idstring, process_context::Queue queue_output,
                    const process_context::SharedSegment* window = nullptr);
    ProcessingBlock(ProcessingBlock&&) noexcept = default;
    ProcessingBlock& operator=(ProcessingBlock&&) noexcept = default;

    // Puts the request on the worker's own queue; never waits.
    void set_job(const Record& task);
    // Drops the requests still waiting for the worker without waiting for
    // anything; the job it is running finishes.
    void cancel();
    // Asks the worker to end (once): puts ["END"] on its queue.
    void end();
    // end(), then waits for the worker to end, discarding answers on the
    // shared queue; after `deadline_s` seconds the worker is killed (logged).
    void quit(double deadline_s = 30.0);
    // The worker's exit code once it has ended (minus the signal number when
    // a signal ended it).
    std::optional<int> exit_code();
    const std::string& idstring() const { return idstring_; }
    // Readable once the worker has ended; -1 when there is none.
    int wait_fd() const { return _proc_worker.wait_fd(); }
    pid_t pid() const { return _proc_worker.pid(); }

private:
    std::string idstring_;
    process_context::Queue _queue_input;
    process_context::Queue _queue_output;
    process_context::SharedSegment cancel_flag_;
    process_context::WorkerHandle _proc_worker;
    bool end_sent_ = false;
};

}  // namespace import_generator_mp
