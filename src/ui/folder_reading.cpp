/*
 * Ends a folder reading, whether finished, cancelled or dropped, and keeps its progress text and
 * popup in step.
 */
#include "ui/folder_reading.h"

#include "ui/gui_popup.h"

namespace folder_reading {

void Reading::drop()
{
    feed_.drop();
    long_.cancel();
    popup_.reset();
    running_ = false;
    text_ = QString::fromLatin1(READING_NOTE);
}

void Reading::set_progress(std::size_t read, std::size_t listed)
{
    text_ = QStringLiteral("%1 %2 of %3 files").arg(QString::fromLatin1(READING_NOTE)).arg(read).arg(listed);
    if (popup_)
        popup_->set_text(text_);
}

void Reading::show_progress()
{
    if (!running_ || !owner_)
        return;
    popup_ = std::make_unique<progress_popup::ProgressPopup>(text_, QSize(440, 160), [this] { finish(); }, QString(),
                                                             gui::PopupHost::of(owner_));
}

void Reading::finish()
{
    // a Cancel keeps what was read
    auto done = std::move(done_);
    // The callback is taken out first and called last, so it may start a new reading that this
    // drop() does not undo.
    drop();
    if (done)
        done();
}

}  // namespace folder_reading
