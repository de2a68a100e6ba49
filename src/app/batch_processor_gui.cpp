/*
 * Steps a batch import along on the GUI event loop and shows its log in a window. Each step hands
 * back the one to run after it, kept in next_function; a timed call runs it and books the next
 * call, until an empty value starts the shutdown wait. Cancelling swaps next_function for what the
 * processor returns, so the same stepping carries the cancellation out. closing_ tells closeEvent
 * whether steps may still have to be run there.
 */
#include "app/batch_processor_gui.h"

#include "ui/gui_widgets.h"
#include "base/debug.h"
#include "base/version.h"
#include "os/osapi_process.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>

#include <memory>

namespace batch_processor_gui {

// The processor is given this window as its Parent before text_window is made, so log() must not
// be reached until the body has created the view.
BatchProcessorWidget::BatchProcessorWidget(std::vector<std::string> commandline,
                                           std::optional<std::string> logfile_path_)
    : logfile_path(std::move(logfile_path_)), batch_processor(*this, std::move(commandline))
{
    auto* box = gui::vbox(this);
    text_window = new QPlainTextEdit(this);
    text_window->setReadOnly(true);
    box->addWidget(text_window, 1);
    button = gui::add_fixed_height(box, new QPushButton("Cancel", this), 30);
    QObject::connect(button, &QPushButton::clicked, this, [this] { on_cancel(); });

    next_function = batch_processor.get_entry_func();
    if (logfile_path)
        logfile.emplace(*logfile_path, "the log is shown in the window only");
    next_call_ = Clock::instance().schedule_once([this](double) { on_next_function_call(); }, kStepPause, this);
}

BatchProcessorWidget::~BatchProcessorWidget() = default;

void BatchProcessorWidget::log(const std::string& text)
{
    // textCursor() hands out a copy, so the insertion does not replace text the user has selected.
    // insertText adds no line break; entries bring their own.
    QTextCursor cursor = text_window->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(text));
    text_window->verticalScrollBar()->setValue(text_window->verticalScrollBar()->maximum());
    if (logfile)
        logfile->write(text);  // once it fails, the window alone shows the log
    else
        batch_processor::log_to_console(text);
}

void BatchProcessorWidget::document_written(const std::string& path)
{
    if (!logfile_path)
        debug::console_output(path + "\n");
}

void BatchProcessorWidget::on_next_function_call()
{
    if (!next_function) {
        schedule_close();
        return;
    }
    // The pause counts from the end of the step, and an empty result is noticed one call later: a
    // last step ending at 10.0 s leads to schedule_close at about 10.1 s and to closing at about
    // 40.1 s.
    next_function = batch_processor.call(*next_function);
    next_call_ = Clock::instance().schedule_once([this](double) { on_next_function_call(); }, kStepPause, this);
}

void BatchProcessorWidget::on_cancel()
{
    next_function = batch_processor.on_cancel();
}

void BatchProcessorWidget::schedule_close()
{
    closing_ = true;
    // Logged before the file is closed, so that it is written there too. The 30 is plain text and
    // must change together with kCloseDelay.
    log("Shutting down in 30 seconds.");
    if (logfile)
        logfile->close();
    Clock::instance().schedule_once([this](double) { close(); }, kCloseDelay, this);
}

void BatchProcessorWidget::closeEvent(QCloseEvent* event)
{
    // Closed by the user while still stepping: cancel as the button does and
    // run the remaining steps now, so the import stops and the log is complete.
    if (!closing_) {
        // Left booked, this call could come after the loop below, find no step and start the
        // shutdown wait.
        next_call_.cancel();
        if (next_function)
            next_function = batch_processor.on_cancel();
        while (next_function)
            next_function = batch_processor.call(*next_function);
        closing_ = true;
        if (logfile)
            logfile->close();
    }
    event->accept();
}

int run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path)
{
    // Declared before the window, so that an application object made here outlives it.
    const std::unique_ptr<QApplication> own_app = gui::application_if_none();

    BatchProcessorWidget window(arguments, logfile_path);
    window.setWindowTitle(QString::fromStdString("Ostrela " + version::program_version + " - Batch Processor"));
    window.resize(gui::dp(700), gui::dp(400));
    window.show();

    // Ctrl+C and SIGTERM close the window as its frame's close button does:
    // the running import is cancelled and the log completed first.
    osapi_process::catch_termination_requests();
    QSocketNotifier termination(osapi_process::termination_request_fd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, &window, [&] {
        // The descriptor is not read here, so an enabled notifier would keep firing for the same
        // request.
        termination.setEnabled(false);
        window.close();
    });
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
    osapi_process::release_termination_requests();
    if (auto error = Clock::instance().take_error())
        std::rethrow_exception(error);
    return window.failed() ? 1 : 0;
}

} // namespace batch_processor_gui
