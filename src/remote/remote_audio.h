// Where the audio of playback is heard while the Web Interface runs: on the
// PC, on the tablet whose command last started playback, or (that tablet has
// gone) nowhere until the next start. The radio is told after every change;
// the thread "remote audio" carries each handed-over block to the owning
// tablet, while it listens, as a 16-bit PCM frame.
#pragma once

#include "remote/remote_server.h"
#include "remote/remote_window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace remote_audio {

inline constexpr const char* PC = "pc";
inline constexpr const char* NOBODY = "nobody";
inline constexpr unsigned FRAME_AUDIO_PCM16 = remote_protocol::FRAME_TYPES_AUDIO | 1;  // 257
// How long the thread waits for a block before it looks at whether to go on.
inline constexpr double WAIT_SECONDS = 0.2;

using ClientPtr = std::shared_ptr<remote_server::Client>;

class RemoteAudio {
public:
    explicit RemoteAudio(remote_window::RadioAudio& radio);
    ~RemoteAudio();
    RemoteAudio(const RemoteAudio&) = delete;
    RemoteAudio& operator=(const RemoteAudio&) = delete;

    // Starts the thread "remote audio" (GUI thread).
    void start();
    // The PC owns the audio again and nobody listens; the radio is told, the
    // thread ends within one wait, and nothing reaches the radio from here
    // any more.
    void stop();

    bool owner_is(const ClientPtr& client) const;
    bool is_listening(const ClientPtr& client) const;
    // Whether a tablet started what plays (also one that has gone).
    bool owned_by_tablet() const;
    // The owning tablet, or none for the PC and nobody.
    ClientPtr owning_client() const;
    int listeners() const;
    // "pc", "nobody" or the owner's session id ("" without one).
    std::string owner() const;

    // A user started playback: on that tablet (none: the PC). Returns the
    // number of this start.
    std::uint64_t started_by(const ClientPtr& client);
    // Whether start number `start` is still the latest.
    bool is_latest_start(std::uint64_t start) const;
    void listen(const ClientPtr& client, bool on);
    // The client has gone; whether it owned the audio (then nobody does).
    bool client_left(const ClientPtr& client);

    // Frames sent so far (the last frame's sequence).
    std::uint32_t sequence() const { return shared_->sequence.load(); }

private:
    struct Pc {};
    struct Nobody {};
    using Owner = std::variant<Pc, Nobody, ClientPtr>;
    // What the thread shares with the object; the thread keeps it alive, so
    // it never waits for the object nor the object for it.
    struct Shared {
        mutable std::mutex lock;
        std::set<ClientPtr> listeners;
        Owner owner = Pc{};
        std::uint64_t starts = 0;
        // the request id of the last frame sent; none after every start
        std::optional<std::int64_t> stream;
        std::atomic<bool> running{false};
        std::atomic<std::uint32_t> sequence{0};
        // The owner when it listens; under lock.
        ClientPtr receiver() const;
    };

    // Tells the radio the routing in force; reading it and posting it happen
    // under apply_lock_, so a later change can never be overtaken. The last
    // call (stop) is the last that reaches the radio.
    void apply(bool last = false);
    static void run(std::shared_ptr<Shared> shared, remote_window::RadioAudio::Reader reader);

    remote_window::RadioAudio& radio_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex apply_lock_;
    bool stopped_ = false;  // under apply_lock_
};

} // namespace remote_audio
