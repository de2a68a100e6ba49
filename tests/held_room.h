// A room reader for a log's recording copy that holds the copy asking it
// until release(): a copy caught while it runs, whatever the machine's
// speed. Released at the latest when the object goes, so no copy is left
// waiting.
#pragma once

#include "logbook/logbook_recordings.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

class HeldRoom {
public:
    HeldRoom() = default;
    HeldRoom(const HeldRoom&) = delete;
    HeldRoom& operator=(const HeldRoom&) = delete;
    ~HeldRoom() { release(); }

    // The reader to give one copy; it answers the room there is, or `free`.
    logbook_recordings::RoomReader reader(std::optional<std::uint64_t> free = std::nullopt)
    {
        return [state = state_, free](const std::filesystem::path& folder) {
            state->entered.set_value(std::this_thread::get_id());
            state->released.wait();
            return free ? free : logbook_recordings::free_bytes(folder);
        };
    }
    // Waits until the copy asks; the thread it asks on.
    std::thread::id wait_until_asked() { return state_->asked.get(); }
    void release()
    {
        if (!state_->released_yet) {
            state_->released_yet = true;
            state_->release.set_value();
        }
    }

private:
    struct State {
        std::promise<std::thread::id> entered;
        std::future<std::thread::id> asked = entered.get_future();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool released_yet = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
