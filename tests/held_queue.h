// A job that holds a queue of polled work until it is released: the work
// given to the queue after it waits, so a test sees what is shown and
// stored before that work has run.
#pragma once

#include "runtime/polled_work.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class HeldQueue {
public:
    // GUI thread, as every job of the queue is given.
    explicit HeldQueue(polled_work::Queue& queue)
    {
        queue.run<int>(
            [state = state_] {
                std::unique_lock guard(state->lock);
                state->released.wait(guard, [&] { return state->go; });
                return 0;
            },
            [](int) {});
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;

    void release()
    {
        const std::lock_guard guard(state_->lock);
        state_->go = true;
        state_->released.notify_all();
    }

private:
    // the job's as long as it waits
    struct State {
        std::mutex lock;
        std::condition_variable released;
        bool go = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
