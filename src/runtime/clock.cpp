/*
 * Keeps timed callbacks as shared event states and runs them from one of two drivers: a QTimer per
 * event on the real clock, or a loop in advance_manual() that steps through due times. Both
 * drivers end in fire(), which drops dead events, measures the elapsed time and calls out through
 * run_guarded(). A state's clock pointer marks it as live, so handles can outlast both the event
 * and the clock. Posted calls take a separate route, through Qt's queued invocation or a
 * mutex-guarded queue that advancing the manual clock drains.
 */
#include "runtime/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace clock_detail {

struct EventState {
    Clock* clock = nullptr;  // null once cancelled, finished or the clock is gone
    Clock::Callback callback;
    double interval = 0;
    bool repeat = false;
    // Tells an event without a receiver from one whose receiver was destroyed; the QPointer is
    // null in both cases.
    bool has_receiver = false;
    QPointer<QObject> receiver;
    double last = 0;  // time of scheduling or of the previous call
    double due = 0;   // manual clock only
    // Breaks ties between equal due times, so that such events run in scheduling order.
    unsigned long long seq = 0;
    std::unique_ptr<QTimer> timer;  // real clock only
    int in_timeout = 0;             // the timer's timeouts being handled now
};

}  // namespace clock_detail

using clock_detail::EventState;

namespace {

std::atomic<Clock*> current_manual{nullptr};

class RealClock : public Clock {
public:
    RealClock() : Clock(false) {}
};

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void ClockEvent::cancel()
{
    if (state_ && state_->clock)
        state_->clock->cancel_event(*state_);
}

bool ClockEvent::is_pending() const
{
    return state_ && state_->clock != nullptr;
}

Clock& Clock::instance()
{
    if (Clock* manual = current_manual.load())
        return *manual;
    static RealClock real;
    return real;
}

Clock::Clock(bool manual) : manual_(manual) {}

Clock::~Clock()
{
    // Handles may still share these states; with the pointer null, their cancel() and is_pending()
    // no longer reach the destroyed clock.
    for (auto& state : events_) {
        state->clock = nullptr;
        state->timer.reset();
    }
}

double Clock::now() const
{
    return manual_ ? manual_now_ : steady_seconds();
}

namespace {
Clock::Carrier& carrier()
{
    static Clock::Carrier held;
    return held;
}
} // namespace

void Clock::set_carrier(Carrier carrier_) { carrier() = std::move(carrier_); }

ClockEvent Clock::schedule_once(Callback callback, double delay_s, const QObject* receiver)
{
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(delay_s >= 0))
        throw std::invalid_argument("clock delay must be >= 0 seconds");
    return schedule(std::move(callback), delay_s, false, receiver);
}

ClockEvent Clock::schedule_interval(Callback callback, double interval_s, const QObject* receiver)
{
    if (!(interval_s > 0))
        throw std::invalid_argument("clock interval must be > 0 seconds");
    return schedule(std::move(callback), interval_s, true, receiver);
}

ClockEvent Clock::schedule(Callback callback, double interval_s, bool repeat, const QObject* receiver)
{
    // a timer only fires in the thread of an event loop: the GUI thread's
    if (!manual_ && QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        throw std::logic_error("clock events are scheduled on the GUI thread; use post() from other threads");
    auto state = std::make_shared<EventState>();
    state->clock = this;
    state->callback = carrier() ? carrier()(std::move(callback)) : std::move(callback);
    state->interval = interval_s;
    state->repeat = repeat;
    state->has_receiver = receiver != nullptr;
    state->receiver = const_cast<QObject*>(receiver);
    state->last = now();
    state->due = state->last + interval_s;
    state->seq = next_seq_++;
    events_.push_back(state);
    if (!manual_)
        arm_timer(state, interval_s);
    return ClockEvent(state);
}

void Clock::arm_timer(const std::shared_ptr<EventState>& state, double delay_s)
{
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(!state->repeat);
    state->timer->setTimerType(Qt::PreciseTimer);
    // Rounded to whole milliseconds: 0.0166 s becomes 17 ms.
    state->timer->setInterval(static_cast<int>(std::lround(delay_s * 1000.0)));
    // The state owns the timer and the timer owns this lambda, so a shared pointer here would be a
    // cycle that keeps both alive.
    std::weak_ptr<EventState> weak = state;
    QObject::connect(state->timer.get(), &QTimer::timeout, state->timer.get(), [this, weak] {
        if (auto s = weak.lock()) {
            // The locked pointer keeps the state alive even if the callback cancels the event, and
            // the raised count tells cancel_event() not to delete the timer whose signal is still
            // being delivered.
            ++s->in_timeout;
            fire(s);
            --s->in_timeout;
        }
    });
    state->timer->start();
}

// The final erase may drop the list's reference to `state`, so the caller has to hold its own, as
// fire()'s callers and the handle do.
void Clock::cancel_event(EventState& state)
{
    state.clock = nullptr;
    if (state.timer) {
        state.timer->stop();
        // a timer whose signal is being handled goes once that is done;
        // any other at once, also where no event loop follows
        if (state.in_timeout > 0)
            state.timer.release()->deleteLater();
        else
            state.timer.reset();
    }
    std::erase_if(events_, [&](const std::shared_ptr<EventState>& s) { return s.get() == &state; });
}

void Clock::fire(const std::shared_ptr<EventState>& state)
{
    if (state->clock != this)
        return;
    if (state->has_receiver && state->receiver.isNull()) {
        cancel_event(*state);
        return;
    }
    const double t = now();
    // Measured rather than nominal, so a timeout that comes late passes a larger value than the
    // interval.
    const double dt = t - state->last;
    state->last = t;
    // Steps from the previous due time, which keeps manual intervals on their grid. A one-shot is
    // cancelled before its callback, which therefore already sees it as no longer pending.
    if (state->repeat)
        state->due += state->interval;
    else
        cancel_event(*state);
    // a copy: the callback may cancel its own event
    Callback callback = state->callback;
    run_guarded([&] { callback(dt); });
}

void Clock::run_guarded(const std::function<void()>& call)
{
    if (manual_) {
        call();
        return;
    }
    // Exceptions never cross Qt's event loop: the first one is kept and the
    // loop is asked to end, so the program's crash path can take it.
    try {
        call();
    } catch (...) {
        // Later exceptions are dropped until take_error() empties the slot.
        if (!error_)
            error_ = std::current_exception();
        QCoreApplication::exit(1);
    }
}

std::exception_ptr Clock::take_error()
{
    return std::exchange(error_, nullptr);
}

QObject* Clock::context()
{
    // Created on first use, perhaps by a posting thread, hence the move to the application's
    // thread. post() holds posted_mutex_ here, so two threads can't both create it.
    if (!context_) {
        context_ = std::make_unique<QObject>();
        if (auto* app = QCoreApplication::instance())
            context_->moveToThread(app->thread());
    }
    return context_.get();
}

void Clock::post(std::function<void()> call, const QObject* receiver)
{
    if (manual_) {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back({const_cast<QObject*>(receiver), receiver != nullptr, std::move(call)});
        return;
    }
    QObject* target = receiver ? const_cast<QObject*>(receiver) : nullptr;
    if (!target) {
        std::lock_guard lock(posted_mutex_);
        target = context();
    }
    // A queued call whose target is destroyed first is discarded by Qt.
    QMetaObject::invokeMethod(
        target, [this, call = std::move(call)] { run_guarded(call); }, Qt::QueuedConnection);
}

void Clock::run_posted_manual()
{
    for (;;) {
        Posted next;
        {
            // The lock is released before the call runs, so that the call may itself post(); what
            // it adds is run by this same loop.
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty())
                return;
            next = std::move(posted_.front());
            posted_.pop_front();
        }
        if (next.has_receiver && next.receiver.isNull())
            continue;
        next.call();
    }
}

// From time 0 with a 1 s interval, advancing 2.5 s calls back at 1 and 2, each with dt 1, then
// leaves the time at 2.5 and the next due time at 3. An exception from a callback leaves the time
// at that event's due time, with later events still scheduled.
void Clock::advance_manual(double seconds)
{
    if (!(seconds >= 0))
        throw std::invalid_argument("a manual clock only moves forward");
    const double target = manual_now_ + seconds;
    for (;;) {
        run_posted_manual();
        std::shared_ptr<EventState> next;
        // Searched afresh each round because callbacks and posted calls may add or cancel events;
        // one added with a due time within the target still runs in this advance.
        for (const auto& s : events_)
            if (s->due <= target && (!next || s->due < next->due || (s->due == next->due && s->seq < next->seq)))
                next = s;
        if (!next)
            break;
        manual_now_ = std::max(manual_now_, next->due);
        fire(next);
    }
    manual_now_ = target;
    run_posted_manual();
}

ManualClock::ManualClock() : Clock(true)
{
    // Manual clocks nest through this link and must be destroyed in reverse order of creation,
    // since each destructor puts back the clock it found.
    previous_ = current_manual.exchange(this);
}

ManualClock::~ManualClock()
{
    current_manual.store(previous_);
}
