/*
 * Runs a blocking download on a detached thread behind a progress popup, then posts the result to
 * the clock, which dismisses the popup and calls done.
 */
#include "panels/foreground_update.h"

#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "ui/progress_popup.h"

#include <memory>
#include <thread>

namespace foreground_update {

void run(const QString& text, std::function<DownloadResult()> download,
         std::function<void(const DownloadResult&)> done, gui::PopupHost* host)
{
    auto progress = std::make_shared<progress_popup::ProgressPopup>(text, QSize(440, 120), std::function<void()>{},
                                                                    QString(), host);
    Clock& clock = Clock::instance();
    // mutable lets the captures be moved on; otherwise the thread would keep its own share of the
    // popup and could be the last to release it.
    std::thread([download = std::move(download), done = std::move(done), progress, &clock]() mutable {
        DownloadResult result = download();
        // the popup goes with the posted call: it is let go on the GUI thread only
        clock.post([result = std::move(result), done = std::move(done), progress = std::move(progress)] {
            progress->dismiss();
            done(result);
        });
    }).detach();
}

} // namespace foreground_update
