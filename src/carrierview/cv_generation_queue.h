// The background carrier-view generations: one runs at a time, the others
// wait in order. Pure bookkeeping for the main window, which starts, polls
// and cancels the generator. GUI thread only.
#pragma once

#include "base/message_routing.h"
#include "base/progress_estimator.h"
#include "carrierview/carrier_view_settings_widget.h"

#include "base/json_value.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace cv_generation_queue {

using Json = json_value::Json;
using TaskId = std::uint64_t;
using carrier_view_settings_widget::TimeRangeRecord;

// One generator run, possibly of several channels.
struct Task {
    TaskId id = 0;  // unique for the queue's life
    std::string analysis_name;
    Json parameters;
    TimeRangeRecord time_range;
    std::vector<Json> frequencies_khz;  // kHz, never empty
    std::optional<int> batch_id;        // none: a single request
    bool prompt_when_done = false;
    message_routing::Recipient recipient;  // empty: the PC
    std::optional<std::string> extends;    // key of the view made longer
};

enum class AdvanceResult { IDLE, DRAINED, NEXT, DESYNC };
const char* advance_text(AdvanceResult result);  // "idle", "drained", ...

class GenerationQueue {
public:
    bool is_active() const { return _current.has_value(); }
    // The running task; none while nothing runs.
    const Task* current() const;
    std::optional<std::string> current_description() const;
    // Tasks in the list, the running one included and first.
    std::size_t pending_count() const { return _tasks.size(); }
    std::vector<std::string> pending_descriptions() const;
    std::vector<TaskId> pending_ids() const;
    bool prompt_when_done() const;
    bool completes_batch() const;

    TimeRangeRecord last_time_range() const { return _last_time_range; }
    // Entries set in `time_range` replace the remembered ones.
    void remember_time_range(const TimeRangeRecord& time_range);
    void forget_time_range() { _last_time_range = {}; }

    TaskId append(const std::string& analysis_name, const Json& frequency_khz, const Json& parameters,
                  const TimeRangeRecord& time_range, message_routing::Recipient recipient = {},
                  std::optional<std::string> extends = std::nullopt);
    void append_batch(const std::string& analysis_name, const std::vector<std::vector<Json>>& runs,
                      const Json& parameters, const TimeRangeRecord& time_range);

    // Makes the head the running task; none when one runs or none waits.
    const Task* take_next();
    AdvanceResult advance();
    // Retires a running task that could not start, with the rest of its batch.
    void abandon_current();
    // Drops a waiting task; false when it no longer stands or is running
    // (the caller stops a running one through the generator).
    bool remove(TaskId id);
    bool is_running(TaskId id) const { return _current == id; }
    void abort_all();
    void suppress_prompts();

    progress_estimator::ProgressEstimator progress;

private:
    TaskId _append(const std::string& analysis_name, std::vector<Json> frequencies_khz, const Json& parameters,
                   const TimeRangeRecord& time_range, std::optional<int> batch_id,
                   message_routing::Recipient recipient = {}, std::optional<std::string> extends = std::nullopt);

    std::deque<Task> _tasks;
    std::optional<TaskId> _current;
    TimeRangeRecord _last_time_range;
    int _next_batch_id = 1;
    TaskId _next_task_id = 1;
};

}  // namespace cv_generation_queue
