// The receive thread of the fake Airspy libraries: blocks of samples paced at
// the sample rate, handed to the library user's callback until it asks to
// stop, reception is stopped or the receiver is unplugged.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace fake {

class ReceiveThread {
public:
    // `deliver` fills and hands out one block and returns the callback's
    // answer; `rate` is read per block.
    void start(std::function<int()> deliver, std::function<double()> rate, size_t block, long long unplug_after_ms,
               std::function<void()> unplugged)
    {
        stop();
        running_.store(true);
        thread_ = std::thread([=] {
            const auto begin = std::chrono::steady_clock::now();
            auto next = begin;
            while (running_.load()) {
                if (unplug_after_ms >= 0 && std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(unplug_after_ms)) {
                    unplugged();
                    break;
                }
                next += std::chrono::nanoseconds(static_cast<long long>(1e9 * static_cast<double>(block) / rate()));
                std::this_thread::sleep_until(next);
                if (!running_.load() || deliver() != 0)
                    break;
            }
            running_.store(false);
        });
    }

    void stop()
    {
        running_.store(false);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    bool running() const { return running_.load(); }
    ~ReceiveThread() { stop(); }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace fake
