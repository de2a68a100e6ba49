// A sound device listing that answers only once the test lets it (or its
// stop is asked), or gives no answer within its bound when the test says so
// (give_up), so tests see every wait on the sound system without one.
#pragma once

#include "radio/sound_device_listing.h"
#include "radio/sound_process.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

class HeldLister {
public:
    explicit HeldLister(sound_device_listing::Lists answer = {}) : answer_(std::move(answer)) {}

    sound_device_listing::Lister lister()
    {
        return [this](std::stop_token stop) { return ask(stop); };
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Until release(), askings end as the bound ends them (NoAnswer).
    void give_up()
    {
        std::lock_guard lock(mutex_);
        giving_up_ = true;
        changed_.notify_all();
    }
    // Waits until `count` askings have ended, answered or stopped; false
    // when they have not within a wait far beyond any asking's.
    bool wait_ended(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_ >= count; });
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int stopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    std::optional<sound_device_listing::Lists> ask(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        const bool answered = changed_.wait(lock, stop, [&] { return released_ || giving_up_; });
        ++ended_;
        changed_.notify_all();
        if (answered && !released_)
            throw sound_process::NoAnswer(sound_process::no_answer_text());
        if (!answered) {
            ++stopped_;
            return std::nullopt;
        }
        return answer_;
    }

    const sound_device_listing::Lists answer_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool released_ = false;
    int calls_ = 0;
    int ended_ = 0;
    int stopped_ = 0;
    bool giving_up_ = false;
};
