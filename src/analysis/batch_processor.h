// Command-line batch import: the import tasks ("-import=<method>,path=...,
// ...") run one after another through the import engine, every step written
// to a log.
//
// BatchProcessor is a chain of short steps; a runner calls them one at a time
// with a pause between (the console runner here: up to 1 s; the log window:
// 0.1 s) and writes every log entry it is handed. Steps start, poll and
// cancel an import; pause_before lets a runner sleep until the import's end.
#pragma once

#include "analysis/import_generator.h"
#include "base/file_access.h"

#include "base/json_value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch_processor {

using Value = json_value::Json;

// Whatever receives the log: one complete entry (time stamp, text, line end) per call.
class Parent {
public:
    virtual ~Parent() = default;
    virtual void log(const std::string& text) = 0;
    // A task has written the document at `path`.
    virtual void document_written(const std::string& path) { (void)path; }
};

// Reads one task word into the import configuration for the import engine,
// `import_file_list` included. A refusal logs its message through add_text
// and answers none.
std::optional<Value> read_import_task(const std::string& word, const std::function<void(const std::string&)>& add_text);

// One log entry: "<UTC %Y-%m-%d %H:%M:%S> UTC: <text>\n".
std::string log_entry(const std::string& text);

class BatchProcessor {
public:
    enum class Step { on_start, on_next_task, on_poll_task, on_cancel2, schedule_close };

    BatchProcessor(Parent& parent, std::vector<std::string> commandline);

    std::optional<Step> get_entry_func() const { return Step::on_start; }
    // Runs one step; answers the next one, or none once the batch has ended.
    std::optional<Step> call(Step step);
    // A runner's cancel: the step to continue with in place of the pending one.
    std::optional<Step> on_cancel();

    std::optional<Step> on_start();
    std::optional<Step> on_next_task();
    std::optional<Step> on_next_task_safe();
    std::optional<Step> on_poll_task();
    std::optional<Step> on_cancel2();
    std::optional<Step> schedule_close();

    // The runner's pause before `next`: before a poll it lasts until the
    // import has its outcome (every job answered, a failure), `pause_s` has
    // passed or `wake` (a descriptor, -1 for none) is readable; the other
    // steps follow at once.
    void pause_before(Step next, double pause_s, int wake);

    void add_text(const std::string& text);
    // The progress line due at this completion fraction (0..1), at most one per call.
    void log_progress(double fraction);

    // True once a task was refused, failed, crashed or was cancelled.
    bool failed() const { return failed_; }

    Parent& parent;
    std::vector<std::string> commandline;  // task words not started yet
    int task_index = 0;
    std::unique_ptr<import_generator::Generator> import_generator;
    double next_update_mark = 0.0;

private:
    // Logs the crash entry of the error being handled and ends the task.
    std::optional<Step> crash();
    bool failed_ = false;
    bool ended_ = false;
};

// The log file of a run, written entry by entry as the run goes. It is made
// afresh: a regular file at the path is deleted first. When it cannot be
// opened, or a write or the close fails (a full disk, an I/O error,
// /dev/full), a line on the console's standard error names the file, the
// reason and `instead` (what the run does now), once; the file then takes no
// more entries. The open never waits: a FIFO that nobody reads is told so;
// one with a reader, or a terminal, is written as the console is.
class LogFile {
public:
    LogFile(std::string path, std::string instead);
    // Writes one entry; it reaches the file at once. False when the file
    // takes no more entries, this one included.
    bool write(std::string_view entry);
    // Closes the file; a close that fails is told as a write that fails.
    void close();

private:
    void fail(int error, std::string_view what_now);
    void fail(const std::string& reason, std::string_view what_now);

    std::string path_;
    std::string instead_;
    file_access::Fd fd_;
};

// One entry on the console's standard error, as one line.
void log_to_console(const std::string& entry);

class BatchProcessorConsole : public Parent {
public:
    // `pause_s`: the longest pause before a poll.
    explicit BatchProcessorConsole(double pause_s = 1.0) : pause_s_(pause_s) {}

    // To the log file; without one, or once it takes no more, to the
    // console's standard error.
    void log(const std::string& text) override;
    // Without a log file the path goes to the console's standard output.
    void document_written(const std::string& path) override;
    // Runs the whole batch; the exit status: 0 when every task completed,
    // 1 when one was refused, failed, crashed or was cancelled. SIGINT and
    // SIGTERM cancel the batch (the remaining steps then run without pause).
    // A poll comes `pause_s` after the one before, or as soon as the import
    // has its outcome.
    int run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path);

    std::optional<std::string> logfile_path;
    std::optional<LogFile> logfile;  // there when a path was given

private:
    double pause_s_;
};

// The console entry point: blocks until the batch has ended; answers the
// program's exit status. With a log file it writes nothing to the standard
// streams, except when that file cannot be written: then a line saying so
// and the log from there on go to the console's standard error. Without one the log goes
// to the console's standard error and the path of every document written,
// one a line, to its standard output.
int run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path);

} // namespace batch_processor
