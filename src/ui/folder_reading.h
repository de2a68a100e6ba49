// A dialog's reading of one folder at a time off the window's thread: the
// pieces of a fed job of the dialog's queue reach the dialog as they come,
// a reading left for another (or with its dialog) takes nothing more, and
// one that runs longer than LONG_SECONDS shows the progress popup, whose
// Cancel ends the reading with what it has read.
#pragma once

#include "runtime/clock.h"
#include "runtime/polled_work.h"
#include "ui/progress_popup.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace folder_reading {

// What a list shows while its folder is read.
inline constexpr const char* READING_NOTE = "Reading the folder...";
// How long a reading runs before its progress popup opens, in seconds.
inline constexpr double LONG_SECONDS = 1.0;

class Reading {
public:
    // owner: the dialog's content, whose popup host shows the progress.
    explicit Reading(QWidget* owner) : owner_(owner) {}
    ~Reading() { drop(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Drops the reading running and starts `work` on `queue`: each piece it
    // gives goes to `piece`, its end (or a Cancel in the progress popup) to
    // `done`. GUI thread, as every call here.
    template <class T>
    void start(polled_work::Queue& queue, std::function<void(polled_work::Pieces<T>&)> work,
               std::function<void(T)> piece, std::function<void()> done)
    {
        drop();
        done_ = std::move(done);
        running_ = true;
        feed_ = queue.feed<T>(std::move(work), std::move(piece), [this] { finish(); }, owner_);
        long_ = Clock::instance().schedule_once([this](double) { show_progress(); }, LONG_SECONDS, owner_);
    }
    // Nothing more of the reading running is taken, and its work stops.
    void drop();
    bool running() const { return running_; }
    // What the progress popup tells once the folder is listed: `read` of
    // its `listed` files (before, READING_NOTE alone).
    void set_progress(std::size_t read, std::size_t listed);
    // The progress popup while it is open.
    progress_popup::ProgressPopup* popup() const { return popup_.get(); }

private:
    void show_progress();
    void finish();

    QPointer<QWidget> owner_;
    polled_work::Feed feed_;
    std::function<void()> done_;
    bool running_ = false;
    ClockEvent long_;
    QString text_ = QString::fromLatin1(READING_NOTE);
    std::unique_ptr<progress_popup::ProgressPopup> popup_;
};

}  // namespace folder_reading
