// The download behind a Setup page's "Update Now": it runs on a thread of
// its own behind a progress popup, so the window stays responsive, and its
// result comes back on the GUI thread.
#pragma once

#include "stations/download_failure.h"

#include <QString>

#include <functional>

namespace gui {
class PopupHost;
}

namespace foreground_update {

using download_failure::DownloadResult;

// Shows `text` in a progress popup (in host, the default host when null),
// runs `download` on another thread and then `done` with its result on the
// GUI thread, after the popup has gone.
void run(const QString& text, std::function<DownloadResult()> download,
         std::function<void(const DownloadResult&)> done, gui::PopupHost* host = nullptr);

} // namespace foreground_update
