// A gate before the calls that may wait on the sound system
// (sound_output_device::set_call_gate) that counts them and holds those of
// one name until the test lets them go, so tests see every wait on a sound
// system that does not answer without one. Put in place with no wait;
// taken out after the call it held last has ended.
#pragma once

#include "radio/sound_output_device.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HeldGate {
public:
    explicit HeldGate(std::string held_call) : state_(std::make_shared<State>())
    {
        state_->held = std::move(held_call);
        sound_output_device::set_call_gate(
            [state = state_](const std::string& call) -> std::function<void()> {
                std::lock_guard lock(state->mutex);
                ++state->calls[call];
                if (call != state->held)
                    return {};
                return [state] {
                    std::unique_lock lock(state->mutex);
                    state->changed.wait(lock, [&] { return state->released; });
                };
            },
            0.0);
    }
    ~HeldGate()
    {
        release();
        sound_output_device::wait_late_call(30);
        sound_output_device::set_call_gate({});
    }
    void release()
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    int calls(const std::string& call) const
    {
        std::lock_guard lock(state_->mutex);
        const auto c = state_->calls.find(call);
        return c == state_->calls.end() ? 0 : c->second;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string held;
        std::map<std::string, int> calls;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};
