// Work of the GUI that grows with the user's data (a store read or written
// whole, a folder read) run off the window's thread: the jobs of one queue
// one after another, in the order given, on a thread of their own, and each
// one's answer (or, for a fed job, each piece of it as it comes) taken on
// the GUI thread by a poll of the clock. The poll is a clock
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
#include <utility>
#include <vector>

namespace polled_work {

// How often the GUI thread looks for a job's answer, in seconds.
inline constexpr double POLL_SECONDS = 0.02;

namespace detail {
// What both ends of a fed job share: whether its taker has let it go.
class Droppable {
public:
    virtual ~Droppable() = default;
    void drop()
    {
        const std::lock_guard guard(lock_);
        dropped_ = true;
    }
    bool dropped() const
    {
        const std::lock_guard guard(lock_);
        return dropped_;
    }

protected:
    mutable std::mutex lock_;
    bool dropped_ = false;
};
}  // namespace detail

// What a fed job hands on, a piece at a time, from its thread.
template <class T>
class Pieces : public detail::Droppable {
public:
    // Hands a piece on to the GUI thread; false once the taker has let the
    // work go, which may then end at once.
    bool give(T piece)
    {
        const std::lock_guard guard(lock_);
        if (dropped_)
            return false;
        given_.push_back(std::move(piece));
        return true;
    }

private:
    friend class Queue;
    std::vector<T> take()
    {
        const std::lock_guard guard(lock_);
        return std::exchange(given_, {});
    }
    std::vector<T> given_;
};

// A fed job as the GUI thread holds it. Dropped (or destroyed), no piece,
// end or failure of it is taken any more and its next give answers false.
class Feed {
public:
    Feed() = default;
    explicit Feed(std::shared_ptr<detail::Droppable> state) : state_(std::move(state)) {}
    Feed(Feed&&) = default;
    Feed& operator=(Feed&& other) noexcept
    {
        drop();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Feed() { drop(); }
    void drop()
    {
        if (state_)
            state_->drop();
        state_.reset();
    }

private:
    std::shared_ptr<detail::Droppable> state_;
};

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

    // GUI thread. Runs `work` after every job given before; each piece it
    // gives goes to `piece` on the GUI thread, in order, and its end to
    // `done`, until the feed is dropped or `receiver` (when given) is
    // destroyed. An exception of `work` is thrown from the poll after the
    // pieces given before it.
    template <class T>
    [[nodiscard]] Feed feed(std::function<void(Pieces<T>&)> work, std::function<void(T)> piece,
                            std::function<void()> done, const QObject* receiver = nullptr)
    {
        auto state = std::make_shared<Fed<T>>();
        state->piece = std::move(piece);
        state->done = std::move(done);
        enqueue([state, work = std::move(work)] {
            try {
                if (!state->dropped())
                    work(*state);
            } catch (...) {
                state->error = std::current_exception();
            }
            state->ended.store(true, std::memory_order_release);
        });
        poll_fed(state, receiver);
        return Feed(state);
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
    template <class T>
    struct Fed : Pieces<T> {
        std::function<void(T)> piece;
        std::function<void()> done;
        std::exception_ptr error;
        std::atomic<bool> ended{false};
    };
    template <class T>
    static void poll_fed(const std::shared_ptr<Fed<T>>& state, const QObject* receiver)
    {
        Clock::instance().schedule_once(
            [state, receiver](double) {
                if (state->dropped())
                    return;
                // an end seen first has every piece given before it
                const bool ended = state->ended.load(std::memory_order_acquire);
                for (T& piece : state->take()) {
                    state->piece(std::move(piece));
                    if (state->dropped())
                        return;  // let go by its own taker
                }
                if (!ended) {
                    poll_fed(state, receiver);
                    return;
                }
                state->drop();
                if (state->error)
                    std::rethrow_exception(state->error);
                state->done();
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
