/*
 * Runs import jobs in separate worker processes and brings their answers back through queues. The
 * owner makes a ProcessingBlock, which creates a request queue and a shared cancel flag and starts
 * the process; there worker_main opens the same objects and enters the loop of _worker_func.
 * run_job picks the measurement function and its work data for each job, and the work data lives
 * as long as the loop, so later jobs reuse it. To stop early, cancel() has to come before end() or
 * quit(), or the jobs already waiting are run first.
 */
#include "analysis/import_generator_mp.h"

#include "analysis/import_calibration.h"
#include "analysis/import_f10k.h"
#include "analysis/import_f5k.h"
#include "analysis/import_f9k.h"
#include "analysis/import_ffm.h"
#include "analysis/import_fmw.h"
#include "analysis/import_fmwc.h"
#include "analysis/import_helpers.h"
#include "base/debug.h"
#include "base/error_report.h"
#include "os/osapi_process.h"
#include "runtime/process_context.h"

#include <malloc.h>

#include <csignal>
#include <chrono>
#include <cstdint>
#include <thread>

namespace import_generator_mp {

namespace {

constexpr const char* worker_kind = "import_generator_mp._worker_func";
constexpr const char* process_name = "_worker_func";

// Takes the queues in the order ProcessingBlock's constructor lists them, requests first and
// answers second, so both places must change together. Window and cancel flag are opened inside
// the wrapped body, so a failure there is reported on queue_out. The process still returns 0 then:
// the "ERROR" record, not the exit code, tells the owner.
int worker_main(process_context::WorkerStart& start)
{
    // Ctrl+C and a logout's SIGTERM reach the whole process group: the run's
    // owner takes them as a cancel and ends its workers itself (and a worker
    // dies with its owner in any case).
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    // The buffers each job's read plan takes and gives back (a few hundred kB)
    // stay in the heap for the next job instead of being mapped and cleared
    // afresh; the carrier method's huge ones are still mapped apart.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_MXFAST, 0);
    auto& queue_in = start.queues.at(0);
    auto& queue_out = start.queues.at(1);
    const std::string idstring = start.args.at("idstring").get<std::string>();
    _process_wrapper(
        [&] {
            if (const auto window = start.args.find("window"); window != start.args.end()) {
                const auto segment = process_context::SharedSegment::open(window->get<std::string>());
                // The segment is read as plain floats and copied, so it may close at the end of
                // this block; 4096 bytes give 1024 window values.
                const auto* values = reinterpret_cast<const float*>(segment.data());
                import_helpers::offer_window(std::vector<float>(values, values + segment.size() / sizeof(float)));
            }
            const auto flag = process_context::SharedSegment::open(start.args.at("cancel_flag").get<std::string>());
            _worker_func(idstring, queue_in, queue_out,
                         [&] { return flag.atomic_at<std::uint64_t>(0).load(std::memory_order_acquire) != 0; });
        },
        process_name, queue_out);
    return 0;
}

const process_context::WorkerRegistration import_worker(worker_kind, &worker_main);

}  // namespace

const std::map<std::string, MethodEntry>& _ANALYSIS()
{
    // The second value picks the work data: "ffm", "ffm50", "foirt" and "fnoaa" share the one
    // under "fm". "f5k" and "f1k" run the same function but keep separate work data, so the window
    // and transform of the one do not replace those of the other.
    static const std::map<std::string, MethodEntry> table = {
        {"f10k", {&import_f10k::do_analysis, "f10k"}},
        {"fmw", {&import_fmw::do_analysis, "mw"}},
        {"fmwc", {&import_fmwc::do_analysis, "mwc"}},
        {"f9k", {&import_f9k::do_analysis, "9k"}},
        {"f5k", {&import_f5k::do_analysis, "5k"}},
        {"f1k", {&import_f5k::do_analysis, "1k"}},
        {"ffm", {&import_ffm::do_analysis, "fm"}},
        {"ffm50", {&import_ffm::do_analysis, "fm"}},
        {"foirt", {&import_ffm::do_analysis, "fm"}},
        {"fnoaa", {&import_ffm::do_analysis, "fm"}},
        {"calibration", {&import_calibration::do_calibration, "calibration"}},
    };
    return table;
}

std::optional<MethodEntry> job_entry(const Record& job)
{
    const auto command = job.find("command");
    if (command == job.end() || !command->is_string())
        return std::nullopt;
    const auto& table = _ANALYSIS();
    if (*command == "analysis") {
        const auto method = job.find("import_method");
        if (method == job.end() || !method->is_string())
            return std::nullopt;
        const auto it = table.find(method->get<std::string>());
        if (it == table.end())
            return std::nullopt;
        return it->second;
    }
    if (*command == "calibration") {
        const auto it = table.find("calibration");
        if (it == table.end())
            return std::nullopt;
        return it->second;
    }
    return std::nullopt;
}

// A failure the job function returns becomes an "ERROR" answer and the worker goes on. An
// exception leaves run_job and then _worker_func, and so ends the worker through _process_wrapper.
Record run_job(const Record& job, std::map<std::string, import_helpers::WorkData>& store)
{
    const auto entry = job_entry(job);
    if (!entry) {
        const auto text = [&](const char* key) {
            const auto it = job.find(key);
            return it == job.end() ? std::string("none") : it->dump();
        };
        return Record::array({"ERROR", "Error: No measurement for the job (command " + text("command") +
                                           ", import method " + text("import_method") + ")"});
    }
    // The first job with a key creates the work data; later ones find it with its window and
    // transform, and begin_job brings in their reader settings.
    auto it = store.find(entry->work_data_key);
    if (it == store.end())
        it = store.emplace(entry->work_data_key, import_helpers::WorkData(job)).first;
    import_helpers::WorkData& work_data = it->second;
    import_helpers::begin_job(work_data, job);
    std::pair<bool, Record> answer;
    try {
        answer = entry->function(job, work_data);
    } catch (...) {
        import_helpers::end_job(work_data);
        throw;
    }
    import_helpers::end_job(work_data);
    return Record::array({answer.first ? "DATA" : "ERROR", std::move(answer.second)});
}

void _process_wrapper(const std::function<void()>& body, const std::string& name, process_context::Queue& queue_error)
{
    try {
        body();
    } catch (...) {
        const std::string text = "Crash in process " + name + "\n" + error_report::format(std::current_exception());
        debug::debug_print(text);
        queue_error.put(Record::array({"ERROR", text}));
    }
}

void _worker_func(const std::string& idstring, process_context::Queue& queue_in, process_context::Queue& queue_out,
                  const std::function<bool()>& cancelled)
{
    (void)idstring;  // names the worker only
    osapi_process::set_priority(osapi_process::PRIO_BELOW_NORMAL);
    std::map<std::string, import_helpers::WorkData> store;
    for (;;) {
        Record request = queue_in.get();
        // The tests run left to right, so request[0] is read only from a non-empty array. Standing
        // ahead of the cancel check, this also lets ["END"] through after a cancel, and the owner
        // still gets its echo.
        if (!request.is_array() || request.empty() || request[0] != "DATA") {
            queue_out.put(request);
            return;
        }
        if (cancelled())
            continue;
        if (request.size() < 2) {
            queue_out.put(Record::array({"ERROR", "Error: DATA request without a job"}));
            continue;
        }
        queue_out.put(run_job(request[1], store));
    }
}

ProcessingBlock::ProcessingBlock(const std::string& idstring, process_context::Queue queue_output,
                                 const process_context::SharedSegment* window)
    : idstring_(idstring), _queue_output(std::move(queue_output))
{
    auto& context = process_context::get_context();
    _queue_input = context.make_queue();
    cancel_flag_ = context.make_segment(sizeof(std::uint64_t));
    // Cleared before the worker starts, so its first check cannot find a cancel that nobody asked
    // for.
    cancel_flag_.atomic_at<std::uint64_t>(0).store(0);
    Record args = {{"idstring", idstring}, {"cancel_flag", cancel_flag_.name()}};
    if (window)
        args["window"] = window->name();
    _proc_worker = context.start_worker(worker_kind, args, {_queue_input, _queue_output});
}

void ProcessingBlock::set_job(const Record& task) { _queue_input.put(task); }

// Nothing here sets the flag back to 0, so a block that has been cancelled cannot be used for new
// jobs.
void ProcessingBlock::cancel()
{
    // The requests sit in the worker's end of its queue; the flag makes the
    // worker drop every "DATA" request it takes from now on.
    if (cancel_flag_.data())
        cancel_flag_.atomic_at<std::uint64_t>(0).store(1, std::memory_order_release);
}

void ProcessingBlock::end()
{
    if (end_sent_ || _proc_worker.pid() < 0 || _proc_worker.exit_code())
        return;
    // Queued behind the jobs already waiting; unless they were cancelled, the worker runs them
    // before it reaches this.
    _queue_input.put(Record::array({"END"}));
    end_sent_ = true;
}

void ProcessingBlock::quit(double deadline_s)
{
    if (_proc_worker.pid() < 0)
        return;
    end();
    // A deadline of 0 kills at once a worker that has not ended by the first check below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
    while (!_proc_worker.exit_code()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // it ignores SIGTERM (its owner ends it): the kill is its terminate
            debug::debug_print("import: worker " + idstring_ + " did not end in time; killing it");
            _proc_worker.kill();
            if (!_proc_worker.join(5.0))
                debug::debug_print("import: worker " + idstring_ + " still runs after its kill");
            break;
        }
        // The queue is shared, so answers of other workers are thrown away here too; call this
        // only when no result is wanted any more. The break covers a queue that was emptied
        // between the two calls.
        while (!_queue_output.empty())
            if (!_queue_output.get_nowait())
                break;
        _proc_worker.join(0.001);
    }
}

std::optional<int> ProcessingBlock::exit_code()
{
    if (_proc_worker.pid() < 0)
        return std::nullopt;
    return _proc_worker.exit_code();
}

}  // namespace import_generator_mp
