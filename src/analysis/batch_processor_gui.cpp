/*
 * Builds the window first, then queues the batch with zero delay so that it starts inside the
 * event loop. Once the batch call returns, a second callback closes the window after kCloseDelay.
 * Closing the window ends the loop and lets the function return.
 */
#include "analysis/batch_processor_gui.h"

#include "analysis/batch_processor.h"
#include "app/clock.h"
#include "app/gui_widgets.h"
#include "app/version.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

namespace batch_processor_gui {

bool run(const std::vector<std::string>& arguments, const std::optional<std::string>& logfile_path)
{
    // QApplication keeps references to argc and argv, so they must outlive it; static storage
    // ensures that.
    static int argc = 1;
    static char program[] = "ostrela";
    static char* argv[] = {program, nullptr};
    std::unique_ptr<QApplication> own_app;
    // An existing application object is reused. own_app is declared before the window, so it is
    // destroyed after it, as widgets require.
    if (!QApplication::instance())
        own_app = std::make_unique<QApplication>(argc, argv);

    QWidget window;
    window.setWindowTitle(QString::fromStdString("Ostrela " + version::program_version + " - Batch Processor"));
    window.resize(gui::dp(700), gui::dp(400));
    auto* box = gui::vbox(&window, gui::dp(4));
    auto* log = new QPlainTextEdit(&window);
    log->setReadOnly(true);
    box->addWidget(log, 1);
    auto* cancel = gui::add_fixed_height(box, new QPushButton("Cancel", &window), gui::dp(30));
    QObject::connect(cancel, &QPushButton::clicked, &window, &QWidget::close);
    window.show();

    // Capturing locals by reference works because exec() below keeps this frame alive while the
    // loop runs.
    Clock::instance().schedule_once(
        [&](double) {
            batch_processor::run(arguments, logfile_path);
            Clock::instance().schedule_once([&](double) { window.close(); }, kCloseDelay, &window);
        },
        0.0, &window);

    // The setting is application-wide, so the caller's value is put back before an error can be
    // rethrown.
    const bool quit_on_close = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quit_on_close);
    if (auto error = Clock::instance().take_error())
        std::rethrow_exception(error);
    return true;
}

} // namespace batch_processor_gui
