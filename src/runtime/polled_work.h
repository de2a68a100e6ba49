// Work of the GUI that grows with the user's data (a store read or written
// whole) run off the window's thread: the jobs of one queue one after
// another, in the order given, on a thread of their own, and each one's
// answer taken on the GUI thread by a poll of the clock. The poll is a clock
// callback like any other (carried into the context it was made in, a
// tablet's dialog, and dropped with its receiver), and the thread touches
// nothing but the job's own state, so no call ever crosses to a clock or a
// widget that may have gone.
#pragma once

#include "runtime/clock.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace polled_work {

// How often the GUI thread looks for a job's answer, in seconds.
inline constexpr double POLL_SECONDS = 0.02;

// A queue lives as long as the process (a static that is never destroyed):
// its thread may outlast every scope that gave it jobs.
class Queue {
public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // GUI thread. Runs `work` after every job given before; its answer goes
    // to `answer` on the GUI thread, unless `receiver` (when given) has been
    // destroyed by then. An exception of `work` is thrown from the poll.
    template <class T>
    void run(std::function<T()> work, std::function<void(T)> answer, const QObject* receiver = nullptr)
    {
        auto state = std::make_shared<State<T>>();
        state->answer = std::move(answer);
        enqueue([state, work = std::move(work)] {
            try {
                state->value.emplace(work());
            } catch (...) {
                state->error = std::current_exception();
            }
            state->done.store(true, std::memory_order_release);
        });
        poll(state, receiver);
    }

    // Whether a job waits or runs (for the tests and the benchmarks).
    bool busy() const;
    // Waits until no job waits or runs; at most `seconds`. Whether none does.
    bool wait_idle(double seconds) const;

private:
    template <class T>
    struct State {
        std::function<void(T)> answer;
        std::optional<T> value;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };
    // One look, then the next: each a one-shot callback, so nothing holds
    // its own event and a receiver's end drops the whole chain.
    template <class T>
    static void poll(const std::shared_ptr<State<T>>& state, const QObject* receiver)
    {
        Clock::instance().schedule_once(
            [state, receiver](double) {
                if (!state->done.load(std::memory_order_acquire)) {
                    poll(state, receiver);  // the receiver is alive: the clock calls no other
                    return;
                }
                if (state->error)
                    std::rethrow_exception(state->error);
                state->answer(std::move(*state->value));
            },
            POLL_SECONDS, receiver);
    }
    void enqueue(std::function<void()> job);
    void drain();

    mutable std::mutex lock_;
    mutable std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace polled_work
