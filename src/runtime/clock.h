// The GUI thread's clock: one-shot and interval callbacks over QTimer, calls
// posted from any thread onto the GUI thread, and a manual clock for tests.
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Clock;

namespace clock_detail {
struct EventState;
}

// Handle of a scheduled callback. Copies share the event; dropping every
// handle leaves the event scheduled.
class ClockEvent {
public:
    ClockEvent() = default;
    // Stops the event; a no-op when it already ran (one-shot) or was cancelled.
    void cancel();
    // True while the callback is still to be called (again).
    bool is_pending() const;

private:
    friend class Clock;
    explicit ClockEvent(std::shared_ptr<clock_detail::EventState> state) : state_(std::move(state)) {}
    std::shared_ptr<clock_detail::EventState> state_;
};

class Clock {
public:
    // Callback argument: seconds since the event was scheduled or last called.
    using Callback = std::function<void(double dt)>;

    // The clock of this process: the real one, or the innermost live ManualClock.
    static Clock& instance();

    virtual ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // GUI thread only. `delay_s` >= 0. With a receiver, the callback is dropped
    // once the receiver is destroyed.
    ClockEvent schedule_once(Callback callback, double delay_s = 0, const QObject* receiver = nullptr);
    // GUI thread only. `interval_s` > 0.
    ClockEvent schedule_interval(Callback callback, double interval_s, const QObject* receiver = nullptr);

    // Any thread: runs `call` on the GUI thread soon, in posting order. With a
    // receiver (alive at the time of the call), the call is dropped once the
    // receiver is destroyed.
    void post(std::function<void()> call, const QObject* receiver = nullptr);

    // Wraps every callback scheduled from now on (once or on an interval)
    // before it is kept; program-wide, for every clock. Empty: none.
    using Carrier = std::function<Callback(Callback)>;
    static void set_carrier(Carrier carrier);

    // Monotonic time in seconds (manual time on a manual clock).
    double now() const;

    // The first exception a callback let escape on the real clock; the event
    // loop has been asked to quit when one is held. Empty when none.
    std::exception_ptr take_error();

protected:
    explicit Clock(bool manual);

    // Manual clock: runs posted calls and every event due up to now + seconds.
    void advance_manual(double seconds);

    Clock* previous_ = nullptr;  // the clock a ManualClock stands in for

private:
    friend class ClockEvent;
    ClockEvent schedule(Callback callback, double interval_s, bool repeat, const QObject* receiver);
    void arm_timer(const std::shared_ptr<clock_detail::EventState>& state, double delay_s);
    void fire(const std::shared_ptr<clock_detail::EventState>& state);
    void cancel_event(clock_detail::EventState& state);
    void run_guarded(const std::function<void()>& call);
    void run_posted_manual();
    QObject* context();

    struct Posted {
        QPointer<QObject> receiver;
        bool has_receiver = false;
        std::function<void()> call;
    };

    const bool manual_;
    double manual_now_ = 0;
    unsigned long long next_seq_ = 0;
    std::vector<std::shared_ptr<clock_detail::EventState>> events_;
    std::unique_ptr<QObject> context_;
    std::mutex posted_mutex_;
    std::deque<Posted> posted_;
    std::exception_ptr error_;
};

// While alive it is the process's clock: time stands still until advance().
// Exceptions of callbacks propagate out of advance().
class ManualClock : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    // Moves time forward, calling every due callback at its due time in order.
    void advance(double seconds) { advance_manual(seconds); }
};
