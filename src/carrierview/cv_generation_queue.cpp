/*
 * Keeps an ordered list of view generations together with the id of the one that runs. take_next()
 * marks the head as running but leaves it in the list, so the pending lists still show it;
 * advance() drops it when its run has ended, abandon_current() when it could not start. The
 * running task is therefore expected at the front, and current() and advance() compare the front's
 * id with the remembered one. advance() starts nothing: after NEXT the next task runs once
 * take_next() is called.
 */
#include "carrierview/cv_generation_queue.h"

#include "carrierview/cv_tools.h"

#include <algorithm>

namespace cv_generation_queue {

const char* advance_text(AdvanceResult result)
{
    switch (result) {
    case AdvanceResult::IDLE: return "idle";
    case AdvanceResult::DRAINED: return "drained";
    case AdvanceResult::NEXT: return "next";
    case AdvanceResult::DESYNC: return "desync";
    }
    return "";
}

const Task* GenerationQueue::current() const
{
    // Without the id comparison a waiting task at the front would be taken for the running one.
    if (!_current || _tasks.empty() || _tasks.front().id != *_current)
        return nullptr;
    return &_tasks.front();
}

std::optional<std::string> GenerationQueue::current_description() const
{
    if (const Task* task = current())
        return cv_tools::describe_frequencies(task->frequencies_khz);
    return std::nullopt;
}

std::vector<std::string> GenerationQueue::pending_descriptions() const
{
    std::vector<std::string> descriptions;
    descriptions.reserve(_tasks.size());
    for (const Task& task : _tasks)
        descriptions.push_back(cv_tools::describe_frequencies(task.frequencies_khz));
    return descriptions;
}

std::vector<TaskId> GenerationQueue::pending_ids() const
{
    std::vector<TaskId> ids;
    ids.reserve(_tasks.size());
    for (const Task& task : _tasks)
        ids.push_back(task.id);
    return ids;
}

bool GenerationQueue::prompt_when_done() const
{
    const Task* task = current();
    return task && task->prompt_when_done;
}

bool GenerationQueue::completes_batch() const
{
    const Task* task = current();
    // A single request carries no batch id, so it completes no batch.
    if (!task || !task->batch_id)
        return false;
    // The running task is still in the list and has to be skipped by its id. With three runs in a
    // batch the answer is true only while the last of them runs.
    return std::none_of(_tasks.begin(), _tasks.end(),
                        [&](const Task& t) { return t.id != task->id && t.batch_id == task->batch_id; });
}

void GenerationQueue::remember_time_range(const TimeRangeRecord& time_range)
{
    // The two ends are remembered independently: a range with only `begin` set leaves the earlier
    // `end` standing.
    if (time_range.begin)
        _last_time_range.begin = time_range.begin;
    if (time_range.end)
        _last_time_range.end = time_range.end;
}

TaskId GenerationQueue::append(const std::string& analysis_name, const Json& frequency_khz, const Json& parameters,
                               const TimeRangeRecord& time_range, message_routing::Recipient recipient,
                               std::optional<std::string> extends)
{
    return _append(analysis_name, {frequency_khz}, parameters, time_range, std::nullopt, std::move(recipient),
                   std::move(extends));
}

void GenerationQueue::append_batch(const std::string& analysis_name, const std::vector<std::vector<Json>>& runs,
                                   const Json& parameters, const TimeRangeRecord& time_range)
{
    const int batch_id = _next_batch_id++;
    for (const auto& run : runs)
        _append(analysis_name, run, parameters, time_range, batch_id);
}

TaskId GenerationQueue::_append(const std::string& analysis_name, std::vector<Json> frequencies_khz,
                                const Json& parameters, const TimeRangeRecord& time_range,
                                std::optional<int> batch_id, message_routing::Recipient recipient,
                                std::optional<std::string> extends)
{
    Task task;
    task.id = _next_task_id++;
    task.analysis_name = analysis_name;
    task.parameters = parameters;
    task.time_range = time_range;
    task.frequencies_khz = std::move(frequencies_khz);
    task.batch_id = batch_id;
    // Must be worked out before `recipient` is moved from on the next line. Only a single request
    // for the PC prompts.
    task.prompt_when_done = !batch_id && !recipient;
    task.recipient = std::move(recipient);
    task.extends = std::move(extends);
    _tasks.push_back(std::move(task));
    return _tasks.back().id;
}

const Task* GenerationQueue::take_next()
{
    if (_current || _tasks.empty())
        return nullptr;
    _current = _tasks.front().id;
    return &_tasks.front();
}

AdvanceResult GenerationQueue::advance()
{
    if (!_current)
        return AdvanceResult::IDLE;
    if (_tasks.empty()) {
        _current.reset();
        return AdvanceResult::DRAINED;
    }
    // Neither the list nor the running id is changed here, so a repeated call gives DESYNC again.
    if (_tasks.front().id != *_current)
        return AdvanceResult::DESYNC;
    _current.reset();
    _tasks.pop_front();
    return _tasks.empty() ? AdvanceResult::DRAINED : AdvanceResult::NEXT;
}

void GenerationQueue::abandon_current()
{
    if (!_current)
        return;
    const TaskId running = *_current;
    std::optional<int> batch_id;
    for (const Task& task : _tasks)
        if (task.id == running)
            batch_id = task.batch_id;
    // The test of `batch_id` itself is needed: two empty optionals compare equal, so without it a
    // failed single request would take the other single requests with it.
    std::erase_if(_tasks, [&](const Task& task) { return task.id == running || (batch_id && task.batch_id == batch_id); });
    _current.reset();
}

bool GenerationQueue::remove(TaskId id)
{
    // An empty optional equals no id, so with nothing running this lets the removal go on.
    if (_current == id)
        return false;
    const auto it = std::find_if(_tasks.begin(), _tasks.end(), [&](const Task& task) { return task.id == id; });
    if (it == _tasks.end())
        return false;
    _tasks.erase(it);
    return true;
}

void GenerationQueue::abort_all()
{
    _tasks.clear();
    _current.reset();
}

void GenerationQueue::suppress_prompts()
{
    for (Task& task : _tasks)
        task.prompt_when_done = false;
}

}  // namespace cv_generation_queue
