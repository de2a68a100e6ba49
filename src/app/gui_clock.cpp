/*
 * Runs callbacks after a delay or at an interval, and calls posted from any thread, on Qt timers
 * or on a test clock moved by hand. The schedule functions fill a shared ClockEventState and pass
 * it to the clock's start(); when it falls due, fire() checks that it is still alive, works out dt
 * and runs the callback. Handles share that state, so cancelling through one copy counts for all.
 * On the Qt clock a callback's error goes to route_error; on the manual clock it reaches the
 * caller of advance().
 */
#include "app/gui_clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace gui {

namespace detail {
struct ClockEventState {
    ClockCallback callback;
    bool repeat = false;
    double interval_s = 0.0;
    // Tells an event scheduled without a receiver from one whose receiver has been destroyed; the
    // QPointer is null in both cases.
    bool has_receiver = false;
    QPointer<QObject> receiver;
    bool cancelled = false;
    bool done = false;
    double last_s = 0.0; // scheduling time, then time of the last run
    double due_s = 0.0;  // manual clock only
    unsigned long long seq = 0;
    QPointer<QTimer> timer; // QTimer clock only

    bool alive() const { return !cancelled && !done && (!has_receiver || receiver); }
    void release_timer()
    {
        if (timer) {
            timer->stop();
            // Deletion is deferred because fire() gets here from inside this timer's own timeout
            // signal.
            timer->deleteLater();
            timer = nullptr;
        }
    }
};
} // namespace detail

using detail::ClockEventState;

void ClockEvent::cancel()
{
    if (!state_)
        return;
    state_->cancelled = true;
    state_->release_timer();
}

bool ClockEvent::is_pending() const { return state_ && state_->alive(); }

namespace {

double steady_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class QtClock : public Clock {
public:
    void post(std::function<void()> fn) override
    {
        auto* app = QCoreApplication::instance();
        if (!app)
            throw std::logic_error("clock post without an application object");
        QMetaObject::invokeMethod(
            app,
            [fn = std::move(fn)] {
                try {
                    fn();
                } catch (...) {
                    route_error(std::current_exception());
                }
            },
            Qt::QueuedConnection);
    }

protected:
    void start(const std::shared_ptr<ClockEventState>& ev) override
    {
        ev->last_s = steady_now();
        // Parented to the receiver, the timer and its callback go with it.
        auto* timer = new QTimer(ev->has_receiver ? ev->receiver.data() : nullptr);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!ev->repeat);
        // Rounded to whole milliseconds: 1/60 s becomes 17 ms, and 0.0004 s becomes 0, which fires
        // at each turn of the loop.
        timer->setInterval(static_cast<int>(std::lround(ev->interval_s * 1000.0)));
        ev->timer = timer;
        // The lambda shares ownership of the state, so an event runs even if its handle was thrown
        // away.
        QObject::connect(timer, &QTimer::timeout, timer, [ev] {
            try {
                fire(ev, steady_now());
            } catch (...) {
                route_error(std::current_exception());
            }
        });
        timer->start();
    }
};

std::atomic<Clock*> g_clock{nullptr};

std::function<void(std::exception_ptr)>& error_route()
{
    static std::function<void(std::exception_ptr)> route;
    return route;
}

} // namespace

ClockEvent Clock::schedule_once(ClockCallback cb, double delay_s, QObject* receiver)
{
    auto ev = std::make_shared<ClockEventState>();
    ev->callback = std::move(cb);
    ev->interval_s = std::max(0.0, delay_s);
    ev->has_receiver = receiver != nullptr;
    ev->receiver = receiver;
    start(ev);
    return ClockEvent(ev);
}

ClockEvent Clock::schedule_interval(ClockCallback cb, double interval_s, QObject* receiver)
{
    // Written as a negation so that NaN is refused too. With an interval of 0,
    // ManualClock::advance would never get past the event.
    if (!(interval_s > 0.0))
        throw std::invalid_argument("clock interval must be > 0 s");
    auto ev = std::make_shared<ClockEventState>();
    ev->callback = std::move(cb);
    ev->repeat = true;
    ev->interval_s = interval_s;
    ev->has_receiver = receiver != nullptr;
    ev->receiver = receiver;
    start(ev);
    return ClockEvent(ev);
}

void Clock::fire(const std::shared_ptr<ClockEventState>& ev, double now_s)
{
    if (!ev->alive()) {
        ev->release_timer();
        return;
    }
    // dt is measured, not nominal: a 0.5 s interval started at 10.00 and firing at 10.52 and 11.00
    // passes 0.52, then 0.48. Storing now_s before the callback makes its running time count
    // towards the next dt.
    const double dt = now_s - ev->last_s;
    ev->last_s = now_s;
    if (!ev->repeat) {
        ev->done = true;
        ev->release_timer();
    }
    // A copy: the callback may cancel or reschedule its own event.
    ClockCallback cb = ev->callback;
    cb(dt);
}

Clock& clock()
{
    static QtClock qt_clock;
    Clock* c = g_clock.load();
    return c ? *c : qt_clock;
}

// The clock is not owned, so it must outlive its installation. Events already scheduled stay with
// the clock that took them.
void set_clock(Clock* c) { g_clock.store(c); }

void set_error_route(std::function<void(std::exception_ptr)> route) { error_route() = std::move(route); }

void route_error(std::exception_ptr error)
{
    auto& route = error_route();
    if (!route)
        std::rethrow_exception(error); // escapes a noexcept boundary: terminate
    route(error);
}

void ManualClock::start(const std::shared_ptr<ClockEventState>& ev)
{
    static unsigned long long next_seq = 0;
    ev->last_s = now_;
    ev->due_s = now_ + ev->interval_s;
    ev->seq = next_seq++;
    events_.push_back(ev);
}

void ManualClock::post(std::function<void()> fn)
{
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(fn));
}

void ManualClock::run_posted()
{
    for (;;) {
        // The batch is swapped out and run without the lock, so a call may post again without
        // deadlock; the outer loop picks up what it posted.
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(posted_mutex_);
            batch.swap(posted_);
        }
        if (batch.empty())
            return;
        for (auto& fn : batch)
            fn();
    }
}

// Jumps from one due time to the next: from 0 with a 0.5 s interval, advance(1.25) runs the
// callback at 0.5 and 1.0, leaves it due at 1.5 and ends at 1.25. A negative step counts as 0.
void ManualClock::advance(double seconds)
{
    const double target = now_ + std::max(0.0, seconds);
    for (;;) {
        run_posted();
        std::erase_if(events_, [](const auto& ev) { return !ev->alive(); });
        auto next = std::min_element(events_.begin(), events_.end(), [](const auto& a, const auto& b) {
            return a->due_s < b->due_s || (a->due_s == b->due_s && a->seq < b->seq);
        });
        if (next == events_.end() || (*next)->due_s > target)
            break;
        // A copy of the pointer, since the callback may schedule events and so invalidate the
        // iterator.
        auto ev = *next;
        now_ = std::max(now_, ev->due_s);
        // Counted from the due time and moved on before the callback, so the event is not due
        // again for this time if the callback throws.
        if (ev->repeat)
            ev->due_s += ev->interval_s;
        fire(ev, now_);
    }
    now_ = target;
    // Events scheduled by these last calls wait for the next advance(), even with no delay.
    run_posted();
}

} // namespace gui
