// The batch import in a small log window: a read-only view of the log and a
// "Cancel" button. The processor's steps run on the GUI clock, 0.1 s apart;
// the window closes itself 30 s after the batch has ended. Closing it while
// a task runs cancels that task first.
#pragma once

#include "analysis/batch_processor.h"
#include "runtime/clock.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace batch_processor_gui {

// Pause between two steps, s.
inline constexpr double kStepPause = 0.1;
// Seconds the window stays open after the batch has ended.
inline constexpr double kCloseDelay = 30.0;

class BatchProcessorWidget : public QWidget, public batch_processor::Parent {
public:
    BatchProcessorWidget(std::vector<std::string> commandline, std::optional<std::string> logfile_path);
    ~BatchProcessorWidget() override;

    // Appends the text unchanged to the view and to the log file (while it
    // takes entries); without a log file asked for, to the console's
    // standard error.
    void log(const std::string& text) override;
    // Without a log file asked for, the path goes to the console's standard output.
    void document_written(const std::string& path) override;
    void on_next_function_call();
    void on_cancel();
    void schedule_close();

    // True once a task was refused, failed or was cancelled.
    bool failed() const { return batch_processor.failed(); }

    std::optional<std::string> logfile_path;
    QPlainTextEdit* text_window;
    QPushButton* button;
    batch_processor::BatchProcessor batch_processor;
    std::optional<batch_processor::BatchProcessor::Step> next_function;
    std::optional<batch_processor::LogFile> logfile;  // there when a path was given

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closing_ = false;
    ClockEvent next_call_;
};

// Runs the batch in the window (making the application object when there is
// none) and returns once the window has closed: the program's exit status,
// 0 when every task completed, 1 otherwise.
int run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path);

} // namespace batch_processor_gui
