// The GUI clock: one-shot and interval callbacks on the GUI thread, calls
// posted from any thread, and a manual clock for tests.
#pragma once

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace gui {

// dt: seconds since the event was scheduled (one-shot) or last ran (interval)
using ClockCallback = std::function<void(double dt)>;

namespace detail {
struct ClockEventState;
}

// Handle of a scheduled callback; copies refer to the same event.
class ClockEvent {
public:
    ClockEvent() = default;
    void cancel();
    // true while the callback is still to run: not cancelled, a one-shot not
    // yet run, its receiver (if any) still alive
    bool is_pending() const;

private:
    friend class Clock;
    friend class QtClock;
    friend class ManualClock;
    explicit ClockEvent(std::shared_ptr<detail::ClockEventState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ClockEventState> state_;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Runs cb once after delay seconds (0: at the next turn of the event loop).
    // With a receiver, the callback is dropped when the receiver is destroyed.
    ClockEvent schedule_once(ClockCallback cb, double delay_s = 0.0, QObject* receiver = nullptr);
    // Runs cb every interval seconds until cancelled.
    ClockEvent schedule_interval(ClockCallback cb, double interval_s, QObject* receiver = nullptr);
    // Runs fn on the GUI thread; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;

protected:
    virtual void start(const std::shared_ptr<detail::ClockEventState>& ev) = 0;
    static void fire(const std::shared_ptr<detail::ClockEventState>& ev, double now_s);
};

// The clock in force: the QTimer clock unless a test has installed another.
Clock& clock();
// Installs c as the clock in force (nullptr: back to the QTimer clock).
void set_clock(Clock* c);

// Where an error escaping a clock callback goes on the real clock: the
// application installs a route that ends its event loop with that error.
// Without a route the error terminates the program.
void set_error_route(std::function<void(std::exception_ptr)> route);
void route_error(std::exception_ptr error);

// Test clock: time stands still until advance(); callbacks and posted calls
// run inside advance(), on the calling thread, in time order. Errors from
// callbacks propagate out of advance().
class ManualClock : public Clock {
public:
    void post(std::function<void()> fn) override;
    // Moves time forward by seconds, running every callback that falls due.
    void advance(double seconds);
    double now() const { return now_; }

protected:
    void start(const std::shared_ptr<detail::ClockEventState>& ev) override;

private:
    void run_posted();
    double now_ = 0.0;
    std::vector<std::shared_ptr<detail::ClockEventState>> events_;
    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_;
};

// Installs a ManualClock for the lifetime of the object.
class ScopedManualClock {
public:
    ScopedManualClock() { set_clock(&clock_); }
    ~ScopedManualClock() { set_clock(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock* operator->() { return &clock_; }
    ManualClock& get() { return clock_; }

private:
    ManualClock clock_;
};

} // namespace gui
